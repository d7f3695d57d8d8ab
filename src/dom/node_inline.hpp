#pragma once
// The node layouts beyond the common part, and the accessors a walk calls on every node.

#include "dom/node.hpp"

namespace dom {

namespace detail {

// Flag bits of Node::bits_.
inline constexpr std::uint8_t kNamespaceMask = 3;
inline constexpr std::uint8_t kTemplate = 4;
inline constexpr std::uint8_t kOwnedText = 1;
inline constexpr std::uint8_t kHasName = 1;
inline constexpr std::uint8_t kHasPublicId = 2;
inline constexpr std::uint8_t kHasSystemId = 4;

struct ParentNode : Node {
  ParentNode(NodeKind kind, std::uint8_t bits, std::string_view text) noexcept
      : Node(kind, bits, text) {}
  Node* first_child = nullptr;
  Node* last_child = nullptr;
};

struct ElementNode : ParentNode {
  ElementNode(Namespace name_space, std::uint8_t flags, std::string_view local_name) noexcept
      : ParentNode(NodeKind::element, static_cast<std::uint8_t>(name_space) | flags,
                   local_name) {}
  Attribute* attributes = nullptr;
  std::uint32_t attribute_count = 0;
  std::uint32_t attribute_capacity = 0;
};

// The document node and fragments.
struct RootNode : ParentNode {
  explicit RootNode(NodeKind kind) noexcept : ParentNode(kind, 0, {}) {}
  Node* host = nullptr;  // for a template's content: the template
  QuirksMode mode = QuirksMode::no_quirks;
};

struct TemplateNode : ElementNode {
  explicit TemplateNode(std::string_view local_name) noexcept
      : ElementNode(Namespace::html, kTemplate, local_name) {}
  RootNode* content = nullptr;
};

struct DoctypeNode : Node {
  DoctypeNode(std::uint8_t present, std::string_view name, std::string_view public_id,
              std::string_view system_id) noexcept
      : Node(NodeKind::doctype, present, name), public_id(public_id), system_id(system_id) {}
  std::string_view public_id;
  std::string_view system_id;
};

}  // namespace detail

inline Node::Node(NodeKind kind, std::uint8_t bits, std::string_view text) noexcept
    : kind_(kind),
      bits_(bits),
      length_(static_cast<std::uint32_t>(text.size())),
      data_(text.data()) {}

inline Node* Node::first_child() noexcept {
  return has_children() ? static_cast<detail::ParentNode*>(this)->first_child : nullptr;
}
inline const Node* Node::first_child() const noexcept {
  return has_children() ? static_cast<const detail::ParentNode*>(this)->first_child : nullptr;
}
inline Node* Node::last_child() noexcept {
  return has_children() ? static_cast<detail::ParentNode*>(this)->last_child : nullptr;
}
inline const Node* Node::last_child() const noexcept {
  return has_children() ? static_cast<const detail::ParentNode*>(this)->last_child : nullptr;
}

inline Namespace Node::name_space() const noexcept {
  return is_element() ? static_cast<Namespace>(bits_ & detail::kNamespaceMask) : Namespace::html;
}
inline std::string_view Node::local_name() const noexcept {
  return is_element() ? text() : std::string_view();
}
inline bool Node::is_html(std::string_view local_name) const noexcept {
  return is_element() && (bits_ & detail::kNamespaceMask) == 0 && text() == local_name;
}
inline std::span<const Attribute> Node::attributes() const noexcept {
  if (!is_element()) return {};
  const auto* element = static_cast<const detail::ElementNode*>(this);
  return {element->attributes, element->attribute_count};
}
inline Node* Node::template_content() noexcept {
  return (is_element() && (bits_ & detail::kTemplate) != 0)
             ? static_cast<detail::TemplateNode*>(this)->content
             : nullptr;
}
inline const Node* Node::template_content() const noexcept {
  return (is_element() && (bits_ & detail::kTemplate) != 0)
             ? static_cast<const detail::TemplateNode*>(this)->content
             : nullptr;
}
inline Node* Node::template_host() noexcept {
  return kind_ == NodeKind::fragment ? static_cast<detail::RootNode*>(this)->host : nullptr;
}
inline const Node* Node::template_host() const noexcept {
  return kind_ == NodeKind::fragment ? static_cast<const detail::RootNode*>(this)->host
                                     : nullptr;
}
inline std::string_view Node::data() const noexcept {
  return (kind_ == NodeKind::text || kind_ == NodeKind::comment) ? text() : std::string_view();
}

}  // namespace dom
