#pragma once
// The tree as the checks read it: every node in pre-order with its subtree's end and what the
// text form passes down to it, and the plain reads (attributes, gathered text, search by tag)
// that the models compare the product's against.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lenient/node.hpp"

namespace fuzz {

struct Walk {
  struct Entry {
    const lenient::Node* node;
    std::uint32_t end;  // one past the last node of its subtree
    std::uint32_t indent;
    bool newline;
    bool follows_text;
  };
  std::vector<Entry> nodes;
  std::vector<std::uint32_t> elements;  // positions in `nodes`
  std::size_t depth = 0;                // element nesting
};

bool is_text_like(lenient::NodeKind kind);
// Whether the text form writes the element inline (a child carries text).
bool is_inline(const lenient::Node& element);
// The walk of the tree under `root`, checking each element's child count on the way.
Walk walk_tree(const lenient::Node& root);
// The element's attributes in the table's order.
std::vector<std::pair<std::string_view, std::string_view>> attributes_of(
    const lenient::Node& element);
// The text of the text and entity nodes of the subtree at `position`, in document order.
std::string gathered_in(const Walk& walk, std::uint32_t position);
// Elements beneath the node at `position` (never itself) whose tag is `tag`, in pre-order.
std::vector<std::uint32_t> search_in(const Walk& walk, std::uint32_t position,
                                     std::string_view tag);

inline std::size_t count_of(std::string_view text, char byte) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), byte));
}

inline bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace fuzz
