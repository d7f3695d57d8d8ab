#pragma once
// The inline bodies of the element tree: the element's extra fields, the accessors of a node,
// and the descendant walk that the extraction pass instantiates with its own visit.

#include "lenient/node.hpp"
#include "support/call_chain.hpp"

namespace lenient {

namespace detail {

// The tag length that a node's head word holds for this and every longer tag.
inline constexpr std::size_t kLongTag = 31;

class ElementNode final : public Node {
 public:
  explicit ElementNode(std::string_view tag) noexcept : Node(NodeKind::element, tag) {}

  Node* first_child = nullptr;
  Node* last_child = nullptr;
  AttributeTable* attributes = nullptr;
};

}  // namespace detail

inline Node::Node(NodeKind kind, std::string_view text) noexcept
    : head_(head_of(kind, text)), text_(text) {}

constexpr std::uint32_t Node::head_of(NodeKind kind, std::string_view text) noexcept {
  std::uint32_t head = static_cast<std::uint32_t>(kind);
  if (kind != NodeKind::element) return head;
  const std::size_t length = text.size() < detail::kLongTag ? text.size() : detail::kLongTag;
  head |= static_cast<std::uint32_t>(length) << 3;
  for (std::size_t i = 0; i < 3 && i < text.size(); ++i) {
    head |= std::uint32_t{static_cast<unsigned char>(text[i])} << (8 + 8 * i);
  }
  return head;
}

inline NodeKind Node::kind() const noexcept { return static_cast<NodeKind>(head_ & 7); }
inline bool Node::is_element() const noexcept { return kind() == NodeKind::element; }
inline std::string_view Node::text() const noexcept { return text_; }
inline std::string_view Node::tag() const noexcept { return text_; }
inline std::size_t Node::child_count() const noexcept { return child_count_; }
inline const Node* Node::next_sibling() const noexcept { return next_sibling_; }

inline const Node* Node::first_child() const noexcept {
  return is_element() ? static_cast<const detail::ElementNode*>(this)->first_child : nullptr;
}

inline const AttributeTable* Node::attributes() const noexcept {
  return is_element() ? static_cast<const detail::ElementNode*>(this)->attributes : nullptr;
}

namespace detail {

// Whether two tags with equal head words are equal: the bytes after the first three, compared
// inline (tags are short), and the whole tag when the length did not fit the head.
inline bool same_after_head(std::string_view a, std::string_view b) noexcept {
  if (b.size() >= kLongTag) return a == b;
  for (std::size_t i = 3; i < b.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// `head` is the head word of an element tagged `tag`: a child whose head differs is not a
// match, and one whose head agrees has the tag's length and first three bytes.
template <typename Visit>
void visit_children(const Node& element, std::uint32_t head, std::string_view tag,
                    Visit& visit) {
  support::Frame frame("descendant_search");
  for (const Node* child = element.first_child(); child != nullptr; child = child->next_sibling()) {
    if (child->head_ == head && same_after_head(child->tag(), tag)) visit(*child);
    if (child->first_child() != nullptr) visit_children(*child, head, tag, visit);
  }
}

}  // namespace detail

template <typename Visit>
void visit_descendants(const Node& start, std::string_view tag, Visit&& visit) {
  if (start.is_element()) {
    detail::visit_children(start, Node::head_of(NodeKind::element, tag), tag, visit);
  }
}

}  // namespace lenient
