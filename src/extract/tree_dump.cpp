#include "extract/tree_dump.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "lenient/node.hpp"
#include "dom/tree_dump.hpp"

namespace extract {
namespace {

void begin_line(std::size_t depth, std::string& out) {
  out += "| ";
  out.append(2 * depth, ' ');
}

void append_lenient_line(const lenient::Node& node, std::size_t depth,
                         std::string& out) {
  using lenient::NodeKind;
  begin_line(depth, out);
  switch (node.kind()) {
    case NodeKind::element: {
      out += '<';
      out += node.tag();
      out += ">\n";
      const lenient::AttributeTable* table = node.attributes();
      if (table == nullptr) return;
      std::vector<std::pair<std::string_view, std::string_view>> pairs;
      pairs.reserve(table->count());
      table->for_each([&](std::string_view name, std::string_view value) {
        pairs.emplace_back(name, value);
      });
      std::sort(pairs.begin(), pairs.end());
      for (const auto& [name, value] : pairs) {
        begin_line(depth + 1, out);
        out += name;
        out += "=\"";
        out += value;
        out += "\"\n";
      }
      return;
    }
    case NodeKind::text:
    case NodeKind::verbatim_text:
      out += '"';
      out += node.text();
      out += "\"\n";
      return;
    case NodeKind::comment:
      out += "<!-- ";
      out += node.text();
      out += " -->\n";
      return;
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

// Depth-first with a stack of the next sibling to write at each level: no recursion on the
// depth of the page.
std::string lenient_dump(const lenient::Node& root) {
  std::string out;
  std::vector<const lenient::Node*> next{&root};
  while (!next.empty()) {
    const lenient::Node* node = next.back();
    if (node == nullptr) {
      next.pop_back();
      continue;
    }
    next.back() = node->next_sibling();
    append_lenient_line(*node, next.size() - 1, out);
    if (const lenient::Node* child = node->first_child()) next.push_back(child);
  }
  return out;
}

}  // namespace

std::string dump_tree(std::string_view page_bytes, const ParseSettings& settings) {
  ParseExtras extras;
  extras.lenient_only = true;
  const PageTree tree(page_bytes, settings, extras);
  if (tree.lenient_root() != nullptr) return lenient_dump(*tree.lenient_root());
  return dom::tree_dump(tree.scope());
}

}  // namespace extract
