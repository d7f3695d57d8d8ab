// The HTTP client's parts on canned input: address splitting, the integer reader, the header
// table, request heads, and response reading with the bytes cut at every point.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helpers/expect_failure.hpp"
#include "helpers/for_each_split.hpp"
#include "page_retrieval/ascii_text.hpp"
#include "page_retrieval/fetch_client.hpp"
#include "page_retrieval/fetch_client_internal.hpp"
#include "page_retrieval/fetch_rules.hpp"
#include "page_retrieval/header_table.hpp"
#include "page_retrieval/response_reader.hpp"
#include "page_retrieval/web_address.hpp"

namespace page_retrieval {
namespace {

using support::FailureKind;
using test_helpers::CannedSource;
using test_helpers::expect_failure;
using test_helpers::for_each_split;

std::string describe(const WebAddress& a) {
  return "scheme=" + a.scheme + " user=" + a.user + " password=" + a.password + " host=" + a.host +
         " port=" + a.port + " path=" + a.path + " query=" + a.query + " fragment=" + a.fragment;
}

TEST(SplitAddress, SplitsEveryForm) {
  struct Case {
    std::string_view text;
    WebAddress expected;
  };
  const Case cases[] = {
      {"https://www.example.test/immobilien/marktplatz/lenzburg/mieten?page=2",
       {"https", "", "", "www.example.test", "", "/immobilien/marktplatz/lenzburg/mieten",
        "page=2", ""}},
      {"http://user:secret@host:8080/a/b?x=1&y#part",
       {"http", "user", "secret", "host", "8080", "/a/b", "x=1&y", "part"}},
      {"http://user@host/", {"http", "user", "", "host", "", "/", "", ""}},
      {"http://a:b@c:d@e:5/", {"http", "c", "d", "e", "5", "/", "", ""}},
      {"http://[::1]:8080/x", {"http", "", "", "::1", "8080", "/x", "", ""}},
      {"http://[fe80::1]/", {"http", "", "", "fe80::1", "", "/", "", ""}},
      {"HTTP://Host.Example:0", {"HTTP", "", "", "Host.Example", "0", "", "", ""}},
      {"http://host?q#f?g", {"http", "", "", "host", "", "", "q", "f?g"}},
      {"http://host#f?g", {"http", "", "", "host", "", "", "", "f?g"}},
      {"http:", {"http", "", "", "", "", "", "", ""}},
      {"svn+ssh.1-x://h/p", {"svn+ssh.1-x", "", "", "h", "", "/p", "", ""}},
      {"mailto:someone@host", {"mailto", "", "", "", "", "someone@host", "", ""}},
      {"host:8080/p", {"host", "", "", "", "", "8080/p", "", ""}},
      {"/path/only?q=1#f", {"", "", "", "", "", "/path/only", "q=1", "f"}},
      {"//other:81/p?q", {"", "", "", "other", "81", "/p", "q", ""}},
      {"next/page?n=2", {"", "", "", "", "", "next/page", "n=2", ""}},
      {"?only=query", {"", "", "", "", "", "", "only=query", ""}},
      {"#top", {"", "", "", "", "", "", "", "top"}},
      {"a b://h/", {"", "", "", "", "", "a b://h/", "", ""}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(describe(split_address(c.text)), describe(c.expected));
  }
}

TEST(ParseInteger, ReadsSignDigitsAndUnderscores) {
  struct Case {
    std::string_view text;
    std::int64_t value;
  };
  const Case cases[] = {
      {"0", 0},
      {"42", 42},
      {"+42", 42},
      {"-42", -42},
      {"007", 7},
      {"1_000", 1000},
      {"1__2_", 12},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"+9_223_372_036_854_775_807", INT64_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(detail::parse_integer(c.text), c.value);
  }
}

TEST(ParseInteger, RefusesMalformedAndOutOfRangeText) {
  using enum FailureKind;
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  const Case cases[] = {
      {"", "invalid integer: "},
      {"+", "invalid integer: +"},
      {"-", "invalid integer: -"},
      {"_1", "invalid integer: _1"},
      {"+_1", "invalid integer: +_1"},
      {"+-1", "invalid integer: +-1"},
      {"1x", "invalid integer: 1x"},
      {" 1", "invalid integer:  1"},
      {"1 ", "invalid integer: 1 "},
      {"0x10", "invalid integer: 0x10"},
      {"1_x", "invalid integer: 1_x"},
      {"9223372036854775808", "Parsed integer outside of valid range"},
      {"-9223372036854775809", "Parsed integer outside of valid range"},
      {"123456789012345678901234567890", "Parsed integer outside of valid range"},
      {"99999999999999999999x", "Parsed integer outside of valid range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    expect_failure([&] { detail::parse_integer(c.text); }, ValueError, c.message);
  }
}

TEST(StatusCode, ReadsTheFirstThreeCharacters) {
  EXPECT_EQ(detail::status_code("200 OK"), 200);
  EXPECT_EQ(detail::status_code("599"), 599);
  EXPECT_EQ(detail::status_code("000 Zero"), 0);
  EXPECT_EQ(detail::status_code("+99 Signed"), 99);
  EXPECT_EQ(detail::status_code("1_0 Odd"), 10);

  using enum FailureKind;
  struct Case {
    std::string_view status;
    FailureKind kind;
    std::string_view message;
  };
  const Case cases[] = {
      {"2x0 OK", ValueError, "invalid integer: 2x0"},
      {"OK", ProtocolError, "invalid status, `OK`"},
      {"", ProtocolError, "invalid status, ``"},
      {"600 Beyond", ProtocolError, "status code out of range: 600"},
      {"-12 Negative", ProtocolError, "status code out of range: -12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    expect_failure([&] { detail::status_code(c.status); }, c.kind, c.message);
  }
}

std::string describe(const HeaderTable& table) {
  std::string text;
  for (const HeaderTable::Entry& entry : table.entries()) {
    text += entry.name + ":";
    for (const std::string& value : entry.values) text += " [" + value + "]";
    text += "\n";
  }
  return text;
}

TEST(HeaderTable, StoresNamesInLowerCaseWithOrderedValues) {
  HeaderTable table;
  table.add("Set-Cookie", "a=1");
  table.add("X-Empty", "");
  table.add("SET-COOKIE", "b=2");
  table.set("Host", "one");
  table.set("host", "two");
  table.add("set-cookie", "c=3");
  EXPECT_EQ(describe(table), "set-cookie: [a=1] [b=2] [c=3]\nx-empty: []\nhost: [two]\n");
  EXPECT_EQ(table.value("Set-Cookie"), "a=1");
  EXPECT_TRUE(table.contains("X-EMPTY"));

  EXPECT_FALSE(table.contains("Location"));
  EXPECT_EQ(table.values("Location"), std::vector<std::string>{""});
  EXPECT_EQ(table.value("Location"), "");

  table.set("SET-cookie", "only");
  EXPECT_EQ(table.values("set-cookie"), std::vector<std::string>{"only"});
  EXPECT_EQ(table.size(), 3u);
}

TEST(RequestHead, BuiltInAddressGivesExactlyFiveLines) {
  HeaderTable headers;
  headers.set("User-Agent", std::string(kDefaultAgent));
  EXPECT_EQ(detail::request_head(
                split_address("https://www.example.test/immobilien/marktplatz/lenzburg/"
                              "mieten?page=2"),
                headers),
            "GET /immobilien/marktplatz/lenzburg/mieten?page=2 HTTP/1.1\r\n"
            "Host: www.example.test\r\n"
            "Connection: Keep-Alive\r\n"
            "user-agent: scrap-fetch/0.1\r\n"
            "\r\n");
}

TEST(RequestHead, WritesTargetHostAndHeaders) {
  struct Case {
    std::string_view address;
    std::vector<std::pair<std::string, std::string>> headers;  // added in order
    std::string_view head;
  };
  const Case cases[] = {
      {"http://h", {}, "GET / HTTP/1.1\r\nHost: h\r\nConnection: Keep-Alive\r\n\r\n"},
      {"http://h:8080?q=1#frag", {},
       "GET /?q=1 HTTP/1.1\r\nHost: h:8080\r\nConnection: Keep-Alive\r\n\r\n"},
      {"http://u:p@[::1]:81/a%20b?", {},
       "GET /a%20b HTTP/1.1\r\nHost: [::1]:81\r\nConnection: Keep-Alive\r\n\r\n"},
      {"x:relative/path", {},
       "GET /relative/path HTTP/1.1\r\nHost: \r\nConnection: Keep-Alive\r\n\r\n"},
      {"http://h/",
       {{"HOST", "elsewhere"}, {"Connection", "close"}, {"Accept", "a"}, {"accept", "b"}},
       "GET / HTTP/1.1\r\nhost: elsewhere\r\nconnection: close\r\naccept: a\r\naccept: b\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    HeaderTable headers;
    for (const auto& [name, value] : c.headers) headers.add(name, value);
    EXPECT_EQ(detail::request_head(split_address(c.address), headers), c.head);
  }
}

TEST(RedirectTarget, KeepsTheServerForPathsOnly) {
  const WebAddress last = split_address("http://u:p@h:1/a/b?x#y");
  struct Case {
    std::string_view location;
    WebAddress target;
  };
  const Case cases[] = {
      {"/c?d", {"http", "u", "p", "h", "1", "/c", "d", ""}},
      {"/c#f", {"http", "u", "p", "h", "1", "/c", "", "f"}},
      // Replaces the whole path; the request target becomes "/next/page".
      {"next/page", {"http", "u", "p", "h", "1", "next/page", "", ""}},
      {"https://other/p", {"https", "", "", "other", "", "/p", "", ""}},
      {"https://other", {"https", "", "", "other", "", "", "", ""}},
      {"//other/p", {"", "", "", "other", "", "/p", "", ""}},
      {"?only=query", {"", "", "", "", "", "", "only=query", ""}},
      {"#f", {"", "", "", "", "", "", "", "f"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    HeaderTable headers;
    headers.add("Location", std::string(c.location));
    EXPECT_EQ(describe(detail::redirect_target(last, headers)), describe(c.target));
  }
  expect_failure([&] { detail::redirect_target(last, HeaderTable{}); }, FailureKind::ProtocolError,
                 "location header expected");
}

// Reads one response from canned bytes, noting whether the reader closed the connection.
struct CannedRead {
  explicit CannedRead(CannedSource& source)
      : stream{source, [this] { ++close_calls; }} {}
  detail::ResponseStream stream;
  int close_calls = 0;
};

TEST(ReadResponse, FramesTheBodyAsTheHeadSays) {
  struct Case {
    std::string_view bytes;
    std::string_view body;
    bool closes;
    std::string_view unread;  // what stays for the next response, when the connection stays
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
       "4\r\nWiki\r\n5;name=value\r\npedia\r\nA\r\n0123456789\r\n0\r\n\r\nNEXT",
       "Wikipedia0123456789", false, "NEXT"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0;last\r\nXYNEXT", "abc",
       false, "NEXT"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloNEXT", "hello", false, "NEXT"},
      {"HTTP/1.1 200 OK\r\ncontent-length:\t 5 \t\r\nContent-Length: 1\r\n\r\nhelloNEXT", "hello",
       false, "NEXT"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\nNEXT", "", false, "NEXT"},
      {"HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nNEXT", "", false, "NEXT"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 1_0\r\n\r\n0123456789NEXT", "0123456789", false,
       "NEXT"},
      {"HTTP/1.1 200 OK\r\n\r\nall of the rest", "all of the rest", true, ""},
      {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nall of the rest", "all of the rest", true, ""},
      {"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nokREST", "ok", true, ""},
      {"HTTP/1.0 200 OK\r\nConnection: keep-alive\r\n\r\nto the end", "to the end", true, ""},
      {"HTTP/1.1 200 OK\r\nConnection: keep-alive\r\n\r\nNEXT", "", false, "NEXT"},
      {"HTTP/1.1 200 OK\r\nConnection: Close\r\n\r\nNEXT", "", false, "NEXT"},
      {"HTTP/1.1 204 No Content\r\nContent-Length: 4\r\nConnection: close\r\n\r\nNEXT", "", false,
       "NEXT"},
      // Only the exact value "chunked" means chunking.
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\nContent-Length: 8\r\n\r\n3\r\nabc\r\nNEXT",
       "3\r\nabc\r\n", false, "NEXT"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: CHUNKED\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       "3\r\nabc\r\n0\r\n\r\n", true, ""},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\nConnection: keep-alive\r\n\r\nNEXT", "",
       false, "NEXT"},
      {"HTTP/1.1 200 OK\nContent-Length: 2\n\nokNEXT", "ok", false, "NEXT"},
      {"HTTP/1.1 200 OK\rContent-Length: 2\r\rokNEXT", "ok", false, "NEXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    for_each_split(c.bytes, [&](CannedSource& source) {
      CannedRead read(source);
      PageResponse response = detail::read_response(read.stream);
      EXPECT_EQ(response.body, c.body);
      EXPECT_EQ(read.close_calls > 0, c.closes);
      if (!c.closes) {
        EXPECT_EQ(source.read_bytes(100), c.unread);
      }
    });
  }
}

TEST(ReadResponse, ReadsVersionStatusAndHeaders) {
  struct Case {
    std::string_view bytes;
    std::string_view version;
    std::string_view status;
    std::string_view headers;
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "1.1", "200 OK", "content-length: [0]\n"},
      {"http/1.0 \t 301  Moved  Permanently \r\nLocation:/x\r\nX-A: 1\r\nx-a:  2\r\nX-Empty:\r\n"
       "Content-Length: 0\r\n\r\n",
       "1.0", "301  Moved  Permanently ",
       "location: [/x]\nx-a: [1] [2]\nx-empty: []\ncontent-length: [0]\n"},
      {"HTTP/1.1 204\r\nWeird Name : a:b \r\n\r\n", "1.1", "204", "weird name : [a:b]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    for_each_split(c.bytes, [&](CannedSource& source) {
      CannedRead read(source);
      PageResponse response = detail::read_response(read.stream);
      EXPECT_EQ(response.version, c.version);
      EXPECT_EQ(response.status, c.status);
      EXPECT_EQ(describe(response.headers), c.headers);
    });
  }
}

TEST(ReadResponse, RefusesMalformedOrCutResponses) {
  using enum FailureKind;
  struct Case {
    std::string_view bytes;
    FailureKind kind;
    std::string_view message;
    bool closes;
  };
  constexpr std::string_view kCut = "Connection was closed before full request has been made";
  constexpr std::string_view kPremature = "Server terminated connection prematurely";
  const Case cases[] = {
      {"", ProtocolError, kCut, true},
      {"HTTP/1.1 200 OK", ProtocolError, kCut, true},
      {"HTTP/1.1 200 OK\r\n", ProtocolError, kCut, true},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", ProtocolError, kCut, true},
      {"HTTP/2.0 200 OK\r\n\r\n", ProtocolError, "unsupported http version", false},
      {"HTTP/1 200 OK\r\n\r\n", ProtocolError, "unsupported http version", false},
      {"HTTPS/1.1 200 OK\r\n\r\n", ProtocolError, "invalid http version, `HTTPS/1.1 200 OK`",
       false},
      {"ICY 200 OK\r\n\r\n", ProtocolError, "invalid http version, `ICY 200 OK`", false},
      {"HTTP/1.1 2x0 OK\r\n\r\n", ValueError, "invalid integer: 2x0", false},
      {"HTTP/1.1 20\r\n\r\n", ProtocolError, "invalid status, `20`", false},
      {"HTTP/1.1\r\n\r\n", ProtocolError, "invalid status, ``", false},
      {"\r\n", ProtocolError, "invalid status, ``", false},
      {"HTTP/1.1 700 Odd\r\n\r\n", ProtocolError, "status code out of range: 700", false},
      {"HTTP/1.1 200 OK\r\nno colon\r\n\r\n", ProtocolError, "invalid headers", false},
      {"HTTP/1.1 200 OK\r\n: no name\r\n\r\n", ProtocolError, "invalid headers", false},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5x\r\n\r\n", ValueError, "invalid integer: 5x", false},
      {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n", ValueError,
       "Parsed integer outside of valid range", false},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", ProtocolError,
       "Got disconnected while trying to read body.", true},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nabc", ProtocolError,
       "Received length doesn't match expected length. Wanted 5 got: 3", true},
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 9000\r\n\r\nabc", ProtocolError,
       "Received length doesn't match expected length. Wanted 9000 got: 3", true},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", ProtocolError, kPremature, false},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWi", ProtocolError, kPremature,
       true},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki", ProtocolError, kPremature,
       true},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r", ProtocolError,
       kPremature, true},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n", ProtocolError,
       kPremature, false},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", ProtocolError,
       "Invalid chunk size: zz", false},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4 \r\nWiki\r\n", ProtocolError,
       "Invalid chunk size: 4 ", false},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n-4\r\n", ProtocolError,
       "Invalid chunk size: -4", false},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n\r\n", ProtocolError,
       "Invalid chunk size: \\r\\n", false},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n8000000000000000\r\n", ProtocolError,
       "Invalid chunk size: 8000000000000000", false},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\n",
       ProtocolError, "Invalid chunk size: 10000000000000000", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    for_each_split(c.bytes, [&](CannedSource& source) {
      CannedRead read(source);
      expect_failure([&] { detail::read_response(read.stream); }, c.kind, c.message);
      EXPECT_EQ(read.close_calls > 0, c.closes);
    });
  }
}

TEST(ReadResponse, PassesReadFailuresOnAndTreatsAGonePeerAsTheEnd) {
  for (std::string_view bytes : {"", "HTTP/1.1 200 OK\r\n", "HTTP/1.1 200 OK\r\n\r\nbody"}) {
    SCOPED_TRACE(bytes);
    for_each_split(
        bytes,
        [&](CannedSource& source) {
          CannedRead read(source);
          expect_failure([&] { detail::read_response(read.stream); }, FailureKind::OSError,
                         "Input/output error");
        },
        CannedSource::Ending::read_failure);
  }
  for_each_split(
      "HTTP/1.1 200 OK\r\n\r\nbody",
      [&](CannedSource& source) {
        CannedRead read(source);
        EXPECT_EQ(detail::read_response(read.stream).body, "body");
        EXPECT_GT(read.close_calls, 0);
      },
      CannedSource::Ending::peer_gone);
}

TEST(ReadResponse, LimitsDistinctHeaderNames) {
  std::string head = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < 10'000; ++i) head += "X-" + std::to_string(i) + ": v\r\n";
  for (int i = 0; i < 20'000; ++i) head += "X-0: again\r\n";  // repeats add no name
  {
    CannedSource source(head + "Content-Length: 0\r\n\r\n");
    CannedRead read(source);
    expect_failure([&] { detail::read_response(read.stream); }, FailureKind::ProtocolError,
                   "too many headers");
  }
  CannedSource source(head + "\r\n");
  CannedRead read(source);
  PageResponse response = detail::read_response(read.stream);
  EXPECT_EQ(response.headers.size(), 10'000u);
  EXPECT_EQ(response.headers.values("x-0").size(), 20'001u);
}

TEST(ReadResponse, CutsLinesAtTheLimitAndReadsTheRestAsTheNextLine) {
  // A header line of 1,000,000 characters is read whole; the part of a longer one beyond its
  // first 1,000,001 characters is a line of its own, here one without ":".
  const std::string value(1'000'000 - 3, 'v');
  {
    CannedSource source("HTTP/1.1 200 OK\r\nX: " + value + "\r\nContent-Length: 0\r\n\r\n");
    CannedRead read(source);
    EXPECT_EQ(detail::read_response(read.stream).headers.value("x"), value);
  }
  CannedSource source("HTTP/1.1 200 OK\r\nX: " + value + "tail\r\nContent-Length: 0\r\n\r\n");
  CannedRead read(source);
  expect_failure([&] { detail::read_response(read.stream); }, FailureKind::ProtocolError,
                 "invalid headers");
}

TEST(ReadResponse, CollectsLargeBodiesWhole) {
  // A period that is no divisor of the 4000-byte pieces, so a lost or doubled piece shows.
  std::string body;
  for (int i = 0; body.size() < 8'000'000; ++i) body += std::to_string(i) + ",";
  const std::string chunked_body = "1000\r\n" + body.substr(0, 4096) + "\r\n" +
                                   "3\r\n" + body.substr(4096, 3) + "\r\n0\r\n\r\n";
  struct Case {
    std::string bytes;
    std::string body;
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
       body},
      {"HTTP/1.1 200 OK\r\n\r\n" + body, body},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked_body,
       body.substr(0, 4099)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 40));
    for (std::vector<std::size_t> cuts : {std::vector<std::size_t>{}, {17, 4017, 4018, 10000}}) {
      CannedSource source(c.bytes, cuts);
      CannedRead read(source);
      EXPECT_TRUE(detail::read_response(read.stream).body == c.body);
    }
  }
}

// What one read of canned bytes gives: the status and body, or the failure; and the connection.
struct Outcome {
  std::string_view status;  // empty when the read fails
  std::string_view body;    // or the failure message
  bool closes = false;
  std::string_view unread = {};  // what stays for the next response, when the connection stays
  FailureKind kind = FailureKind::ProtocolError;
};

void expect_outcome(std::string_view bytes, const FetchRules& rules, const Outcome& want) {
  for_each_split(bytes, [&](CannedSource& source) {
    CannedRead read(source);
    if (want.status.empty()) {
      expect_failure([&] { detail::read_response(read.stream, rules); }, want.kind, want.body);
    } else {
      PageResponse response = detail::read_response(read.stream, rules);
      EXPECT_EQ(response.status, want.status);
      EXPECT_EQ(response.body, want.body);
      if (!want.closes) {
        EXPECT_EQ(source.read_bytes(100), want.unread);
      }
    }
    EXPECT_EQ(read.close_calls > 0, want.closes);
  });
}

// Each row: the same bytes read strictly and as scrap reads them.
TEST(ReadResponse, StrictFramingAgainstTheLooseReading) {
  using enum FailureKind;
  FetchRules strict;
  strict.exact_framing = true;
  struct Case {
    std::string_view bytes;
    Outcome strict;
    Outcome loose;
  };
  const Case cases[] = {
      // Interim responses are skipped; loosely the first one is the page.
      {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Hints\r\nLink: x\r\n\r\n"
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokNEXT",
       {"200 OK", "ok", false, "NEXT"},
       {"100 Continue",
        "HTTP/1.1 103 Hints\r\nLink: x\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokNEXT",
        true}},
      {"HTTP/1.1 101 Switching Protocols\r\n\r\nrest",
       {"", "unexpected 101 Switching Protocols: no upgrade was asked for"},
       {"101 Switching Protocols", "rest", true}},
      // A status code is exactly three digits.
      {"HTTP/1.1 -20 Odd\r\nContent-Length: 0\r\n\r\n",
       {"", "invalid status line `HTTP/1.1 -20 Odd`"},
       {"", "status code out of range: -20"}},
      {"HTTP/1.1 +20 Odd\r\nContent-Length: 0\r\n\r\n",
       {"", "invalid status line `HTTP/1.1 +20 Odd`"},
       {"+20 Odd", "", false, ""}},
      {"HTTP/1.1 2000\r\nContent-Length: 0\r\n\r\n", {"", "invalid status line `HTTP/1.1 2000`"},
       {"2000", "", false, ""}},
      // Content-Length: one value, however often it is repeated; digits only.
      {"HTTP/1.1 200 OK\r\nContent-Length: 5, 5\r\nContent-Length: 5\r\n\r\nhelloNEXT",
       {"200 OK", "hello", false, "NEXT"}, {"", "invalid integer: 5, 5", false, {}, ValueError}},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!NEXT",
       {"", "different Content-Length values: 5, 6"}, {"200 OK", "hello", false, "!NEXT"}},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5,6\r\n\r\nhello!",
       {"", "different Content-Length values: 5, 6"}, {"", "invalid integer: 5,6", false, {}, ValueError}},
      {"HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nNEXT", {"", "invalid Content-Length: -5"},
       {"200 OK", "", false, "NEXT"}},
      {"HTTP/1.1 200 OK\r\nContent-Length: +2\r\n\r\nokNEXT", {"", "invalid Content-Length: +2"},
       {"200 OK", "ok", false, "NEXT"}},
      {"HTTP/1.1 200 OK\r\nContent-Length: 1_0\r\n\r\n0123456789", {"", "invalid Content-Length: 1_0"},
       {"200 OK", "0123456789", false, ""}},
      {"HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\nrest", {"", "invalid Content-Length: "},
       {"200 OK", "rest", true}},
      {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n",
       {"", "invalid Content-Length: 99999999999999999999"},
       {"", "Parsed integer outside of valid range", false, {}, ValueError}},
      // Chunk data must end with CR LF; trailers are read through the empty line.
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcXY0\r\n\r\n",
       {"", "chunk data not followed by CRLF"}, {"200 OK", "abc", false, ""}},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nX-T: 1\r\nY: 2\r\n\r\nNEXT",
       {"200 OK", "abc", false, "NEXT"}, {"200 OK", "abc", false, "T: 1\r\nY: 2\r\n\r\nNEXT"}},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nX-T: 1\r\n",
       {"", "Server terminated connection prematurely"}, {"200 OK", "abc", false, "T: 1\r\n"}},
      // Coding names in any letter case; chunked as the last of several codings; else the body
      // runs to the end of the stream.
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\nNEXT",
       {"200 OK", "abc", false, "NEXT"}, {"200 OK", "3\r\nabc\r\n0\r\n\r\nNEXT", true}},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, CHUNKED\r\n\r\n3\r\nabc\r\n0\r\n\r\nNEXT",
       {"200 OK", "abc", false, "NEXT"}, {"200 OK", "3\r\nabc\r\n0\r\n\r\nNEXT", true}},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n"
       "3\r\nabc\r\n0\r\n\r\nNEXT",
       {"200 OK", "abc", false, "NEXT"}, {"200 OK", "3\r\nabc\r\n0\r\n\r\nNEXT", true}},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\nContent-Length: 2\r\n\r\n3\r\nabc",
       {"200 OK", "3\r\nabc", true}, {"200 OK", "3\r", false, "\nabc"}},
      // Transfer-Encoding wins over Content-Length, and the connection is closed after.
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       {"200 OK", "abc", true}, {"200 OK", "abc", false, ""}},
      {"HTTP/1.1 200 OK\r\nContent-Length:\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       {"200 OK", "abc", true}, {"200 OK", "abc", false, ""}},
      // A 304 has no body; a 1.1 response without framing runs to the end of the stream.
      {"HTTP/1.1 304 Not Modified\r\nContent-Length: 4\r\n\r\nNEXT", {"304 Not Modified", "", false, "NEXT"},
       {"304 Not Modified", "NEXT", false, ""}},
      {"HTTP/1.1 200 OK\r\nConnection: keep-alive\r\n\r\nto the end", {"200 OK", "to the end", true},
       {"200 OK", "", false, "to the end"}},
      // Connection tokens in any letter case.
      {"HTTP/1.1 200 OK\r\nConnection: Keep-Alive, Close\r\nContent-Length: 2\r\n\r\nokNEXT",
       {"200 OK", "ok", true}, {"200 OK", "ok", false, "NEXT"}},
      {"HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nokNEXT",
       {"200 OK", "ok", false, "NEXT"}, {"200 OK", "ok", false, "NEXT"}},
      {"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nokNEXT", {"200 OK", "ok", true},
       {"200 OK", "ok", false, "NEXT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    {
      SCOPED_TRACE("strict");
      expect_outcome(c.bytes, strict, c.strict);
    }
    SCOPED_TRACE("loose");
    expect_outcome(c.bytes, FetchRules{}, c.loose);
  }
}

// Caps hold whether or not the reading is strict.
TEST(ReadResponse, CapsTheHeadAndTheBody) {
  // 17 + 19 + 2 bytes of head: each line counts two for its end.
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                              "5\r\nhello\r\n5\r\nworld\r\n0\r\n\r\n";
  const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
  struct Case {
    std::string name;
    std::string bytes;
    std::int64_t head_cap;
    std::int64_t body_cap;
    std::string_view failure;  // empty: the read succeeds
    bool strict_only = false;  // loosely the read succeeds
  };
  const Case cases[] = {
      {"head at the cap", head, 38, -1, ""},
      {"head one byte over", head, 37, -1, "response head larger than the size limit of 37 bytes"},
      {"lone LF ends count two", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", 38, -1, ""},
      {"endless status line", std::string(500, 'H'), 100, -1,
       "response head larger than the size limit of 100 bytes"},
      {"interim heads count together", interim + interim + interim + head, 100, -1,
       "response head larger than the size limit of 100 bytes", true},
      {"trailers within the head cap",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n" + std::string(80, 't') +
           "\r\n\r\n",
       70, -1, "response head larger than the size limit of 70 bytes", true},
      {"Content-Length at the cap", head, -1, 2, ""},
      {"Content-Length over the cap", head, -1, 1,
       "body of 2 bytes larger than the size limit of 1 bytes"},
      {"chunks at the cap", chunked, -1, 10, ""},
      {"chunks over the cap", chunked, -1, 9, "body larger than the size limit of 9 bytes"},
      {"body to the end at the cap", "HTTP/1.1 200 OK\r\n\r\n0123456789", -1, 10, ""},
      {"body to the end over the cap", "HTTP/1.1 200 OK\r\n\r\n0123456789", -1, 9,
       "body larger than the size limit of 9 bytes"},
  };
  for (const Case& c : cases) {
    for (bool strict : {true, false}) {
      SCOPED_TRACE(c.name + (strict ? ", strict" : ", loose"));
      FetchRules rules;
      rules.exact_framing = strict;
      rules.max_head_bytes = c.head_cap;
      rules.max_body_bytes = c.body_cap;
      for_each_split(c.bytes, [&](CannedSource& source) {
        CannedRead read(source);
        if (!c.failure.empty() && (strict || !c.strict_only)) {
          expect_failure([&] { detail::read_response(read.stream, rules); },
                         FailureKind::ProtocolError, c.failure);
        } else {
          EXPECT_NO_THROW(detail::read_response(read.stream, rules));
        }
      });
    }
  }
  // A Content-Length over the cap fails before any body byte is read.
  FetchRules rules = extract_rules();
  CannedSource source("HTTP/1.1 200 OK\r\nContent-Length: 10000000000\r\n\r\n" +
                      std::string(20'000, 'b'));
  CannedRead read(source);
  expect_failure([&] { detail::read_response(read.stream, rules); }, FailureKind::ProtocolError,
                 "body of 10000000000 bytes larger than the size limit of 268435456 bytes");
  EXPECT_LE(source.delivered(), ByteSource::kBufferSize);
}

TEST(Printable, EscapesControlBytesAndCutsLongText) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"200 OK (plain)", "200 OK (plain)"},
      {"a\r\nb\tc", "a\\r\\nb\\tc"},
      {std::string("\0\x1b[2J\x7f\xc3\xbc", 8), "\\x00\\x1B[2J\\x7F\\xC3\\xBC"},
      {std::string(200, 'x'), std::string(200, 'x')},
      {std::string(201, 'x'), std::string(200, 'x') + "... (1 more bytes)"},
      {std::string(199, 'x') + "\n\n\n", std::string(199, 'x') + "\\n... (2 more bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(detail::printable(c.text), c.shown);
  }
}

TEST(ReadResponse, EscapesServerBytesInMessagesInEitherReading) {
  struct Case {
    std::string bytes;
    std::string message;
  };
  const Case cases[] = {
      {"HTTP\x1b[31m/1.1 200\r\n\r\n", "invalid http version, `HTTP\\x1B[31m/1.1 200`"},
      {"HTTP/1.1 2\a\r\n\r\n", "invalid status, `2\\x07`"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nz\x1b]0;t\a\r\n",
       "Invalid chunk size: z\\x1B]0;t\\x07"},
      {"X" + std::string(300, '\x01') + "\r\n\r\n",
       "invalid http version, `X" + [] {
         std::string escaped;
         for (int i = 0; i < 199; ++i) escaped += "\\x01";
         return escaped;
       }() + "... (101 more bytes)`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    for (bool strict : {true, false}) {
      FetchRules rules;
      rules.exact_framing = strict;
      CannedSource source(c.bytes);
      CannedRead read(source);
      expect_failure([&] { detail::read_response(read.stream, rules); },
                     FailureKind::ProtocolError, c.message);
    }
  }
}

TEST(RequestHead, EncodesTheTargetStrictly) {
  struct Case {
    std::string_view address;
    std::string_view target;
  };
  const Case cases[] = {
      {"http://h/plain/path;p=1?q=a&b=c/d?e:f@g", "/plain/path;p=1?q=a&b=c/d?e:f@g"},
      {"http://h/a b/\xc3\xbc?q=<x>|\"{}`^\\", "/a%20b/%C3%BC?q=%3Cx%3E%7C%22%7B%7D%60%5E%5C"},
      {"http://h/%41%zz%4?%", "/%41%25zz%254?%25"},
      {"http://h/\x01\x7f", "/%01%7F"},
      {"http://h", "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(detail::request_target(split_address(c.address), true), c.target);
    EXPECT_EQ(detail::request_head(split_address(c.address), {}, true),
              "GET " + std::string(c.target) +
                  " HTTP/1.1\r\nHost: h\r\nConnection: Keep-Alive\r\n\r\n");
  }
}

std::string join(const WebAddress& a) {
  std::string text = a.scheme + ":";
  if (!a.host.empty()) text += "//" + a.host + (a.port.empty() ? "" : ":" + a.port);
  text += a.path;
  if (!a.query.empty()) text += "?" + a.query;
  if (!a.fragment.empty()) text += "#" + a.fragment;
  return text;
}

TEST(RedirectTarget, ResolvesReferencesStrictly) {
  const WebAddress base = split_address("http://a/b/c/d;p?q");
  struct Case {
    std::string_view reference;
    std::string_view target;
  };
  const Case cases[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"//u@g:81/x/../y?z", "http://g:81/y?z"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {";x", "http://a/b/c/;x"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"https://other/x/./y/../z", "https://other/x/z"},
      {"://h/x", "http://a/b/c/://h/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reference);
    HeaderTable headers;
    headers.add("Location", std::string(c.reference));
    EXPECT_EQ(join(detail::redirect_target(base, headers, true)), c.target);
  }
  // A relative path against an address without path starts at the root.
  HeaderTable headers;
  headers.add("Location", "x/y");
  EXPECT_EQ(join(detail::redirect_target(split_address("http://h"), headers, true)), "http://h/x/y");
}

}  // namespace
}  // namespace page_retrieval
