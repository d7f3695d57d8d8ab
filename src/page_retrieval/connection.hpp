#pragma once
// TCP connections with name resolution, optionally wrapped in verified TLS. The only code that
// touches sockets. Every read, write and close treats a disconnection of the peer
// (ECONNRESET, EPIPE, ENETRESET) as the end of the stream rather than a failure; only the TLS
// handshake reports it.
//
// OS failures have the kind "OSError" and the message strerror(code) (empty for code 0); with
// additional information, a line feed (unless the text already ends with one and only when it is
// not empty), "Additional info: " and the information follow. A message that stays empty is
// "unknown OS error".

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "page_retrieval/byte_source.hpp"

namespace page_retrieval {

class TlsContext;

namespace tls {
struct Ssl;
}
namespace detail {
struct ConnectionAccess;
enum class PeerGone;
}

// The moment by which a whole fetch must be done, and the limit it was set from (for messages).
struct Deadline {
  std::chrono::steady_clock::time_point at = std::chrono::steady_clock::time_point::max();
  std::int64_t limit_ms = -1;  // -1: no deadline

  bool is_set() const noexcept { return limit_ms >= 0; }
  // `milliseconds` from now; -1 gives no deadline.
  static Deadline after(std::int64_t milliseconds);
};

// What bounds a connection beyond its per-read time limit. The defaults bound nothing and read a
// disconnection of the peer as the end of the stream, as `scrap`'s fetch does.
struct ConnectionLimits {
  std::int64_t connect_ms = -1;  // each address tried, and the TLS handshake; -1: no limit
  Deadline deadline;             // every wait of the connection (connect, handshake, read, write)
  // A reset, or a TLS stream that ends without close_notify, raises instead of ending the stream.
  bool report_disconnects = false;
};

class Connection final : public ByteSource {
 public:
  ~Connection() override;  // closes the connection when still open; never raises
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Writes every byte; a peer that has gone ends the write silently (the rest is dropped and the
  // next read sees the end of the stream). A TLS write that returns 0 is handled like a failed
  // one: reported unless it only says that the peer has gone, and the write ends either way.
  // More than 100 interrupted or would-block attempts raise "OSError" with the additional
  // information "Could not send all data.".
  void write_all(std::string_view data);
  // TLS shutdown where allowed (one close notify, no wait for the peer's, with SIGPIPE blocked
  // for the thread meanwhile), frees the TLS object, closes the socket. A shutdown failure is
  // raised only after everything is released. Closing a closed connection does nothing.
  void close();
  bool is_open() const noexcept;
  // Limits each wait for incoming data to `milliseconds`; -1 (the default) waits without limit.
  // A wait that runs out raises "OSError" "Connection timed out" with the limit as additional
  // information.
  void set_time_limit(std::int64_t milliseconds) noexcept { time_limit_ms_ = milliseconds; }
  const ConnectionLimits& limits() const noexcept { return limits_; }

 private:
  friend std::unique_ptr<Connection> open_connection(std::string_view host, std::uint16_t port,
                                                     const ConnectionLimits& limits);
  friend void wrap_client(TlsContext& context, Connection& connection, std::string_view host);
  friend struct detail::ConnectionAccess;

  explicit Connection(int fd) noexcept : fd_(fd) {}

  // Up to `capacity` bytes from SSL_read or recv; a negative result keeps errno in last_error_.
  ssize_t fill(char* buffer, std::size_t capacity) override;
  void report_read_failure() override;
  // Waits for the socket to become readable within the time limit; raises when it runs out.
  void wait_for_data();
  // Reports a failed call with result `result` and the error code its caller took; returns when
  // nothing is to be reported.
  void report_failure(int result, int error_code, detail::PeerGone peer_gone);
  void shut_down_tls();

  int fd_ = -1;
  bool is_tls_ = false;
  tls::Ssl* tls_ = nullptr;           // owned; freed by close
  TlsContext* tls_context_ = nullptr;  // the context of the wrap; lives for the process
  bool no_shutdown_ = false;          // a fatal TLS error happened: close sends no shutdown
  int last_error_ = 0;                // errno of the last failed fill
  int last_result_ = 0;               // result of the last fill
  std::int64_t time_limit_ms_ = -1;   // -1: no limit on a wait for data
  ConnectionLimits limits_;
};

// Resolves `host` and connects to the first address that accepts. Raises "OSError" (resolution
// failure, with the resolver's text as additional information; socket or connect failure, e.g.
// "Connection refused") or "IOError" "Couldn't resolve address: " host when no address of a
// usable family came back.
// `limits` bound the connects and every later wait of the connection, and say how a
// disconnection reads.
std::unique_ptr<Connection> open_connection(std::string_view host, std::uint16_t port,
                                            const ConnectionLimits& limits = {});

// Makes `connection` a TLS client of `context`: server name (unless `host` is an address
// literal), handshake, then the certificate's host or address check. Raises "SslError" (the
// library's text for a failed handshake or verification, "SSL Certificate check failed.",
// "No SSL certificate found.", "SSL import failed") or "OSError". A failed wrap leaves the
// connection open; the caller closes it.
void wrap_client(TlsContext& context, Connection& connection, std::string_view host);

}  // namespace page_retrieval
