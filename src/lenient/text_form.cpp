// The text form of a node: elements with their attributes in slot order, texts escaped,
// children indented two spaces a level unless a child carries text. The recursion holds one
// frame per element level and appends to the one result its caller passed down.

#include <array>
#include <cstdint>
#include <string>

#include "lenient/node.hpp"
#include "support/call_chain.hpp"
#include "tree_text/escaping.hpp"

namespace lenient {

namespace {

bool is_text_like(NodeKind kind) noexcept {
  return kind == NodeKind::text || kind == NodeKind::verbatim_text;
}

// Texts and comments escape the apostrophe too; attribute values keep it.
constexpr tree_text::Escapes kTextBodyEscapes("&<>\"'", false);
constexpr tree_text::Escapes kAttributeValueEscapes("&<>\"", false);

// Where a node's text form goes.
struct Layout {
  std::size_t indent = 0;     // of the node's line
  bool newline = true;        // whether line breaks are written
  bool follows_text = false;  // whether the node follows a text sibling, on that text's line
};

// A line feed when the layout has line breaks, then its indent in spaces.
void append_break(std::string& out, Layout layout) {
  if (layout.newline) out += '\n';
  out.append(layout.indent, ' ');
}

void write_element(const Node& element, Layout layout, std::string& out);

void write_node(const Node& node, Layout layout, std::string& out) {
  switch (node.kind()) {
    case NodeKind::text:
      kTextBodyEscapes.append(out, node.text());
      break;
    case NodeKind::verbatim_text:
      out += node.text();
      break;
    case NodeKind::comment:
      out += "<!-- ";
      kTextBodyEscapes.append(out, node.text());
      out += " -->";
      break;
    case NodeKind::cdata:
      out += "<![CDATA[";
      out += node.text();
      out += "]]>";
      break;
    case NodeKind::entity:
      out += '&';
      out += node.text();
      out += ';';
      break;
    case NodeKind::element:
      write_element(node, layout, out);
      break;
  }
}

void write_element(const Node& element, Layout layout, std::string& out) {
  support::Frame frame("text_form");
  if (layout.indent > 0 && !layout.follows_text) append_break(out, layout);
  // Inline when a child carries text (an empty text node counts; comments and CDATA do not).
  bool is_inline = false;
  for (const Node* child = element.first_child(); child != nullptr; child = child->next_sibling()) {
    const NodeKind kind = child->kind();
    if (is_text_like(kind) || kind == NodeKind::entity) {
      is_inline = true;
      break;
    }
  }
  out += '<';
  out += element.tag();
  if (const AttributeTable* attributes = element.attributes(); attributes != nullptr) {
    attributes->for_each([&out](std::string_view name, std::string_view value) {
      out += ' ';
      out += name;
      out += "=\"";
      kAttributeValueEscapes.append(out, value);
      out += '"';
    });
  }
  if (element.first_child() == nullptr) {
    out += " />";
    return;
  }
  out += '>';
  Layout child_layout{.indent = is_inline ? layout.indent : layout.indent + 2,
                      .newline = layout.newline && !is_inline,
                      .follows_text = false};
  for (const Node* child = element.first_child(); child != nullptr; child = child->next_sibling()) {
    write_node(*child, child_layout, out);
    child_layout.follows_text = is_text_like(child->kind());
  }
  if (!is_inline) append_break(out, {.indent = layout.indent, .newline = layout.newline});
  out += "</";
  out += element.tag();
  out += '>';
}

}  // namespace

void append_text_form(const Node& node, std::string& out) {
  write_node(node, Layout{.indent = 0, .newline = true, .follows_text = false}, out);
}

std::string text_form(const Node& node) {
  std::string out;
  append_text_form(node, out);
  return out;
}

}  // namespace lenient
