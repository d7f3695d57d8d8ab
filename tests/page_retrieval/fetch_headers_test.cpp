// What scrap-extract's client adds over loopback: the user's headers (read from their option
// form, replacing defaults, kept from other hosts after a redirect unless trusted), the final
// address and Content-Type of a fetch, and one kept connection for several pages.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helpers/scripted_server.hpp"
#include "page_retrieval/fetch_client.hpp"
#include "page_retrieval/fetch_rules.hpp"
#include "page_retrieval/header_table.hpp"

namespace page_retrieval {
namespace {

using test_helpers::ScriptedExchange;
using test_helpers::ScriptedServer;
using Request = ScriptedServer::Request;
using Event = ScriptedServer::Event;

constexpr std::string_view kDone = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndone";

std::string redirect_to(std::string_view location) {
  return "HTTP/1.1 302 Found\r\nLocation: " + std::string(location) +
         "\r\nContent-Length: 0\r\n\r\n";
}

TEST(HeaderOption, ReadsNameColonValue) {
  struct Case {
    std::string_view text;
    std::string_view name;
    std::string_view value;
    std::string_view error;
  };
  const Case cases[] = {
      {"X-Token: abc", "X-Token", "abc", ""},
      {"Cookie:\t a=1; b=2 \t", "Cookie", "a=1; b=2", ""},
      {"Accept:", "Accept", "", ""},
      {"X-Odd!#$%&'*+-.^_`|~9: v: w", "X-Odd!#$%&'*+-.^_`|~9", "v: w", ""},
      {"no colon", "", "", "header `no colon` is not of the form 'Name: value'"},
      {": value", "", "", "header name `` is not a token"},
      {"Bad Name: v", "", "", "header name `Bad Name` is not a token"},
      {"X(y): v", "", "", "header name `X(y)` is not a token"},
      {"X-A: one\r\nX-Injected: 1", "", "", "header X-A holds CR, LF, NUL or DEL"},
      {"X-A: one\ntwo", "", "", "header X-A holds CR, LF, NUL or DEL"},
      {std::string_view("X-A: a\0b", 8), "", "", "header X-A holds CR, LF, NUL or DEL"},
      {"X-A: a\x7f" "b", "", "", "header X-A holds CR, LF, NUL or DEL"},
      {"X\x01: v", "", "", "header name `X\\x01` is not a token"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    const HeaderOption header = parse_header_option(c.text);
    EXPECT_EQ(header.name, c.name);
    EXPECT_EQ(header.value, c.value);
    EXPECT_EQ(header.error, c.error);
  }
}

class ExtractClient : public ::testing::Test {
 protected:
  ExtractClient() {
    client.rules = extract_rules();
    client.user_headers.add("Cookie", "session=secret");
    client.user_headers.add("User-Agent", "probe/9");
    client.user_headers.add("X-Two", "1");
    client.user_headers.add("X-Two", "2");
  }
  FetchClient client = open_client(std::string(kDefaultAgent), kDefaultRedirectLimit, nullptr,
                                   10'000, [] {
                                     HeaderTable defaults;
                                     defaults.add("Accept", "text/html");
                                     return defaults;
                                   }());
};

// The request head for `target` at `server`, with the user's headers or without.
std::string head(const ScriptedServer& server, std::string_view target, bool user_headers) {
  std::string text = "GET " + std::string(target) + " HTTP/1.1\r\nHost: " + server.authority() +
                     "\r\nConnection: Keep-Alive\r\naccept: text/html\r\n";
  if (!user_headers) return text + "user-agent: scrap-fetch/0.1\r\n\r\n";
  return text + "user-agent: probe/9\r\ncookie: session=secret\r\nx-two: 1\r\nx-two: 2\r\n\r\n";
}

TEST_F(ExtractClient, SendsTheUserHeadersToTheHostAskedForOnly) {
  for (bool trusted : {false, true}) {
    SCOPED_TRACE(trusted ? "trusted" : "not trusted");
    client.location_trusted = trusted;
    // Two loopback servers on different ports are different hosts. On the first: a redirect
    // on the same connection, one to the same host written in capitals (parsed, the same
    // host: the same connection), then one to the other server.
    ScriptedServer other({{{.send = std::string(kDone)}}});
    ScriptedServer first({{{.send = redirect_to("/second")},
                           {.send = redirect_to("HTTP://127.0.0.1:{{port}}/third")},
                           {.send = redirect_to(other.url("/there"))}}});
    const FetchResult result = fetch(client, first.url("/start"));
    EXPECT_EQ(result.body, "done");
    EXPECT_EQ(first.requests(), (std::vector<Request>{{0, head(first, "/start", true)},
                                                      {0, head(first, "/second", true)},
                                                      {0, head(first, "/third", true)}}));
    EXPECT_EQ(other.requests(), (std::vector<Request>{{0, head(other, "/there", trusted)}}));
    close_client(client);
  }
}

TEST_F(ExtractClient, GivesTheFinalAddressAndTheContentType) {
  ScriptedServer there({{{.send = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=ISO-8859-1"
                                  "\r\nContent-Length: 4\r\n\r\ndone"}}});
  ScriptedServer here({{{.send = redirect_to(there.url("/a b/../page?q=1#frag"))}}});
  const FetchResult redirected = fetch(client, here.url("/start#top"));
  EXPECT_EQ(redirected.body, "done");
  EXPECT_EQ(redirected.final_address, there.url("/page?q=1"));
  EXPECT_EQ(redirected.content_type, "text/html; charset=ISO-8859-1");
  // Without a redirect the address asked for, as it was sent; no Content-Type gives none.
  ScriptedServer plain({{{.send = std::string(kDone)}}});
  const FetchResult direct = fetch(client, plain.url("/x y?k=\"v\""));
  EXPECT_EQ(direct.final_address, plain.url("/x%20y?k=%22v%22"));
  EXPECT_EQ(direct.content_type, "");
}

TEST_F(ExtractClient, FetchesSeveralPagesOfAHostOnOneConnection) {
  client.user_headers = {};
  client.rules.accept_compressed = true;
  std::vector<ScriptedExchange> pages;
  for (int i = 0; i < 4; ++i) pages.push_back({.send = std::string(kDone)});
  ScriptedServer server({pages});
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(fetch_text(client, server.url("/page" + std::to_string(i))), "done");
  }
  close_client(client);
  ASSERT_TRUE(server.wait_done());
  std::vector<Event> events = server.events();
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events.front(), (Event{"accept", 0, ""}));
  EXPECT_EQ(events.back(), (Event{"eof", 0, ""}));
  for (std::size_t i = 1; i <= 4; ++i) {
    EXPECT_EQ(events[i].kind, "request");
    EXPECT_EQ(events[i].connection, 0);
  }
}

}  // namespace
}  // namespace page_retrieval
