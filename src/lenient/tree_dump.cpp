#include "lenient/tree_dump.hpp"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "tree_text/dump_lines.hpp"

namespace lenient {
namespace {

void append_line(const Node& node, std::size_t depth, std::string& out) {
  tree_text::begin_dump_line(depth, out);
  switch (node.kind()) {
    case NodeKind::element: {
      out += '<';
      out += node.tag();
      out += ">\n";
      const AttributeTable* table = node.attributes();
      if (table == nullptr) return;
      std::vector<std::pair<std::string_view, std::string_view>> pairs;
      pairs.reserve(table->count());
      table->for_each([&](std::string_view name, std::string_view value) {
        pairs.emplace_back(name, value);
      });
      std::sort(pairs.begin(), pairs.end());
      for (const auto& [name, value] : pairs) {
        tree_text::append_dump_attribute(depth + 1, name, value, out);
      }
      return;
    }
    case NodeKind::text:
    case NodeKind::verbatim_text: tree_text::append_dump_text(node.text(), out); return;
    case NodeKind::comment: tree_text::append_dump_comment(node.text(), out); return;
    case NodeKind::cdata:
      out += "<![CDATA[";
      out += node.text();
      out += "]]>\n";
      return;
    case NodeKind::entity:
      out += '&';
      out += node.text();
      out += ";\n";
      return;
  }
}

}  // namespace

// Depth-first with a stack of the next sibling to write at each level: no recursion on the
// depth of the page.
std::string tree_dump(const Node& root) {
  std::string out;
  std::vector<const Node*> next{&root};
  while (!next.empty()) {
    const Node* node = next.back();
    if (node == nullptr) {
      next.pop_back();
      continue;
    }
    next.back() = node->next_sibling();
    append_line(*node, next.size() - 1, out);
    if (const Node* child = node->first_child()) next.push_back(child);
  }
  return out;
}

}  // namespace lenient
