#pragma once
// Internals of the element tree shared by its source files and its tests: the arena that holds
// nodes, tables and kept texts, and a view of an attribute table's slots.

#include <cstddef>
#include <cstdint>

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

// A tree's memory. Nodes, their attribute tables and the pairs of tables up to 64 slots follow
// each other in document order in one arena, so that a walk over the tree and the lookups on
// its way touch memory in one forward sweep; the arrays of larger tables and kept texts go to
// the other.
struct TreeStorage {
  Arena nodes;
  Arena data;
};

// Reads an attribute table's slots, for tests.
struct TableInspector {
  // Calls visit(slot, name, value) for every stored pair, in slot order.
  template <typename Visit>
  static void for_each_slot(const AttributeTable& table, Visit&& visit) {
    if (table.large_ == nullptr) {
      std::uint64_t bits = table.occupied_;
      for (std::uint32_t i = 0; i < table.count_; ++i) {
        const auto slot = static_cast<std::uint32_t>(__builtin_ctzll(bits));
        bits &= bits - 1;
        visit(slot, table.pairs_[i].name, table.pairs_[i].value);
      }
      return;
    }
    for (std::uint32_t slot = 0; slot < table.large_->capacity; ++slot) {
      const std::uint32_t index = table.large_->slots[slot].pair;
      if (index != AttributeTable::kNoPair) {
        visit(slot, table.pairs_[index].name, table.pairs_[index].value);
      }
    }
  }
};

}  // namespace document_model::detail
