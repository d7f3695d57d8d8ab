#pragma once
// The hash of attribute names.

#include <cstdint>
#include <string_view>

namespace lenient {

// MurmurHash3, x86 32-bit variant. At seed 0 it gives an attribute name its home slot.
std::uint32_t murmur3_32(std::string_view bytes, std::uint32_t seed = 0) noexcept;

}  // namespace lenient
