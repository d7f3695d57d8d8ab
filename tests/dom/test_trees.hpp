#pragma once
// Shared by the tree tests: small trees built in one expression, a check that every link of a
// tree agrees with the others, and a sink that takes a walk's text at every pause.

#include <cstddef>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "dom/node.hpp"
#include "dom/text_sink.hpp"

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

// Takes the text at each pause into `pieces`; at the pause after `pieces_to_take`, ends the walk.
class PieceSink final : public TextSink {
 public:
  explicit PieceSink(std::string& text,
                     std::size_t pieces_to_take = std::numeric_limits<std::size_t>::max())
      : TextSink(text, 1), pieces_to_take_(pieces_to_take) {}

  std::vector<std::string> pieces;

 private:
  bool take() override {
    if (pieces.size() == pieces_to_take_) return false;
    pieces.push_back(text());
    text().clear();
    return true;
  }

  std::size_t pieces_to_take_;
};

}  // namespace dom::testing
