// What makes a record's block a page: the HTML patterns of MIME sniffing, the Content-Type
// types, and the chunk framing that must parse to the end before a payload is de-chunked.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "web_archive/payload.hpp"

namespace web_archive {
namespace {

TEST(Payload, SniffsTheHtmlPatternsAfterWhiteSpace) {
  const std::pair<std::string, bool> cases[] = {
      {"<!DOCTYPE html>", true}, {"<!doctype HTML >", true}, {" \t\r\n\f<html>", true},
      {"<HEAD>", true}, {"<script src=x>", true}, {"<iframe>", true}, {"<h1>", true},
      {"<div class=a>", true}, {"<font>", true}, {"<table>", true}, {"<a href=x>", true},
      {"<style>", true}, {"<title>", true}, {"<b>", true}, {"<body>", true}, {"<br>", true},
      {"<p>", true}, {"<!-- c -->", true}, {"<!-->", true},
      // A tag that only starts like one, no terminating byte, other white space, other starts.
      {"<abbr>", false}, {"<h2>", false}, {"<p", false}, {"<p/>", false}, {"<html\n>", false},
      {"\v<p>", false}, {"<?xml version=1.0?><html>", false}, {"<!--x-->", false},
      {"text <p>", false}, {"", false}, {std::string(1445, ' ') + "<p>", false},
      {std::string(1440, ' ') + "<p>", true}};
  for (const auto& [bytes, html] : cases) {
    EXPECT_EQ(sniffs_as_html(bytes), html) << bytes.substr(0, 40);
  }
}

TEST(Payload, TellsHtmlTypesOtherTypesAndNone) {
  const std::pair<std::string, std::optional<bool>> cases[] = {
      {"text/html", true}, {"TEXT/HTML; charset=utf-8", true}, {" application/xhtml+xml ", true},
      {"text/plain, text/html", true}, {"text/html, text/plain", false}, {"text/html, */*", true},
      {"text/html;a=\"x,y\"", true}, {"text/plain", false}, {"image/png", false},
      {"text/htmlx", false}, {"", std::nullopt}, {"unknown/unknown", std::nullopt},
      {"application/unknown", std::nullopt}, {"*/*", std::nullopt}, {"html", std::nullopt},
      {"text/", std::nullopt}};
  for (const auto& [type, html] : cases) EXPECT_EQ(html_type(type), html) << type;
}

TEST(Payload, DechunksOnlyFramingThatParsesToTheEnd) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"3\r\nabc\r\n2;ext=1\r\nde\r\n0\r\n\r\n", "abcde"},
      {"A\r\n0123456789\r\n0\r\n", "0123456789"},
      {"3\nabc\n0\nTrailer: x\n\n", "abc"},
      {"0\r\n\r\n", ""},
      {"<p>decoded</p>", std::nullopt},               // no size line
      {"3\r\nabcd\r\n0\r\n\r\n", std::nullopt},       // data longer than its size
      {"5\r\nabc", std::nullopt},                     // cut in the data
      {"3\r\nabc\r\n", std::nullopt},                 // no last chunk
      {"3\r\nabc\r\n0\r\n\r\nmore", std::nullopt},    // bytes after the end
      {"ffffffffffffffffff\r\nx", std::nullopt}};     // a size past the payload
  for (const auto& [payload, body] : cases) EXPECT_EQ(dechunk(payload), body) << payload;
}

}  // namespace
}  // namespace web_archive
