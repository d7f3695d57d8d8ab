#include "html/named_references.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>

#include "references/named_references.hpp"

namespace html {
namespace {

using Entry = references::NamedReference;
using references::kNamedReferences;

struct Range {
  std::uint16_t begin = 0;
  std::uint16_t end = 0;
};

// The names starting with each ASCII byte, so that a search starts on its first byte's range.
constexpr std::array<Range, 128> make_first_byte_ranges() {
  std::array<Range, 128> ranges{};
  for (std::size_t i = 0; i < std::size(kNamedReferences); ++i) {
    Range& range = ranges[static_cast<unsigned char>(kNamedReferences[i].name[0])];
    if (range.begin == range.end) range.begin = static_cast<std::uint16_t>(i);
    range.end = static_cast<std::uint16_t>(i + 1);
  }
  return ranges;
}

constexpr std::array<Range, 128> kFirstByteRanges = make_first_byte_ranges();

}  // namespace

bool NamedReferenceMatch::ends_with_semicolon() const noexcept {
  return !name.empty() && name.back() == ';';
}

NamedReferenceMatch match_named_reference(std::string_view text) noexcept {
  // Every name in [lo, hi) starts with text[0, k); each step narrows the range to the names
  // whose byte k equals text[k]. A name of exactly k + 1 bytes sorts first in its range.
  NamedReferenceMatch match;
  if (text.empty() || static_cast<unsigned char>(text[0]) >= 128) return match;
  const Range first = kFirstByteRanges[static_cast<unsigned char>(text[0])];
  const Entry* lo = std::begin(kNamedReferences) + first.begin;
  const Entry* hi = std::begin(kNamedReferences) + first.end;
  if (lo == hi) return match;
  if (lo->name.size() == 1) {
    match.length = 1;
    match.text = lo->text;
    match.name = lo->name;
  }
  for (std::size_t k = 1; k < text.size(); ++k) {
    if (lo != hi && lo->name.size() == k) ++lo;
    const char c = text[k];
    lo = std::partition_point(lo, hi, [&](const Entry& e) { return e.name[k] < c; });
    hi = std::partition_point(lo, hi, [&](const Entry& e) { return e.name[k] == c; });
    if (lo == hi) break;
    if (lo->name.size() == k + 1) {
      match.length = k + 1;
      match.text = lo->text;
      match.name = lo->name;
    }
  }
  return match;
}

std::size_t named_reference_count() noexcept { return std::size(kNamedReferences); }

}  // namespace html
