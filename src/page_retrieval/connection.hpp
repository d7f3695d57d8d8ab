#pragma once
// TCP connections with name resolution, optionally wrapped in verified TLS. The only code that
// touches sockets. By default every read, write and close treats a disconnection of the peer
// (ECONNRESET, EPIPE, ENETRESET) as the end of the stream rather than a failure; only the TLS
// handshake reports it. `ConnectionLimits::report_disconnects` makes reads report it too.
//
// OS failures have the kind "OSError" and the message strerror(code) (empty for code 0); with
// additional information, a line feed (unless the text already ends with one and only when it is
// not empty), "Additional info: " and the information follow. A message that stays empty is
// "unknown OS error".
//
// Every limit that runs out raises "OSError" "Connection timed out" (ETIMEDOUT) with additional
// information naming the limit (a duration is "N s" when it is whole seconds, else "N ms"):
//   each wait for data (set_time_limit):   "no data within N ms"
//   a connect (ConnectionLimits::connect_ms): "no connection within the connect timeout of D"
//   the TLS handshake (connect_ms):         "the TLS handshake took longer than the connect
//                                            timeout of D"
//   the deadline (ConnectionLimits::deadline), at any of the above and in writes:
//                                           "the fetch took longer than its time limit of D"
// Whichever limit ends first names the failure.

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
  std::int64_t connect_ms = -1;  // each address tried, and the whole TLS handshake; -1: no limit
  Deadline deadline;             // every wait of the connection (connect, handshake, read, write)
  // Reads raise instead of ending the stream when the peer resets (ECONNRESET, ENETRESET, EPIPE:
  // "OSError" "Connection reset by peer", or strerror + "Additional info: connection reset by
  // peer" for the other two codes) or when a TLS stream ends without close_notify ("SslError"
  // "TLS connection closed without close_notify"). Any other failed TLS read raises the library's
  // failure as the handshake does. A FIN on plain TCP and a close_notify on TLS still end the
  // stream. Writes are unchanged: a peer that has gone ends them silently and the next read
  // reports it.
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
  // Without a deadline, more than 100 interrupted or would-block attempts raise "OSError" with
  // the additional information "Could not send all data."; with one, the write waits for the
  // socket until the deadline.
  void write_all(std::string_view data);
  // TLS shutdown where allowed (one close notify, no wait for the peer's, with SIGPIPE blocked
  // for the thread meanwhile), frees the TLS object, closes the socket. A shutdown failure is
  // raised only after everything is released. Closing a closed connection does nothing.
  void close();
  bool is_open() const noexcept;
  // The peer's IP address as text ("127.0.0.1", "::1"); empty when the socket cannot say.
  std::string peer_address() const;
  // Whether anything waits to be read without a wait: buffered bytes, decrypted TLS bytes, or
  // a socket that is readable (data, the end of the stream, an error). A kept connection for
  // which this holds between two exchanges is out of step with its peer.
  bool has_unread_input() const noexcept;
  // Whether the last failure a read raised said that the peer had gone (a reset, or a TLS end
  // without close_notify) rather than something else.
  bool peer_gone() const noexcept { return peer_gone_; }
  // Limits each wait for incoming data to `milliseconds`; -1 (the default) waits without limit.
  // A wait that runs out raises "OSError" "Connection timed out" with the limit as additional
  // information. With a time limit or a deadline a TLS read runs on a non-blocking socket, so a
  // record that stops arriving halfway is bounded too.
  void set_time_limit(std::int64_t milliseconds) noexcept { time_limit_ms_ = milliseconds; }
  const ConnectionLimits& limits() const noexcept { return limits_; }
  // The deadline of the next fetch on a connection that is kept for reuse.
  void set_deadline(const Deadline& deadline) noexcept { limits_.deadline = deadline; }

 private:
  friend std::unique_ptr<Connection> open_connection(std::string_view host, std::uint16_t port,
                                                     const ConnectionLimits& limits);
  friend void wrap_client(TlsContext& context, Connection& connection, std::string_view host);
  friend struct detail::ConnectionAccess;

  explicit Connection(int fd) noexcept : fd_(fd) {}

  // Up to `capacity` bytes from SSL_read or recv; a negative result keeps errno in last_error_.
  // Under report_disconnects a disconnection or an unclean TLS end raises here.
  ssize_t fill(char* buffer, std::size_t capacity) override;
  void report_read_failure() override;
  // Waits for the socket to be ready for `events` within the time limit and the deadline;
  // raises when one runs out.
  void wait_for_data(short events);
  // SSL_read on the non-blocking socket, waiting within the limits whenever the library wants.
  ssize_t bounded_tls_read(char* buffer, int capacity, int& error_code);
  void bounded_write(std::string_view data);
  // Raises for a read that ended with result `result` (0 or less) when report_disconnects says
  // so; returns for a clean end of the stream, and for a plain failure it leaves to
  // report_read_failure.
  void report_disconnect(int result, int error_code);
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
  bool peer_gone_ = false;            // see peer_gone()
  std::int64_t time_limit_ms_ = -1;   // -1: no limit on a wait for data
  ConnectionLimits limits_;
};

// Resolves `host` and connects to the first address that accepts. Raises "OSError" (resolution
// failure, with the resolver's text as additional information; socket or connect failure, e.g.
// "Connection refused") or "IOError" "Couldn't resolve address: " host when no address of a
// usable family came back.
// `limits` bound the connects and every later wait of the connection, and say how a
// disconnection reads. With connect_ms or a deadline, each address gets a fresh non-blocking
// connect that waits at most connect_ms (and never past the deadline); an address that times
// out counts as failed and the next is tried. When every address fails, the last one's failure
// is raised: its strerror, or the connect-timeout message. The deadline running out raises at
// once. The resolution itself is not bounded.
std::unique_ptr<Connection> open_connection(std::string_view host, std::uint16_t port,
                                            const ConnectionLimits& limits = {});

// Makes `connection` a TLS client of `context`: server name (unless `host` is an address
// literal), handshake, then the certificate's host or address check. Raises "SslError" (the
// library's text for a failed handshake or verification, "SSL Certificate check failed.",
// "No SSL certificate found.", "SSL import failed") or "OSError". A failed wrap leaves the
// connection open; the caller closes it. With the connection's connect_ms or deadline the
// handshake runs on the non-blocking socket and its whole length is bounded by both (blocking
// mode comes back afterwards); without them it is a plain blocking SSL_connect.
void wrap_client(TlsContext& context, Connection& connection, std::string_view host);

}  // namespace page_retrieval
