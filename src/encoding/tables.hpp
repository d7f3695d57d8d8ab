#pragma once
// The generated tables of the encoding library (tables.inc, written by
// tools/generate_encoding_tables.py from the Encoding Standard's data).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "encoding/encoding.hpp"

namespace encoding::tables {

struct Label {
  std::string_view label;  // ASCII lower case
  Encoding encoding;
};

// Indexed by the enumerator's value.
extern const std::string_view kNames[kEncodingCount];
// Sorted by label in byte order.
extern const Label kLabels[228];

inline constexpr std::size_t kFirstSingleByte = static_cast<std::size_t>(Encoding::ibm866);
inline constexpr std::size_t kSingleByteCount =
    static_cast<std::size_t>(Encoding::x_mac_cyrillic) - kFirstSingleByte + 1;
// The code point of each byte from 0x80 up (row: the encoding's value - kFirstSingleByte),
// 0 where the index has none.
extern const std::uint16_t* const kSingleByte[kSingleByteCount];

// A two-byte index over its pointers first .. first + size - 1; 0 where the index has no code
// point. With `plane2`, a set bit (pointer - first) says the code point is value + 0x20000.
struct PointerTable {
  std::uint32_t first;
  std::uint32_t size;
  const std::uint16_t* values;
  const std::uint8_t* plane2;

  // The index code point of `pointer`, 0 for none.
  std::uint32_t code_point(std::uint32_t pointer) const noexcept {
    const std::uint32_t offset = pointer - first;  // wraps below `first`
    if (offset >= size) return 0;
    const std::uint32_t value = values[offset];
    if (plane2 != nullptr && (plane2[offset >> 3] >> (offset & 7) & 1) != 0) return value + 0x20000;
    return value;
  }
};

extern const PointerTable kJis0208;
extern const PointerTable kJis0212;
extern const PointerTable kEucKr;
extern const PointerTable kGb18030;
extern const PointerTable kBig5;

// The four-byte ranges of gb18030: from `pointer` on, code points follow from `code_point`.
struct Gb18030Range {
  std::uint32_t pointer;
  std::uint32_t code_point;
};
extern const Gb18030Range kGb18030Ranges[207];

// The full-width katakana of each half-width one, U+FF61 to U+FF9F (the ISO-2022-JP encoder's
// index).
extern const std::uint16_t kIso2022JpKatakana[0xFF9F - 0xFF61 + 1];

}  // namespace encoding::tables
