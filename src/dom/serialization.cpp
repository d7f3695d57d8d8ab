#include "dom/serialization.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <string_view>

#include "tree_text/escaping.hpp"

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

// The HTML standard's escaping of texts and of attribute values.
constexpr tree_text::Escapes kText("&<>", true);
constexpr tree_text::Escapes kAttribute("&<>\"", true);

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
    kAttribute.append(out, attribute.value);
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
        kText.append(out, node.data());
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
// by next sibling and up by parent (from a template's content to the template); the sink
// pauses after each start tag, end tag and childless node. False when the sink ended the walk.
bool write_children(const Node& container, TextSink& sink, Scripting scripting) {
  std::string& out = sink.text();
  const Node* node = container.first_child();
  while (node != nullptr) {
    append_opening(*node, out, scripting);
    if (!sink.pause()) return false;
    if (node->is_element() && !serializes_as_void(*node)) {
      if (const Node* child = written_children_of(*node).first_child()) {
        node = child;
        continue;
      }
      append_end_tag(*node, out);
      if (!sink.pause()) return false;
    }
    while (node->next_sibling() == nullptr) {
      const Node* parent = node->parent();
      if (parent == &container || parent == nullptr) return true;
      if (const Node* host = parent->template_host()) parent = host;
      append_end_tag(*parent, out);
      if (!sink.pause()) return false;
      node = parent;
    }
    node = node->next_sibling();
  }
  return true;
}

}  // namespace

void write_outer_html(const Node& node, TextSink& sink, Scripting scripting) {
  if (node.kind() == NodeKind::document || node.kind() == NodeKind::fragment) {
    write_children(node, sink, scripting);
    return;
  }
  append_opening(node, sink.text(), scripting);
  if (!sink.pause()) return;
  if (node.is_element() && !serializes_as_void(node)) {
    if (!write_children(written_children_of(node), sink, scripting)) return;
    append_end_tag(node, sink.text());
  }
}

void append_outer_html(const Node& node, std::string& out, Scripting scripting) {
  TextSink sink(out);
  write_outer_html(node, sink, scripting);
}

std::string outer_html(const Node& node, Scripting scripting) {
  std::string out;
  append_outer_html(node, out, scripting);
  return out;
}

void append_inner_html(const Node& node, std::string& out, Scripting scripting) {
  if (serializes_as_void(node)) return;
  TextSink sink(out);
  write_children(node.is_element() ? written_children_of(node) : node, sink, scripting);
}

std::string inner_html(const Node& node, Scripting scripting) {
  std::string out;
  append_inner_html(node, out, scripting);
  return out;
}

}  // namespace dom
