// The element tree: construction, descendant search, gathered text, child count, text form and
// the guard on deep nesting.

#include "lenient/node.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lenient {
namespace {

using Attributes = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// Builds small trees in one expression.
struct Builder {
  Tree tree;

  Node* element(std::string_view tag, std::initializer_list<Node*> children = {}) {
    Node* node = tree.create_element(tag);
    for (Node* child : children) tree.append_child(node, child);
    return node;
  }
  // An element with an attribute table, even when `attributes` is empty.
  Node* element(std::string_view tag, Attributes attributes,
                std::initializer_list<Node*> children = {}) {
    Node* node = element(tag, children);
    AttributeTable* table = tree.attach_attribute_table(node);
    for (const auto& [name, value] : attributes) table->store(name, value);
    table->settle();
    return node;
  }
  Node* text(std::string_view text) { return tree.create_text(text); }
  Node* verbatim(std::string_view text) { return tree.create_verbatim_text(text); }
  Node* comment(std::string_view text) { return tree.create_comment(text); }
  Node* cdata(std::string_view text) { return tree.create_cdata(text); }
  Node* entity(std::string_view name) { return tree.create_entity(name); }
};

struct FormCase {
  const char* what;
  std::function<Node*(Builder&)> build;
  std::string_view form;
};

TEST(TextForm, WritesEachKindOfTree) {
  const FormCase cases[] = {
      {"block element with inline and empty children",
       [](Builder& b) {
         return b.element("div", {b.element("p", {{"class", "css-svet6u x"}}, {b.text("3 rooms")}),
                                  b.element("br")});
       },
       "<div>\n  <p class=\"css-svet6u x\">3 rooms</p>\n  <br />\n</div>"},
      {"inline element stays on one line",
       [](Builder& b) {
         return b.element("p", {b.text("a"), b.element("b", {b.text("x")}), b.text("c")});
       },
       "<p>a<b>x</b>c</p>"},
      {"element first in an inline element gets spaces without a line feed",
       [](Builder& b) {
         return b.element("div", {b.element("p", {b.element("b", {b.text("x")}), b.text("a")})});
       },
       "<div>\n  <p>  <b>x</b>a</p>\n</div>"},
      {"nested blocks indent by two",
       [](Builder& b) {
         return b.element("ul", {b.element("li", {b.element("a", {{"href", "/1"}}, {b.text("x")})}),
                                 b.element("li", {b.text("y")})});
       },
       "<ul>\n  <li>\n    <a href=\"/1\">x</a>\n  </li>\n  <li>y</li>\n</ul>"},
      {"comment follows directly and gets a space on each side",
       [](Builder& b) {
         return b.element("div", {b.comment(" c "), b.element("p")});
       },
       "<div><!--  c  -->\n  <p />\n</div>"},
      {"cdata follows directly, unescaped",
       [](Builder& b) {
         return b.element("div", {b.cdata("a<b&'"), b.element("p")});
       },
       "<div><![CDATA[a<b&']]>\n  <p />\n</div>"},
      {"attributes in slot order, not storing order",
       [](Builder& b) {
         return b.element("a", {{"href", "/x"}, {"class", "y"}}, {b.text("go")});
       },
       "<a class=\"y\" href=\"/x\">go</a>"},
      {"apostrophe escaped in text but not in attribute values",
       [](Builder& b) {
         return b.element("p", {{"title", "it's \"ok\" <b>"}}, {b.text("5 < 6 & \"7\" 'x'")});
       },
       "<p title=\"it's &quot;ok&quot; &lt;b&gt;\">5 &lt; 6 &amp; &quot;7&quot; &apos;x&apos;</p>"},
      {"comment body escaped like text",
       [](Builder& b) { return b.element("div", {b.comment("<a & 'b'>")}); },
       "<div><!-- &lt;a &amp; &apos;b&apos;&gt; -->\n</div>"},
      {"empty text child makes the element inline",
       [](Builder& b) { return b.element("p", {b.text("")}); }, "<p></p>"},
      {"childless element", [](Builder& b) { return b.element("p"); }, "<p />"},
      {"empty attribute table written like none",
       [](Builder& b) {
         return b.element(
             "div", Attributes{},
             {b.element("br", Attributes{}), b.element("p", Attributes{}, {b.text("t")})});
       },
       "<div>\n  <br />\n  <p>t</p>\n</div>"},
      {"entity makes the element inline but does not count as preceding text",
       [](Builder& b) {
         return b.element("div",
                          {b.element("p", {b.entity("amp"), b.element("b", {b.text("x")})})});
       },
       "<div>\n  <p>&amp;  <b>x</b></p>\n</div>"},
      {"text and verbatim text count as preceding text",
       [](Builder& b) {
         return b.element(
             "div", {b.element("p", {b.text("a"), b.element("b", {b.text("x")}), b.verbatim("<i>"),
                                     b.element("u", {b.text("y")})})});
       },
       "<div>\n  <p>a<b>x</b><i><u>y</u></p>\n</div>"},
      {"below an inline element indents grow but no line feed is written",
       [](Builder& b) {
         return b.element(
             "div",
             {b.element("p", {b.text("t"), b.element("span", {b.element("b", {b.text("x")})})})});
       },
       "<div>\n  <p>t<span>    <b>x</b>  </span></p>\n</div>"},
      {"text node alone", [](Builder& b) { return b.text("a<'\""); }, "a&lt;&apos;&quot;"},
      {"verbatim text alone", [](Builder& b) { return b.verbatim("a<'&"); }, "a<'&"},
      {"entity alone", [](Builder& b) { return b.entity("nbsp"); }, "&nbsp;"},
      {"comment alone", [](Builder& b) { return b.comment(""); }, "<!--  -->"},
  };
  for (const FormCase& c : cases) {
    SCOPED_TRACE(c.what);
    Builder b;
    const Node* node = c.build(b);
    EXPECT_EQ(text_form(*node), c.form);
    std::string appended = "@[";
    append_text_form(*node, appended);
    EXPECT_EQ(appended, "@[" + std::string(c.form));
  }
}

TEST(GatheredText, ConcatenatesTextAndEntityNamesInDocumentOrder) {
  Builder b;
  Node* root = b.element(
      "div", {b.text("a"), b.comment("c"), b.cdata("d"),
              b.element("p", {b.text(" b "), b.element("i", {b.entity("amp")})}), b.verbatim("v"),
              b.element("span", {b.comment("x"), b.cdata("y")}), b.text("\n e")});
  EXPECT_EQ(gathered_text(*root), "a b amp\n e");
  std::string appended = ">";
  append_gathered_text(*root, appended);
  EXPECT_EQ(appended, ">a b amp\n e");

  struct Case {
    const char* what;
    std::function<Node*(Builder&)> build;
    std::string_view text;
  };
  const Case cases[] = {
      {"text node", [](Builder& b) { return b.text(" t "); }, " t "},
      {"entity node", [](Builder& b) { return b.entity("amp"); }, "amp"},
      {"comment node", [](Builder& b) { return b.comment("c"); }, ""},
      {"cdata node", [](Builder& b) { return b.cdata("c"); }, ""},
      {"verbatim node", [](Builder& b) { return b.verbatim("v"); }, ""},
      {"element holding only comments and cdata",
       [](Builder& b) {
         return b.element("p", {b.comment("c"), b.cdata("d")});
       },
       ""},
      {"childless element", [](Builder& b) { return b.element("p"); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Builder b;
    EXPECT_EQ(gathered_text(*c.build(b)), c.text);
  }
}

TEST(DescendantSearch, FindsMatchingElementsBeneathTheStartInDocumentOrder) {
  Builder b;
  Node* inner = b.element("p", {b.text("inner")});
  Node* outer = b.element("p", {b.element("b", {inner})});
  Node* later = b.element("p");
  Node* root = b.element("p", {b.text("p"), outer, b.element("P"), b.element("pre"),
                               b.element("section", {b.comment("p"), later})});
  std::vector<const Node*> found;
  descendant_search(*root, "p", found);
  EXPECT_EQ(found, (std::vector<const Node*>{outer, inner, later}));

  found.clear();
  descendant_search(*root, "P", found);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]->tag(), "P");

  struct Case {
    const char* what;
    std::function<Node*(Builder&)> build;
  };
  const Case empty_cases[] = {
      {"no element children", [](Builder& b) { return b.element("div", {b.text("p")}); }},
      {"childless start", [](Builder& b) { return b.element("div"); }},
      {"text start", [](Builder& b) { return b.text("p"); }},
      {"no such tag", [](Builder& b) { return b.element("div", {b.element("pre")}); }},
  };
  for (const Case& c : empty_cases) {
    SCOPED_TRACE(c.what);
    Builder b;
    found.clear();
    descendant_search(*c.build(b), "p", found);
    EXPECT_TRUE(found.empty());
  }
}

// Tags that agree in length and first bytes, or only in a prefix, and tags too long for the
// length to be told apart by it.
TEST(DescendantSearch, ComparesWholeTags) {
  const std::string long_a(300, 'a');
  const std::string long_b = long_a.substr(0, 299) + "b";
  const std::string long_31(31, 'a');
  const std::string long_32(32, 'a');
  const std::vector<std::string> tags = {"div", "dig", "di", "d", "divx", "divy", "",
                                         long_a, long_b, long_31, long_32};
  Builder b;
  Node* root = b.element("root", {b.text("div")});
  for (const std::string& tag : tags) b.tree.append_child(root, b.element(tag));
  for (std::size_t i = 0; i < tags.size(); ++i) {
    std::vector<const Node*> found;
    descendant_search(*root, tags[i], found);
    ASSERT_EQ(found.size(), 1u) << "tag of " << tags[i].size() << " bytes: " << tags[i].substr(0, 8);
    EXPECT_EQ(found[0]->tag(), tags[i]);
  }
}

TEST(ChildCount, CountsDirectChildrenOfEveryKind) {
  Builder b;
  Node* grandchild = b.element("b");
  Node* root = b.element("div", {b.text(""), b.comment("c"), b.cdata("d"), b.entity("amp"),
                                 b.element("p", {grandchild})});
  EXPECT_EQ(root->child_count(), 5u);
  EXPECT_EQ(grandchild->child_count(), 0u);
  EXPECT_EQ(b.text("x")->child_count(), 0u);
  std::vector<NodeKind> kinds;
  for (const Node* child = root->first_child(); child != nullptr; child = child->next_sibling()) {
    kinds.push_back(child->kind());
  }
  EXPECT_EQ(kinds, (std::vector<NodeKind>{NodeKind::text, NodeKind::comment, NodeKind::cdata,
                                          NodeKind::entity, NodeKind::element}));
}

TEST(Tree, NodesAndKeptTextsSurviveMovingTheTree) {
  Tree source;
  Node* root = source.create_element("div");
  std::string scratch = "kept text";
  const std::string_view kept = source.keep(scratch);
  scratch.assign("overwritten");
  source.append_child(root, source.create_text(kept));
  Tree moved = std::move(source);
  Node* p = moved.create_element("p");
  moved.attach_attribute_table(p)->store("class", moved.keep(std::string("c")));
  moved.append_child(root, p);
  EXPECT_EQ(text_form(*root), "<div>kept text<p class=\"c\" /></div>");
  EXPECT_TRUE(moved.keep("").empty());
}

// A chain of `depth` nested elements with a text at the bottom.
Node* nest(Tree& tree, int depth) {
  Node* root = tree.create_element("div");
  Node* current = root;
  for (int i = 1; i < depth; ++i) {
    Node* child = tree.create_element("div");
    tree.append_child(current, child);
    current = child;
  }
  tree.append_child(current, tree.create_text("x"));
  return root;
}

TEST(DeepTree, WorksWithinTheNestingLimit) {
  Tree tree;
  const Node* root = nest(tree, 1500);
  std::vector<const Node*> found;
  descendant_search(*root, "div", found);
  EXPECT_EQ(found.size(), 1499u);
  EXPECT_EQ(gathered_text(*root), "x");
  std::string expected;
  for (int level = 0; level < 1500; ++level) {
    if (level > 0) expected += "\n" + std::string(2 * level, ' ');
    expected += "<div>";
  }
  expected += "x</div>";
  for (int level = 1498; level >= 0; --level) {
    expected += "\n" + std::string(2 * level, ' ') + "</div>";
  }
  EXPECT_EQ(text_form(*root), expected);
}

using DeepTreeDeathTest = ::testing::Test;

TEST(DeepTreeDeathTest, EndsWithTheGuardReport) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Tree tree;
  const Node* root = nest(tree, 10000);
  const auto search = [root] {
    std::vector<const Node*> found;
    descendant_search(*root, "div", found);
  };
  EXPECT_EXIT(search(), ::testing::ExitedWithCode(1), "call depth limit exceeded");
  EXPECT_EXIT(gathered_text(*root), ::testing::ExitedWithCode(1), "call depth limit exceeded");
  EXPECT_EXIT(text_form(*root), ::testing::ExitedWithCode(1), "call depth limit exceeded");
}

}  // namespace
}  // namespace lenient
