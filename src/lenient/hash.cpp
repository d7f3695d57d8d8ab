/*
 * Folds a byte string into 32 bits: whole 4-byte blocks first, then up to three leftover bytes,
 * then the length and a final mix.
 */
#include "lenient/hash.hpp"

#include <bit>
#include <cstring>

namespace lenient {

namespace {

std::uint32_t read_block(const char* bytes) noexcept {
  std::uint32_t block;
  // A name may start at any address, so the block is copied rather than read through a cast
  // pointer.
  std::memcpy(&block, bytes, sizeof block);
  if constexpr (std::endian::native == std::endian::big) block = __builtin_bswap32(block);
  return block;
}

std::uint32_t mix_block(std::uint32_t k) noexcept {
  k *= 0xcc9e2d51u;
  k = std::rotl(k, 15);
  k *= 0x1b873593u;
  return k;
}

}  // namespace

std::uint32_t murmur3_32(std::string_view bytes, std::uint32_t seed) noexcept {
  const std::size_t length = bytes.size();
  // Rounds down to a multiple of 4: length 7 gives one block and a tail of 3.
  const std::size_t block_bytes = length & ~std::size_t{3};
  std::uint32_t h = seed;
  for (std::size_t i = 0; i < block_bytes; i += 4) {
    h ^= mix_block(read_block(bytes.data() + i));
    h = std::rotl(h, 13);
    h = h * 5 + 0xe6546b64u;
  }
  const auto* tail = reinterpret_cast<const unsigned char*>(bytes.data() + block_bytes);
  std::uint32_t k = 0;
  switch (length & 3) {
    case 3:
      k ^= std::uint32_t{tail[2]} << 16;
      [[fallthrough]];
    case 2:
      k ^= std::uint32_t{tail[1]} << 8;
      [[fallthrough]];
    case 1:
      k ^= tail[0];
      h ^= mix_block(k);
  }
  // Without the length, "a" and "a" plus a zero byte would hash alike, since both give k = 0x61.
  h ^= static_cast<std::uint32_t>(length);
  h ^= h >> 16;
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  h *= 0xc2b2ae35u;
  h ^= h >> 16;
  return h;
}

}  // namespace lenient
