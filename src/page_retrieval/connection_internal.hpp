#pragma once
// What the connection tests reach below the public interface.

#include <string>
#include <string_view>

#include "page_retrieval/connection.hpp"
#include "support/failure.hpp"

namespace page_retrieval::detail {

// The "OSError" failure for `code` (0: no code) with optional additional information, and its
// message.
support::Failure os_failure(int code, std::string_view info = {});
std::string os_error_message(int code, std::string_view info = {});

// Whether a failure that only says that the peer has gone is reported.
enum class PeerGone { report, ignore };

// Maps a failed TLS call on `ssl` with result `result` (0 or less) to its failure, through
// SSL_get_error; `error_code` is the errno its caller took. Sets `no_shutdown` on a fatal error.
// Returns without raising only for a disconnection of the peer under PeerGone::ignore.
void report_tls_failure(tls::Ssl* ssl, int result, int error_code, PeerGone peer_gone,
                        bool& no_shutdown);

struct ConnectionAccess {
  static int fd(const Connection& connection) { return connection.fd_; }
  static bool is_tls(const Connection& connection) { return connection.is_tls_; }
  static bool no_shutdown(const Connection& connection) { return connection.no_shutdown_; }
};

}  // namespace page_retrieval::detail
