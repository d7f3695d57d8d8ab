// References resolved as links are: RFC 3986's examples of section 5.4, where the URL
// Standard agrees with them (where it reads a reference differently, its result is expected,
// and marked), then what browsers add: cleaning, backslashes, case, ports, percent-encoding,
// other schemes and failures.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "url/url.hpp"

namespace url {
namespace {

struct Case {
  std::string_view reference;
  std::optional<std::string_view> resolved;  // nullopt: does not parse
};

// A base that does not parse leaves the reference on its own, as a page's links are.
std::optional<std::string> resolve_url(std::string_view base, std::string_view reference) {
  const std::optional<Url> base_url = parse(base);
  const std::optional<Url> url = parse(reference, base_url ? &*base_url : nullptr);
  if (!url) return std::nullopt;
  return url->href();
}

void expect_resolved(std::string_view base, const Case& c) {
  SCOPED_TRACE(std::string(c.reference));
  const std::optional<std::string> got = resolve_url(base, c.reference);
  if (c.resolved) {
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, *c.resolved);
  } else {
    EXPECT_EQ(got, std::nullopt);
  }
}

constexpr std::string_view kRfcBase = "http://a/b/c/d;p?q";

TEST(UrlResolution, ResolvesTheNormalExamplesOfRfc3986) {
  const Case cases[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g/"},  // RFC: "http://g"; browsers give every http address a path
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
  };
  for (const Case& c : cases) expect_resolved(kRfcBase, c);
}

TEST(UrlResolution, ResolvesTheAbnormalExamplesOfRfc3986) {
  const Case cases[] = {
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g#s/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"},
      {"http:g", "http://a/b/c/g"},  // RFC (strict): "http:g"; browsers read it as relative
  };
  for (const Case& c : cases) expect_resolved(kRfcBase, c);
}

TEST(UrlResolution, ReadsReferencesAsBrowsersDo) {
  const Case cases[] = {
      // Cleaning: outer C0 controls and spaces, inner tabs and newlines.
      {" \t\x01 g \n", "http://a/b/c/g"},
      {"g\t/h\r\ni", "http://a/b/c/g/hi"},
      // Backslashes are slashes in the path and before the authority, not in the query.
      {"\\g\\h", "http://a/g/h"},
      {"\\\\other\\x", "http://other/x"},
      {"g?a\\b", "http://a/b/c/g?a\\b"},
      // Scheme-relative, and more slashes than two.
      {"//Other.Example:8080/p?q#f", "http://other.example:8080/p?q#f"},
      {"////other/x", "http://other/x"},
      // Letter case, default and empty ports.
      {"HTTPS://WWW.Example.COM:443/Path", "https://www.example.com/Path"},
      {"HTTP://example.com:80/", "http://example.com/"},
      {"http://example.com:0080/x", "http://example.com/x"},
      {"http://example.com:/x", "http://example.com/x"},
      {"https://example.com:80/", "https://example.com:80/"},
      {"http://example.com", "http://example.com/"},
      // Another special scheme without slashes names its host; other schemes stay as they are.
      {"https:g", "https://g/"},
      {"mailto:Someone@Example.COM", "mailto:Someone@Example.COM"},
      {"JavaScript:void(0)", "javascript:void(0)"},
      {"data:text/plain,a b", "data:text/plain,a b"},
      // Dot segments written with percent-encoding.
      {"%2e/g/%2E%2e/h", "http://a/b/c/h"},
      // Percent-encoding of what a user sees, an existing escape kept.
      {"a b/\"q\"<x>`{}?c d'e\"#f g<`>", "http://a/b/c/a%20b/%22q%22%3Cx%3E%60%7B%7D?c%20d%27e%22#f%20g%3C%60%3E"},
      {"caf\xc3\xa9/%41%zz", "http://a/b/c/caf%C3%A9/%41%zz"},
      {"?", "http://a/b/c/d;p?"},
      {"#", "http://a/b/c/d;p?q#"},
      // User information; the last "@" ends it.
      {"//us er:p@ss@host/", "http://us%20er:p%40ss@host/"},
      // IPv6 literals and percent-decoded hosts.
      {"http://[::1]:8080/x", "http://[::1]:8080/x"},
      {"http://[FE80::1]/", "http://[fe80::1]/"},
      {"http://ex%41mple.com/", "http://example.com/"},
      // What does not parse.
      {"http://", std::nullopt},
      {"http:///x", "http://x/"},
      {"http://user@/x", std::nullopt},
      {"http://exa mple.com/", std::nullopt},
      {"http://a<b/", std::nullopt},
      {"http://host:port/", std::nullopt},
      {"http://host:65536/", std::nullopt},
      {"http://[::1/", std::nullopt},
      {"http://[x]/", std::nullopt},
  };
  for (const Case& c : cases) expect_resolved(kRfcBase, c);
}

TEST(UrlResolution, ResolvesFileAddresses) {
  const Case cases[] = {
      {"other.html", "file:///home/user/other.html"},
      {"../x", "file:///home/x"},
      {"/etc/hosts", "file:///etc/hosts"},
      {"//localhost/etc/hosts", "file:///etc/hosts"},
      {"//server/share", "file://server/share"},
      {"?q", "file:///home/user/page.html?q"},
      {"FILE:/tmp/x", "file:///tmp/x"},
      {"http://a/", "http://a/"},
      {"//host:21/x", std::nullopt},
  };
  for (const Case& c : cases) expect_resolved("file:///home/user/page.html", c);
}

TEST(UrlResolution, NeedsABaseWithAPathForARelativeReference) {
  for (std::string_view base : {"", "mailto:a@b", "not a url", "http://"}) {
    SCOPED_TRACE(std::string(base));
    expect_resolved(base, {"g", std::nullopt});
    // A fragment alone also resolves against an opaque path.
    expect_resolved(base, {"#f", base == "mailto:a@b" ? std::optional<std::string_view>(
                                                            "mailto:a@b#f")
                                                      : std::nullopt});
    expect_resolved(base, {"https://x/y", "https://x/y"});
    expect_resolved(base, {"mailto:x", "mailto:x"});
  }
  // A base's own fragment is never carried over.
  expect_resolved("http://a/b#frag", {"c", "http://a/c"});
  expect_resolved("http://a/b#frag", {"", "http://a/b"});
}

TEST(UrlResolution, EncodesTheQueryInTheDocumentsEncoding) {
  using encoding::Encoding;
  struct EncodedCase {
    Encoding encoding;
    std::string_view input;
    std::string_view href;
  };
  const EncodedCase cases[] = {
      {Encoding::windows_1252, "http://h/?\xc3\xa9", "http://h/?%E9"},
      {Encoding::shift_jis, "http://h/?\xe6\x97\xa5", "http://h/?%93%FA"},
      {Encoding::gb18030, "http://h/?\xe2\x82\xac", "http://h/?%A2%E3"},
      {Encoding::gbk, "http://h/?\xe2\x82\xac", "http://h/?%80"},
      {Encoding::x_user_defined, "http://h/?\xef\x9e\x80", "http://h/?%80"},
      // iso-2022-jp's escapes, its return to ASCII before a replacement and at the end, and
      // ESC itself, which it cannot encode, replaced by U+FFFD's number (a control at the end
      // would be trimmed from the input).
      {Encoding::iso_2022_jp, "http://h/?\xe6\x97\xa5" "a", "http://h/?%1B$BF|%1B(Ba"},
      {Encoding::iso_2022_jp, "http://h/?\xe6\x97\xa5\xe2\x98\x83",
       "http://h/?%1B$BF|%1B(B%26%239731%3B"},
      {Encoding::iso_2022_jp, "http://h/?\x1b=", "http://h/?%26%2365533%3B="},
      // A non-special URL and ws: keep UTF-8; so do UTF-16 pages.
      {Encoding::windows_1252, "sc://h/?\xc3\xa9", "sc://h/?%C3%A9"},
      {Encoding::windows_1252, "wss://h/?\xc3\xa9", "wss://h/?%C3%A9"},
      {Encoding::utf_16be, "http://h/?\xc3\xa9", "http://h/?%C3%A9"},
  };
  for (const EncodedCase& c : cases) {
    SCOPED_TRACE(std::string(c.input));
    const std::optional<Url> url = parse(c.input, nullptr, c.encoding);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->href(), c.href);
  }
}

}  // namespace
}  // namespace url
