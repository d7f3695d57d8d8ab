#include "helpers/tls_test_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstring>

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

namespace test_helpers {
namespace {

constexpr int kGuardSeconds = 20;

bool bind_loopback(int socket, int family) {
  if (family == AF_INET6) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    return ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

std::uint16_t bound_port(int socket) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  }
  return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

// Counts the close notify alerts the server receives.
void count_alerts(int write_p, int, int content_type, const void* bytes, std::size_t length,
                  SSL*, void* argument) {
  const auto* alert = static_cast<const unsigned char*>(bytes);
  if (write_p == 0 && content_type == SSL3_RT_ALERT && length >= 2 &&
      alert[1] == SSL_AD_CLOSE_NOTIFY) {
    ++static_cast<TlsServerReport*>(argument)->close_notify_count;
  }
}

int remember_server_name(SSL* ssl, int*, void* argument) {
  if (const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name)) {
    static_cast<TlsServerReport*>(argument)->server_name = name;
  }
  return SSL_TLSEXT_ERR_OK;
}

// Reads raw bytes until the peer's end of stream (or reset); returns the count and whether the
// end came before the guard ran out.
std::size_t drain(int socket, bool& ended) {
  std::size_t total = 0;
  char chunk[4096];
  while (true) {
    ssize_t count = ::recv(socket, chunk, sizeof chunk, 0);
    if (count > 0) {
      total += static_cast<std::size_t>(count);
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    ended = count == 0 || errno == ECONNRESET;
    return total;
  }
}

SSL_CTX* make_server_context(const TlsServerOptions& options) {
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (context == nullptr ||
      SSL_CTX_use_certificate_chain_file(context, options.certificate.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context, options.key.c_str(), SSL_FILETYPE_PEM) != 1) {
    ADD_FAILURE() << "test server context: " << ERR_error_string(ERR_get_error(), nullptr);
    return context;
  }
  // No session tickets: nothing arrives after the handshake that the client did not ask for.
  SSL_CTX_set_num_tickets(context, 0);
  return context;
}

}  // namespace

bool has_ipv6_loopback() {
  int probe = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  bool bound = bind_loopback(probe, AF_INET6);
  ::close(probe);
  return bound;
}

std::string verify_failed_text() {
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  return ERR_error_string(ERR_PACK(ERR_LIB_SSL, 0, SSL_R_CERTIFICATE_VERIFY_FAILED), nullptr);
}

void guard_socket(int socket) {
  timeval guard{kGuardSeconds, 0};
  ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &guard, sizeof guard);
}

void close_with_reset(int& socket) {
  linger abort_on_close{1, 0};
  ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
  ::close(socket);
  socket = -1;
}

LoopbackServer::LoopbackServer(int family, std::function<void(int& socket)> serve,
                               int connections) {
  listener_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0 || !bind_loopback(listener_, family) || ::listen(listener_, 64) != 0 ||
      ::pipe2(stop_pipe_, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "loopback server: " << std::strerror(errno);
    return;
  }
  port_ = bound_port(listener_);
  thread_ = std::thread([this, serve = std::move(serve), connections]() mutable {
    run(std::move(serve), connections);
  });
}

LoopbackServer::~LoopbackServer() {
  if (stop_pipe_[1] >= 0) (void)!::write(stop_pipe_[1], "x", 1);
  join();
  for (int descriptor : {listener_, stop_pipe_[0], stop_pipe_[1]}) {
    if (descriptor >= 0) ::close(descriptor);
  }
}

void LoopbackServer::join() {
  if (thread_.joinable()) thread_.join();
}

void LoopbackServer::run(std::function<void(int&)> serve, int connections) {
  // A write to a client that has gone must not end the test process; the signal stays with this
  // thread and ends with it.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  for (int served = 0; served < connections; ++served) {
    pollfd waits[2] = {{listener_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(waits, 2, kGuardSeconds * 1000) <= 0 || (waits[0].revents & POLLIN) == 0) return;
    int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket < 0) return;
    guard_socket(socket);
    serve(socket);
    if (socket >= 0) ::close(socket);
  }
}

TlsTestServer::TlsTestServer(TlsServerOptions options)
    : options_(std::move(options)),
      context_(make_server_context(options_)),
      server_(options_.family, [this](int& socket) { serve(socket); }) {}

TlsTestServer::~TlsTestServer() {
  server_.join();
  SSL_CTX_free(static_cast<SSL_CTX*>(context_));
}

TlsServerReport TlsTestServer::finish() {
  server_.join();
  return report_;
}

void TlsTestServer::wait_for_reset() {
  std::unique_lock<std::mutex> lock(mutex_);
  bool done = reset_done_.wait_for(lock, std::chrono::seconds(kGuardSeconds), [this] { return reset_; });
  if (!done) ADD_FAILURE() << "the test server did not reset the connection";
}

void TlsTestServer::serve(int& socket) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(context_));
  SSL_set_fd(ssl, socket);
  SSL_set_msg_callback(ssl, count_alerts);
  SSL_set_msg_callback_arg(ssl, &report_);
  SSL_CTX_set_tlsext_servername_callback(static_cast<SSL_CTX*>(context_), remember_server_name);
  SSL_CTX_set_tlsext_servername_arg(static_cast<SSL_CTX*>(context_), &report_);

  report_.handshake_completed = SSL_accept(ssl) == 1;
  if (!report_.handshake_completed) {
    // Anything after the client's alert would be a close notify it should not have sent.
    report_.bytes_after_failed_handshake = drain(socket, report_.client_closed);
    SSL_free(ssl);
    return;
  }
  if (options_.reset_after_handshake) {
    close_with_reset(socket);
    SSL_free(ssl);
    std::lock_guard<std::mutex> lock(mutex_);
    reset_ = true;
    reset_done_.notify_all();
    return;
  }
  char chunk[4096];
  while (report_.request.size() < options_.request_size) {
    std::size_t wanted = std::min(sizeof chunk, options_.request_size - report_.request.size());
    int count = SSL_read(ssl, chunk, static_cast<int>(wanted));
    if (count <= 0) break;
    report_.request.append(chunk, static_cast<std::size_t>(count));
  }
  for (std::size_t sent = 0; sent < options_.reply.size();) {
    int piece = static_cast<int>(std::min(options_.record_size, options_.reply.size() - sent));
    if (SSL_write(ssl, options_.reply.data() + sent, piece) <= 0) break;
    sent += static_cast<std::size_t>(piece);
  }
  if (options_.shutdown_after_reply) SSL_shutdown(ssl);
  // Read until the client's close notify (or the end of the stream), then see whether the client
  // closes its socket without waiting for our close notify.
  while (SSL_read(ssl, chunk, sizeof chunk) > 0) {
  }
  drain(socket, report_.client_closed);
  SSL_free(ssl);
}

}  // namespace test_helpers
