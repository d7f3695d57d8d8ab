#pragma once
// A side table keyed by (node, slot), for what one matching call learns about the nodes of a
// tree it may not change: open addressing with linear probing, doubling at half load, so each
// lookup and insertion costs constant time on average whatever the tree.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace selectors::detail {

template <typename Value>
class NodeTable {
 public:
  const Value* find(const void* node, std::uint32_t slot) const noexcept {
    if (entries_.empty()) return nullptr;
    for (std::size_t i = hash(node, slot) & mask_;; i = (i + 1) & mask_) {
      const Entry& entry = entries_[i];
      if (entry.node == nullptr) return nullptr;
      if (entry.node == node && entry.slot == slot) return &entry.value;
    }
  }

  // The value of (node, slot), inserted value-initialized when missing. The reference is valid
  // until the next insertion.
  Value& at(const void* node, std::uint32_t slot) {
    if ((size_ + 1) * 2 > entries_.size()) grow();
    for (std::size_t i = hash(node, slot) & mask_;; i = (i + 1) & mask_) {
      Entry& entry = entries_[i];
      if (entry.node == nullptr) {
        entry.node = node;
        entry.slot = slot;
        ++size_;
        return entry.value;
      }
      if (entry.node == node && entry.slot == slot) return entry.value;
    }
  }

  std::size_t size() const noexcept { return size_; }

 private:
  struct Entry {
    const void* node = nullptr;
    std::uint32_t slot = 0;
    Value value{};
  };

  // Nodes that lie close in memory (the arena allocates them in tree order, mostly) land close
  // in the table: the 4 KiB block of a node picks a random run of 512 entries, its place in the
  // block the entry in that run. A walk in tree order then reads the table almost in order,
  // instead of one cache miss per lookup once the table outgrows the caches.
  static std::size_t hash(const void* node, std::uint32_t slot) noexcept {
    const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(node));
    std::uint64_t block = (address >> 12) ^ (static_cast<std::uint64_t>(slot) * 0x9E3779B97F4A7C15ull);
    block ^= block >> 33;
    block *= 0xFF51AFD7ED558CCDull;
    block ^= block >> 33;
    return static_cast<std::size_t>((block << 9) | ((address >> 3) & 511));
  }

  void grow() {
    std::vector<Entry> old;
    old.swap(entries_);
    entries_.resize(old.empty() ? 64 : old.size() * 2);
    mask_ = entries_.size() - 1;
    size_ = 0;
    for (Entry& entry : old) {
      if (entry.node != nullptr) at(entry.node, entry.slot) = std::move(entry.value);
    }
  }

  std::vector<Entry> entries_;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
};

}  // namespace selectors::detail
