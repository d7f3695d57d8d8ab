// The HTTP client against scripted loopback servers: exact request bytes, which connection
// carried which request, redirects, framing over real sockets, and failures.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "helpers/expect_failure.hpp"
#include "helpers/scripted_server.hpp"
#include "page_retrieval/fetch_client.hpp"
#include "page_retrieval/fetch_rules.hpp"
#include "page_retrieval/header_table.hpp"

namespace page_retrieval {
namespace {

using support::FailureKind;
using test_helpers::expect_failure;
using test_helpers::ScriptedExchange;
using test_helpers::ScriptedServer;
using test_helpers::ScriptedServerOptions;
using Request = ScriptedServer::Request;
using Event = ScriptedServer::Event;
using Then = ScriptedExchange::Then;

constexpr std::string_view kCut = "Connection was closed before full request has been made";

// The request head the default client sends for `target` to `server`.
std::string request_for(const ScriptedServer& server, std::string_view target) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: " + server.authority() +
         "\r\nConnection: Keep-Alive\r\nuser-agent: scrap-fetch/0.1\r\n\r\n";
}

std::string redirect(std::string_view status, std::string_view location) {
  return "HTTP/1.1 " + std::string(status) + "\r\nLocation: " + std::string(location) +
         "\r\nContent-Length: 0\r\n\r\n";
}

constexpr std::string_view kDone = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndone";

class FetchOverLoopback : public ::testing::Test {
 protected:
  FetchClient client =
      open_client(std::string(kDefaultAgent), kDefaultRedirectLimit, nullptr, kNoTimeout, {});
};

TEST_F(FetchOverLoopback, SendsExactlyTheRequestLinesAndKeepsTheConnection) {
  ScriptedServer server({{{.send = std::string(kDone)}}});
  const std::string target = "/immobilien/marktplatz/lenzburg/mieten?page=2";
  EXPECT_EQ(fetch_text(client, server.url(target)), "done");
  EXPECT_TRUE(client.connected);
  close_client(client);
  EXPECT_FALSE(client.connected);
  ASSERT_TRUE(server.wait_done());
  EXPECT_EQ(server.events(), (std::vector<Event>{{"accept", 0, ""},
                                                 {"request", 0, request_for(server, target)},
                                                 {"eof", 0, ""}}));
}

TEST_F(FetchOverLoopback, BuildsHeadersFromTheClientSettings) {
  struct Case {
    std::string agent;
    std::vector<std::pair<std::string, std::string>> defaults;
    std::string_view lines;  // after the request line; "%" stands for the server's authority
  };
  const Case cases[] = {
      {"", {}, "Host: %\r\nConnection: Keep-Alive\r\n\r\n"},
      {"probe/2", {{"Accept", "text/html"}},
       "Host: %\r\nConnection: Keep-Alive\r\naccept: text/html\r\nuser-agent: probe/2\r\n\r\n"},
      {"probe/2", {{"USER-AGENT", "mine"}, {"Connection", "keep-alive"}, {"X-Two", "1"},
                   {"x-two", "2"}},
       "Host: %\r\nuser-agent: mine\r\nconnection: keep-alive\r\nx-two: 1\r\nx-two: 2\r\n\r\n"},
      {"probe/2", {{"Host", "virtual.test"}},
       "Connection: Keep-Alive\r\nhost: virtual.test\r\nuser-agent: probe/2\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    HeaderTable defaults;
    for (const auto& [name, value] : c.defaults) defaults.add(name, value);
    FetchClient configured =
        open_client(c.agent, kDefaultRedirectLimit, nullptr, kNoTimeout, defaults);
    ScriptedServer server({{{.send = std::string(kDone)}}});
    EXPECT_EQ(fetch_text(configured, server.url("/p")), "done");
    std::string expected = "GET /p HTTP/1.1\r\n" + std::string(c.lines);
    if (std::size_t at = expected.find('%'); at != std::string::npos) {
      expected.replace(at, 1, server.authority());
    }
    EXPECT_EQ(server.requests(), (std::vector<Request>{{0, expected}}));
  }
}

TEST_F(FetchOverLoopback, FollowsARedirectOnTheSameConnection) {
  struct Case {
    std::string_view status;
    std::string_view location;
    std::string_view second_target;
  };
  const Case cases[] = {
      {"301 Moved Permanently", "/next?x=1", "/next?x=1"},
      {"302 Found", "other/page", "/other/page"},
      {"303 See Other", "/p#fragment", "/p"},
      {"307 Temporary Redirect", "/", "/"},
      {"308 Permanent Redirect", "/q?a=1", "/q?a=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    ScriptedServer server(
        {{{.send = redirect(c.status, c.location)}, {.send = std::string(kDone)}}});
    EXPECT_EQ(fetch_text(client, server.url("/dir/start")), "done");
    EXPECT_EQ(server.requests(),
              (std::vector<Request>{{0, request_for(server, "/dir/start")},
                                    {0, request_for(server, c.second_target)}}));
    close_client(client);
  }
}

TEST_F(FetchOverLoopback, RefusesLocationsWithoutScheme) {
  for (std::string_view location : {"//127.0.0.1:{{port}}/x", "?page=3"}) {
    SCOPED_TRACE(location);
    ScriptedServer server({{{.send = redirect("302 Found", location)}, {.send = "unused"}}});
    expect_failure([&] { fetch_text(client, server.url("/start")); }, FailureKind::ValueError,
                   "No uri scheme supplied.");
    close_client(client);
    ASSERT_TRUE(server.wait_done());
    EXPECT_EQ(server.events(), (std::vector<Event>{{"accept", 0, ""},
                                                   {"request", 0, request_for(server, "/start")},
                                                   {"eof", 0, ""}}));
  }
}

TEST_F(FetchOverLoopback, OpensANewConnectionForAnotherServer) {
  ScriptedServer there({{{.send = std::string(kDone)}}});
  ScriptedServer here({{{.send = redirect("307 Temporary Redirect", there.url("/there?y"))}}});
  EXPECT_EQ(fetch_text(client, here.url("/here")), "done");
  // The first connection was closed before the second was opened.
  ASSERT_TRUE(here.wait_done());
  EXPECT_EQ(here.events(), (std::vector<Event>{{"accept", 0, ""},
                                               {"request", 0, request_for(here, "/here")},
                                               {"eof", 0, ""}}));
  EXPECT_EQ(there.requests(), (std::vector<Request>{{0, request_for(there, "/there?y")}}));
}

TEST_F(FetchOverLoopback, ReusesOnlyForIdenticalSchemeHostAndPortTexts) {
  struct Case {
    std::string_view location;
    std::string_view second_authority;  // "%" stands for the port
  };
  const Case cases[] = {
      {"HTTP://127.0.0.1:{{port}}/x", "127.0.0.1:%"},
      {"http://127.0.0.1:0{{port}}/x", "127.0.0.1:0%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    ScriptedServer server(
        {{{.send = redirect("301 Moved", c.location)}}, {{.send = std::string(kDone)}}});
    EXPECT_EQ(fetch_text(client, server.url("/")), "done");
    std::string authority(c.second_authority);
    authority.replace(authority.find('%'), 1, std::to_string(server.port()));
    EXPECT_EQ(server.requests(),
              (std::vector<Request>{{0, request_for(server, "/")},
                                    {1, "GET /x HTTP/1.1\r\nHost: " + authority +
                                            "\r\nConnection: Keep-Alive\r\n"
                                            "user-agent: scrap-fetch/0.1\r\n\r\n"}}));
    close_client(client);
  }
}

TEST_F(FetchOverLoopback, OpensAFreshConnectionOnceTheLastOneClosed) {
  ScriptedServer server({{{.send = "HTTP/1.1 301 Moved\r\nLocation: /x\r\nConnection: close\r\n"
                                   "Content-Length: 0\r\n\r\n",
                           .then = Then::close}},
                         {{.send = std::string(kDone)}}});
  EXPECT_EQ(fetch_text(client, server.url("/")), "done");
  EXPECT_EQ(server.requests(), (std::vector<Request>{{0, request_for(server, "/")},
                                                     {1, request_for(server, "/x")}}));
}

TEST_F(FetchOverLoopback, ReadsThePortAsAnIntegerAndUsesItsLow16Bits) {
  ScriptedServer server({{{.send = std::string(kDone)}}});
  const std::string port = std::to_string(server.port() + 65536);
  EXPECT_EQ(fetch_text(client, "http://127.0.0.1:" + port + "/p"), "done");
  EXPECT_EQ(server.requests(),
            (std::vector<Request>{{0, "GET /p HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                                          "\r\nConnection: Keep-Alive\r\n"
                                          "user-agent: scrap-fetch/0.1\r\n\r\n"}}));
}

TEST_F(FetchOverLoopback, FollowsAtMostTheRedirectLimit) {
  std::vector<ScriptedExchange> exchanges;
  for (int i = 0; i < 6; ++i) {
    std::string body = "redirect " + std::to_string(i);
    exchanges.push_back({.send = "HTTP/1.1 301 Moved\r\nLocation: /r" + std::to_string(i + 1) +
                                 "\r\nContent-Length: " + std::to_string(body.size()) +
                                 "\r\n\r\n" + body});
  }
  for (std::int64_t limit : {5, 2, 0}) {
    SCOPED_TRACE(limit);
    FetchClient limited = open_client(std::string(kDefaultAgent), limit, nullptr, kNoTimeout, {});
    ScriptedServer server({exchanges});
    EXPECT_EQ(fetch_text(limited, server.url("/r0")), "redirect " + std::to_string(limit));
    std::vector<Request> expected;
    for (int i = 0; i <= limit; ++i) {
      expected.push_back({0, request_for(server, "/r" + std::to_string(i))});
    }
    EXPECT_EQ(server.requests(), expected);
  }
}

TEST_F(FetchOverLoopback, FinalStatusDecidesBetweenBodyAndFailure) {
  using enum FailureKind;
  struct Case {
    std::string_view status;
    bool fails;
    FailureKind kind;
    std::string_view message;
  };
  const Case cases[] = {
      {"404 Not Found", true, HttpRequestError, "404 Not Found"},
      {"400 Bad Request", true, HttpRequestError, "400 Bad Request"},
      {"599 Last Error", true, HttpRequestError, "599 Last Error"},
      {"302 Found", true, ProtocolError, "location header expected"},
      {"399 Odd", false, {}, {}},
      {"100 Continue", false, {}, {}},
      {"304 Not Modified", false, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // Read to the end of the stream, so a body that was read leaves the client disconnected.
    ScriptedServer server({{{.send = "HTTP/1.1 " + std::string(c.status) +
                                     "\r\nConnection: close\r\n\r\npage text",
                             .then = Then::close}}});
    if (c.fails) {
      expect_failure([&] { fetch_text(client, server.url("/")); }, c.kind, c.message);
    } else {
      EXPECT_EQ(fetch_text(client, server.url("/")), "page text");
    }
    EXPECT_FALSE(client.connected);
  }
}

TEST_F(FetchOverLoopback, ReadsEachBodyFramingFromTheSocket) {
  struct Case {
    std::string response;
    Then then;
    std::string_view body;
    bool stays_connected;
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6;x\r\n world\r\n"
       "0\r\n\r\n",
       Then::keep, "hello world", true},
      {"HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nhello world", Then::keep, "hello world",
       true},
      {"HTTP/1.1 200 OK\r\n\r\nhello world", Then::close, "hello world", false},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       Then::close, "5\r\nhello\r\n0\r\n\r\n", false},
      {"HTTP/1.1 200 OK\r\nConnection: keep-alive\r\n\r\n", Then::keep, "", true},
      {"HTTP/1.1 204 No Content\r\n\r\n", Then::keep, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.response);
    ScriptedServer server({{{.send = c.response, .then = c.then, .trickle_ms = 0}}});
    EXPECT_EQ(fetch_text(client, server.url("/")), c.body);
    EXPECT_EQ(client.connected, c.stays_connected);
    close_client(client);
  }
}

TEST_F(FetchOverLoopback, KeptConnectionClosedByTheServerFailsTheNextRequest) {
  for (Then then : {Then::close, Then::reset}) {
    SCOPED_TRACE(then == Then::close ? "close" : "reset");
    ScriptedServer server({{{.send = redirect("301 Moved", "/again"), .then = then}}});
    expect_failure([&] { fetch_text(client, server.url("/")); }, FailureKind::ProtocolError,
                   kCut);
    EXPECT_FALSE(client.connected);
    EXPECT_EQ(server.requests(), (std::vector<Request>{{0, request_for(server, "/")}}));
  }
}

TEST_F(FetchOverLoopback, ServerClosingAfterTheStatusLineCutsTheHead) {
  ScriptedServer server({{{.send = "HTTP/1.1 200 OK\r\n", .then = Then::close}}});
  expect_failure([&] { fetch_text(client, server.url("/")); }, FailureKind::ProtocolError, kCut);
  EXPECT_FALSE(client.connected);
}

TEST_F(FetchOverLoopback, TimeLimitEndsAWaitForAStalledServer) {
  // The head arrives in part, then the server stalls; and a server that never answers.
  for (std::string head : {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc", ""}) {
    SCOPED_TRACE(head);
    ScriptedServer server({{{.send = head, .then = Then::hold}}});
    FetchClient limited =
        open_client(std::string(kDefaultAgent), kDefaultRedirectLimit, nullptr, 200, {});
    expect_failure([&] { fetch_text(limited, server.url("/")); }, FailureKind::OSError,
                   "Connection timed out\nAdditional info: no data within 200 ms");
  }
}

TEST_F(FetchOverLoopback, RefusesBadAddressesBeforeConnecting) {
  using enum FailureKind;
  ScriptedServer server({{{.send = std::string(kDone)}}});
  struct Case {
    std::string address;
    FailureKind kind;
    std::string_view message;
  };
  const Case cases[] = {
      {server.url("/a\r\nX-Injected: 1"), ValueError, "Address holds CR or LF"},
      {server.url("/a\nb"), ValueError, "Address holds CR or LF"},
      {"/relative/only", ValueError, "No uri scheme supplied."},
      {"//" + server.authority() + "/", ValueError, "No uri scheme supplied."},
      {"http://127.0.0.1:8x/", ValueError, "invalid integer: 8x"},
      {"http://127.0.0.1:99999999999999999999/", ValueError,
       "Parsed integer outside of valid range"},
      {"https://" + server.authority() + "/", SslError, "No TLS context for an https address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    expect_failure([&] { fetch_text(client, c.address); }, c.kind, c.message);
    EXPECT_FALSE(client.connected);
  }
  EXPECT_TRUE(server.events().empty());
}

TEST_F(FetchOverLoopback, PassesConnectionFailuresOn) {
  // A bound socket that does not listen refuses connections.
  int reserved = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(reserved, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(reserved, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(getsockname(reserved, reinterpret_cast<sockaddr*>(&address), &length), 0);
  std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
  expect_failure([&] { fetch_text(client, url); }, FailureKind::OSError, "Connection refused");
  EXPECT_FALSE(client.connected);
  close(reserved);
}

TEST_F(FetchOverLoopback, BracketsAnIpv6HostInTheHostLine) {
  ScriptedServerOptions options;
  options.host = "::1";
  ScriptedServer server({{{.send = std::string(kDone)}}}, options);
  EXPECT_EQ(fetch_text(client, server.url("/six")), "done");
  EXPECT_EQ(server.requests(),
            (std::vector<Request>{{0, "GET /six HTTP/1.1\r\nHost: [::1]:" +
                                          std::to_string(server.port()) +
                                          "\r\nConnection: Keep-Alive\r\n"
                                          "user-agent: scrap-fetch/0.1\r\n\r\n"}}));
}

// The client of scrap-extract, its limits small enough for tests.
class StrictFetchOverLoopback : public FetchOverLoopback {
 protected:
  StrictFetchOverLoopback() {
    client.rules = extract_rules();
    client.rules.connect_timeout_ms = 500;
    client.rules.max_time_ms = 2000;
  }
};

TEST_F(StrictFetchOverLoopback, PassesItsRulesToEveryConnectionOfAFetch) {
  ScriptedServer there({{{.send = std::string(kDone)}}});
  ScriptedServer here({{{.send = redirect("302 Found", there.url("/there"))}}});
  std::vector<ConnectionLimits> seen;
  client.on_redirect = [&](std::string_view, std::string_view) {
    seen.push_back(client.connection->limits());
  };
  EXPECT_EQ(fetch_text(client, here.url("/")), "done");
  seen.push_back(client.connection->limits());
  ASSERT_EQ(seen.size(), 2u);
  for (const ConnectionLimits& limits : seen) {
    EXPECT_EQ(limits.connect_ms, 500);
    EXPECT_EQ(limits.deadline.limit_ms, 2000);
    EXPECT_TRUE(limits.report_disconnects);
  }
  // One deadline, taken when the fetch started, for both connections.
  EXPECT_TRUE(seen[0].deadline.at == seen[1].deadline.at);

  // A later fetch reuses the kept connection under a deadline of its own.
  ScriptedServer again({{{.send = std::string(kDone)}, {.send = std::string(kDone)}}});
  EXPECT_EQ(fetch_text(client, again.url("/1")), "done");
  const Deadline first = client.connection->limits().deadline;
  EXPECT_EQ(fetch_text(client, again.url("/2")), "done");
  EXPECT_TRUE(client.connection->limits().deadline.at > first.at);
  EXPECT_EQ(again.requests(), (std::vector<Request>{{0, request_for(again, "/1")},
                                                    {0, request_for(again, "/2")}}));
}

TEST_F(StrictFetchOverLoopback, RetriesOnceWhenTheServerClosedTheKeptConnection) {
  for (Then then : {Then::close, Then::reset}) {
    SCOPED_TRACE(then == Then::close ? "close" : "reset");
    ScriptedServer server({{{.send = redirect("301 Moved", "/again"), .then = then}},
                           {{.send = std::string(kDone)}}});
    EXPECT_EQ(fetch_text(client, server.url("/")), "done");
    EXPECT_EQ(server.requests(), (std::vector<Request>{{0, request_for(server, "/")},
                                                       {1, request_for(server, "/again")}}));
    close_client(client);
  }
  // The new connection is not retried: a server that closes it too fails the fetch.
  ScriptedServer server({{{.send = redirect("301 Moved", "/again"), .then = Then::close}},
                         {{.send = "", .then = Then::close}}});
  expect_failure([&] { fetch_text(client, server.url("/")); }, FailureKind::ProtocolError, kCut);
  EXPECT_EQ(server.requests(), (std::vector<Request>{{0, request_for(server, "/")},
                                                     {1, request_for(server, "/again")}}));
  // Once a byte of the response has arrived, the cut is a failure.
  ScriptedServer partial({{{.send = redirect("301 Moved", "/again")},
                           {.send = "HTTP/1.1 2", .then = Then::close}},
                          {{.send = std::string(kDone)}}});
  expect_failure([&] { fetch_text(client, partial.url("/")); }, FailureKind::ProtocolError, kCut);
  EXPECT_EQ(partial.requests(), (std::vector<Request>{{0, request_for(partial, "/")},
                                                      {0, request_for(partial, "/again")}}));
}

// A kept connection on which bytes arrived while it was idle is out of step with its server:
// whatever they are, the next request goes on a new connection, and nothing more on the old.
TEST_F(StrictFetchOverLoopback, NeverReusesAConnectionWithBytesThatArrivedWhileIdle) {
  const std::string stray = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nstray";
  ScriptedServer server({{{.send = std::string(kDone)},
                          {.send = stray, .expect_request = false, .delay_ms = 20}},
                         {{.send = std::string(kDone)}}});
  EXPECT_EQ(fetch_text(client, server.url("/1")), "done");
  // Until the stray bytes have arrived (bounded: the server sends them 20 ms after the page).
  for (int i = 0; i < 200 && !client.connection->has_unread_input(); ++i) ::usleep(5000);
  EXPECT_EQ(fetch_text(client, server.url("/2")), "done");
  EXPECT_EQ(server.requests(), (std::vector<Request>{{0, request_for(server, "/1")},
                                                     {1, request_for(server, "/2")}}));
}

TEST_F(StrictFetchOverLoopback, FollowsRedirectsAsTheUrlStandardParsesThemToHttpAndHttpsOnly) {
  using enum FailureKind;
  struct Case {
    std::string_view location;
    std::string_view second_target;  // empty: the fetch fails
    FailureKind kind = ProtocolError;
    std::string_view message = {};
  };
  const Case cases[] = {
      {"../x?y#f", "/dir/x?y"},
      {"x", "/dir/sub/x"},
      {"?q=1", "/dir/sub/start?q=1"},
      {"#part", "/dir/sub/start"},
      {"//127.0.0.1:{{port}}/other/./p", "/other/p"},
      {"/a b/<c>", "/a%20b/%3Cc%3E"},
      // What the URL Standard reads differently from RFC 3986: backslashes, %2e segments,
      // IPv4 numbers in other forms.
      {"\\\\127.0.0.1:{{port}}\\back\\slash", "/back/slash"},
      {"a/%2e%2E/b", "/dir/sub/b"},
      {"http://0x7f.1:{{port}}/hex", "/hex"},
      {"ftp://127.0.0.1:{{port}}/", "", ProtocolError,
       "redirect to unsupported scheme `ftp`: only http and https are followed"},
      {"file:///etc/passwd", "", ProtocolError,
       "redirect to unsupported scheme `file`: only http and https are followed"},
      {"http://127.0.0.1:65616/", "", ValueError, "port outside 1 to 65535: 65616"},
      {"http://127.0.0.1:0/", "", ValueError, "port outside 1 to 65535: 0"},
      {"http://127.0.0.1:-65456/", "", ValueError, "invalid port: -65456"},
      {"http://", "", ValueError, "address without host"},
      {"http://[::1", "", ValueError, "invalid address: http://[::1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    ScriptedServer server(
        {{{.send = redirect("302 Found", c.location)}, {.send = std::string(kDone)}}});
    std::vector<Request> expected{{0, request_for(server, "/dir/sub/start")}};
    if (c.second_target.empty()) {
      expect_failure([&] { fetch_text(client, server.url("/dir/sub/start")); }, c.kind,
                     c.message);
    } else {
      EXPECT_EQ(fetch_text(client, server.url("/dir/sub/start")), "done");
      expected.push_back({0, request_for(server, c.second_target)});
    }
    close_client(client);
    ASSERT_TRUE(server.wait_done());
    EXPECT_EQ(server.requests(), expected);
  }
}

TEST_F(StrictFetchOverLoopback, ParsesTheAddressAskedForAsTheUrlStandardSays) {
  ScriptedServer server({{{.send = std::string(kDone)}}});
  const std::string port = std::to_string(server.port());
  EXPECT_EQ(fetch_text(client, "HTTP://0x7F.1:" + port + "/a b/./c#frag"), "done");
  EXPECT_EQ(server.requests(), (std::vector<Request>{{0, request_for(server, "/a%20b/c")}}));
  close_client(client);
  expect_failure([&] { fetch_text(client, "http://xn--a.com:" + port + "/"); },
                 FailureKind::ValueError, "invalid address: http://xn--a.com:" + port + "/");
}

TEST_F(StrictFetchOverLoopback, ReportsARedirectStillPendingAtTheLimit) {
  for (std::int64_t limit : {5, 1}) {
    SCOPED_TRACE(limit);
    client.redirect_limit = limit;
    std::vector<ScriptedExchange> loop(6, {.send = redirect("301 Moved", "/loop")});
    ScriptedServer server({loop});
    expect_failure([&] { fetch_text(client, server.url("/loop")); }, FailureKind::ProtocolError,
                   "too many redirects: stopped after " + std::to_string(limit));
    EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(limit + 1));
    close_client(client);
  }
  // A limit of 0 follows nothing: the redirect itself is the page.
  client.redirect_limit = 0;
  ScriptedServer server({{{.send = redirect("301 Moved", "/loop")}}});
  EXPECT_EQ(fetch_text(client, server.url("/loop")), "");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(StrictFetchOverLoopback, RefusesBadAddressesAndHeadersBeforeConnecting) {
  using enum FailureKind;
  ScriptedServer server({{{.send = std::string(kDone)}}});
  const std::string far_port = std::to_string(server.port() + 65536);
  struct Case {
    std::string address;
    std::string agent = std::string(kDefaultAgent);
    std::vector<std::pair<std::string, std::string>> headers = {};
    FailureKind kind = ValueError;
    std::string message = {};
  };
  const Case cases[] = {
      {"ftp://" + server.authority() + "/", {}, {}, ValueError,
       "unsupported scheme `ftp`: only http and https are fetched"},
      {"http://127.0.0.1:" + far_port + "/", {}, {}, ValueError,
       "port outside 1 to 65535: " + far_port},
      {"http://127.0.0.1:+80/", {}, {}, ValueError, "invalid port: +80"},
      {server.url("/"), "agent\r\nX-Injected: 1", {}, ValueError,
       "header user-agent holds CR, LF, NUL or DEL"},
      {server.url("/"), "agent", {{"X-Ok", "fine"}, {"X-Bad", std::string("a\0b", 3)}}, ValueError,
       "header x-bad holds CR, LF, NUL or DEL"},
      {server.url("/"), "agent", {{"X-Bad", "a\nGET / HTTP/1.1"}}, ValueError,
       "header x-bad holds CR, LF, NUL or DEL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    client.agent = c.agent;
    client.default_headers = {};
    for (const auto& [name, value] : c.headers) client.default_headers.add(name, value);
    expect_failure([&] { fetch_text(client, c.address); }, c.kind, c.message);
    EXPECT_FALSE(client.connected);
  }
  EXPECT_TRUE(server.events().empty());
}

}  // namespace
}  // namespace page_retrieval
