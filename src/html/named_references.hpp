#pragma once
// The named character references of the html tokenizer: every name of the table
// (references/named_references.hpp), matched by longest prefix.

#include <cstddef>
#include <string_view>

namespace html {

struct NamedReferenceMatch {
  std::size_t length = 0;       // bytes of the name matched (after the "&"); 0: no name matches
  std::string_view text;        // its UTF-8 text (one or two code points)
  bool ends_with_semicolon() const noexcept;
  std::string_view name;        // the name matched
};

// The longest name of the table that is a prefix of `text` (which starts after the "&").
// Looks at no more bytes than the longest name; allocates nothing.
NamedReferenceMatch match_named_reference(std::string_view text) noexcept;

// The number of names in the table.
std::size_t named_reference_count() noexcept;

}  // namespace html
