// The client against servers that misbehave in time: one byte per send, and a connection reset
// in the middle of a response, over plain TCP and over TLS. Every case ends, with the whole body
// or with the failure its framing calls for.
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "helpers/expect_failure.hpp"
#include "helpers/scripted_server.hpp"
#include "helpers/test_certificates.hpp"
#include "page_retrieval/fetch_client.hpp"
#include "page_retrieval/tls_library.hpp"

namespace page_retrieval {
namespace {

using support::Failure;
using support::FailureKind;
using test_helpers::ScriptedExchange;
using test_helpers::ScriptedServer;
using test_helpers::ScriptedServerOptions;
using Then = ScriptedExchange::Then;

// A context that trusts the test CA; like the default one, it lives for the process.
TlsContext& test_context() {
  static TlsContext* context = [] {
    load_tls_libraries();
    init_tls_library();
    const std::string_view candidates[] = {test_helpers::test_certificates().ca_file};
    return new TlsContext(candidates);
  }();
  return *context;
}

struct Transport {
  const char* name;
  bool tls;
};
constexpr Transport kTransports[] = {{"plain", false}, {"TLS", true}};

ScriptedServerOptions server_options(const Transport& transport) {
  ScriptedServerOptions options;
  if (transport.tls) {
    options.cert_file = test_helpers::test_certificates().ipv4.certificate;
    options.key_file = test_helpers::test_certificates().ipv4.key;
  }
  return options;
}

FetchClient client_for(const Transport& transport) {
  return open_client(std::string(kDefaultAgent), kDefaultRedirectLimit,
                     transport.tls ? &test_context() : nullptr, kNoTimeout, {});
}

TEST(ServerLimits, ReadsWholeResponsesSentOneByteAtATime) {
  struct Case {
    std::string_view name;
    std::string response;
    std::string body;
  };
  const Case cases[] = {
      {"by length", "HTTP/1.1 200 OK\r\nContent-Length: 14\r\nX: y\r\n\r\nline\r\nlone\rcr\n",
       "line\r\nlone\rcr\n"},
      {"chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4;x=y\r\nab\r\n\r\n3\r\nc\rd\r\n"
       "0\r\n\r\n",
       "ab\r\nc\rd"},
      {"to the end of the stream", "HTTP/1.0 200 OK\n\nuntil\r\nthe end", "until\r\nthe end"},
  };
  for (const Transport& transport : kTransports) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(transport.name) + ", " + std::string(c.name));
      ScriptedServer server({{{.send = c.response, .then = Then::close, .trickle_ms = 1}}},
                            server_options(transport));
      FetchClient client = client_for(transport);
      EXPECT_EQ(fetch_text(client, server.url("/slow")), c.body);
      close_client(client);
      EXPECT_EQ(server.requests().size(), 1u);
    }
  }
}

TEST(ServerLimits, EndsAResponseCutByAConnectionReset) {
  // The server resets after a megabyte of a longer body (or of a body read to the end of the
  // stream); how much of that megabyte arrives before the reset varies with the timing.
  constexpr std::size_t kSent = 1'000'000;
  const std::string kByLength = "Received length doesn't match expected length. Wanted 2000000 got: ";
  struct Case {
    std::string_view name;
    std::string head;
    std::vector<std::string> messages;  // ProtocolError messages; a message ending in ": "
                                        // is followed by the count received; none: a body
  };
  const Case cases[] = {
      {"by length", "HTTP/1.1 200 OK\r\nContent-Length: 2000000\r\n\r\n",
       {kByLength, "Got disconnected while trying to read body."}},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1E8480\r\n",
       {"Server terminated connection prematurely"}},
      {"to the end of the stream", "HTTP/1.0 200 OK\r\n\r\n", {}},
  };
  for (const Transport& transport : kTransports) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(transport.name) + ", " + std::string(c.name));
      ScriptedServer server({{{.send = c.head,
                               .then = Then::reset,
                               .repeat = std::string(1000, 'x'),
                               .repeat_count = kSent / 1000}}},
                            server_options(transport));
      FetchClient client = client_for(transport);
      try {
        const std::string body = fetch_text(client, server.url("/cut"));
        EXPECT_TRUE(c.messages.empty());
        EXPECT_LE(body.size(), kSent);
        EXPECT_EQ(body, std::string(body.size(), 'x'));
      } catch (const Failure& failure) {
        EXPECT_EQ(failure.kind(), FailureKind::ProtocolError) << failure.message();
        bool expected = false;
        for (const std::string& message : c.messages) {
          if (message.ends_with(": ") && failure.message().starts_with(message)) {
            const std::string count = failure.message().substr(message.size());
            expected = expected || (!count.empty() && std::stoul(count) <= kSent);
          } else {
            expected = expected || failure.message() == message;
          }
        }
        EXPECT_TRUE(expected) << failure.message();
      }
      close_client(client);
    }
  }
}

TEST(ServerLimits, ResetInTheHeadCutsTheHead) {
  for (const Transport& transport : kTransports) {
    SCOPED_TRACE(transport.name);
    ScriptedServer server({{{.send = "HTTP/1.1 200 OK\r\nContent-", .then = Then::reset}}},
                          server_options(transport));
    FetchClient client = client_for(transport);
    test_helpers::expect_failure([&] { fetch_text(client, server.url("/")); },
                                 FailureKind::ProtocolError,
                                 "Connection was closed before full request has been made");
    close_client(client);
  }
}

}  // namespace
}  // namespace page_retrieval
