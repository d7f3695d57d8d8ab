// Tree construction where the conformance files say little: a select as a scope boundary, an hr
// in a select, formatting elements behind a marker that a table left on the list, and the copy
// of a select's selected option in its selectedcontent element.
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

// When the selected option is popped, its content replaces that of the select's selectedcontent.
// Selected is the last option inserted with `selected`, else the first one that is not disabled
// (by itself or its optgroup) in a select showing one option; options in a datalist are none
// of the select's, and a select with `multiple` or a larger size fills nothing.
TEST(TreeCorners, SelectedContentCopiesTheSelectedOption) {
  const Case cases[] = {
      {"<select><button><selectedcontent></selectedcontent></button><option>a</option>"
       "<option>b</option></select>",
       R"(| <html>
|   <head>
|   <body>
|     <select>
|       <button>
|         <selectedcontent>
|           "a"
|       <option>
|         "a"
|       <option>
|         "b"
)"},
      // Closed by the next start tag and by the end of the page; copied with its markup.
      {"<select><button><selectedcontent></selectedcontent></button><option selected>a"
       "<option selected>b<i>c</i><option>d</select><select><button><selectedcontent>"
       "</selectedcontent></button><option>e<b>f",
       R"(| <html>
|   <head>
|   <body>
|     <select>
|       <button>
|         <selectedcontent>
|           "b"
|           <i>
|             "c"
|       <option>
|         selected=""
|         "a"
|       <option>
|         selected=""
|         "b"
|         <i>
|           "c"
|       <option>
|         "d"
|     <select>
|       <button>
|         <selectedcontent>
|           "e"
|           <b>
|             "f"
|       <option>
|         "e"
|         <b>
|           "f"
)"},
      {"<select><button><selectedcontent></selectedcontent></button><option disabled>a"
       "<optgroup disabled><option>b</optgroup><datalist><option selected>c</datalist>"
       "<option>d</select>",
       R"(| <html>
|   <head>
|   <body>
|     <select>
|       <button>
|         <selectedcontent>
|           "d"
|       <option>
|         disabled=""
|         "a"
|       <optgroup>
|         disabled=""
|         <option>
|           "b"
|       <datalist>
|         <option>
|           selected=""
|           "c"
|       <option>
|         "d"
)"},
      {"<select size=2><button><selectedcontent></selectedcontent></button><option>a</select>"
       "<select multiple><button><selectedcontent></selectedcontent></button>"
       "<option selected>b</select>",
       R"(| <html>
|   <head>
|   <body>
|     <select>
|       size="2"
|       <button>
|         <selectedcontent>
|       <option>
|         "a"
|     <select>
|       multiple=""
|       <button>
|         <selectedcontent>
|       <option>
|         selected=""
|         "b"
)"},
  };
  expect_trees(cases);
}

// A selectedcontent inserted after the selected option takes its copy at once, deep (comments
// and template contents too); what the page puts in it then follows the copy, and a later
// option that is not selected changes nothing. Only the select's first selectedcontent is
// filled, and not when it lies in an option; a later one empties those between.
TEST(TreeCorners, SelectedContentTakesTheCopyWhenInserted) {
  const Case cases[] = {
      {"<select><option>a<b>b</b><!--c--><template>d</template></option><button>"
       "<selectedcontent>e</selectedcontent></button><option>f</select>",
       R"(| <html>
|   <head>
|   <body>
|     <select>
|       <option>
|         "a"
|         <b>
|           "b"
|         <!-- c -->
|         <template>
|           content
|             "d"
|       <button>
|         <selectedcontent>
|           "a"
|           <b>
|             "b"
|           <!-- c -->
|           <template>
|             content
|               "d"
|           "e"
|       <option>
|         "f"
)"},
      {"<select><button><selectedcontent></selectedcontent><selectedcontent>x</selectedcontent>"
       "</button><option>a</option><button><selectedcontent></selectedcontent></button></select>",
       R"(| <html>
|   <head>
|   <body>
|     <select>
|       <button>
|         <selectedcontent>
|           "a"
|         <selectedcontent>
|       <option>
|         "a"
|       <button>
|         <selectedcontent>
)"},
      {"<select><option>a<button><selectedcontent></selectedcontent></button></option>"
       "<button><selectedcontent></selectedcontent></button><option>b</select>",
       R"(| <html>
|   <head>
|   <body>
|     <select>
|       <option>
|         "a"
|         <button>
|           <selectedcontent>
|       <button>
|         <selectedcontent>
|       <option>
|         "b"
)"},
      // In template contents the copy is made when the option closes.
      {"<template><select><button><selectedcontent></selectedcontent></button><option>a"
       "</select></template>",
       R"(| <html>
|   <head>
|     <template>
|       content
|         <select>
|           <button>
|             <selectedcontent>
|               "a"
|           <option>
|             "a"
|   <body>
)"},
  };
  expect_trees(cases);
}

}  // namespace
