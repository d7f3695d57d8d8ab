// --absolute: which attributes hold URLs, srcset candidates, queries in the page's encoding,
// the page's first <base href>, the choice of the base, and the file:// address of a file
// source.
#include "extract/links.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "extract/selection.hpp"

namespace {

using encoding::Encoding;

std::string absolute(std::string_view name, std::string_view value, std::string_view base,
                     Encoding encoding = Encoding::utf_8) {
  const std::optional<url::Url> base_url = url::parse(base);
  return extract::absolute_value(name, value, base_url ? &*base_url : nullptr, encoding);
}

TEST(Links, ResolvesTheUrlsOfUrlValuedAttributes) {
  const std::string base = "http://example.org/dir/page.html?q=1";
  struct Case {
    std::string name;
    std::string value;
    std::string expected;
  };
  const Case cases[] = {
      {"href", "other.html#top", "http://example.org/dir/other.html#top"},
      {"HREF", " ../up\t", "http://example.org/up"},
      {"src", "//cdn.example.net/a b.png", "http://cdn.example.net/a%20b.png"},
      {"action", "", "http://example.org/dir/page.html?q=1"},
      {"cite", "mailto:Someone@Example.org", "mailto:Someone@Example.org"},
      {"poster", "http://[bad", "http://[bad"},  // does not resolve: kept
      {"class", "a/b", "a/b"},                   // no URL
      {"srcset", "a.png 1x, /b.png 2x",
       "http://example.org/dir/a.png 1x, http://example.org/b.png 2x"},
      // Trailing commas end a candidate, a comma within a URL belongs to it, one inside
      // parentheses to a descriptor; separators and descriptors stay as written.
      {"srcset", " a.png, b,c.png,, d.png (x, y) 3w,e.png",
       " http://example.org/dir/a.png, http://example.org/dir/b,c.png,, "
       "http://example.org/dir/d.png (x, y) 3w,http://example.org/dir/e.png"},
      {"imagesrcset", "data:image/png;base64,AAAA 1x", "data:image/png;base64,AAAA 1x"},
      {"srcset", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.value);
    EXPECT_EQ(absolute(c.name, c.value, base), c.expected);
  }
  // Without a base only absolute references resolve; the others stay as written.
  EXPECT_EQ(absolute("href", "a.html", ""), "a.html");
  EXPECT_EQ(absolute("href", "HTTP://X.org", ""), "http://x.org/");
}

TEST(Links, EncodesQueriesInThePagesEncoding) {
  struct Case {
    Encoding encoding;
    std::string_view href;  // UTF-8, as the decoded page holds it
    std::string_view expected;
  };
  const Case cases[] = {
      {Encoding::windows_1252, "?q=\xc3\xa9", "http://h/p?q=%E9"},
      {Encoding::shift_jis, "?q=\xe6\x97\xa5", "http://h/p?q=%93%FA"},
      // What the encoding cannot hold is written as a character reference.
      {Encoding::windows_1252, "?q=\xe2\x98\x83", "http://h/p?q=%26%239731%3B"},
      // The path, the fragment, and pages in UTF-16 use UTF-8.
      {Encoding::windows_1252, "\xc3\xa9#\xc3\xa9", "http://h/%C3%A9#%C3%A9"},
      {Encoding::utf_16le, "?q=\xc3\xa9", "http://h/p?q=%C3%A9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.href));
    EXPECT_EQ(absolute("href", c.href, "http://h/p", c.encoding), c.expected);
  }
  // Queries of ws: and of schemes that are not special stay UTF-8.
  EXPECT_EQ(absolute("href", "ws://h/?\xc3\xa9", "", Encoding::windows_1252), "ws://h/?%C3%A9");
  EXPECT_EQ(absolute("href", "x:/?\xc3\xa9", "", Encoding::windows_1252), "x:/?%C3%A9");
}

TEST(Links, ChoosesTheBase) {
  struct Case {
    std::string_view document;
    std::optional<std::string_view> base_href;
    std::optional<std::string_view> option;
    std::optional<std::string_view> chosen;
  };
  const Case cases[] = {
      {"http://a/b/c", std::nullopt, std::nullopt, "http://a/b/c"},
      {"http://a/b/c", "/base/", std::nullopt, "http://a/base/"},
      {"http://a/b/c", "https://cdn/x/", std::nullopt, "https://cdn/x/"},
      {"http://a/b/c", "http://bad host/", std::nullopt, "http://a/b/c"},
      {"http://a/b/c", "/base/", "http://option/", "http://option/"},
      {"", "rel/", std::nullopt, std::nullopt},
      {"", std::nullopt, "http://option/", "http://option/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.document));
    const std::optional<url::Url> chosen =
        extract::choose_base(c.document, c.base_href, c.option, Encoding::utf_8);
    ASSERT_EQ(chosen.has_value(), c.chosen.has_value());
    if (chosen) {
      EXPECT_EQ(chosen->href(), *c.chosen);
    }
  }
}

TEST(Links, TheFirstBaseWithAnHrefInTreeOrderCounts) {
  struct Case {
    std::string page;
    std::optional<std::string_view> href;
  };
  const Case cases[] = {
      {"<base target=_top><base href=/a/><base href=/b/>", "/a/"},
      {"<template><base href=/t/></template><p><base href='/in body/'>", "/in body/"},
      {"<svg><base href=/svg/></svg>", std::nullopt},
      {"<p>no base</p>", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    const extract::PageTree tree(c.page, {});
    EXPECT_EQ(extract::first_base_href(tree.scope()), c.href);
  }
}

TEST(Links, AFileSourceHasItsAbsolutePathAsAddress) {
  const std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(extract::file_address("/srv/pages/a.html"), "file:///srv/pages/a.html");
  EXPECT_EQ(extract::file_address("./dir/../my page#1%.html"),
            "file://" + cwd + "/my%20page%231%25.html");
}

}  // namespace
