#pragma once
// Shared by the tree tests: small trees built in one expression, and a check that every link
// of a tree agrees with the others.

#include <initializer_list>
#include <string>
#include <string_view>

#include "dom/node.hpp"

namespace dom::testing {

struct Builder {
  Document document;

  Node* element(std::string_view name, std::initializer_list<Attribute> attributes = {},
                std::initializer_list<Node*> children = {}) {
    return element(Namespace::html, name, attributes, children);
  }
  Node* element(Namespace name_space, std::string_view name,
                std::initializer_list<Attribute> attributes = {},
                std::initializer_list<Node*> children = {}) {
    Node* node = document.create_element(name_space, name, tags::TagId::unknown, attributes);
    for (Node* child : children) document.append_child(node, child);
    return node;
  }
  // A template whose content holds `content`.
  Node* template_of(std::initializer_list<Node*> content) {
    Node* node = element("template");
    for (Node* child : content) document.append_child(node->template_content(), child);
    return node;
  }
  Node* text(std::string_view data) { return document.create_text(data); }
  Node* comment(std::string_view data) { return document.create_comment(data); }
};

// Every fault of the links beneath `root` (template contents included), one per line; empty
// when the parent, sibling and child links all agree.
std::string link_faults(const Node& root);

}  // namespace dom::testing
