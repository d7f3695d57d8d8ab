// The tree of standard documents: node fields, the editing operations the tree builder uses
// (with every link checked after each edit), text merging, attribute merging, and the reads.

#include "dom/node.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "test_trees.hpp"
#include "helpers/expect_failure.hpp"

namespace dom {
namespace {

using testing::Builder;
using testing::link_faults;

// The local names (or texts) of the children of `node`, joined by spaces.
std::string child_names(const Node& node) {
  std::string names;
  for (const Node& child : children(node)) {
    if (!names.empty()) names += ' ';
    names += child.is_element() ? child.local_name() : child.data();
  }
  return names;
}

TEST(DomTree, NodesKeepTheirFields) {
  Builder b;
  Document& d = b.document;
  const Attribute href[] = {{"href", "#a", AttributeNamespace::xlink}};
  Node* svg = d.create_element(Namespace::svg, "foreignObject", tags::TagId::p, href);
  EXPECT_EQ(svg->kind(), NodeKind::element);
  EXPECT_EQ(svg->name_space(), Namespace::svg);
  EXPECT_EQ(svg->local_name(), "foreignObject");
  EXPECT_EQ(svg->tag_id(), tags::TagId::p);
  EXPECT_FALSE(svg->is_html("foreignObject"));
  ASSERT_EQ(svg->attributes().size(), 1u);
  EXPECT_EQ(svg->attributes()[0].prefix(), "xlink");

  Node* doctype = d.create_doctype("html", std::nullopt, "");
  EXPECT_EQ(doctype->doctype_name(), "html");
  EXPECT_EQ(doctype->public_id(), std::nullopt);
  EXPECT_EQ(doctype->system_id(), std::optional<std::string_view>(""));
  EXPECT_EQ(d.create_doctype(std::nullopt, "p", std::nullopt)->doctype_name(), std::nullopt);

  // Only an HTML template has a content fragment, which leads back to it and has no parent.
  Node* html_template = d.create_element(Namespace::html, "template");
  ASSERT_NE(html_template->template_content(), nullptr);
  EXPECT_EQ(html_template->template_content()->kind(), NodeKind::fragment);
  EXPECT_EQ(html_template->template_content()->template_host(), html_template);
  EXPECT_EQ(html_template->template_content()->parent(), nullptr);
  EXPECT_EQ(d.create_element(Namespace::svg, "template")->template_content(), nullptr);
  EXPECT_EQ(d.create_fragment()->template_host(), nullptr);

  d.set_quirks_mode(QuirksMode::limited_quirks);
  EXPECT_EQ(d.document()->quirks_mode(), QuirksMode::limited_quirks);
  EXPECT_EQ(d.document()->kind(), NodeKind::document);
}

TEST(DomTree, InsertionAndRemovalKeepEveryLink) {
  Builder b;
  Document& d = b.document;
  Node* body = b.element("body");
  d.append_child(d.document(), body);
  Node* a = b.element("a");
  Node* c = b.element("c");
  Node* e = b.element("e");
  d.append_child(body, c);
  d.insert_before(body, a, c);        // at the front
  d.insert_before(body, e, nullptr);  // at the end
  Node* between = b.element("b");
  d.insert_before(body, between, c);  // in the middle
  EXPECT_EQ(child_names(*body), "a b c e");
  EXPECT_EQ(link_faults(*d.document()), "");

  // A node in the tree moves: out of its place, into the new one.
  Node* table = b.element("table", {}, {b.element("tr")});
  d.append_child(body, table);
  d.insert_before(body, e, a);
  EXPECT_EQ(child_names(*body), "e a b c table");
  d.append_child(table, a);
  EXPECT_EQ(child_names(*body), "e b c table");
  EXPECT_EQ(child_names(*table), "tr a");
  d.insert_before(body, c, c);  // before itself: stays
  EXPECT_EQ(child_names(*body), "e b c table");
  EXPECT_EQ(link_faults(*d.document()), "");

  for (Node* gone : {e, table, c}) {  // first, last, middle
    d.remove(gone);
    EXPECT_EQ(gone->parent(), nullptr);
    EXPECT_EQ(gone->next_sibling(), nullptr);
    EXPECT_EQ(gone->previous_sibling(), nullptr);
    EXPECT_EQ(link_faults(*d.document()), "");
  }
  EXPECT_EQ(child_names(*body), "b");
  d.remove(between);  // the only child
  EXPECT_EQ(body->first_child(), nullptr);
  EXPECT_EQ(body->last_child(), nullptr);
  d.remove(between);  // detached already
  EXPECT_EQ(link_faults(*d.document()), "");
  EXPECT_EQ(child_names(*table), "tr a");  // the removed table keeps its subtree
}

TEST(DomTree, MoveChildrenAppendsThemInOrder) {
  Builder b;
  Document& d = b.document;
  Node* from = b.element("from", {}, {b.element("x"), b.text("t"), b.element("y")});
  Node* to = b.element("to", {}, {b.element("w")});
  Node* root = b.element("root", {}, {from, to});
  d.move_children(from, to);
  EXPECT_EQ(child_names(*from), "");
  EXPECT_EQ(from->first_child(), nullptr);
  EXPECT_EQ(child_names(*to), "w x t y");
  EXPECT_EQ(link_faults(*root), "");

  Node* empty = b.element("empty");
  d.append_child(root, empty);
  d.move_children(to, empty);  // into an element without children
  EXPECT_EQ(child_names(*empty), "w x t y");
  d.move_children(from, empty);  // from an element without children
  d.move_children(empty, empty);
  EXPECT_EQ(child_names(*empty), "w x t y");
  EXPECT_EQ(link_faults(*root), "");
}

TEST(DomTree, AdjacentTextMergesAndStaysLinear) {
  Builder b;
  Document& d = b.document;
  const std::string_view page = "one two three";
  Node* p = b.element("p");

  // The next stretch of the same bytes extends the node without a copy.
  Node* text = d.append_text(p, page.substr(0, 4));
  EXPECT_EQ(d.append_text(p, page.substr(4, 4)), text);
  EXPECT_EQ(text->data(), "one two ");
  EXPECT_EQ(text->data().data(), page.data());

  // Other bytes: one buffer that grows; a long run of single bytes stays correct.
  std::string expected(text->data());
  for (int i = 0; i < 5000; ++i) {
    const std::string_view piece = (i % 2 == 0) ? page.substr(0, 1) : page.substr(12, 1);
    d.append_text(p, piece);
    expected += piece;
  }
  d.append_text(p, "");
  EXPECT_EQ(text->data(), expected);
  EXPECT_EQ(child_names(*p), expected);

  // A text after an element is a node of its own; inserting before a node merges with the text
  // just before that place only.
  Node* br = b.element("br");
  d.append_child(p, br);
  Node* tail = d.append_text(p, "tail");
  EXPECT_NE(tail, text);
  Node* merged = d.insert_text(p, br, "+");
  EXPECT_EQ(merged, text);
  EXPECT_EQ(text->data(), expected + "+");
  Node* front = d.insert_text(p, text, "front");
  EXPECT_EQ(p->first_child(), front);
  Node* lone = b.element("div");
  Node* only = d.insert_text(lone, nullptr, "x");
  EXPECT_EQ(only, lone->first_child());
  EXPECT_EQ(link_faults(*p), "");
}

TEST(DomTree, AttributesMergeWithoutDuplicates) {
  // Few attributes (scanned) and many (indexed) behave alike.
  for (const int present : {2, 40}) {
    SCOPED_TRACE(present);
    Builder b;
    Document& d = b.document;
    Node* body = b.element("body");
    std::vector<std::string> names;
    for (int i = 0; i < 2 * present; ++i) names.push_back("n" + std::to_string(i));
    for (int i = 0; i < present; ++i) d.append_attribute(body, {names[i], "old"});
    for (int i = 0; i < 2 * present; ++i) {
      EXPECT_EQ(d.add_attribute_if_missing(body, {names[i], "new"}), i >= present);
    }
    ASSERT_EQ(body->attributes().size(), static_cast<std::size_t>(2 * present));
    for (int i = 0; i < 2 * present; ++i) {
      EXPECT_EQ(body->attributes()[i].name, names[i]);
      EXPECT_EQ(body->attributes()[i].value, i < present ? "old" : "new");
    }
    // The namespace is part of the name.
    EXPECT_TRUE(d.add_attribute_if_missing(body, {"n0", "x", AttributeNamespace::xlink}));
    d.set_attribute(body, {"n1", "set"});
    d.set_attribute(body, {"added", "set"});
    EXPECT_EQ(body->find_attribute("n1")->value, "set");
    EXPECT_EQ(body->find_attribute("added")->value, "set");
    EXPECT_EQ(body->find_attribute("xlink:n0")->value, "x");
    EXPECT_EQ(body->find_attribute("n0")->value, "old");
    EXPECT_EQ(body->attributes().size(), static_cast<std::size_t>(2 * present + 2));
  }
}

TEST(DomTree, FindAttributeUsesQualifiedNames) {
  Builder b;
  Node* use = b.element(Namespace::svg, "use",
                        {{"href", "ns", AttributeNamespace::xlink},
                         {"xlink:href", "plain"},
                         {"xmlns", "x", AttributeNamespace::xmlns},
                         {"xlink", "y", AttributeNamespace::xmlns}});
  EXPECT_EQ(use->find_attribute("xlink:href")->value, "ns");  // the first that matches
  EXPECT_EQ(use->find_attribute("href"), nullptr);
  EXPECT_EQ(use->find_attribute("xmlns")->value, "x");
  EXPECT_EQ(use->find_attribute("xmlns:xlink")->value, "y");
  EXPECT_EQ(use->find_attribute("xlink"), nullptr);
  EXPECT_EQ(b.text("t")->find_attribute("href"), nullptr);
}

TEST(DomTree, TextContentAndTreeOrder) {
  Builder b;
  Node* root = b.element(
      "div", {},
      {b.text("a"), b.element("b", {}, {b.text("b"), b.comment("not text")}),
       b.template_of({b.text("in content")}),
       b.element("i", {}, {b.element("u", {}, {b.text("c")})}),
       b.text("d")});
  EXPECT_EQ(text_content(*root), "abcd");
  EXPECT_EQ(text_content(*root->first_child()), "a");
  std::string order;
  for (const Node* at = root; at != nullptr; at = next_in_tree_order(at, root)) {
    order += at->is_element() ? std::string(at->local_name())
                              : "'" + std::string(at->data()) + "'";
    order += ' ';
  }
  EXPECT_EQ(order, "div 'a' b 'b' 'not text' template i u 'c' 'd' ");
  // Within a subtree only.
  EXPECT_EQ(next_in_tree_order(root->first_child()->next_sibling()->last_child(),
                               root->first_child()->next_sibling()),
            nullptr);
}

TEST(DomTree, WrongKindsAreRefused) {
  Builder b;
  Document& d = b.document;
  Node* text = b.text("t");
  Node* div = b.element("div");
  using support::FailureKind;
  test_helpers::expect_failure([&] { d.append_child(text, div); }, FailureKind::ValueError,
                               "a node of this kind has no children");
  test_helpers::expect_failure([&] { d.append_child(div, d.create_fragment()); },
                               FailureKind::ValueError,
                               "a document or fragment cannot be a child");
  test_helpers::expect_failure([&] { d.insert_before(div, b.text("x"), b.element("p")); },
                               FailureKind::ValueError, "the reference node is not a child");
  test_helpers::expect_failure([&] { d.append_attribute(text, {"a", "b"}); },
                               FailureKind::ValueError, "attributes belong to elements only");
  EXPECT_EQ(link_faults(*div), "");
}

TEST(DomTree, DeepTreesAreWalkedWithoutRecursion) {
  Builder b;
  Document& d = b.document;
  Node* at = d.document();
  for (int i = 0; i < 200000; ++i) {
    Node* child = b.element(i % 2 == 0 ? "div" : "span");
    d.append_child(at, child);
    at = child;
  }
  d.append_text(at, "deep");
  EXPECT_EQ(text_content(*d.document()), "deep");
  EXPECT_EQ(link_faults(*d.document()), "");
  // The document and all the nodes go with the Document, one arena at a time.
  Document moved = std::move(d);
  EXPECT_EQ(moved.document()->first_child()->local_name(), "div");
}

}  // namespace
}  // namespace dom
