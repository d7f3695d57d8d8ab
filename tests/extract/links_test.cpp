// --absolute: which attributes hold URLs, srcset candidates, the page's first <base href>, and
// the file:// address of a file source.
#include "extract/links.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "extract/selection.hpp"

namespace {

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
    EXPECT_EQ(extract::absolute_value(c.name, c.value, base), c.expected);
  }
  // Without a base only absolute references resolve; the others stay as written.
  EXPECT_EQ(extract::absolute_value("href", "a.html", ""), "a.html");
  EXPECT_EQ(extract::absolute_value("href", "HTTP://X.org", ""), "http://x.org/");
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
