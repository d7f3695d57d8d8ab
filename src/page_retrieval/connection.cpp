#include "page_retrieval/connection.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <exception>
#include <string>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include "page_retrieval/connection_internal.hpp"
#include "page_retrieval/tls_library_internal.hpp"
#include "support/call_chain.hpp"
#include "support/failure.hpp"

namespace page_retrieval {
namespace {

using detail::PeerGone;
using support::FailureKind;
using tls::Optional;

constexpr int kMaxWriteRetries = 100;

bool is_disconnection(int code) {
  return code == ECONNRESET || code == EPIPE || code == ENETRESET;
}

[[noreturn]] void raise_os_error(int code, std::string_view info = {}) {
  support::raise(FailureKind::OSError, detail::os_error_message(code, info));
}

bool is_address_literal(const std::string& host) {
  unsigned char address[sizeof(in6_addr)];
  return ::inet_pton(AF_INET, host.c_str(), address) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), address) == 1;
}

class AddressList {
 public:
  explicit AddressList(addrinfo* head) noexcept : head_(head) {}
  ~AddressList() { ::freeaddrinfo(head_); }
  AddressList(const AddressList&) = delete;
  AddressList& operator=(const AddressList&) = delete;
  addrinfo* head() const noexcept { return head_; }

 private:
  addrinfo* head_;
};

// The peer's certificate; the caller frees it.
tls::X509* peer_certificate(tls::Ssl* ssl) {
  auto get_certificate = tls::find_optional<Optional::SSL_get_peer_certificate>();
  if (get_certificate == nullptr) support::raise(FailureKind::SslError, "SSL import failed");
  tls::X509* certificate = get_certificate(ssl);
  if (certificate == nullptr) support::raise(FailureKind::SslError, "No SSL certificate found.");
  return certificate;
}

bool handshake_completed(tls::Ssl* ssl) {
  if (auto in_init = tls::find_optional<Optional::SSL_in_init>()) return in_init(ssl) == 0;
  // Older libraries only tell the state, whose connect and accept bits mark a handshake.
  if (auto state = tls::find_optional<Optional::SSL_state>()) {
    return (state(ssl) & tls::kStateInitMask) == 0;
  }
  tls::raise_missing_symbol("SSL_in_init");
}

// A write to a closed peer during the shutdown leaves SIGPIPE pending while it is blocked; take
// it so that unblocking does not deliver it.
void consume_pending_pipe_signal(const sigset_t& pipe_signal) {
  timespec no_wait{};
  if (::sigtimedwait(&pipe_signal, nullptr, &no_wait) < 0 && errno != EAGAIN && errno != EINTR) {
    raise_os_error(errno, "Couldn't select SIGPIPE");
  }
}

}  // namespace

namespace detail {

std::string os_error_message(int code, std::string_view info) {
  std::string message = code != 0 ? std::strerror(code) : "";
  if (!info.empty()) {
    if (!message.empty() && message.back() != '\n') message += '\n';
    message += "Additional info: ";
    message += info;
  }
  if (message.empty()) message = "unknown OS error";
  return message;
}

void report_tls_failure(tls::Ssl* ssl, int result, int error_code, PeerGone peer_gone,
                        bool& no_shutdown) {
  const tls::EntryPoints& library = tls::entry_points();
  switch (library.SSL_get_error(ssl, result)) {
    case tls::kErrorZeroReturn:
      support::raise(FailureKind::SslError,
                     "TLS/SSL connection failed to initiate, socket closed prematurely.");
    case tls::kErrorWantConnect:
    case tls::kErrorWantAccept:
    case tls::kErrorWantRead:
    case tls::kErrorWantWrite:
      support::raise(FailureKind::SslError, "Not enough data on socket.");
    case tls::kErrorWantX509Lookup:
      support::raise(FailureKind::SslError, "Function for x509 lookup has been called.");
    case tls::kErrorSyscall: {
      no_shutdown = true;
      if (peer_gone == PeerGone::ignore && is_disconnection(error_code)) return;
      unsigned long queued = library.ERR_peek_last_error();
      if (queued == 0) {
        raise_os_error(error_code,
                       result == 0
                           ? "IO error has occurred because an EOF was observed that violates "
                             "the protocol"
                           : "IO error has occurred in the BIO layer");
      }
      const char* text = library.ERR_error_string(queued, nullptr);
      support::raise(FailureKind::SslError,
                     std::string("IO error has occurred : ") + (text != nullptr ? text : ""));
    }
    case tls::kErrorSsl:
      no_shutdown = true;
      tls::raise_queued_error();
    default:
      support::raise(FailureKind::SslError, "Unknown Error");
  }
}

}  // namespace detail

Connection::~Connection() {
  try {
    close();
  } catch (...) {
    // A destructor only releases; the shutdown failure has nobody to go to.
  }
}

bool Connection::is_open() const noexcept { return fd_ >= 0; }

void Connection::write_all(std::string_view data) {
  support::Frame frame("write_all");
  const tls::EntryPoints& library = tls::entry_points();
  std::size_t written = 0;
  int retries = 0;
  while (written < data.size()) {
    const char* bytes = data.data() + written;
    std::size_t remaining = data.size() - written;
    ssize_t result = 0;
    if (tls_ != nullptr) {
      library.ERR_clear_error();
      result = library.SSL_write(tls_, bytes,
                                 static_cast<int>(std::min<std::size_t>(remaining, INT_MAX)));
    } else {
      result = ::send(fd_, bytes, remaining, MSG_NOSIGNAL);
    }
    int code = errno;
    if (result > 0) {
      written += static_cast<std::size_t>(result);
      continue;
    }
    if (result < 0 && (code == EINTR || code == EAGAIN)) {
      if (++retries > kMaxWriteRetries) raise_os_error(code, "Could not send all data.");
      continue;
    }
    // A failure, or a TLS write of nothing: report it unless the peer has gone, and stop.
    report_failure(static_cast<int>(result), code, PeerGone::ignore);
    return;
  }
}

ssize_t Connection::fill(char* buffer, std::size_t capacity) {
  if (fd_ < 0) return 0;  // a closed connection is at the end of its stream
  if (time_limit_ms_ >= 0 && (tls_ == nullptr || tls::entry_points().SSL_pending(tls_) <= 0)) {
    wait_for_data();
  }
  ssize_t result = 0;
  if (tls_ != nullptr) {
    const tls::EntryPoints& library = tls::entry_points();
    library.ERR_clear_error();
    result = library.SSL_read(tls_, buffer, static_cast<int>(std::min<std::size_t>(capacity, INT_MAX)));
  } else {
    result = ::recv(fd_, buffer, capacity, 0);
  }
  if (result < 0) last_error_ = errno;
  last_result_ = result < 0 ? static_cast<int>(result) : (result > 0 ? 1 : 0);
  return result;
}

void Connection::wait_for_data() {
  pollfd socket{fd_, POLLIN, 0};
  int limit = static_cast<int>(std::min<std::int64_t>(time_limit_ms_, INT_MAX));
  int ready = 0;
  do ready = ::poll(&socket, 1, limit);
  while (ready < 0 && errno == EINTR);
  if (ready == 0) {
    support::Frame frame("wait_for_data");
    raise_os_error(ETIMEDOUT, "no data within " + std::to_string(time_limit_ms_) + " ms");
  }
}

void Connection::report_read_failure() {
  int code = errno != 0 ? errno : last_error_;
  support::Frame frame("read");
  if (code == 0) raise_os_error(0, "No valid socket error code available");
  report_failure(last_result_, code, PeerGone::ignore);
}

void Connection::report_failure(int result, int error_code, PeerGone peer_gone) {
  if (tls_ != nullptr) {
    detail::report_tls_failure(tls_, result, error_code, peer_gone, no_shutdown_);
    return;
  }
  int code = error_code != 0 ? error_code : (errno != 0 ? errno : last_error_);
  if (code == 0) raise_os_error(0, "No valid socket error code available");
  if (peer_gone == PeerGone::ignore && is_disconnection(code)) return;
  raise_os_error(code);
}

void Connection::shut_down_tls() {
  sigset_t pipe_signal;
  sigset_t previous;
  if (::sigemptyset(&pipe_signal) != 0 || ::sigaddset(&pipe_signal, SIGPIPE) != 0) {
    raise_os_error(errno, "Couldn't add SIGPIPE to Sigset");
  }
  if (int code = ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous); code != 0) {
    raise_os_error(code, "Couldn't block SIGPIPE");
  }
  bool was_blocked = ::sigismember(&previous, SIGPIPE) == 1;
  std::exception_ptr failure;
  try {
    const tls::EntryPoints& library = tls::entry_points();
    library.ERR_clear_error();
    // One close notify; the peer's answer is not awaited.
    int result = library.SSL_shutdown(tls_);
    if (result != 0 && result != 1) {
      int code = errno;
      int error = library.SSL_get_error(tls_, result);
      if ((error == tls::kErrorSyscall || error == tls::kErrorZeroReturn) &&
          is_disconnection(code)) {
        if (code == EPIPE && !was_blocked) consume_pending_pipe_signal(pipe_signal);
      } else {
        report_failure(result, code, PeerGone::ignore);
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (int code = ::pthread_sigmask(SIG_SETMASK, &previous, nullptr); code != 0 && !failure) {
    raise_os_error(code, "Couldn't unblock SIGPIPE");
  }
  if (failure) std::rethrow_exception(failure);
}

void Connection::close() {
  if (fd_ < 0 && tls_ == nullptr) return;
  support::Frame frame("close");
  std::exception_ptr failure;
  if (tls_ != nullptr) {
    try {
      if (is_tls_ && !no_shutdown_ && handshake_completed(tls_)) shut_down_tls();
    } catch (...) {
      failure = std::current_exception();
    }
    tls::entry_points().SSL_free(tls_);
    tls_ = nullptr;
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (failure) std::rethrow_exception(failure);
}

Deadline Deadline::after(std::int64_t milliseconds) {
  if (milliseconds < 0) return {};
  return {std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds), milliseconds};
}

std::unique_ptr<Connection> open_connection(std::string_view host, std::uint16_t port,
                                            const ConnectionLimits& limits) {
  support::Frame frame("open_connection");
  std::string host_text(host);
  std::string port_text = std::to_string(port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* results = nullptr;
  errno = 0;
  int status = ::getaddrinfo(host_text.c_str(), port_text.c_str(), &hints, &results);
  if (status != 0) raise_os_error(errno, ::gai_strerror(status));
  AddressList addresses(results);

  // One socket per family, reused for the next address of that family after a failed connect.
  int sockets[2] = {-1, -1};
  auto close_sockets = [&sockets](int keep) {
    for (int socket : sockets) {
      if (socket >= 0 && socket != keep) ::close(socket);
    }
  };
  bool tried = false;
  int last_error = 0;
  for (addrinfo* address = addresses.head(); address != nullptr; address = address->ai_next) {
    int slot = address->ai_family == AF_INET ? 0 : (address->ai_family == AF_INET6 ? 1 : -1);
    if (slot < 0) continue;
    if (sockets[slot] < 0) {
      sockets[slot] = ::socket(address->ai_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
      if (sockets[slot] < 0) {
        int code = errno;
        close_sockets(-1);
        raise_os_error(code);
      }
    }
    tried = true;
    if (::connect(sockets[slot], address->ai_addr, address->ai_addrlen) == 0) {
      int fd = sockets[slot];
      close_sockets(fd);
      std::unique_ptr<Connection> connection(new Connection(fd));
      connection->limits_ = limits;
      return connection;
    }
    last_error = errno;
  }
  close_sockets(-1);
  if (tried) raise_os_error(last_error);
  support::raise(FailureKind::IOError, "Couldn't resolve address: " + host_text);
}

void wrap_client(TlsContext& context, Connection& connection, std::string_view host) {
  support::Frame frame("wrap_client");
  const tls::EntryPoints& library = tls::entry_points();
  connection.tls_context_ = &context;
  tls::Ssl* ssl = library.SSL_new(context.handle());
  if (ssl == nullptr) tls::raise_queued_error();
  connection.tls_ = ssl;
  connection.is_tls_ = true;
  connection.no_shutdown_ = false;
  if (library.SSL_set_fd(ssl, connection.fd_) != 1) tls::raise_queued_error();

  std::string host_text(host);
  bool literal = is_address_literal(host_text);
  if (!host_text.empty() && !literal) {
    library.SSL_ctrl(ssl, tls::kCtrlSetTlsextHostname, tls::kTlsextNametypeHostName,
                     host_text.data());
  }
  library.ERR_clear_error();
  int result = library.SSL_connect(ssl);
  if (result <= 0) connection.report_failure(result, errno, PeerGone::report);

  if (host_text.empty()) return;
  // The chain was verified in the handshake; the certificate must also be the host's.
  tls::X509* certificate = peer_certificate(ssl);
  int matched =
      literal ? library.X509_check_ip_asc(certificate, host_text.c_str(),
                                          tls::kCheckFlagAlwaysCheckSubject)
              : library.X509_check_host(certificate, host_text.c_str(), host_text.size(),
                                        tls::kCheckFlagAlwaysCheckSubject, nullptr);
  library.X509_free(certificate);
  if (matched != 1) support::raise(FailureKind::SslError, "SSL Certificate check failed.");
}

}  // namespace page_retrieval
