#pragma once
// Internals of the element tree shared by its source files and its tests: the arena that holds
// nodes, tables and kept texts, and a view of an attribute table's slots.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "document_model/node.hpp"

namespace document_model::detail {

// A bump allocator over a chain of blocks, all released together when the arena goes. Nothing
// it holds is destroyed one by one, so only trivially destructible objects live in it.
class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena();

  void* allocate(std::size_t size, std::size_t alignment) {
    const std::uintptr_t start = (cursor_ + alignment - 1) & ~(alignment - 1);
    if (start + size > limit_ || start < cursor_) return allocate_in_new_block(size, alignment);
    cursor_ = start + size;
    return reinterpret_cast<void*>(start);
  }

  template <typename T>
  T* allocate_array(std::size_t count) {
    return static_cast<T*>(allocate(sizeof(T) * count, alignof(T)));
  }

  // Grows the allocation at `start` from `size` to `new_size` bytes where it stands, when it is
  // the latest allocation of the current block and the block has room; otherwise false.
  bool extend(const void* start, std::size_t size, std::size_t new_size) noexcept {
    const auto at = reinterpret_cast<std::uintptr_t>(start);
    if (at + size != cursor_ || new_size > limit_ - at) return false;
    cursor_ = at + new_size;
    return true;
  }

  // Bytes taken from the system so far (for tests and benchmarks).
  std::size_t reserved_bytes() const noexcept { return reserved_; }

 private:
  struct Block {
    Block* previous;
    std::size_t size;
  };

  void* allocate_in_new_block(std::size_t size, std::size_t alignment);

  std::uintptr_t cursor_ = 0;
  std::uintptr_t limit_ = 0;
  Block* current_ = nullptr;    // the block `cursor_` points into
  Block* oversized_ = nullptr;  // blocks made for one large request each
  std::size_t next_block_size_ = 4096;
  std::size_t reserved_ = 0;
};

// The arrays of an attribute table of 128 slots or more. Such tables are rare, so they live on
// the heap, owned by the tree's storage, and may hold vectors.
struct LargeTable {
  using Pair = AttributeTable::Pair;
  static constexpr std::uint32_t kNoPair = AttributeTable::kNoPair;

  using Entry = AttributeTable::Entry;
  using Placed = AttributeTable::Placed;
  // The two hashes of a logged store's name; the second tells apart names that share the
  // first without reading them.
  struct Hashes {
    std::uint32_t hash;
    std::uint32_t check;
  };

  // Applies the logged stores (no-op when there are none).
  void settle();

  std::uint32_t capacity = AttributeTable::kInitialCapacity;
  // The pairs of the names held, in the order their names were first stored, then one pair per
  // logged store, in order.
  std::vector<Pair> pairs;
  std::vector<Hashes> logged;  // of each logged store
  std::vector<Placed> taken;   // the taken slots, in slot order
  std::vector<Entry> by_hash;  // every pair held, sorted by hash, second hash and name
};

// A tree's memory. Nodes, their attribute tables and the pairs of tables up to 64 slots follow
// each other in document order in one arena, so that a walk over the tree and the lookups on
// its way touch memory in one forward sweep; kept texts go to the other.
struct TreeStorage {
  Arena nodes;
  Arena data;
  std::vector<std::unique_ptr<LargeTable>> large_tables;
};

// Reads an attribute table's slots, for tests.
struct TableInspector {
  // Calls visit(slot, name, value) for every stored pair, in slot order.
  template <typename Visit>
  static void for_each_slot(const AttributeTable& table, Visit&& visit) {
    if (table.large_ == nullptr && table.holds_few()) {
      std::uint8_t order[AttributeTable::kFewNames];
      std::uint8_t slots[AttributeTable::kFewNames];
      table.few_in_slot_order(order, slots);
      for (std::uint32_t i = 0; i < table.count_; ++i) {
        visit(slots[i], table.pairs_[order[i]].name, table.pairs_[order[i]].value);
      }
      return;
    }
    if (table.large_ == nullptr) {
      std::uint64_t bits = table.occupied_;
      for (std::uint32_t i = 0; i < table.count_; ++i) {
        const auto slot = static_cast<std::uint32_t>(__builtin_ctzll(bits));
        bits &= bits - 1;
        visit(slot, table.pairs_[i].name, table.pairs_[i].value);
      }
      return;
    }
    const AttributeTable::SlotView view = table.slot_view();
    for (const AttributeTable::Placed* at = view.begin; at != view.end; ++at) {
      const AttributeTable::Pair& pair = view.pairs[at->entry.pair];
      visit(at->slot, pair.name, pair.value);
    }
  }
};

}  // namespace document_model::detail
