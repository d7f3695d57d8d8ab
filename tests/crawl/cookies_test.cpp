// Cookies as RFC 6265 keeps them: the dates of Expires, what a Set-Cookie stores and which
// requests carry it, and the Netscape cookie file read and written.
#include "crawl/cookies.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "url/url.hpp"

namespace {

using crawl::CookieJar;

// The time is passed into the jar's calls rather than read from the system clock, so expiries are
// fixed numbers: Max-Age=3600 taken at kNow is written to the cookie file as 1800003600.
constexpr std::int64_t kNow = 1'800'000'000;  // 2027-01-15

// The address has to be one that url::parse accepts, as the result is dereferenced after the
// check.
url::Url at(const char* address) {
  std::optional<url::Url> parsed = url::parse(address);
  EXPECT_TRUE(parsed) << address;
  return *parsed;
}

// The first four texts name the same second, 1445412480, so weekday, separators, order of the
// tokens, case of the month and missing leading zeros make no difference, and the year 15 is read
// as 2015. The refusals cover a day its month lacks, an hour of 24, an unknown month, the year
// 1600 and a missing token.
TEST(CookieDate, ReadsTheTokensOfAnyCommonForm) {
  const struct {
    const char* text;
    std::optional<std::int64_t> time;
  } cases[] = {
      {"Wed, 21 Oct 2015 07:28:00 GMT", 1445412480},
      {"Wednesday, 21-Oct-15 07:28:00 GMT", 1445412480},
      {"Wed Oct 21 07:28:00 2015", 1445412480},
      {"21 october 2015 7:28:0", 1445412480},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Sat, 29 Feb 2020 12:00:00 GMT", 1582977600},
      {"Sun, 29 Feb 2021 12:00:00 GMT", std::nullopt},  // no such day
      {"Wed, 21 Oct 2015 24:00:00 GMT", std::nullopt},
      {"Wed, 32 Oct 2015 07:28:00 GMT", std::nullopt},
      {"Wed, 21 Foo 2015 07:28:00 GMT", std::nullopt},
      {"Wed, 21 Oct 1600 07:28:00 GMT", std::nullopt},
      {"Wed, 21 Oct 07:28:00 GMT", std::nullopt},  // no year
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(crawl::parse_cookie_date(c.text), c.time) << c.text;
}

// Each case: Set-Cookie values from responses in turn, then the Cookie header of requests.
TEST(CookieJar, StoresAndSendsAsTheRfcSays) {
  // The values are taken in the order listed, and that order shows in the Cookie header among
  // cookies with paths of equal length.
  struct Response {
    const char* url;
    std::vector<std::string> set_cookies;
  };
  // An empty header means that no stored cookie may go with this request.
  struct Request {
    const char* url;
    const char* header;
  };
  const struct {
    const char* name;
    // A later response acts on what earlier ones stored: it can add a cookie, replace a value or
    // remove one.
    std::vector<Response> responses;
    std::vector<Request> requests;
  } cases[] = {
      {"host-only by default, every path under the default path",
       {{"http://www.a.test/shop/list", {"s=1"}}},
       {{"http://www.a.test/shop/item", "s=1"}, {"http://www.a.test/shop", "s=1"},
        {"http://www.a.test/", ""}, {"http://sub.www.a.test/shop/x", ""},
        {"http://a.test/shop/x", ""}}},
      {"Domain widens it to the domain and its subdomains",
       {{"http://www.a.test/", {"s=1; Domain=.A.test; Path=/"}}},
       {{"http://a.test/x", "s=1"}, {"http://deep.www.a.test/", "s=1"},
        {"http://b.test/", ""}, {"http://xa.test/", ""}}},
      {"a Domain the host is not in is refused",
       {{"http://www.a.test/", {"s=1; Domain=b.test"}}}, {{"http://b.test/", ""}}},
      {"a Domain that is a public suffix is refused, unless it is the host",
       {{"http://www.example.co.uk/", {"s=1; Domain=co.uk"}},
        {"http://github.io/", {"t=2; Domain=github.io"}}},
       {{"http://other.co.uk/", ""}, {"http://www.example.co.uk/", ""},
        {"http://github.io/", "t=2"}, {"http://user.github.io/", ""}}},
      {"Path picks the requests; the longer path goes first, then the older",
       {{"http://a.test/", {"a=1; Path=/", "b=2; Path=/docs", "c=3; Path=/docs/"}},
        {"http://a.test/", {"d=4; Path=/"}}},
       {{"http://a.test/docs/x", "c=3; b=2; a=1; d=4"}, {"http://a.test/docs", "b=2; a=1; d=4"},
        {"http://a.test/docsx", "a=1; d=4"}}},
      {"Secure only over https; HttpOnly is still sent",
       {{"https://a.test/", {"s=1; Secure; HttpOnly", "p=2"}}},
       {{"https://a.test/", "s=1; p=2"}, {"http://a.test/", "p=2"}}},
      {"Max-Age wins over Expires, and a past one removes the cookie",
       {{"http://a.test/", {"a=1; Max-Age=60; Expires=Thu, 01 Jan 1970 00:00:00 GMT",
                            "b=2", "c=3; Expires=Thu, 01 Jan 2099 00:00:00 GMT"}},
        {"http://a.test/", {"b=gone; Max-Age=0", "c=x; Expires=Thu, 01 Jan 1970 00:00:00 GMT"}}},
       {{"http://a.test/", "a=1"}}},
      {"the same name, domain and path replaces the value in its place",
       {{"http://a.test/", {"a=1", "b=2"}}, {"http://a.test/", {"a=3"}}},
       {{"http://a.test/", "a=3; b=2"}}},
      {"a value without name or without = is no cookie; blanks are trimmed",
       {{"http://a.test/", {"novalue", "=x", "  n  =  v w  ; path=/"}}},
       {{"http://a.test/", "n=v w"}}},
      {"an IP address is only its own domain",
       {{"http://127.0.0.1/", {"s=1", "t=2; Domain=0.0.1"}}},
       {{"http://127.0.0.1/", "s=1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh jar for each case, since the cases reuse hosts and cookie names such as a.test and
    // "a".
    CookieJar jar;
    for (const Response& response : c.responses) {
      // Responses are all taken at the same kNow, so where a=1 goes before d=4 the jar must order
      // them by when they were stored, not by the clock.
      jar.take(at(response.url), response.set_cookies, kNow);
    }
    for (const Request& request : c.requests) {
      EXPECT_EQ(jar.header_for(at(request.url), kNow), request.header) << request.url;
    }
  }
}

// The lifetime ends at the second it names: with Max-Age=10 the cookie is sent at kNow + 9 and no
// longer at kNow + 10. The cookie b has no expiry and stays.
TEST(CookieJar, ExpiresCookiesAsTimeGoesOn) {
  CookieJar jar;
  jar.take(at("http://a.test/"), {"a=1; Max-Age=10", "b=2"}, kNow);
  EXPECT_EQ(jar.header_for(at("http://a.test/"), kNow + 9), "a=1; b=2");
  EXPECT_EQ(jar.header_for(at("http://a.test/"), kNow + 10), "b=2");
}

// Written and read back, the jar holds the same cookies (HttpOnly ones marked as curl marks
// them, session cookies with expiry 0); a line that is no cookie is refused with its number.
TEST(CookieJar, ReadsAndWritesTheNetscapeFile) {
  CookieJar jar;
  // The address's path /app/x gives s and e the default path /app, while d sets its own path and
  // domain. The empty value of e must survive the file too.
  jar.take(at("https://www.a.test/app/x"),
           {"s=1; HttpOnly", "d=2; Domain=a.test; Path=/; Secure; Max-Age=3600", "e="}, kNow);
  const std::string text = jar.file_text(kNow);
  // The second column is TRUE for the cookie with a Domain, which is written with a leading dot,
  // and FALSE for host-only ones. The fourth is Secure, and the fifth is the absolute expiry: kNow
  // + 3600 for d.
  EXPECT_EQ(text,
            "# Netscape HTTP Cookie File\n# Written by scrap-extract.\n\n"
            "#HttpOnly_www.a.test\tFALSE\t/app\tFALSE\t0\ts\t1\n"
            ".a.test\tTRUE\t/\tTRUE\t1800003600\td\t2\n"
            "www.a.test\tFALSE\t/app\tFALSE\t0\te\t\n");
  CookieJar again;
  crawl::CookieFileError error;
  ASSERT_TRUE(again.read_file(text, kNow, error)) << error.message;
  // Comparing the whole text also checks the flags that a Cookie header can't show, such as
  // HttpOnly and the expiry.
  EXPECT_EQ(again.file_text(kNow), text);
  // The cookies with path /app go before d with its path /, and d goes only because the address is
  // https.
  EXPECT_EQ(again.header_for(at("https://www.a.test/app/y"), kNow), "s=1; e=; d=2");
  // Expired in the file: not taken.
  CookieJar later;
  // At kNow + 7200 the expiry of d, 1800003600, has passed. Leaving it out is no error, so the
  // read succeeds with s and e, whose expiry of 0 never counts as past.
  ASSERT_TRUE(later.read_file(text, kNow + 7200, error));
  EXPECT_EQ(later.size(), 2u);

  const struct {
    const char* text;
    std::size_t line;
    const char* message;
  } faults[] = {
      {"# comment\n\na.test\tFALSE\t/\n", 3, "expected 7 fields separated by tabs"},
      {"a.test\tYES\t/\tFALSE\t0\tn\tv\n", 1, "expected TRUE or FALSE in fields 2 and 4"},
      {"a.test\tFALSE\t/\tFALSE\tsoon\tn\tv\n", 1, "expected the expiry in seconds in field 5"},
      {".\tTRUE\t/\tFALSE\t0\tn\tv\n", 1, "expected a domain in field 1"},
      {"a.test\tFALSE\t/\tFALSE\t0\t\tv\n", 1, "expected a name in field 6"},
  };
  for (const auto& fault : faults) {
    CookieJar refused;
    // The same error object serves all the cases, so a refusal has to overwrite both the line and
    // the message of the one before.
    EXPECT_FALSE(refused.read_file(fault.text, kNow, error)) << fault.text;
    EXPECT_EQ(error.line, fault.line);
    EXPECT_EQ(error.message, fault.message);
  }
}

}  // namespace
