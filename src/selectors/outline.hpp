#pragma once
// The structure of a compiled selector list as plain data, for reports about a selector rather
// than for matching: each complex selector of the list with its compounds left to right, the
// combinator before each, and the simple parts a report can test one by one (type, ids,
// classes, attribute tests). Pseudo-classes are only counted: their text is part of the
// compound's.

#include <cstddef>
#include <string>
#include <vector>

#include "selectors/selector.hpp"

namespace selectors {

enum class OutlineCombinator { none, descendant, child, next_sibling, subsequent_sibling };

struct OutlineAttribute {
  enum class Operator { exists, equals, includes, dash_match, prefix, suffix, substring };
  std::string name;  // as written
  Operator op = Operator::exists;
  std::string value;
  bool case_insensitive = false;  // the `i` flag
  bool case_sensitive = false;    // the `s` flag
};

struct OutlineCompound {
  std::string text;  // as written
  // The combinator between it and the compound on its left; none for the leftmost.
  OutlineCombinator combinator = OutlineCombinator::none;
  std::string type;  // in ASCII lower case; empty for `*` or no type selector
  std::vector<std::string> ids;
  std::vector<std::string> classes;
  std::vector<OutlineAttribute> attributes;
  std::size_t pseudo_classes = 0;
};

struct OutlineComplex {
  std::string text;  // as written, from its first compound to its last
  std::vector<OutlineCompound> compounds;  // left to right
};

struct Outline {
  std::vector<OutlineComplex> complexes;  // of the top-level list, in order
};

// The outline of a compiled list.
Outline outline(const SelectorList& list);

// The combinator as a selector writes it between two compounds: " ", " > ", " + ", " ~ ".
std::string_view combinator_text(OutlineCombinator combinator) noexcept;

}  // namespace selectors
