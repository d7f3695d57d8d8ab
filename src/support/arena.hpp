#pragma once
// The arena that holds a tree's nodes, attribute tables and kept texts (of the lenient tree and
// of the conforming one alike).

#include <cstddef>
#include <cstdint>

namespace support {

// A bump allocator over a chain of blocks, all released together when the arena goes. Nothing
// it holds is destroyed one by one, so only trivially destructible objects live in it.
class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena();

  // `size` bytes at a multiple of `alignment` (a power of two), valid as long as the arena.
  void* allocate(std::size_t size, std::size_t alignment);

  // Room for `count` objects of type T, not constructed.
  template <typename T>
  T* allocate_array(std::size_t count);

  // Grows the allocation at `start` from `size` to `new_size` bytes where it stands, when it is
  // the latest allocation of the current block and the block has room; otherwise false.
  bool extend(const void* start, std::size_t size, std::size_t new_size) noexcept;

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
  std::size_t reserved_ = 0;    // bytes taken from the system so far
};

}  // namespace support

#include "support/arena_inline.hpp"
