// The HTTP client over TLS against a scripted loopback server with test certificates.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "helpers/expect_failure.hpp"
#include "helpers/scripted_server.hpp"
#include "helpers/test_certificates.hpp"
#include "page_retrieval/fetch_client.hpp"
#include "page_retrieval/fetch_rules.hpp"
#include "page_retrieval/tls_library.hpp"
#include "page_retrieval/tls_library_internal.hpp"

namespace page_retrieval {
namespace {

using test_helpers::LeafFiles;
using test_helpers::ScriptedServer;
using test_helpers::ScriptedServerOptions;
using test_helpers::test_certificates;
using Event = ScriptedServer::Event;
using Request = ScriptedServer::Request;
using Then = test_helpers::ScriptedExchange::Then;

// A context trusting the test CA, made once, like the default context.
TlsContext& test_context() {
  static TlsContext* context = [] {
    load_tls_libraries();
    init_tls_library();
    std::string_view candidates[] = {test_certificates().ca_file};
    return new TlsContext(candidates);
  }();
  return *context;
}

ScriptedServerOptions serving(const LeafFiles& leaf) {
  ScriptedServerOptions options;
  options.cert_file = leaf.certificate;
  options.key_file = leaf.key;
  return options;
}

std::string request_for(const ScriptedServer& server, std::string_view target) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: " + server.authority() +
         "\r\nConnection: Keep-Alive\r\nuser-agent: scrap-fetch/0.1\r\n\r\n";
}

TEST(FetchOverTls, FollowsARedirectOnTheSameTlsConnection) {
  FetchClient client = open_client(std::string(kDefaultAgent), kDefaultRedirectLimit,
                                   &test_context(), kNoTimeout, {});
  ScriptedServer server({{{.send = "HTTP/1.1 301 Moved\r\nLocation: /next\r\nContent-Length: 0"
                                   "\r\n\r\n"},
                          {.send = "HTTP/1.1 200 OK\r\n\r\nover tls", .then = Then::close}}},
                        serving(test_certificates().ipv4));
  // Any letter case of "https" means TLS.
  std::string url = server.url("/first");
  url.replace(0, 5, "HtTpS");
  EXPECT_EQ(fetch_text(client, url), "over tls");
  EXPECT_FALSE(client.connected);
  EXPECT_EQ(server.requests(), (std::vector<Request>{{0, request_for(server, "/first")},
                                                     {0, request_for(server, "/next")}}));
}

TEST(FetchOverTls, ClosesTheTcpConnectionWhenTheWrapFails) {
  FetchClient client = open_client(std::string(kDefaultAgent), kDefaultRedirectLimit,
                                   &test_context(), kNoTimeout, {});
  ScriptedServer server({{{.send = "unused"}}}, serving(test_certificates().other_name));
  test_helpers::expect_failure([&] { fetch_text(client, server.url("/")); },
                               support::FailureKind::SslError, "SSL Certificate check failed.");
  EXPECT_FALSE(client.connected);
  // The handshake succeeded for the server; then the client closed without a request.
  ASSERT_TRUE(server.wait_done());
  EXPECT_EQ(server.events(), (std::vector<Event>{{"accept", 0, ""}, {"eof", 0, ""}}));
}

TEST(FetchOverTls, RefusesARedirectToHttpUnlessDowngradesAreAllowed) {
  for (bool allowed : {false, true}) {
    SCOPED_TRACE(allowed ? "allowed" : "refused");
    FetchClient client = open_client(std::string(kDefaultAgent), kDefaultRedirectLimit,
                                     &test_context(), kNoTimeout, {});
    client.rules = extract_rules();
    client.rules.allow_downgrade = allowed;
    ScriptedServer plain({{{.send = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nplain"}}});
    ScriptedServer server({{{.send = "HTTP/1.1 302 Found\r\nLocation: " + plain.url("/p") +
                                     "\r\nContent-Length: 0\r\n\r\n"}}},
                          serving(test_certificates().ipv4));
    if (allowed) {
      EXPECT_EQ(fetch_text(client, server.url("/")), "plain");
      EXPECT_EQ(plain.requests(), (std::vector<Request>{{0, request_for(plain, "/p")}}));
    } else {
      test_helpers::expect_failure([&] { fetch_text(client, server.url("/")); },
                                   support::FailureKind::ProtocolError,
                                   "redirect from https to http refused");
      EXPECT_TRUE(plain.events().empty());
    }
    close_client(client);
  }
}

}  // namespace
}  // namespace page_retrieval
