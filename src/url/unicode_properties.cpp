#include "url/unicode_properties.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>

#include "url/idna_tables.inc"

namespace url::unicode {
namespace {

using namespace unicode_tables;

// The index of the range holding `code_point` in a table of `first << 8 | value` entries that
// starts at U+0000.
template <std::size_t N>
std::size_t range_index(const std::uint32_t (&table)[N], char32_t code_point) noexcept {
  const std::uint32_t key = static_cast<std::uint32_t>(code_point) << 8 | 0xFF;
  const auto* const after = std::upper_bound(std::begin(table), std::end(table), key);
  return static_cast<std::size_t>(after - std::begin(table)) - 1;
}

template <std::size_t N>
std::uint8_t range_value(const std::uint32_t (&table)[N], char32_t code_point) noexcept {
  return static_cast<std::uint8_t>(table[range_index(table, code_point)] & 0xFF);
}

}  // namespace

IdnaStatus idna_status(char32_t code_point) noexcept {
  return static_cast<IdnaStatus>(range_value(kIdnaRanges, code_point) & 7);
}

IdnaStatus append_idna_mapping(char32_t code_point, std::u32string& out) {
  const std::size_t index = range_index(kIdnaRanges, code_point);
  const std::uint32_t entry = kIdnaRanges[index];
  const auto status = static_cast<IdnaStatus>(entry & 7);
  switch (status) {
    case IdnaStatus::ignored:
      break;
    case IdnaStatus::mapped: {
      const std::size_t length = entry >> 3 & 31;
      const char32_t* const mapping = kIdnaMappingPool + kIdnaMappingOffsets[index];
      if (length == 1) {
        // A range mapped at a fixed distance: the pool holds its first code point's mapping.
        out += static_cast<char32_t>(mapping[0] + (code_point - (entry >> 8)));
      } else {
        out.append(mapping, length);
      }
      break;
    }
    default:
      out += code_point;
  }
  return status;
}

std::uint8_t canonical_combining_class(char32_t code_point) noexcept {
  return range_value(kCombiningClasses, code_point);
}

std::u32string_view canonical_decomposition(char32_t code_point) noexcept {
  const std::uint32_t key = static_cast<std::uint32_t>(code_point) << 8;
  const auto* const found =
      std::lower_bound(std::begin(kDecompositions), std::end(kDecompositions), key);
  if (found == std::end(kDecompositions) || (*found >> 8) != code_point) return {};
  const auto index = static_cast<std::size_t>(found - std::begin(kDecompositions));
  return {kDecompositionPool + kDecompositionOffsets[index], *found & 0xFF};
}

char32_t primary_composite(char32_t first, char32_t second) noexcept {
  const std::uint64_t key = static_cast<std::uint64_t>(first) << 21 | second;
  const auto* const found =
      std::lower_bound(std::begin(kCompositionPairs), std::end(kCompositionPairs), key);
  if (found == std::end(kCompositionPairs) || *found != key) return 0;
  return kComposites[found - std::begin(kCompositionPairs)];
}

BidiClass bidi_class(char32_t code_point) noexcept {
  return static_cast<BidiClass>(range_value(kBidiClasses, code_point));
}

JoiningType joining_type(char32_t code_point) noexcept {
  return static_cast<JoiningType>(range_value(kJoiningTypes, code_point));
}

bool is_mark(char32_t code_point) noexcept { return range_value(kMarks, code_point) != 0; }

}  // namespace url::unicode
