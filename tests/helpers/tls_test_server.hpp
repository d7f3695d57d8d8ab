#pragma once
// Loopback servers for the connection tests, each serving one connection on its own thread.
// `LoopbackServer` hands the accepted socket to a function; `TlsTestServer` runs a TLS server
// session (the system's TLS library, linked into the test only) and reports what it saw: the
// server name the client sent, the bytes it received, the close notify alerts and whether the
// client closed its socket without waiting for an answer.
//
// Every wait is bounded by a guard of some seconds, so a faulty client makes a test fail rather
// than hang; the destructor stops the server and joins its thread.

#include <sys/socket.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace test_helpers {

// True when a socket can listen on ::1.
bool has_ipv6_loopback();

class LoopbackServer {
 public:
  // Listens on 127.0.0.1 (AF_INET) or ::1 (AF_INET6) on a free port and serves up to
  // `connections` connections one after the other: `serve` gets each accepted socket, which is
  // closed after it returns unless `serve` took it over and set it to -1.
  LoopbackServer(int family, std::function<void(int& socket)> serve, int connections = 1);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const { return port_; }
  // Waits until the last `serve` has returned (or nothing connected within the guard).
  void join();

 private:
  void run(std::function<void(int&)> serve, int connections);

  int listener_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// The TLS library's text for a certificate chain that failed verification.
std::string verify_failed_text();

// Arms a socket with receive and send time limits that only guard against a hang.
void guard_socket(int socket);
// Closes a socket so that the peer gets a reset instead of an orderly end.
void close_with_reset(int& socket);

struct TlsServerOptions {
  std::string certificate;  // PEM chain of the server
  std::string key;
  int family = AF_INET;
  std::size_t request_size = 0;  // bytes read before the reply is written
  std::string reply{};
  std::size_t record_size = 16384;     // the reply goes out in records of at most this size
  bool shutdown_after_reply = false;   // send a close notify after the reply
  bool reset_after_handshake = false;  // reset the connection right after the handshake
};

struct TlsServerReport {
  bool handshake_completed = false;
  std::optional<std::string> server_name;  // the client's server name indication, if any
  std::string request;                     // application bytes received
  int close_notify_count = 0;              // close notify alerts received
  std::size_t bytes_after_failed_handshake = 0;
  bool client_closed = false;  // the client's socket ended without waiting for our answer
};

class TlsTestServer {
 public:
  explicit TlsTestServer(TlsServerOptions options);
  ~TlsTestServer();

  std::uint16_t port() const { return server_.port(); }
  // Waits for the session to end and returns what the server saw.
  TlsServerReport finish();
  // Blocks until the server has reset the connection (reset_after_handshake).
  void wait_for_reset();

 private:
  void serve(int& socket);

  TlsServerOptions options_;
  void* context_;  // the server's SSL_CTX, made before the server thread starts
  TlsServerReport report_;
  std::mutex mutex_;
  std::condition_variable reset_done_;
  bool reset_ = false;
  LoopbackServer server_;  // last: its thread uses the members above
};

}  // namespace test_helpers
