#pragma once
// The inline bodies of the arena: the bump and the extension in place, which every node and
// attribute takes.

#include "support/arena.hpp"

namespace support {

inline void* Arena::allocate(std::size_t size, std::size_t alignment) {
  const std::uintptr_t start = (cursor_ + alignment - 1) & ~(alignment - 1);
  if (start + size > limit_ || start < cursor_) return allocate_in_new_block(size, alignment);
  cursor_ = start + size;
  return reinterpret_cast<void*>(start);
}

template <typename T>
T* Arena::allocate_array(std::size_t count) {
  return static_cast<T*>(allocate(sizeof(T) * count, alignof(T)));
}

inline bool Arena::extend(const void* start, std::size_t size, std::size_t new_size) noexcept {
  const auto at = reinterpret_cast<std::uintptr_t>(start);
  if (at + size != cursor_ || new_size > limit_ - at) return false;
  cursor_ = at + new_size;
  return true;
}

}  // namespace support
