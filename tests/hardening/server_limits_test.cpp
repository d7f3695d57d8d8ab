// The client against servers that misbehave in time: one byte per send, and a connection reset
// in the middle of a response, over plain TCP and over TLS. Every case ends, with the whole body
// or with the failure its framing calls for. Then connections under limits: a connect, a
// handshake, reads and writes that each run into the limit that bounds them, and disconnections
// read as failures or as the end of the stream.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "helpers/expect_failure.hpp"
#include "helpers/scripted_server.hpp"
#include "helpers/test_certificates.hpp"
#include "page_retrieval/connection.hpp"
#include "page_retrieval/fetch_client.hpp"
#include "page_retrieval/fetch_rules.hpp"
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

// ---- connections under limits --------------------------------------------------------------

std::int64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

std::string timed_out(std::string_view info) {
  return "Connection timed out\nAdditional info: " + std::string(info);
}

// What a connection does against one scripted server, and how that ends.
struct LimitCase {
  std::string_view name;
  bool tls_server;  // the server speaks TLS
  bool wrap;        // the client does the TLS handshake
  test_helpers::ScriptedConnection script;
  std::int64_t connect_ms = -1;
  std::int64_t deadline_ms = -1;
  std::int64_t time_limit_ms = -1;
  bool report_disconnects = false;
  std::size_t write_size = 0;  // written before reading
  // Raised by the handshake, the write or a read; none: every read ends with the stream.
  std::optional<std::pair<FailureKind, std::string>> failure;
};

void run_limit_case(const LimitCase& c) {
  SCOPED_TRACE(std::string(c.name));
  ScriptedServerOptions options;
  if (c.tls_server) options = server_options(kTransports[1]);
  ScriptedServer server({c.script}, options);
  const auto start = std::chrono::steady_clock::now();
  auto run = [&] {
    ConnectionLimits limits{c.connect_ms, Deadline::after(c.deadline_ms), c.report_disconnects};
    std::unique_ptr<Connection> connection = open_connection("127.0.0.1", server.port(), limits);
    connection->set_time_limit(c.time_limit_ms);
    if (c.wrap) wrap_client(test_context(), *connection, "127.0.0.1");
    if (c.write_size > 0) connection->write_all(std::string(c.write_size, 'w'));
    std::string received;
    for (int reads = 0; reads < 10000; ++reads) {
      std::string bytes = connection->read_bytes(ByteSource::kBufferSize);
      if (bytes.empty()) break;
      received += bytes;
    }
    EXPECT_EQ(received, std::string(received.size(), 'x'));
    connection->close();
  };
  if (c.failure) {
    test_helpers::expect_failure(run, c.failure->first, c.failure->second);
  } else {
    run();
  }
  EXPECT_LT(elapsed_ms(start), 3000);
}

TEST(ConnectionLimits, EachLimitEndsItsWait) {
  const std::string deadline = timed_out("the fetch took longer than its time limit of 300 ms");
  const ScriptedExchange silent{.then = Then::hold, .expect_request = false};
  const ScriptedExchange trickle{
      .send = std::string(100, 'x'), .then = Then::close, .expect_request = false,
      .trickle_ms = 50};
  const LimitCase cases[] = {
      {"server that never speaks TLS, connect timeout", false, true, {silent}, 200, -1, -1,
       false, 0,
       std::pair{FailureKind::OSError,
                 timed_out("the TLS handshake took longer than the connect timeout of 200 ms")}},
      {"server that never speaks TLS, deadline", false, true, {silent}, 1000, 300, -1, false, 0,
       std::pair{FailureKind::OSError, deadline}},
      {"silent server, wait limit before the deadline", false, false, {silent}, -1, 1000, 200,
       false, 0, std::pair{FailureKind::OSError, timed_out("no data within 200 ms")}},
      {"silent server, deadline before the wait limit", false, false, {silent}, -1, 300, 1000,
       false, 0, std::pair{FailureKind::OSError, deadline}},
      {"plain trickle against the deadline", false, false, {trickle}, -1, 300, 1000, false, 0,
       std::pair{FailureKind::OSError, deadline}},
      {"TLS trickle against the deadline", true, true, {trickle}, 1000, 300, 1000, false, 0,
       std::pair{FailureKind::OSError, deadline}},
      {"plain write to a peer that reads nothing", false, false, {silent}, -1, 300, -1, false,
       64 << 20, std::pair{FailureKind::OSError, deadline}},
      {"TLS write to a peer that reads nothing", true, true, {silent}, -1, 300, -1, false,
       64 << 20, std::pair{FailureKind::OSError, deadline}},
  };
  for (const LimitCase& c : cases) run_limit_case(c);
}

TEST(ConnectionLimits, DisconnectionsEndTheStreamOrFail) {
  const ScriptedExchange reset{
      .send = std::string(10, 'x'), .then = Then::reset, .expect_request = false};
  const ScriptedExchange drop{
      .send = std::string(10, 'x'), .then = Then::drop, .expect_request = false};
  const ScriptedExchange close{
      .send = std::string(10, 'x'), .then = Then::close, .expect_request = false};
  const auto peer_reset = std::pair{FailureKind::OSError, std::string("Connection reset by peer")};
  const auto no_close_notify =
      std::pair{FailureKind::SslError, std::string("TLS connection closed without close_notify")};
  const LimitCase cases[] = {
      {"plain reset, reported", false, false, {reset}, -1, -1, -1, true, 0, peer_reset},
      {"plain reset under a wait limit, reported", false, false, {reset}, 1000, -1, 1000, true, 0,
       peer_reset},
      {"plain reset, read as the end", false, false, {reset}, -1, -1, -1, false, 0, {}},
      {"TLS reset, reported", true, true, {reset}, -1, -1, -1, true, 0, peer_reset},
      {"TLS reset under a wait limit, reported", true, true, {reset}, 1000, -1, 1000, true, 0,
       peer_reset},
      {"TLS reset, read as the end", true, true, {reset}, -1, -1, -1, false, 0, {}},
      {"TLS end without close notify, reported", true, true, {drop}, -1, -1, -1, true, 0,
       no_close_notify},
      {"TLS end without close notify under limits, reported", true, true, {drop}, 1000, 2000,
       1000, true, 0, no_close_notify},
      {"plain end, reported", false, false, {close}, -1, -1, -1, true, 0, {}},
      {"TLS close notify, reported", true, true, {close}, -1, -1, -1, true, 0, {}},
      {"TLS close notify under limits, reported", true, true, {close}, 1000, 2000, 1000, true, 0,
       {}},
  };
  for (const LimitCase& c : cases) run_limit_case(c);
}

// A listening socket whose accept queue is full: the kernel drops further connection requests,
// so a connect to it waits until its own limit.
class FullListenQueue {
 public:
  FullListenQueue() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 0) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "cannot listen on the loopback";
      return;
    }
    port_ = ntohs(address.sin_port);
    // Connect without accepting until one connect stays pending.
    for (int i = 0; i < 16 && !full_; ++i) {
      int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      clients_.push_back(client);
      if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) continue;
      pollfd pending{client, POLLOUT, 0};
      full_ = ::poll(&pending, 1, 200) == 0;
    }
  }
  ~FullListenQueue() {
    for (int client : clients_) ::close(client);
    if (listener_ >= 0) ::close(listener_);
  }
  std::uint16_t port() const { return port_; }
  bool full() const { return full_; }

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::vector<int> clients_;
  bool full_ = false;
};

TEST(ConnectionLimits, ConnectToAFullListenQueueEndsAtItsLimit) {
  FullListenQueue queue;
  ASSERT_TRUE(queue.full()) << "the accept queue never filled";
  const std::string connect = timed_out("no connection within the connect timeout of 200 ms");
  const std::string deadline = timed_out("the fetch took longer than its time limit of 300 ms");
  struct Case {
    std::string_view name;
    std::int64_t connect_ms;
    Deadline deadline;
    std::int64_t waited_ms;  // at least
    std::string message;
  };
  const auto now = std::chrono::steady_clock::now();
  const Case cases[] = {
      {"connect timeout", 200, {}, 200, connect},
      {"connect timeout before the deadline", 200, Deadline::after(1000), 200, connect},
      {"deadline before the connect timeout", 1000, Deadline::after(300), 300, deadline},
      {"deadline alone", -1, Deadline::after(300), 300, deadline},
      {"deadline passed before the connect, named in seconds", 200, {now, 1000}, 0,
       timed_out("the fetch took longer than its time limit of 1 s")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    // Each deadline starts with its case.
    Deadline deadline = c.deadline;
    if (deadline.is_set() && c.waited_ms > 0) deadline = Deadline::after(deadline.limit_ms);
    const auto start = std::chrono::steady_clock::now();
    test_helpers::expect_failure(
        [&] { open_connection("127.0.0.1", queue.port(), {c.connect_ms, deadline, false}); },
        FailureKind::OSError, c.message);
    EXPECT_GE(elapsed_ms(start), c.waited_ms - 10);
    EXPECT_LT(elapsed_ms(start), c.waited_ms + 1000);
  }
}

TEST(ConnectionLimits, UnreportedEndWithoutCloseNotifyStaysAsBefore) {
  // Without report_disconnects the read keeps its old reading: the end of the stream where the
  // library reports the end as a system call without error (1.1), the failure without an error
  // code where it reports an unexpected end (3.x).
  const ScriptedExchange drop{
      .send = std::string(10, 'x'), .then = Then::drop, .expect_request = false};
  for (bool limited : {false, true}) {
    SCOPED_TRACE(limited ? "under limits" : "unlimited");
    ScriptedServer server({{drop}}, server_options(kTransports[1]));
    ConnectionLimits limits;
    if (limited) limits = {1000, Deadline::after(2000), false};
    std::unique_ptr<Connection> connection = open_connection("127.0.0.1", server.port(), limits);
    wrap_client(test_context(), *connection, "127.0.0.1");
    EXPECT_EQ(connection->read_bytes(10), std::string(10, 'x'));
    try {
      EXPECT_EQ(connection->read_bytes(10), "");
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.kind(), FailureKind::OSError);
      EXPECT_EQ(failure.message(), "Additional info: No valid socket error code available");
    }
    connection->close();
  }
}

}  // namespace
}  // namespace page_retrieval
