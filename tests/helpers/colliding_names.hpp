#pragma once
// Attribute names with chosen MurmurHash3 (x86 32-bit, seed 0) values, for tests and benchmarks
// of names that share a home slot: for a 4-byte input every step of the hash can be undone.

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>

namespace test_helpers {

// `prefix` (a whole number of 4-byte blocks) followed by the 4 bytes that make the hash of the
// whole name `hash` (they may be any value, NUL included). Different prefixes give different
// names of one hash.
inline std::string name_with_hash(std::uint32_t hash, std::string_view prefix = {}) {
  const auto inverse = [](std::uint32_t odd) {
    std::uint32_t x = odd;
    for (int i = 0; i < 5; ++i) x *= 2 - odd * x;
    return x;
  };
  const std::size_t blocks = prefix.size() / 4;
  std::uint32_t state = 0;
  for (std::size_t b = 0; b < blocks; ++b) {
    std::uint32_t k = 0;
    for (int i = 0; i < 4; ++i) {
      k |= std::uint32_t{static_cast<unsigned char>(prefix[4 * b + i])} << (8 * i);
    }
    k *= 0xcc9e2d51u;
    k = std::rotl(k, 15);
    k *= 0x1b873593u;
    state ^= k;
    state = std::rotl(state, 13);
    state = state * 5 + 0xe6546b64u;
  }
  // Undo the finaliser and the length, then the last block's step and its mixing.
  std::uint32_t h = hash;
  h ^= h >> 16;
  h *= inverse(0xc2b2ae35u);
  h ^= (h >> 13) ^ (h >> 26);
  h *= inverse(0x85ebca6bu);
  h ^= h >> 16;
  h ^= static_cast<std::uint32_t>(4 * blocks + 4);
  h = (h - 0xe6546b64u) * inverse(5);
  std::uint32_t k = std::rotr(h, 13) ^ state;
  k *= inverse(0x1b873593u);
  k = std::rotr(k, 15);
  k *= inverse(0xcc9e2d51u);
  std::string name(prefix.substr(0, 4 * blocks));
  for (int i = 0; i < 4; ++i) name += static_cast<char>(k >> (8 * i));
  return name;
}

}  // namespace test_helpers
