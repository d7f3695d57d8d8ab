#include "dom/serialization.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <string_view>

namespace dom {

namespace {

bool is_one_of(std::string_view name, std::initializer_list<std::string_view> names) noexcept {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool serializes_as_void(const Node& node) noexcept {
  if (!node.is_element() || node.name_space() != Namespace::html) return false;
  return is_one_of(node.local_name(),
                   {"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr",
                    "img", "input", "keygen", "link", "meta", "param", "source", "track",
                    "wbr"});
}

bool writes_text_as_is(const Node* parent, Scripting scripting) noexcept {
  if (parent == nullptr || !parent->is_element() || parent->name_space() != Namespace::html) {
    return false;
  }
  const std::string_view name = parent->local_name();
  return is_one_of(name, {"style", "script", "xmp", "iframe", "noembed", "noframes",
                          "plaintext"}) ||
         (scripting == Scripting::enabled && name == "noscript");
}

// Bytes that escaping replaces; 0xC2 starts U+00A0 (C2 A0) among others.
enum : std::uint8_t { kPlain = 0, kText = 1, kAttribute = 2 };
constexpr std::array<std::uint8_t, 256> kSpecial = [] {
  std::array<std::uint8_t, 256> table{};
  table['&'] = table['<'] = table['>'] = table[0xC2] = kText | kAttribute;
  table['"'] = kAttribute;
  return table;
}();

// Appends `text` with the replacements of escaping, in runs between the bytes it replaces.
void append_escaped(std::string_view text, std::uint8_t mode, std::string& out) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t run = 0;
  for (std::size_t i = 0; i < size; ++i) {
    if ((kSpecial[bytes[i]] & mode) == 0) continue;
    std::string_view replacement;
    std::size_t taken = 1;
    switch (bytes[i]) {
      case '&': replacement = "&amp;"; break;
      case '<': replacement = "&lt;"; break;
      case '>': replacement = "&gt;"; break;
      case '"': replacement = "&quot;"; break;
      default:
        if (i + 1 == size || bytes[i + 1] != 0xA0) continue;  // another character from C2
        replacement = "&nbsp;";
        taken = 2;
        break;
    }
    out.append(text, run, i - run);
    out += replacement;
    i += taken - 1;
    run = i + 1;
  }
  out.append(text, run, size - run);
}

void append_start_tag(const Node& element, std::string& out) {
  out += '<';
  out += element.local_name();
  for (const Attribute& attribute : element.attributes()) {
    out += ' ';
    if (const std::string_view prefix = attribute.prefix(); !prefix.empty()) {
      out += prefix;
      out += ':';
    }
    out += attribute.name;
    out += "=\"";
    append_escaped(attribute.value, kAttribute, out);
    out += '"';
  }
  out += '>';
}

void append_end_tag(const Node& element, std::string& out) {
  out += "</";
  out += element.local_name();
  out += '>';
}

// What a node writes before its children (all of it for nodes without children).
void append_opening(const Node& node, std::string& out, Scripting scripting) {
  switch (node.kind()) {
    case NodeKind::element: append_start_tag(node, out); break;
    case NodeKind::text:
      if (writes_text_as_is(node.parent(), scripting)) {
        out += node.data();
      } else {
        append_escaped(node.data(), kText, out);
      }
      break;
    case NodeKind::comment:
      out += "<!--";
      out += node.data();
      out += "-->";
      break;
    case NodeKind::doctype:
      out += "<!DOCTYPE ";
      out += node.doctype_name().value_or("");
      out += '>';
      break;
    case NodeKind::document:
    case NodeKind::fragment: break;
  }
}

// The node whose children an element writes: a template's content, or the element itself.
const Node& written_children_of(const Node& element) noexcept {
  const Node* content = element.template_content();
  return content != nullptr ? *content : element;
}

// Writes the children of `container` and their subtrees, walking down by first child, sideways
// by next sibling and up by parent (from a template's content to the template).
void append_children(const Node& container, std::string& out, Scripting scripting) {
  const Node* node = container.first_child();
  while (node != nullptr) {
    append_opening(*node, out, scripting);
    if (node->is_element() && !serializes_as_void(*node)) {
      if (const Node* child = written_children_of(*node).first_child()) {
        node = child;
        continue;
      }
      append_end_tag(*node, out);
    }
    while (node->next_sibling() == nullptr) {
      const Node* parent = node->parent();
      if (parent == &container || parent == nullptr) return;
      if (const Node* host = parent->template_host()) parent = host;
      append_end_tag(*parent, out);
      node = parent;
    }
    node = node->next_sibling();
  }
}

}  // namespace

void append_outer_html(const Node& node, std::string& out, Scripting scripting) {
  if (node.kind() == NodeKind::document || node.kind() == NodeKind::fragment) {
    append_children(node, out, scripting);
    return;
  }
  append_opening(node, out, scripting);
  if (node.is_element() && !serializes_as_void(node)) {
    append_children(written_children_of(node), out, scripting);
    append_end_tag(node, out);
  }
}

std::string outer_html(const Node& node, Scripting scripting) {
  std::string out;
  append_outer_html(node, out, scripting);
  return out;
}

void append_inner_html(const Node& node, std::string& out, Scripting scripting) {
  if (serializes_as_void(node)) return;
  append_children(node.is_element() ? written_children_of(node) : node, out, scripting);
}

std::string inner_html(const Node& node, Scripting scripting) {
  std::string out;
  append_inner_html(node, out, scripting);
  return out;
}

}  // namespace dom
