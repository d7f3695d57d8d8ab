/*
 * Flattens a tree into a pre-order array in which each subtree is one unbroken range, from a
 * node's position up to its end. walk_tree builds the array in a single pass, handing indent and
 * newline state from parent to child and checking child counts. The reads by position then scan a
 * range instead of following links, which gives the checks an answer reached by another route. A
 * Walk holds plain node pointers, so the tree must outlive it and stay unchanged.
 */
#include "tree_walk.hpp"

#include "fuzz_check.hpp"

namespace fuzz {

using lenient::AttributeTable;
using lenient::Node;
using lenient::NodeKind;

bool is_text_like(NodeKind kind) { return kind == NodeKind::text || kind == NodeKind::verbatim_text; }

// Looks at direct children only; text deeper down does not make this element inline.
bool is_inline(const Node& element) {
  for (const Node* child = element.first_child(); child != nullptr; child = child->next_sibling()) {
    if (is_text_like(child->kind()) || child->kind() == NodeKind::entity) return true;
  }
  return false;
}

Walk walk_tree(const Node& root) {
  Walk walk;
  struct Open {
    std::uint32_t position;
    const Node* next_child;
    bool child_follows_text;
    bool is_inline;
  };
  // An explicit stack, so a deeply nested tree does not use up the call stack.
  std::vector<Open> open;
  std::size_t open_elements = 0;
  auto visit = [&](const Node& node, std::uint32_t indent, bool newline, bool follows_text) {
    const auto position = static_cast<std::uint32_t>(walk.nodes.size());
    // The end stays 0 until the subtree is complete: at once for a leaf, when the element is
    // popped otherwise.
    walk.nodes.push_back({&node, 0, indent, newline, follows_text});
    if (!node.is_element()) {
      FUZZ_CHECK(node.child_count() == 0 && node.first_child() == nullptr);
      walk.nodes.back().end = position + 1;
      return;
    }
    walk.elements.push_back(position);
    ++open_elements;
    walk.depth = std::max(walk.depth, open_elements);
    open.push_back({position, node.first_child(), false, is_inline(node)});
  };
  visit(root, 0, true, false);
  while (!open.empty()) {
    Open& top = open.back();
    // A copy, because visit() appends to walk.nodes and may move its entries.
    const Walk::Entry parent = walk.nodes[top.position];
    if (top.next_child == nullptr) {
      std::size_t children = 0;
      for (const Node* c = parent.node->first_child(); c != nullptr; c = c->next_sibling()) {
        ++children;
      }
      FUZZ_CHECK(children == parent.node->child_count());
      walk.nodes[top.position].end = static_cast<std::uint32_t>(walk.nodes.size());
      open.pop_back();
      --open_elements;
      continue;
    }
    const Node& child = *top.next_child;
    // Everything needed from top is read or updated before visit(), whose push onto the stack can
    // leave the reference dangling.
    top.next_child = child.next_sibling();
    const bool follows = top.child_follows_text;
    top.child_follows_text = is_text_like(child.kind());
    const bool parent_inline = top.is_inline;
    // Below an inline element the indent stops growing and newline turns false, and it stays false
    // for all deeper nodes.
    visit(child, parent_inline ? parent.indent : parent.indent + 2,
          parent.newline && !parent_inline, follows);
  }
  return walk;
}

std::vector<std::pair<std::string_view, std::string_view>> attributes_of(const Node& element) {
  std::vector<std::pair<std::string_view, std::string_view>> pairs;
  if (const AttributeTable* table = element.attributes()) {
    table->for_each([&](std::string_view name, std::string_view value) {
      pairs.emplace_back(name, value);
    });
  }
  return pairs;
}

std::string gathered_in(const Walk& walk, std::uint32_t position) {
  std::string text;
  for (std::uint32_t i = position; i < walk.nodes[position].end; ++i) {
    const Node& node = *walk.nodes[i].node;
    // Verbatim text is left out, although is_text_like() accepts it.
    if (node.kind() == NodeKind::text || node.kind() == NodeKind::entity) text += node.text();
  }
  return text;
}

std::vector<std::uint32_t> search_in(const Walk& walk, std::uint32_t position,
                                     std::string_view tag) {
  std::vector<std::uint32_t> found;
  // A node that is not an element has nothing beneath it.
  if (!walk.nodes[position].node->is_element()) return found;
  for (std::uint32_t i = position + 1; i < walk.nodes[position].end; ++i) {
    const Node& node = *walk.nodes[i].node;
    if (node.is_element() && node.tag() == tag) found.push_back(i);
  }
  return found;
}

}  // namespace fuzz
