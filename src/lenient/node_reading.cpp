// Reading a tree: the descendant search and the gathered text. Each recursive routine holds
// one frame per element level and appends to the one result its caller passed down.

#include <string>
#include <vector>

#include "lenient/node.hpp"
#include "support/call_chain.hpp"

namespace lenient {

namespace {

void gather_children(const Node& element, std::string& out) {
  support::Frame frame("gathered_text");
  for (const Node* child = element.first_child(); child != nullptr; child = child->next_sibling()) {
    switch (child->kind()) {
      case NodeKind::text:
      case NodeKind::entity:
        out += child->text();
        break;
      case NodeKind::element:
        if (child->first_child() != nullptr) gather_children(*child, out);
        break;
      case NodeKind::verbatim_text:
      case NodeKind::cdata:
      case NodeKind::comment:
        break;
    }
  }
}

}  // namespace

void descendant_search(const Node& start, std::string_view tag, std::vector<const Node*>& out) {
  visit_descendants(start, tag, [&out](const Node& element) { out.push_back(&element); });
}

void append_gathered_text(const Node& node, std::string& out) {
  switch (node.kind()) {
    case NodeKind::text:
    case NodeKind::entity:
      out += node.text();
      break;
    case NodeKind::element:
      gather_children(node, out);
      break;
    case NodeKind::verbatim_text:
    case NodeKind::cdata:
    case NodeKind::comment:
      break;
  }
}

std::string gathered_text(const Node& node) {
  std::string out;
  append_gathered_text(node, out);
  return out;
}

}  // namespace lenient
