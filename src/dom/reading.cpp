// The read operations beyond the inline accessors: attribute lookup, the DOCTYPE fields, the
// walk in tree order and the gathered text.

#include "dom/node.hpp"

namespace dom {

const Attribute* Node::find_attribute(std::string_view qualified_name) const noexcept {
  for (const Attribute& attribute : attributes()) {
    const std::string_view prefix = attribute.prefix();
    if (prefix.empty()) {
      if (attribute.name == qualified_name) return &attribute;
    } else if (qualified_name.size() == prefix.size() + 1 + attribute.name.size() &&
               qualified_name.starts_with(prefix) && qualified_name[prefix.size()] == ':' &&
               qualified_name.ends_with(attribute.name)) {
      return &attribute;
    }
  }
  return nullptr;
}

std::optional<std::string_view> Node::doctype_name() const noexcept {
  if (kind_ != NodeKind::doctype || (bits_ & detail::kHasName) == 0) return std::nullopt;
  return text();
}

std::optional<std::string_view> Node::public_id() const noexcept {
  if (kind_ != NodeKind::doctype || (bits_ & detail::kHasPublicId) == 0) return std::nullopt;
  return static_cast<const detail::DoctypeNode*>(this)->public_id;
}

std::optional<std::string_view> Node::system_id() const noexcept {
  if (kind_ != NodeKind::doctype || (bits_ & detail::kHasSystemId) == 0) return std::nullopt;
  return static_cast<const detail::DoctypeNode*>(this)->system_id;
}

QuirksMode Node::quirks_mode() const noexcept {
  return kind_ == NodeKind::document ? static_cast<const detail::RootNode*>(this)->mode
                                     : QuirksMode::no_quirks;
}

const Node* next_in_tree_order(const Node* node, const Node* root) noexcept {
  if (const Node* child = node->first_child()) return child;
  while (node != root) {
    if (const Node* next = node->next_sibling()) return next;
    node = node->parent();
    if (node == nullptr) return nullptr;  // `node` was not beneath `root`
  }
  return nullptr;
}

void append_text_content(const Node& node, std::string& out) {
  if (node.kind() == NodeKind::text || node.kind() == NodeKind::comment) {
    out += node.data();
    return;
  }
  for (const Node* at = node.first_child(); at != nullptr; at = next_in_tree_order(at, &node)) {
    if (at->is_text()) out += at->data();
  }
}

std::string text_content(const Node& node) {
  std::string out;
  append_text_content(node, out);
  return out;
}

}  // namespace dom
