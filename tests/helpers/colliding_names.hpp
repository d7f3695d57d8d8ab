#pragma once
// Attribute names with chosen MurmurHash3 (x86 32-bit, seed 0) values, for tests and benchmarks
// of names that share a home slot: for a 4-byte input every step of the hash can be undone.

#include <bit>
#include <cstdint>
#include <string>

namespace test_helpers {

// The 4-byte name whose hash is `hash` (its bytes may be any value, NUL included).
inline std::string name_with_hash(std::uint32_t hash) {
  const auto inverse = [](std::uint32_t odd) {
    std::uint32_t x = odd;
    for (int i = 0; i < 5; ++i) x *= 2 - odd * x;
    return x;
  };
  std::uint32_t h = hash;
  h ^= h >> 16;
  h *= inverse(0xc2b2ae35u);
  h ^= (h >> 13) ^ (h >> 26);
  h *= inverse(0x85ebca6bu);
  h ^= h >> 16;
  h ^= 4;
  h = (h - 0xe6546b64u) * inverse(5);
  std::uint32_t k = std::rotr(h, 13);
  k *= inverse(0x1b873593u);
  k = std::rotr(k, 15);
  k *= inverse(0xcc9e2d51u);
  std::string name(4, '\0');
  for (int i = 0; i < 4; ++i) name[i] = static_cast<char>(k >> (8 * i));
  return name;
}

}  // namespace test_helpers
