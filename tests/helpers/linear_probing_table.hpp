#pragma once
// The attribute table as plainly as it can be written, for the tests and the fuzz checks: an
// array of slots of strings, linear probing by walking from the home slot, growth decided
// before placing a new name, and the names re-placed in old slot order. Its hash is written
// out here too, apart from the product's.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace test_helpers {

// MurmurHash3, x86 32-bit variant, seed 0: the home slots of the table.
inline std::uint32_t plain_murmur3(std::string_view bytes) {
  auto rotl = [](std::uint32_t x, int r) { return (x << r) | (x >> (32 - r)); };
  constexpr std::uint32_t c1 = 0xcc9e2d51, c2 = 0x1b873593;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t length = bytes.size();
  std::uint32_t h = 0;
  std::size_t i = 0;
  for (; i + 4 <= length; i += 4) {
    std::uint32_t k = data[i] | (data[i + 1] << 8) | (data[i + 2] << 16) |
                      (static_cast<std::uint32_t>(data[i + 3]) << 24);
    k *= c1;
    k = rotl(k, 15);
    k *= c2;
    h ^= k;
    h = rotl(h, 13);
    h = h * 5 + 0xe6546b64;
  }
  std::uint32_t k = 0;
  switch (length & 3) {
    case 3: k ^= static_cast<std::uint32_t>(data[i + 2]) << 16; [[fallthrough]];
    case 2: k ^= static_cast<std::uint32_t>(data[i + 1]) << 8; [[fallthrough]];
    case 1:
      k ^= data[i];
      k *= c1;
      k = rotl(k, 15);
      k *= c2;
      h ^= k;
  }
  h ^= static_cast<std::uint32_t>(length);
  h ^= h >> 16;
  h *= 0x85ebca6b;
  h ^= h >> 13;
  h *= 0xc2b2ae35;
  h ^= h >> 16;
  return h;
}

class LinearProbingTable {
 public:
  // A taken slot: its number, name and value.
  using SlotPair = std::tuple<std::uint32_t, std::string, std::string>;

  void store(std::string_view name, std::string_view value) {
    const std::uint32_t hash = plain_murmur3(name);
    std::size_t slot = walk(name, hash);
    if (slots_[slot].used) {
      slots_[slot].value = value;
      return;
    }
    const std::size_t capacity = slots_.size();
    if (2 * capacity < 3 * count_ || capacity - count_ < 4) {
      std::vector<Slot> old = std::move(slots_);
      slots_ = std::vector<Slot>(2 * capacity);
      for (Slot& pair : old) {
        if (pair.used) slots_[walk(pair.name, pair.hash)] = std::move(pair);
      }
      slot = walk(name, hash);
    }
    slots_[slot] = {true, hash, std::string(name), std::string(value)};
    ++count_;
  }

  std::size_t capacity() const { return slots_.size(); }

  // The taken slots in slot order.
  std::vector<SlotPair> slots() const {
    std::vector<SlotPair> out;
    for (std::size_t slot = 0; slot < slots_.size(); ++slot) {
      if (slots_[slot].used) {
        out.emplace_back(static_cast<std::uint32_t>(slot), slots_[slot].name, slots_[slot].value);
      }
    }
    return out;
  }

  // The pairs in slot order.
  std::vector<std::pair<std::string, std::string>> in_slot_order() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const Slot& slot : slots_) {
      if (slot.used) out.emplace_back(slot.name, slot.value);
    }
    return out;
  }

 private:
  struct Slot {
    bool used = false;
    std::uint32_t hash = 0;
    std::string name;
    std::string value;
  };

  // The slot holding `name`, or the first empty slot of its probe sequence.
  std::size_t walk(std::string_view name, std::uint32_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = hash & mask;
    while (slots_[slot].used && !(slots_[slot].hash == hash && slots_[slot].name == name)) {
      slot = (slot + 1) & mask;
    }
    return slot;
  }

  std::vector<Slot> slots_ = std::vector<Slot>(64);
  std::size_t count_ = 0;
};

}  // namespace test_helpers
