#include "dom/tree_dump.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "tree_text/dump_lines.hpp"

namespace dom {

namespace {

// The position of a code point in UTF-16 code-unit order: the supplementary planes (written
// with surrogates D800-DFFF) come before U+E000-U+FFFF.
std::uint32_t utf16_rank(std::uint32_t code_point) noexcept {
  if (code_point < 0xD800) return code_point;
  if (code_point >= 0x10000) return 0xD800 + (code_point - 0x10000);
  return code_point + 0x200000;
}

// Decodes the code point at `at` of well-formed UTF-8 and moves past it.
std::uint32_t next_code_point(std::string_view text, std::size_t& at) noexcept {
  const auto lead = static_cast<unsigned char>(text[at++]);
  const int trailing = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
  std::uint32_t code_point = trailing == 0 ? lead : lead & (0x3F >> trailing);
  for (int i = 0; i < trailing && at < text.size(); ++i) {
    code_point = (code_point << 6) | (static_cast<unsigned char>(text[at++]) & 0x3F);
  }
  return code_point;
}

bool before_in_utf16(std::string_view a, std::string_view b) noexcept {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const std::uint32_t x = utf16_rank(next_code_point(a, i));
    const std::uint32_t y = utf16_rank(next_code_point(b, j));
    if (x != y) return x < y;
  }
  return i == a.size() && j < b.size();
}

void append_attributes(const Node& element, std::size_t depth, std::string& out) {
  std::vector<std::pair<std::string, std::string_view>> lines;
  for (const Attribute& attribute : element.attributes()) {
    std::string name;
    switch (attribute.name_space) {
      case AttributeNamespace::none: break;
      case AttributeNamespace::xlink: name = "xlink "; break;
      case AttributeNamespace::xml: name = "xml "; break;
      case AttributeNamespace::xmlns: name = "xmlns "; break;
    }
    name += attribute.name;
    lines.emplace_back(std::move(name), attribute.value);
  }
  std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) {
    return before_in_utf16(a.first, b.first);
  });
  for (const auto& [name, value] : lines) tree_text::append_dump_attribute(depth, name, value, out);
}

void append_line(const Node& node, std::size_t depth, std::string& out) {
  tree_text::begin_dump_line(depth, out);
  switch (node.kind()) {
    case NodeKind::element:
      out += '<';
      if (node.name_space() == Namespace::svg) out += "svg ";
      if (node.name_space() == Namespace::mathml) out += "math ";
      out += node.local_name();
      out += ">\n";
      append_attributes(node, depth + 1, out);
      return;
    case NodeKind::text: tree_text::append_dump_text(node.data(), out); return;
    case NodeKind::comment: tree_text::append_dump_comment(node.data(), out); return;
    case NodeKind::doctype: {
      out += "<!DOCTYPE ";
      out += node.doctype_name().value_or("");
      const std::string_view public_id = node.public_id().value_or("");
      const std::string_view system_id = node.system_id().value_or("");
      if (!public_id.empty() || !system_id.empty()) {
        out += " \"";
        out += public_id;
        out += "\" \"";
        out += system_id;
        out += '"';
      }
      out += ">\n";
      return;
    }
    case NodeKind::document: out += "#document\n"; return;
    case NodeKind::fragment: out += "#document-fragment\n"; return;
  }
}

// A node to write, or (`content` set) the `content` line of a template followed by its
// content's children.
struct Pending {
  const Node* node;
  std::size_t depth;
  bool content;
};

void push_children(const Node& parent, std::size_t depth, std::vector<Pending>& pending) {
  for (const Node* child = parent.last_child(); child != nullptr;
       child = child->previous_sibling()) {
    pending.push_back({child, depth, false});
  }
}

}  // namespace

void write_tree_dump(const Node& node, TextSink& sink) {
  std::string& out = sink.text();
  std::vector<Pending> pending;
  if (node.kind() == NodeKind::document || node.kind() == NodeKind::fragment) {
    push_children(node, 0, pending);
  } else {
    pending.push_back({&node, 0, false});
  }
  while (!pending.empty()) {
    const Pending next = pending.back();
    pending.pop_back();
    if (next.content) {
      tree_text::begin_dump_line(next.depth, out);
      out += "content\n";
      if (!sink.pause()) return;
      push_children(*next.node->template_content(), next.depth + 1, pending);
      continue;
    }
    append_line(*next.node, next.depth, out);
    if (!sink.pause()) return;
    push_children(*next.node, next.depth + 1, pending);
    if (next.node->template_content() != nullptr) {
      pending.push_back({next.node, next.depth + 1, true});
    }
  }
}

void append_tree_dump(const Node& node, std::string& out) {
  TextSink sink(out);
  write_tree_dump(node, sink);
}

std::string tree_dump(const Node& node) {
  std::string out;
  append_tree_dump(node, out);
  return out;
}

}  // namespace dom
