#pragma once
// The large form of an attribute table (128 slots or more): stores are logged and settled in
// bulk.

#include <cstdint>
#include <string_view>
#include <vector>

#include "lenient/attribute_table.hpp"

namespace lenient::detail {

// Whether storing a new name into a table of `count` names and `capacity` slots grows it first.
inline bool grows_before_store(std::uint64_t count, std::uint64_t capacity) noexcept {
  return 2 * capacity < 3 * count || capacity - count < 4;
}

// The arrays of an attribute table of 128 slots or more. Such tables are rare, so they live on
// the heap, owned by the tree's storage, and may hold vectors.
//
// A table of 100,000 names placed one at a time at random slots spends its time waiting for
// memory, so the stores are logged and `settle` applies them with sorts and sweeps that read
// and write memory in order. The slots it gives are those of placing each name in the first
// empty slot of its probe sequence at the time of its store, growth re-placing the names in
// old slot order.
struct LargeTable {
  using Pair = AttributeTable::Pair;
  using Entry = AttributeTable::Entry;
  using Placed = AttributeTable::Placed;
  static constexpr std::uint32_t kNoPair = AttributeTable::kNoPair;

  // The two hashes of a logged store's name; the second tells apart names that share the
  // first without reading them.
  struct Hashes {
    std::uint32_t hash;
    std::uint32_t check;
  };

  // The `count` pairs of a 64-slot table, sorted by slot, with `occupied` marking the slots:
  // a settled table of capacity 64, which the next settle grows.
  LargeTable(const Pair* pairs, std::uint64_t occupied, std::uint32_t count);

  // Logs a store; `hash` is the name's.
  void log(std::string_view name, std::string_view value, std::uint32_t hash);
  bool settled() const noexcept { return logged.empty(); }
  // Applies the logged stores (none: nothing to do), in phases:
  // - the log is sorted by (hash, second hash, name, store order);
  // - it is merged with the names held, which finds the new names (in the order of their first
  //   store) and the last value of every name;
  // - the first stores of the new names are kept, moved together in store order, and become
  //   the new pairs; every other store is dropped;
  // - the new names are placed phase by phase: up to the next growth at the current capacity,
  //   then, for each growth, the old slot order followed by the names stored until the growth
  //   after it, all at twice the capacity.
  void settle();
  // The value stored under `name`, whose hash is `hash`, or nullptr. The table is settled.
  const std::string_view* find(std::string_view name, std::uint32_t hash) const;

  std::uint32_t capacity = AttributeTable::kInitialCapacity;
  // The pairs of the names held, in the order their names were first stored, then one pair per
  // logged store, in order.
  std::vector<Pair> pairs;
  std::vector<Hashes> logged;  // of each logged store
  std::vector<Placed> taken;   // the taken slots, in slot order
  std::vector<Entry> by_hash;  // every pair held, sorted by hash, second hash and name
};

}  // namespace lenient::detail
