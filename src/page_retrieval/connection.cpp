/*
 * Opens a TCP connection, optionally puts TLS on it, and moves bytes through it, sorting each
 * outcome into data, an end of stream or a raised failure. `open_connection` resolves and
 * connects, `wrap_client` may then run the handshake on the same `Connection`, `fill` feeds the
 * buffer of `ByteSource`, and `write_all` sends. Without limits the socket calls simply block;
 * with limits they wait in `wait_ready`, which knows both the limit of one step and the deadline
 * of the fetch. A failed read leaves its code and sign in `last_error_` and `last_result_` for
 * `report_read_failure`. A TLS failure sets `no_shutdown_`, which makes `close` skip the close
 * notify.
 */
#include "page_retrieval/connection.hpp"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include <arpa/inet.h>
#include <fcntl.h>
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

// Counted over a whole `write_all` call and not reset by progress: the 101st interrupted or
// would-block write raises.
constexpr int kMaxWriteRetries = 100;

// The codes that `PeerGone::ignore` turns into a quiet end. Others, such as ETIMEDOUT, are raised
// even then.
bool is_disconnection(int code) {
  return code == ECONNRESET || code == EPIPE || code == ENETRESET;
}

[[noreturn]] void raise_os_error(int code, std::string_view info = {}) {
  throw detail::os_failure(code, info);
}

bool is_address_literal(const std::string& host) {
  unsigned char address[sizeof(in6_addr)];
  return ::inet_pton(AF_INET, host.c_str(), address) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// Owns the list from `getaddrinfo`, so that every way out of `open_connection` frees it. The nodes
// and their `ai_addr` are valid only while this object lives, and a copy would free them twice.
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

// `close` asks this first because the library refuses a close notify in the middle of a handshake,
// for instance after one that timed out.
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
  // The zero timeout only polls. EAGAIN means that no signal was pending, which is as good as
  // having taken one.
  timespec no_wait{};
  if (::sigtimedwait(&pipe_signal, nullptr, &no_wait) < 0 && errno != EAGAIN && errno != EINTR) {
    raise_os_error(errno, "Couldn't select SIGPIPE");
  }
}

using Clock = std::chrono::steady_clock;

// Limits beyond this (about 30 years) are no limit; they would overflow the clock.
constexpr std::int64_t kLongestLimitMs = std::int64_t{1} << 40;

// A negative limit means never: -1 gives `time_point::max()`, 0 gives this instant and 2000 the
// moment two seconds from now.
Clock::time_point after_ms(std::int64_t milliseconds) {
  if (milliseconds < 0 || milliseconds > kLongestLimitMs) return Clock::time_point::max();
  return Clock::now() + std::chrono::milliseconds(milliseconds);
}

// "2 s" for whole seconds, "250 ms" otherwise.
std::string duration_text(std::int64_t milliseconds) {
  // The test for a positive value keeps a limit of zero as "0 ms", since 0 % 1000 is 0 too; 1500
  // gives "1500 ms".
  if (milliseconds > 0 && milliseconds % 1000 == 0) {
    return std::to_string(milliseconds / 1000) + " s";
  }
  return std::to_string(milliseconds) + " ms";
}

[[noreturn]] void raise_timeout(const std::string& info) { raise_os_error(ETIMEDOUT, info); }

[[noreturn]] void raise_deadline(const Deadline& deadline) {
  raise_timeout("the fetch took longer than its time limit of " +
                duration_text(deadline.limit_ms));
}

// Called before each try in the read and write loops: a peer that keeps the socket ready would
// never make them wait, and the deadline would then pass unnoticed.
void check_deadline(const Deadline& deadline) {
  if (deadline.is_set() && Clock::now() >= deadline.at) raise_deadline(deadline);
}

// Waits until `fd` is ready for `events` or until `end` (time_point::max(): never), whichever
// comes first; the deadline coming first raises. Returns false when `end` passed first. A failed
// poll returns true: the call that follows reports the socket's state.
bool wait_ready(int fd, short events, Clock::time_point end, const Deadline& deadline) {
  // On a tie the deadline wins, so the failure names the limit of the whole fetch, not that of one
  // step.
  const bool deadline_first = deadline.is_set() && deadline.at <= end;
  const Clock::time_point until = deadline_first ? deadline.at : end;
  while (true) {
    int timeout = -1;
    if (until != Clock::time_point::max()) {
      Clock::time_point now = Clock::now();
      // The clock is looked at before the socket, so a limit that has already passed ends the wait
      // without a poll, even if the socket is ready.
      if (now >= until) {
        if (deadline_first) raise_deadline(deadline);
        return false;
      }
      // Rounded up, because 0.4 ms rounded down would give a timeout of 0 and the loop would spin
      // until the limit. A wait longer than INT_MAX milliseconds is capped and goes round again.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
      timeout = static_cast<int>(std::min<std::int64_t>(left, INT_MAX));
    }
    pollfd socket{fd, events, 0};
    int ready = ::poll(&socket, 1, timeout);
    // A poll that timed out or was interrupted falls through to the top, where the time left is
    // computed afresh, so signals do not lengthen the wait.
    if (ready > 0 || (ready < 0 && errno != EINTR)) return true;
  }
}

// The socket in non-blocking mode while the scope lasts; with `on` false, nothing changes.
class NonBlocking {
 public:
  // An `fd_` of -1 marks an inactive guard, which leaves the flags alone and converts to false. If
  // the constructor raises, no destructor runs, and none is needed, as the flags were not changed.
  explicit NonBlocking(int fd, bool on = true) : fd_(on ? fd : -1) {
    if (fd_ < 0) return;
    flags_ = ::fcntl(fd, F_GETFL);
    if (flags_ < 0 || ::fcntl(fd, F_SETFL, flags_ | O_NONBLOCK) < 0) {
      raise_os_error(errno, "Couldn't make the socket non-blocking");
    }
  }
  // Puts the saved flags back instead of clearing O_NONBLOCK, so a socket that was non-blocking
  // before stays so. The guard must end before the descriptor is closed, or it would act on a
  // closed number.
  ~NonBlocking() {
    if (fd_ >= 0) ::fcntl(fd_, F_SETFL, flags_);
  }
  NonBlocking(const NonBlocking&) = delete;
  NonBlocking& operator=(const NonBlocking&) = delete;

  explicit operator bool() const noexcept { return fd_ >= 0; }

 private:
  int fd_;
  int flags_ = 0;
};

// What the socket waits for before a TLS call that wants to read or write is tried again; 0 for
// any other outcome.
short tls_wait_events(int ssl_error) {
  // The direction comes from the library, not from the operation: a TLS read may have to write
  // first, and a write may have to read.
  if (ssl_error == tls::kErrorWantRead) return POLLIN;
  if (ssl_error == tls::kErrorWantWrite) return POLLOUT;
  return 0;
}

// The library's code for a stream that ended without close_notify (its library number 20 and
// reason 294, in the packing of 3.x and of 1.1.1).
bool is_unexpected_eof(unsigned long code) {
  constexpr unsigned long kSslLibrary = 20;
  constexpr unsigned long kUnexpectedEof = 294;
  // In the first packing the code is 20 << 23 | 294 = 0x0A000126, in the second 20 << 24 | 294 =
  // 0x14000126, with possible function bits between that the 0xFFF mask drops. Neither passes the
  // other's test: the shifts give 10 and 40 there, not 20.
  bool packed_3 = ((code >> 23) & 0xFF) == kSslLibrary && (code & 0x7FFFFF) == kUnexpectedEof;
  bool packed_1 = ((code >> 24) & 0xFF) == kSslLibrary && (code & 0xFFF) == kUnexpectedEof;
  return packed_3 || packed_1;
}

// The system's text for ECONNRESET already says this, so only the other codes get the extra words.
[[noreturn]] void raise_disconnection(int code) {
  raise_os_error(code, code == ECONNRESET ? "" : "connection reset by peer");
}

// Kept apart from a normal end because without close_notify TLS cannot tell a complete stream from
// one cut short.
[[noreturn]] void raise_unclean_tls_end() {
  support::raise(FailureKind::SslError, "TLS connection closed without close_notify");
}

}  // namespace

namespace detail {

// Code 0 stands for "no system error": the text then stays empty and `info` alone explains the
// failure, or "unknown OS error" if that is empty too.
support::Failure os_failure(int code, std::string_view info) {
  std::string text = code != 0 ? std::strerror(code) : "";
  if (text.empty() && info.empty()) text = "unknown OS error";
  support::Failure failure(FailureKind::OSError, std::move(text), std::string(info));
  failure.with_system_code(code);
  return failure;
}

std::string os_error_message(int code, std::string_view info) {
  return os_failure(code, info).message();
}

// Returns in one case only, a lost peer under `PeerGone::ignore`; every other outcome raises.
// `result` and `error_code` must come from the call that just failed, with no other TLS call in
// between, since SSL_get_error also looks at the thread's error queue.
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
      // Set before anything returns or raises: after a syscall or protocol error the library must
      // not be asked for SSL_shutdown, and `close` goes by this flag.
      no_shutdown = true;
      if (peer_gone == PeerGone::ignore && is_disconnection(error_code)) return;
      unsigned long queued = library.ERR_peek_last_error();
      // An empty queue means that the library has nothing to add, so the errno saved by the caller
      // is the reason, and a result of 0 is an end of file in mid-stream.
      if (queued == 0) {
        raise_os_error(error_code,
                       result == 0
                           ? "IO error has occurred because an EOF was observed that violates "
                             "the protocol"
                           : "IO error has occurred in the BIO layer");
      }
      // With a null buffer the text lies in the library's static storage, so it is copied into a
      // string at once.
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

bool Connection::has_unread_input() const noexcept {
  // Bytes can wait in three places: the read buffer, a record the TLS library has already
  // decrypted, and the socket. The poll does not wait. It also counts a close or an error by the
  // peer as input, and under TLS a record that carries no body bytes.
  if (fd_ < 0) return false;
  if (buffered() > 0) return true;
  if (tls_ != nullptr && tls::entry_points().SSL_pending(tls_) > 0) return true;
  pollfd socket{fd_, POLLIN, 0};
  return ::poll(&socket, 1, 0) > 0;
}

void Connection::write_all(std::string_view data) {
  support::Frame frame("write_all");
  // Only the deadline bounds a write; `connect_ms` and the read limit play no part in it.
  if (limits_.deadline.is_set()) {
    bounded_write(data);
    return;
  }
  const tls::EntryPoints& library = tls::entry_points();
  std::size_t written = 0;
  int retries = 0;
  while (written < data.size()) {
    const char* bytes = data.data() + written;
    std::size_t remaining = data.size() - written;
    ssize_t result = 0;
    if (tls_ != nullptr) {
      // SSL_get_error reads the thread's error queue, so an entry left by an earlier call would be
      // taken for a failure of this one.
      library.ERR_clear_error();
      result = library.SSL_write(tls_, bytes,
                                 static_cast<int>(std::min<std::size_t>(remaining, INT_MAX)));
    } else {
      // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a SIGPIPE that could end
      // the process.
      result = ::send(fd_, bytes, remaining, MSG_NOSIGNAL);
    }
    // Saved at once, before a later call can change errno.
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

void Connection::bounded_write(std::string_view data) {
  const tls::EntryPoints& library = tls::entry_points();
  // The TLS library makes its own socket calls, so the socket itself must be non-blocking. A plain
  // send asks for the same with MSG_DONTWAIT and leaves the flags alone.
  const NonBlocking non_blocking(fd_, tls_ != nullptr);
  std::size_t written = 0;
  while (written < data.size()) {
    check_deadline(limits_.deadline);
    const char* bytes = data.data() + written;
    std::size_t remaining = data.size() - written;
    ssize_t result = 0;
    int code = 0;
    // What to wait for before the next try; 0 marks a real failure. A plain send keeps POLLOUT
    // after EAGAIN and EINTR, while a TLS write takes the library's wish.
    short events = POLLOUT;
    if (tls_ != nullptr) {
      library.ERR_clear_error();
      // A retried write passes the same bytes and length, as the library requires.
      result = library.SSL_write(tls_, bytes,
                                 static_cast<int>(std::min<std::size_t>(remaining, INT_MAX)));
      code = errno;
      if (result <= 0) {
        events = tls_wait_events(library.SSL_get_error(tls_, static_cast<int>(result)));
      }
    } else {
      result = ::send(fd_, bytes, remaining, MSG_NOSIGNAL | MSG_DONTWAIT);
      code = errno;
      if (result < 0 && code != EAGAIN && code != EWOULDBLOCK && code != EINTR) events = 0;
    }
    if (result > 0) {
      written += static_cast<std::size_t>(result);
      continue;
    }
    // A plain send that took nothing is reported too, as waiting and trying again could go on
    // without end.
    if (events == 0 || (tls_ == nullptr && result == 0)) {
      report_failure(static_cast<int>(result), code, PeerGone::ignore);
      return;
    }
    // With no end of its own, this wait either returns true or raises for the deadline, so its
    // result needs no check.
    wait_ready(fd_, events, Clock::time_point::max(), limits_.deadline);
  }
}

ssize_t Connection::fill(char* buffer, std::size_t capacity) {
  if (fd_ < 0) return 0;  // a closed connection is at the end of its stream
  const bool bounded = time_limit_ms_ >= 0 || limits_.deadline.is_set();
  ssize_t result = 0;
  int code = 0;
  if (tls_ != nullptr) {
    const tls::EntryPoints& library = tls::entry_points();
    int size = static_cast<int>(std::min<std::size_t>(capacity, INT_MAX));
    if (bounded) {
      result = bounded_tls_read(buffer, size, code);
    } else {
      library.ERR_clear_error();
      result = library.SSL_read(tls_, buffer, size);
      code = errno;
    }
  } else {
    if (bounded) wait_for_data(POLLIN);
    result = ::recv(fd_, buffer, capacity, 0);
    code = errno;
  }
  // Kept for `report_read_failure`, which falls back on it if errno has been cleared by then.
  if (result < 0) last_error_ = code;
  // Only the sign matters later, so 1460 bytes are stored as 1.
  last_result_ = result < 0 ? static_cast<int>(result) : (result > 0 ? 1 : 0);
  // Raises here for a lost peer, before `ByteSource` can take it for the end of the stream. If it
  // returns, the end was clean or the failure is left to `report_read_failure`.
  if (result <= 0 && limits_.report_disconnects) report_disconnect(static_cast<int>(result), code);
  return result;
}

// Tries again while the library only wants the socket to be ready. On any other failure the
// result, `error_code` and the error queue are left as that read made them, so `report_disconnect`
// can ask SSL_get_error about it again.
ssize_t Connection::bounded_tls_read(char* buffer, int capacity, int& error_code) {
  const tls::EntryPoints& library = tls::entry_points();
  NonBlocking non_blocking(fd_);
  while (true) {
    check_deadline(limits_.deadline);
    library.ERR_clear_error();
    int result = library.SSL_read(tls_, buffer, capacity);
    error_code = errno;
    if (result > 0) return result;
    short events = tls_wait_events(library.SSL_get_error(tls_, result));
    if (events == 0) return result;
    wait_for_data(events);
  }
}

// The limit starts anew at each call, so it bounds silence and not the whole transfer: with a
// limit of 1000 ms a peer that sends a byte every 900 ms passes, and only the deadline stops it.
void Connection::wait_for_data(short events) {
  if (!wait_ready(fd_, events, after_ms(time_limit_ms_), limits_.deadline)) {
    support::Frame frame("wait_for_data");
    raise_os_error(ETIMEDOUT, "no data within " + std::to_string(time_limit_ms_) + " ms");
  }
}

// Without TLS only a lost connection raises, and an end of file or another error returns. Under
// TLS only close_notify returns. `peer_gone_` is set before the raise, so that it is true when the
// failure is caught.
void Connection::report_disconnect(int result, int error_code) {
  support::Frame frame("read");
  if (tls_ == nullptr) {
    if (result < 0 && is_disconnection(error_code)) {
      peer_gone_ = true;
      raise_disconnection(error_code);
    }
    return;
  }
  const tls::EntryPoints& library = tls::entry_points();
  int ssl_error = library.SSL_get_error(tls_, result);
  if (ssl_error == tls::kErrorZeroReturn) return;  // close_notify: the clean end
  no_shutdown_ = true;
  if (ssl_error == tls::kErrorSyscall) {
    peer_gone_ = true;
    if (is_disconnection(error_code)) raise_disconnection(error_code);
    // Nothing queued and no system error: the socket simply ended. This is how a missing
    // close_notify shows up in a library that reports it as a syscall error.
    if (library.ERR_peek_last_error() == 0 && (result == 0 || error_code == 0)) {
      raise_unclean_tls_end();
    }
    // Some other I/O error, which does not say that the peer has left, so the mark is taken back
    // before the general report.
    peer_gone_ = false;
  }
  // Newer libraries report the same missing close_notify as a protocol error with a code of its
  // own.
  if (ssl_error == tls::kErrorSsl && is_unexpected_eof(library.ERR_peek_last_error())) {
    peer_gone_ = true;
    raise_unclean_tls_end();
  }
  // Under PeerGone::report every error raises there.
  detail::report_tls_failure(tls_, result, error_code, PeerGone::report, no_shutdown_);
  support::raise(FailureKind::SslError, "Unknown Error");
}

void Connection::report_read_failure() {
  // Read first, so that nothing below can change errno before it is used.
  int code = errno != 0 ? errno : last_error_;
  support::Frame frame("read");
  if (code == 0 && limits_.report_disconnects) {
    raise_os_error(0, "the read failed without an error code");
  }
  if (code == 0) raise_os_error(0, "No valid socket error code available");
  // Returns when the peer has gone, and `ByteSource` then yields the end of the stream.
  report_failure(last_result_, code, PeerGone::ignore);
}

// For a plain socket the code is the caller's, else the current errno, else that of the last
// failed read; with none of them the failure says so.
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

// The library writes to the socket without MSG_NOSIGNAL, so SIGPIPE is blocked in this thread
// around the close notify. The old mask must come back on every path, so a failure is held until
// then.
void Connection::shut_down_tls() {
  sigset_t pipe_signal;
  sigset_t previous;
  if (::sigemptyset(&pipe_signal) != 0 || ::sigaddset(&pipe_signal, SIGPIPE) != 0) {
    raise_os_error(errno, "Couldn't add SIGPIPE to Sigset");
  }
  if (int code = ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous); code != 0) {
    raise_os_error(code, "Couldn't block SIGPIPE");
  }
  // If the caller had SIGPIPE blocked already, a pending one may be the caller's own and is left
  // alone.
  bool was_blocked = ::sigismember(&previous, SIGPIPE) == 1;
  std::exception_ptr failure;
  try {
    const tls::EntryPoints& library = tls::entry_points();
    // Under a deadline the close notify is only sent when the socket takes it at once.
    const NonBlocking non_blocking(fd_, limits_.deadline.is_set());
    library.ERR_clear_error();
    // One close notify; the peer's answer is not awaited.
    int result = library.SSL_shutdown(tls_);
    // 0 means that the notify was sent and the peer's is still to come, 1 that both have passed;
    // each is a success here.
    if (result != 0 && result != 1) {
      int code = errno;
      int error = library.SSL_get_error(tls_, result);
      if (non_blocking && tls_wait_events(error) != 0) {
        // The socket is full: the close notify is dropped.
      } else if ((error == tls::kErrorSyscall || error == tls::kErrorZeroReturn) &&
                 is_disconnection(code)) {
        if (code == EPIPE && !was_blocked) consume_pending_pipe_signal(pipe_signal);
      } else {
        report_failure(result, code, PeerGone::ignore);
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // An earlier failure takes precedence over one in restoring the mask.
  if (int code = ::pthread_sigmask(SIG_SETMASK, &previous, nullptr); code != 0 && !failure) {
    raise_os_error(code, "Couldn't unblock SIGPIPE");
  }
  if (failure) std::rethrow_exception(failure);
}

// Releases in a fixed order: the close notify needs the socket, so TLS goes first. Both handles
// are reset before a failure is rethrown, so nothing leaks and a second call, such as the
// destructor's, returns at once.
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
    // This does not close the descriptor: one given with SSL_set_fd still belongs to the
    // connection.
    tls::entry_points().SSL_free(tls_);
    tls_ = nullptr;
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (failure) std::rethrow_exception(failure);
}

// A negative time gives an unset deadline. The length is kept beside the instant because
// `raise_deadline` names it in the message.
Deadline Deadline::after(std::int64_t milliseconds) {
  if (milliseconds < 0) return {};
  return {after_ms(milliseconds), milliseconds};
}

namespace {

// Connects to the first of `addresses` that accepts within the limits, each on a fresh socket
// (a connect that timed out leaves its socket unusable); returns the connected socket.
int connect_within_limits(addrinfo* addresses, const std::string& host,
                          const ConnectionLimits& limits) {
  // `connect_ms` starts anew for each address: with 2000 and three silent addresses this takes
  // about 6 s, unless the deadline comes first. The failure raised at the end is that of the last
  // address tried.
  bool tried = false;
  int last_error = 0;
  bool timed_out = false;  // the last address tried ran out of connect_ms
  for (addrinfo* address = addresses; address != nullptr; address = address->ai_next) {
    if (address->ai_family != AF_INET && address->ai_family != AF_INET6) continue;
    check_deadline(limits.deadline);
    int fd = ::socket(address->ai_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) raise_os_error(errno);
    tried = true;
    last_error = 0;
    timed_out = false;
    try {
      // In an optional so that `reset` can restore blocking mode before the socket is handed on.
      // When something raises, the guard is gone before the handler closes the descriptor.
      std::optional<NonBlocking> non_blocking(fd);
      Clock::time_point end = after_ms(limits.connect_ms);
      if (::connect(fd, address->ai_addr, address->ai_addrlen) != 0) last_error = errno;
      // In both cases the kernel goes on connecting, so the attempt is waited for and not started
      // again.
      if (last_error == EINPROGRESS || last_error == EINTR) {
        if (wait_ready(fd, POLLOUT, end, limits.deadline)) {
          // A writable socket only says that the attempt has ended. SO_ERROR tells how, with 0 for
          // connected or a code such as ECONNREFUSED, and replaces the EINPROGRESS in
          // `last_error`.
          socklen_t length = sizeof last_error;
          if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &last_error, &length) != 0) last_error = errno;
        } else {
          last_error = ETIMEDOUT;
          timed_out = true;
        }
      }
      non_blocking.reset();
    } catch (...) {
      ::close(fd);
      throw;
    }
    if (last_error == 0) return fd;
    ::close(fd);
  }
  if (!tried) support::raise(FailureKind::IOError, "Couldn't resolve address: " + host);
  if (timed_out) {
    raise_timeout("no connection within the connect timeout of " +
                  duration_text(limits.connect_ms));
  }
  raise_os_error(last_error);
}

}  // namespace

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
  // Cleared because the resolver sets errno for only some failures; an old value would otherwise
  // be reported beside its message.
  errno = 0;
  int status = ::getaddrinfo(host_text.c_str(), port_text.c_str(), &hints, &results);
  if (status != 0) raise_os_error(errno, ::gai_strerror(status));
  AddressList addresses(results);

  // One socket per family, reused for the next address of that family after a failed connect.
  int sockets[2] = {-1, -1};
  // Closes the sockets opened so far except `keep`; -1 keeps none.
  auto close_sockets = [&sockets](int keep) {
    for (int socket : sockets) {
      if (socket >= 0 && socket != keep) ::close(socket);
    }
  };
  if (limits.connect_ms >= 0 || limits.deadline.is_set()) {
    std::unique_ptr<Connection> connection(
        new Connection(connect_within_limits(addresses.head(), host_text, limits)));
    connection->limits_ = limits;
    return connection;
  }
  bool tried = false;
  int last_error = 0;
  for (addrinfo* address = addresses.head(); address != nullptr; address = address->ai_next) {
    // Slot 0 is IPv4 and slot 1 IPv6; addresses of other families are skipped.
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
  // Handed over at once, so that `close` frees the session if anything below raises.
  connection.tls_ = ssl;
  connection.is_tls_ = true;
  connection.no_shutdown_ = false;
  if (library.SSL_set_fd(ssl, connection.fd_) != 1) tls::raise_queued_error();

  std::string host_text(host);
  bool literal = is_address_literal(host_text);
  // The server name extension carries host names only, so an address literal is not sent; nor is
  // an empty host.
  if (!host_text.empty() && !literal) {
    library.SSL_ctrl(ssl, tls::kCtrlSetTlsextHostname, tls::kTlsextNametypeHostName,
                     host_text.data());
  }
  const ConnectionLimits& limits = connection.limits_;
  if (limits.connect_ms >= 0 || limits.deadline.is_set()) {
    NonBlocking non_blocking(connection.fd_);
    // One end for the whole handshake, however many round trips it takes, counted afresh from here
    // and not from the start of the TCP connect.
    const Clock::time_point end = after_ms(limits.connect_ms);
    while (true) {
      library.ERR_clear_error();
      int result = library.SSL_connect(ssl);
      if (result == 1) break;
      int code = errno;
      // Only a negative result can be a wish to wait; 0 means that the handshake was ended, and
      // trying again would not help.
      short events = result < 0 ? tls_wait_events(library.SSL_get_error(ssl, result)) : 0;
      if (events == 0) {
        // A peer that leaves during the handshake is a failure here, not an end of stream, hence
        // `PeerGone::report`.
        connection.report_failure(result, code, PeerGone::report);
        break;
      }
      if (!wait_ready(connection.fd_, events, end, limits.deadline)) {
        raise_timeout("the TLS handshake took longer than the connect timeout of " +
                      duration_text(limits.connect_ms));
      }
    }
  } else {
    library.ERR_clear_error();
    int result = library.SSL_connect(ssl);
    if (result <= 0) connection.report_failure(result, errno, PeerGone::report);
  }

  if (host_text.empty()) return;
  // The chain was verified in the handshake; the certificate must also be the host's.
  tls::X509* certificate = peer_certificate(ssl);
  int matched =
      literal ? library.X509_check_ip_asc(certificate, host_text.c_str(),
                                          tls::kCheckFlagAlwaysCheckSubject)
              : library.X509_check_host(certificate, host_text.c_str(), host_text.size(),
                                        tls::kCheckFlagAlwaysCheckSubject, nullptr);
  // Freed before the result is tested, so that a mismatch does not leak it. The checks give 1 for
  // a match, 0 for none and a negative value for an error, and all but 1 are refused.
  library.X509_free(certificate);
  if (matched != 1) support::raise(FailureKind::SslError, "SSL Certificate check failed.");
}

// The numeric address without the port, or an empty text when the connection is closed, the peer
// is no longer known to the socket or the family is neither IPv4 nor IPv6.
std::string Connection::peer_address() const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (fd_ < 0 || ::getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return {};
  }
  char text[INET6_ADDRSTRLEN] = {};
  const void* bytes = address.ss_family == AF_INET6
                          ? static_cast<const void*>(
                                &reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr)
                          : &reinterpret_cast<const sockaddr_in*>(&address)->sin_addr;
  if (::inet_ntop(address.ss_family, bytes, text, sizeof text) == nullptr) return {};
  return text;
}

}  // namespace page_retrieval
