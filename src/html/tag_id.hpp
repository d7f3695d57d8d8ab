#pragma once
// Small integer ids of tag names, computed once per tag by the tokenizer so that later tests
// compare integers. Names without an id (custom elements, misspellings) are `unknown`; their
// text stays on the token.

#include <cstdint>
#include <string_view>

#include "html/tag_names.inc"

namespace html {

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

}  // namespace html
