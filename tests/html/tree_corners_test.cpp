// Tree construction where the conformance files say little: a select as a scope boundary, an hr
// in a select, formatting elements behind a marker that a table left on the list.
// Each case is a page and its tree in the conformance tests' dump format.

#include <gtest/gtest.h>

#include <span>
#include <string_view>

#include "dom/node.hpp"
#include "dom/tree_dump.hpp"
#include "html/tree_builder.hpp"

namespace {

struct Case {
  std::string_view page;
  std::string_view tree;
};

void expect_trees(std::span<const Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    dom::Document document;
    html::parse_document(c.page, document);
    EXPECT_EQ(dom::tree_dump(*document.document()), c.tree);
  }
}

// Inside a select, the elements around it are out of scope: a p or formatting element outside
// stays open, and its end tag inside is ignored or acts on the select's content.
TEST(TreeCorners, ASelectBoundsTheScope) {
  const Case cases[] = {
      {"<font><select><option>a</option></font></select>",
       R"(| <html>
|   <head>
|   <body>
|     <font>
|       <select>
|         <option>
|           "a"
)"},
      {"<p><select><p>x",
       R"(| <html>
|   <head>
|   <body>
|     <p>
|       <select>
|         <p>
|           "x"
)"},
      {"<p><select></p>x",
       R"(| <html>
|   <head>
|   <body>
|     <p>
|       <select>
|         <p>
|         "x"
)"},
  };
  expect_trees(cases);
}

// An hr in a select separates options: the option and optgroup it is in are closed first. Only
// the implied end tags are closed, and only when a select is in scope.
TEST(TreeCorners, AnHrInASelectClosesTheOption) {
  const Case cases[] = {
      {"<select><option>a<hr><option>b",
       R"(| <html>
|   <head>
|   <body>
|     <select>
|       <option>
|         "a"
|       <hr>
|       <option>
|         "b"
)"},
      {"<select><optgroup><option>a<hr>",
       R"(| <html>
|   <head>
|   <body>
|     <select>
|       <optgroup>
|         <option>
|           "a"
|       <hr>
)"},
      {"<select><option><div><hr>",
       R"(| <html>
|   <head>
|   <body>
|     <select>
|       <option>
|         <div>
|           <hr>
)"},
      {"<option>a<hr>",
       R"(| <html>
|   <head>
|   <body>
|     <option>
|       "a"
|       <hr>
)"},
  };
  expect_trees(cases);
}

// A marquee, object or applet foster-parented out of a table and closed by the table's end tag
// leaves its marker on the list of active formatting elements. A second nobr then finds no nobr
// after the marker: the open one is closed as by an end tag, and the new one is its sibling.
TEST(TreeCorners, AMarkerLeftByATableHidesFormattingElements) {
  const Case cases[] = {
      {"<nobr><table><marquee></table><nobr>",
       R"(| <html>
|   <head>
|   <body>
|     <nobr>
|       <marquee>
|       <table>
|     <nobr>
)"},
      {"<nobr><table><object></table><nobr>x<nobr>",
       R"(| <html>
|   <head>
|   <body>
|     <nobr>
|       <object>
|       <table>
|     <nobr>
|       "x"
|     <nobr>
)"},
      {"<nobr>a<table><applet></table>b<nobr>c",
       R"(| <html>
|   <head>
|   <body>
|     <nobr>
|       "a"
|       <applet>
|       <table>
|       "b"
|     <nobr>
|       "c"
)"},
      // The end tag takes the same way out.
      {"<b><table><marquee></table></b>x",
       R"(| <html>
|   <head>
|   <body>
|     <b>
|       <marquee>
|       <table>
|     "x"
)"},
      // An a start tag looks for an a after the marker only: none, so the new one nests.
      {"<a><table><marquee></table><a>x",
       R"(| <html>
|   <head>
|   <body>
|     <a>
|       <marquee>
|       <table>
|       <a>
|         "x"
)"},
  };
  expect_trees(cases);
}

}  // namespace
