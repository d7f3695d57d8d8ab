// The dump in the conformance tests' line format, for hand-built documents.

#include "dom/tree_dump.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_trees.hpp"

namespace dom {
namespace {

using testing::Builder;

TEST(DomTreeDump, DocumentWithEveryKindOfNode) {
  Builder b;
  Document& d = b.document;
  Node* root = d.document();
  d.append_child(root, d.create_doctype("html", "-//W3C//DTD HTML 4.01//EN", std::nullopt));
  d.append_child(root, b.comment(" c "));
  d.append_child(
      root,
      b.element("html", {},
                {b.element("head", {}, {b.template_of({b.text("in content")})}),
                 b.element("body", {{"id", "b"}, {"class", "x"}},
                           {b.text("one\ntwo"),
                            b.element(Namespace::svg, "svg",
                                      {{"xlink", "u", AttributeNamespace::xmlns},
                                       {"viewBox", "v"},
                                       {"href", "#a", AttributeNamespace::xlink},
                                       {"lang", "en", AttributeNamespace::xml}},
                                      {b.element(Namespace::svg, "foreignObject")}),
                            b.element(Namespace::mathml, "math", {},
                                      {b.element(Namespace::mathml, "mi")})})}));
  EXPECT_EQ(tree_dump(*root),
            "| <!DOCTYPE html \"-//W3C//DTD HTML 4.01//EN\" \"\">\n"
            "| <!--  c  -->\n"
            "| <html>\n"
            "|   <head>\n"
            "|     <template>\n"
            "|       content\n"
            "|         \"in content\"\n"
            "|   <body>\n"
            "|     class=\"x\"\n"
            "|     id=\"b\"\n"
            "|     \"one\n"
            "two\"\n"
            "|     <svg svg>\n"
            "|       viewBox=\"v\"\n"
            "|       xlink href=\"#a\"\n"
            "|       xml lang=\"en\"\n"
            "|       xmlns xlink=\"u\"\n"
            "|       <svg foreignObject>\n"
            "|     <math math>\n"
            "|       <math mi>\n");
}

TEST(DomTreeDump, DoctypesFragmentsAndTemplates) {
  Builder b;
  Document& d = b.document;
  Node* fragment = d.create_fragment();
  for (Node* doctype : {d.create_doctype("html", "", ""), d.create_doctype(std::nullopt, {}, {}),
                        d.create_doctype("potato", std::nullopt, "taco")}) {
    d.append_child(fragment, doctype);
  }
  // A template's own children come after its content; attributes before both.
  Node* outer = b.template_of({b.template_of({b.element("p")})});
  d.append_attribute(outer, {"a", "1"});
  d.append_child(outer, b.text("child"));
  d.append_child(fragment, outer);
  EXPECT_EQ(tree_dump(*fragment),
            "| <!DOCTYPE html>\n"
            "| <!DOCTYPE >\n"
            "| <!DOCTYPE potato \"\" \"taco\">\n"
            "| <template>\n"
            "|   a=\"1\"\n"
            "|   content\n"
            "|     <template>\n"
            "|       content\n"
            "|         <p>\n"
            "|   \"child\"\n");
  // A node other than a document or fragment is the top line itself.
  EXPECT_EQ(tree_dump(*outer->template_content()->first_child()),
            "| <template>\n"
            "|   content\n"
            "|     <p>\n");
}

// A sink takes the dump a node's lines at a time, and may end it after any node.
TEST(DomTreeDump, ASinkTakesTheLinesOfANodeAtATime) {
  Builder b;
  Node* root = b.element("div", {{"id", "r"}},
                         {b.text("a"), b.template_of({b.element("p")}), b.comment("c")});
  const std::string whole = tree_dump(*root);
  std::string text;
  testing::PieceSink sink(text);
  write_tree_dump(*root, sink);
  EXPECT_EQ(sink.pieces, (std::vector<std::string>{"| <div>\n|   id=\"r\"\n", "|   \"a\"\n",
                                                   "|   <template>\n", "|     content\n",
                                                   "|       <p>\n", "|   <!-- c -->\n"}));
  EXPECT_EQ(text, "");
  std::string ended;
  testing::PieceSink two(ended, 2);
  write_tree_dump(*root, two);
  EXPECT_EQ(two.pieces.size(), 2u);
  EXPECT_EQ(two.pieces[0] + two.pieces[1] + ended, whole.substr(0, whole.find("|     content")));
}

TEST(DomTreeDump, AttributesSortByUtf16CodeUnits) {
  // U+1F600 is written with a surrogate (D83D) and so sorts before U+FF21, although its UTF-8
  // bytes (F0 ...) come after those of U+FF21 (EF ...); ASCII sorts before both.
  Builder b;
  Node* p = b.element("p", {{"\xEF\xBC\xA1", "fullwidth"}, {"\xF0\x9F\x98\x80", "emoji"},
                            {"b", "1"}, {"ab", "2"}, {"a", "3"}});
  EXPECT_EQ(tree_dump(*p),
            "| <p>\n"
            "|   a=\"3\"\n"
            "|   ab=\"2\"\n"
            "|   b=\"1\"\n"
            "|   \xF0\x9F\x98\x80=\"emoji\"\n"
            "|   \xEF\xBC\xA1=\"fullwidth\"\n");
}

}  // namespace
}  // namespace dom
