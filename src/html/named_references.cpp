#include "html/named_references.hpp"

#include <algorithm>
#include <iterator>

namespace html {
namespace {

struct Entry {
  std::string_view name;
  std::string_view text;
};

constexpr Entry kNamedReferences[] = {
#include "html/named_reference_table.inc"
};

constexpr bool sorted() {
  for (std::size_t i = 1; i < std::size(kNamedReferences); ++i) {
    if (!(kNamedReferences[i - 1].name < kNamedReferences[i].name)) return false;
  }
  return true;
}
static_assert(sorted(), "named_reference_table.inc must be sorted by name");

}  // namespace

bool NamedReferenceMatch::ends_with_semicolon() const noexcept {
  return !name.empty() && name.back() == ';';
}

NamedReferenceMatch match_named_reference(std::string_view text) noexcept {
  // Every name in [lo, hi) starts with text[0, k); each step narrows the range to the names
  // whose byte k equals text[k]. A name of exactly k + 1 bytes sorts first in its range.
  const Entry* lo = std::begin(kNamedReferences);
  const Entry* hi = std::end(kNamedReferences);
  NamedReferenceMatch match;
  for (std::size_t k = 0; k < text.size(); ++k) {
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
