#pragma once
// The attribute table of an element: names to values, iterated in the slot order of plain
// linear probing.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lenient {

namespace detail {
struct LargeTable;
struct TableStorage;
struct TableInspector;
}  // namespace detail

// Maps attribute names to values (byte strings, case-sensitive). An open-addressing table with
// linear probing over MurmurHash3 home slots; iteration follows the slots, not the document.
// Capacity starts at 64 and doubles when 2 * capacity < 3 * count or capacity - count < 4 at
// the store of a new name; the pairs are then re-placed in their old slot order.
//
// The slot order of plain linear probing is reproduced exactly because it is observable: the
// text form of an element, and so every trace line that prints one, lists the attributes in
// slot order. The representation is compact, though, and has no slow path on colliding names.
// It takes three forms in turn (Form below). Up to 8 names (nearly every element of a page),
// the pairs in store order and nothing hashed: names are found by comparing them, and the
// slots are worked out when the table is iterated. Then, while the capacity is 64: an
// occupancy mask and a slot-sorted array of the pairs. Either array follows its element in the
// tree's memory while the attributes are being read. From 128 slots (a page rarely gets there,
// but a hostile one can), stores are logged and applied in bulk by `settle`, so that no step
// touches memory at random however large the table is; names are then found by binary search
// on their hashes.
class AttributeTable {
 public:
  static constexpr std::size_t kInitialCapacity = 64;

  AttributeTable(const AttributeTable&) = delete;
  AttributeTable& operator=(const AttributeTable&) = delete;

  // Stores `value` under `name`; a name stored again keeps its slot and gets the new value.
  void store(std::string_view name, std::string_view value);

  // Applies the stores made since the last settle. Every read below needs a settled table, and
  // reading a table of 128 slots or more with stores not yet settled raises ValueError (the
  // reads never change the table, so threads may read one tree at once). A table of 64 slots
  // is always settled. The tree builder settles a tag's table after its last attribute.
  void settle();

  bool contains(std::string_view name) const;
  // The value stored under `name`, or nullptr when it is missing. The pointer is valid until
  // the next store into this table.
  const std::string_view* find(std::string_view name) const;
  // The value stored under `name`; a missing name raises ValueError "key not found: " + name.
  std::string_view value(std::string_view name) const;
  std::size_t count() const;
  std::size_t capacity() const;
  // Calls visit(name, value) for every stored pair, in slot order (the order of the text form).
  template <typename Visit>
  void for_each(Visit&& visit) const;

 private:
  friend class Tree;
  friend struct detail::TableInspector;
  friend struct detail::LargeTable;

  // The forms in the order a growing table takes them.
  enum class Form : std::uint8_t {
    few,    // up to kFewNames names: `pairs_` in store order, nothing hashed
    small,  // 64 slots: `pairs_` sorted by slot, `occupied_` marks the slots taken
    large,  // 128 slots or more: `large_` holds everything
  };

  struct Pair {
    std::string_view name;
    std::string_view value;
  };
  static constexpr std::uint32_t kNoPair = 0xFFFFFFFFu;
  static constexpr std::uint32_t kFewNames = 8;

  // A pair index with the hash of its name, so that sorting and placing never read the pair.
  struct Entry {
    std::uint32_t hash;
    std::uint32_t pair;
  };
  // A taken slot of a large table.
  struct Placed {
    std::uint32_t slot;
    Entry entry;
  };
  // The taken slots of a settled large table, in slot order, and the pairs they refer to.
  struct SlotView {
    const Placed* begin;
    const Placed* end;
    const Pair* pairs;
  };

  explicit AttributeTable(detail::TableStorage& storage) noexcept : storage_(&storage) {}

  // The one walk over the taken slots in slot order, whatever the form: calls
  // visit(slot, pair) for each. With kWithSlots false the slot numbers may be left out (0)
  // where working them out costs a hash.
  template <bool kWithSlots, typename Visit>
  void walk_slots(Visit&& visit) const;

  std::uint32_t find_few(std::string_view name) const noexcept;
  // For a table of few names: the pair indices in slot order, and the slot of each of them.
  void few_in_slot_order(std::uint8_t* order, std::uint8_t* slots) const noexcept;
  void become_small() noexcept;

  std::uint32_t find_small(std::string_view name, std::uint32_t hash) const noexcept;
  void reserve_pairs(std::uint32_t wanted);
  void become_large();
  void settle_large();
  // The large table, which must be settled (ValueError otherwise).
  const detail::LargeTable& settled_large() const;
  SlotView large_slots() const;

  detail::TableStorage* storage_;
  Pair* pairs_ = nullptr;  // of the few and small forms
  std::uint64_t occupied_ = 0;  // of the small form
  detail::LargeTable* large_ = nullptr;  // owned by the tree's storage
  std::uint32_t count_ = 0;  // of the few and small forms
  std::uint16_t pair_capacity_ = 0;
  Form form_ = Form::few;
};

}  // namespace lenient

#include "lenient/attribute_table_inline.hpp"
