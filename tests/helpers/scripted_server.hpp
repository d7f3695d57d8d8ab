#pragma once
// A loopback server replaying a script (tests/helpers/scripted_server.py), started and stopped by
// a test. The n-th accepted connection follows the n-th entry of the script; every request head
// the server receives is logged with the connection that carried it, before it is answered.
//
//   ScriptedServer server({{{.send = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi"}}});
//   fetch_text(client, server.url("/page"));
//   EXPECT_EQ(server.requests(), (std::vector<ScriptedServer::Request>{{0, "GET /page ..."}}));
//
// The constructor waits a bounded time for the server to listen and throws when it does not; the
// destructor kills the server, so no server outlives its test.

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace test_helpers {

struct ScriptedExchange {
  enum class Then {
    keep,   // go on with the next exchange; after the last, read until the peer closes
    close,  // close the connection (with a TLS close notify on TLS)
    reset,  // close with SO_LINGER 0: the peer sees a connection reset
    hold,   // keep the connection open, reading nothing, until the server is killed
    drop,   // close the connection without a TLS close notify (on plain TCP: like close)
  };
  std::string send{};           // bytes sent after the request head arrived; kPortMark in
                                // them becomes the server's port
  Then then = Then::keep;
  bool expect_request = true;   // false: send without waiting for a request
  int delay_ms = 0;             // wait before sending
  int trickle_ms = -1;          // 0 or more: one byte per send, waiting this long after each
  std::string repeat{};         // sent `repeat_count` times after `send` (large bodies)
  std::size_t repeat_count = 0;
};

using ScriptedConnection = std::vector<ScriptedExchange>;

// Stands for the server's port in the bytes it sends, e.g. in a Location pointing back at it.
inline constexpr std::string_view kPortMark = "{{port}}";

struct ScriptedServerOptions {
  std::string host = "127.0.0.1";  // "::1" for IPv6
  int port = 0;                    // 0: an ephemeral port
  std::string cert_file;           // with `key_file`: every connection is TLS
  std::string key_file;
  int lifetime_seconds = 120;      // the server ends itself after this long
};

class ScriptedServer {
 public:
  struct Request {
    int connection;     // counted from 0 in the order of acceptance
    std::string bytes;  // the request head, through its blank line
    bool operator==(const Request&) const = default;
  };
  struct Event {
    std::string kind;   // "accept", "request", "extra", "eof", "error" or "unscripted"
    int connection;
    std::string bytes;  // request or extra bytes, error text; empty for the others
    bool operator==(const Event&) const = default;
  };

  explicit ScriptedServer(const std::vector<ScriptedConnection>& script,
                          const ScriptedServerOptions& options = {});
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  std::uint16_t port() const noexcept { return port_; }
  // "http://" (or "https://" with a certificate), the host (IPv6 in brackets), ":" port, target.
  std::string url(std::string_view target = "/") const;
  // "host:port" as a client writes it in its Host line.
  std::string authority() const;

  // What the server logged so far.
  std::vector<Event> events() const;
  std::vector<Request> requests() const;

  // Waits at most `timeout_ms` for the server to end by itself (its script done); true when it
  // ended so with status 0. Afterwards the log is complete.
  bool wait_done(int timeout_ms = 10000);

 private:
  ScriptedServerOptions options_;
  std::string directory_;
  std::string log_path_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

// The script in the server's JSON form (every text as base64, so any byte survives).
std::string script_json(const std::vector<ScriptedConnection>& script);

// Base64 as the server's log writes it.
std::string decode_base64(std::string_view text);
std::string encode_base64(std::string_view bytes);

}  // namespace test_helpers
