#pragma once
// Small integer ids of tag names: the HTML tokenizer computes one per tag, the tree keeps it on
// each element, the selector engine compares it, so that later tests compare integers. Names
// without an id (custom elements, misspellings) are `unknown`; their text stays on the token and
// the element. Below the tree, the parser and the selector engine, which all share it.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tags/tag_names.inc"

namespace tags {

enum class TagId : std::uint8_t {
  unknown,
#define HTML_TAG_ID(identifier, name) identifier,
  HTML_TAG_NAMES(HTML_TAG_ID)
#undef HTML_TAG_ID
};

inline constexpr std::size_t kTagIdCount = 1 + [] {
  std::size_t count = 0;
#define HTML_TAG_COUNT(identifier, name) ++count;
  HTML_TAG_NAMES(HTML_TAG_COUNT)
#undef HTML_TAG_COUNT
  return count;
}();

// The id of a lower-case tag name (names are compared byte for byte, so an upper-case name is
// `unknown`).
TagId tag_id(std::string_view lower_case_name) noexcept;

// The name of an id; empty for `unknown`.
std::string_view tag_name(TagId id) noexcept;

}  // namespace tags
