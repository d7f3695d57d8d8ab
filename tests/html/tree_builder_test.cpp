// What the conformance cases do not show: the quirks mode a DOCTYPE sets, texts that outlive
// the parse when the page had to be decoded, pages deeper than any call stack, and character
// runs whose characters the insertion modes treat one by one.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dom/node.hpp"
#include "dom/tree_dump.hpp"
#include "html/tree_builder.hpp"

namespace {

TEST(TreeBuilder, TheDoctypeSetsTheQuirksMode) {
  using dom::QuirksMode;
  const struct {
    std::string_view page;
    QuirksMode mode;
  } cases[] = {
      {"<!DOCTYPE html>", QuirksMode::no_quirks},
      {"<p>no doctype", QuirksMode::quirks},
      {"<!DOCTYPE svg>", QuirksMode::quirks},
      {"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">", QuirksMode::quirks},
      {"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" \"x\">",
       QuirksMode::limited_quirks},
      {"<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Frameset//EN\">",
       QuirksMode::limited_quirks},
      {"<!DOCTYPE html PUBLIC \"-//w3c//dtd html 3.2 final//en\">", QuirksMode::quirks},
      {"<!DOCTYPE html PUBLIC \"html\">", QuirksMode::quirks},
      {"<!DOCTYPE html SYSTEM "
       "\"http://www.IBM.com/data/dtd/v11/ibmxhtml1-transitional.dtd\">",
       QuirksMode::quirks},
      {"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\">", QuirksMode::no_quirks},
      {"<!DOCTYPE html", QuirksMode::quirks},  // cut off: forced quirks
  };
  for (const auto& c : cases) {
    dom::Document document;
    html::parse_document(c.page, document);
    EXPECT_EQ(document.document()->quirks_mode(), c.mode) << c.page;
  }
}

TEST(TreeBuilder, DecodedAndBufferedTextsOutliveTheParse) {
  // The CR makes the input a decoded copy; the references make texts the tokenizer rewrote.
  std::string page = "<p title='a&amp;b' CLASS=c>x\r\ny&lt;z</p><!-- c&amp; --><svg viewbox=0>";
  dom::Document document;
  html::parse_document(page, document);
  page.assign(page.size(), '#');
  EXPECT_EQ(dom::tree_dump(*document.document()),
            "| <html>\n"
            "|   <head>\n"
            "|   <body>\n"
            "|     <p>\n"
            "|       class=\"c\"\n"
            "|       title=\"a&b\"\n"
            "|       \"x\n"
            "y<z\"\n"
            "|     <!--  c&amp;  -->\n"
            "|     <svg svg>\n"
            "|       viewBox=\"0\"\n");
}

// On request, each element made from a start tag comes with the offset of its "<": in template
// contents and foreign content too; elements the rules imply and `</br>` have none.
TEST(TreeBuilder, ElementOffsetsAreGivenOnRequest) {
  const std::string_view page = "<p id=a>x</br><template><i>t</i></template><svg><rect/></svg>";
  std::vector<std::pair<const dom::Node*, std::size_t>> offsets;
  html::Options options;
  options.element_offsets = &offsets;
  dom::Document document;
  html::parse_document(page, document, options);
  std::vector<std::string> seen;
  for (const auto& [element, offset] : offsets) {
    seen.push_back(std::string(element->local_name()) + "@" + std::to_string(offset) + ":" +
                   std::string(page.substr(offset, 2)));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"p@0:<p", "template@14:<t", "i@24:<i", "svg@43:<s",
                                            "rect@48:<r"}));
  dom::Document plain;
  html::parse_document(page, plain);
  EXPECT_EQ(dom::tree_dump(*plain.document()), dom::tree_dump(*document.document()));
}

TEST(TreeBuilder, APageDeeperThanTheCallStackIsBuilt) {
  constexpr int kDepth = 300000;
  std::string page;
  for (int i = 0; i < kDepth; ++i) page += i % 2 == 0 ? "<div>" : "<b>";
  page += "x";
  dom::Document document;
  html::parse_document(page, document);
  int depth = 0;
  const dom::Node* node = document.document()->first_child()->last_child();  // body
  while (node->last_child() != nullptr && node->last_child()->is_element()) {
    node = node->last_child();
    ++depth;
  }
  EXPECT_EQ(depth, kDepth);
  EXPECT_EQ(node->last_child()->data(), "x");
}

TEST(TreeBuilder, AFragmentTakesItsContextsTextState) {
  dom::Document document;
  const dom::Node* fragment =
      html::parse_fragment("<b>&amp;</textarea>", document, {dom::Namespace::html, "textarea"});
  EXPECT_EQ(dom::tree_dump(*fragment), "| \"<b>&</textarea>\"\n");
}

// A run of characters is as many character tokens: where a mode ignores some of them, the rest
// still counts, and in foreign content every U+0000 becomes a U+FFFD of its own.
TEST(TreeBuilder, EachCharacterOfARunIsATokenOfItsOwn) {
  struct Case {
    std::string_view page;
    std::string_view tree;
  };
  const Case cases[] = {
      // In a template's column group the letters are ignored, the white space is kept.
      {"<template><col>l\fx y<col>",
       "| <html>\n|   <head>\n|     <template>\n|       content\n|         <col>\n"
       "|         \"\f \"\n|         <col>\n|   <body>\n"},
      {"<template><col>ab", "| <html>\n|   <head>\n|     <template>\n|       content\n"
                            "|         <col>\n|   <body>\n"},
      {std::string_view("<svg>\0\0a\0", 9),
       "| <html>\n|   <head>\n|   <body>\n|     <svg svg>\n"
       "|       \"\xEF\xBF\xBD\xEF\xBF\xBD" "a\xEF\xBF\xBD\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    dom::Document document;
    html::parse_document(c.page, document);
    EXPECT_EQ(dom::tree_dump(*document.document()), c.tree);
  }
}

}  // namespace
