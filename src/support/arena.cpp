#include "support/arena.hpp"

#include <algorithm>
#include <new>

#include <sys/mman.h>

namespace support {

namespace {

// Blocks double up to 256 KB. Once an arena holds 2 MB, its further blocks take the size of a
// huge page, aligned to it and offered to the kernel as huge pages, so that a large tree costs
// one page fault per 2 MB instead of one per 4 KB; a smaller tree keeps small pages and no
// partly used huge page.
constexpr std::size_t kLargestSmallBlock = 256 * 1024;
constexpr std::size_t kHugeBlock = std::size_t{2} << 20;
constexpr std::align_val_t kHugePageAlignment{kHugeBlock};

void* allocate_block(std::size_t size) {
  if (size < kHugeBlock) return ::operator new(size);
  void* block = ::operator new(size, kHugePageAlignment);
#if defined(MADV_HUGEPAGE)
  ::madvise(block, size, MADV_HUGEPAGE);  // advice only: ignored where unsupported
#endif
  return block;
}

void free_block(void* block, std::size_t size) noexcept {
  if (size < kHugeBlock) {
    ::operator delete(block);
  } else {
    ::operator delete(block, kHugePageAlignment);
  }
}

}  // namespace

Arena::~Arena() {
  for (Block* chain : {current_, oversized_}) {
    while (chain != nullptr) {
      Block* previous = chain->previous;
      free_block(chain, chain->size);
      chain = previous;
    }
  }
}

void* Arena::allocate_in_new_block(std::size_t size, std::size_t alignment) {
  const std::size_t needed = sizeof(Block) + alignment + size;
  auto align_up = [alignment](std::uintptr_t at) {
    return (at + alignment - 1) & ~(alignment - 1);
  };
  if (needed > next_block_size_ / 4) {
    // A large request gets a block of its own; the current block stays in use.
    auto* block = static_cast<Block*>(allocate_block(needed));
    *block = {oversized_, needed};
    oversized_ = block;
    reserved_ += needed;
    return reinterpret_cast<void*>(align_up(reinterpret_cast<std::uintptr_t>(block + 1)));
  }
  auto* block = static_cast<Block*>(allocate_block(next_block_size_));
  *block = {current_, next_block_size_};
  current_ = block;
  reserved_ += next_block_size_;
  const std::uintptr_t start = align_up(reinterpret_cast<std::uintptr_t>(block + 1));
  limit_ = reinterpret_cast<std::uintptr_t>(block) + next_block_size_;
  cursor_ = start + size;
  next_block_size_ = reserved_ >= kHugeBlock ? kHugeBlock
                                              : std::min(next_block_size_ * 2, kLargestSmallBlock);
  return reinterpret_cast<void*>(start);
}

}  // namespace support
