#include "extract/tree_dump.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "document_model/node.hpp"
#include "dom/tree_dump.hpp"

namespace extract {
namespace {

void begin_line(std::size_t depth, std::string& out) {
  out += "| ";
  out.append(2 * depth, ' ');
}

void append_lenient_line(const document_model::Node& node, std::size_t depth,
                         std::string& out) {
  using document_model::NodeKind;
  begin_line(depth, out);
  switch (node.kind()) {
    case NodeKind::element: {
      out += '<';
      out += node.tag();
      out += ">\n";
      const document_model::AttributeTable* table = node.attributes();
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
std::string lenient_dump(const document_model::Node& root) {
  std::string out;
  std::vector<const document_model::Node*> next{&root};
  while (!next.empty()) {
    const document_model::Node* node = next.back();
    if (node == nullptr) {
      next.pop_back();
      continue;
    }
    next.back() = node->next_sibling();
    append_lenient_line(*node, next.size() - 1, out);
    if (const document_model::Node* child = node->first_child()) next.push_back(child);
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
