#pragma once
// Steps over the tree that the matcher and the form states share: to an element's parent,
// siblings and first child among elements, to an attribute in no namespace, and the test of an
// HTML element by its tag.

#include <string_view>

#include "dom/node.hpp"
#include "tags/tag_id.hpp"

namespace selectors::detail {

inline const dom::Node* parent_element(const dom::Node& node) noexcept {
  const dom::Node* parent = node.parent();
  return parent != nullptr && parent->is_element() ? parent : nullptr;
}
inline const dom::Node* previous_element(const dom::Node& node) noexcept {
  const dom::Node* sibling = node.previous_sibling();
  while (sibling != nullptr && !sibling->is_element()) sibling = sibling->previous_sibling();
  return sibling;
}
inline const dom::Node* next_element(const dom::Node& node) noexcept {
  const dom::Node* sibling = node.next_sibling();
  while (sibling != nullptr && !sibling->is_element()) sibling = sibling->next_sibling();
  return sibling;
}
inline const dom::Node* first_element_child(const dom::Node& node) noexcept {
  const dom::Node* child = node.first_child();
  while (child != nullptr && !child->is_element()) child = child->next_sibling();
  return child;
}

// An attribute in no namespace.
inline const dom::Attribute* plain_attribute(const dom::Node& element,
                                             std::string_view name) noexcept {
  for (const dom::Attribute& attribute : element.attributes()) {
    if (attribute.name_space == dom::AttributeNamespace::none && attribute.name == name) {
      return &attribute;
    }
  }
  return nullptr;
}
inline bool has_attribute(const dom::Node& element, std::string_view name) noexcept {
  return plain_attribute(element, name) != nullptr;
}

// An HTML element with the tag `id` (by its name where the tree gave it no id).
inline bool is_html(const dom::Node& node, tags::TagId id) noexcept {
  if (!node.is_element() || node.name_space() != dom::Namespace::html) return false;
  return node.tag_id() != tags::TagId::unknown ? node.tag_id() == id
                                               : node.local_name() == tags::tag_name(id);
}

}  // namespace selectors::detail
