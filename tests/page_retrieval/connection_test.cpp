#include "page_retrieval/connection.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "fake_tls_library.hpp"
#include "helpers/expect_failure.hpp"
#include "helpers/test_certificates.hpp"
#include "helpers/tls_test_server.hpp"
#include "page_retrieval/connection_internal.hpp"
#include "page_retrieval/tls_library_internal.hpp"

namespace page_retrieval {
namespace {

using support::FailureKind;
using test_helpers::LeafFiles;
using test_helpers::TestCertificates;
using test_helpers::TlsServerOptions;
using test_helpers::TlsServerReport;
using test_helpers::TlsTestServer;
using test_helpers::test_certificates;

constexpr std::size_t kMaxLine = 1000000;

void load_real_library() {
  static bool loaded = [] {
    load_tls_libraries();
    init_tls_library();
    return true;
  }();
  (void)loaded;
}

// A context that trusts the test CA, found through `candidate`. Contexts are kept for the
// process, like the default one.
TlsContext& context_trusting(const std::string& candidate) {
  static auto* contexts = new std::deque<std::pair<std::string, TlsContext>>;
  for (auto& [name, context] : *contexts) {
    if (name == candidate) return context;
  }
  load_real_library();
  std::string_view candidates[] = {candidate};
  return contexts->emplace_back(candidate, TlsContext(candidates)).second;
}

TlsContext& test_context() { return context_trusting(test_certificates().ca_file); }

// A port on 127.0.0.1 that is bound but not listening, so every connect is refused.
class RefusingPort {
 public:
  RefusingPort() {
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~RefusingPort() { ::close(socket_); }
  std::uint16_t port() const { return port_; }

 private:
  int socket_;
  std::uint16_t port_;
};

// ---- handshake, verification and exchange with the loopback TLS server ----------------------

TEST(WrapClient, VerifiesTheChainAndTheHostOrAddress) {
  const TestCertificates& certificates = test_certificates();
  struct Case {
    const char* label;
    std::string host;
    int family;
    const LeafFiles* leaf;
    std::optional<std::string> server_name;  // the server name the server must see
    bool handshake_completes;
    std::optional<std::pair<FailureKind, std::string>> failure;
  };
  const std::string verify_failed = test_helpers::verify_failed_text();
  const std::pair<FailureKind, std::string> check_failed = {FailureKind::SslError,
                                                            "SSL Certificate check failed."};
  const Case cases[] = {
      {"host name", "localhost", AF_INET, &certificates.localhost, "localhost", true, {}},
      {"IPv4 literal", "127.0.0.1", AF_INET, &certificates.ipv4, {}, true, {}},
      {"IPv6 literal", "::1", AF_INET6, &certificates.ipv6, {}, true, {}},
      {"IPv4 literal against a certificate naming it as a host", "127.0.0.1", AF_INET,
       &certificates.ipv4_as_name, {}, true, check_failed},
      {"certificate for another name", "localhost", AF_INET, &certificates.other_name,
       "localhost", true, check_failed},
      {"untrusted chain", "localhost", AF_INET, &certificates.self_signed, "localhost", false,
       std::pair{FailureKind::SslError, verify_failed}},
      {"expired chain", "localhost", AF_INET, &certificates.expired, "localhost", false,
       std::pair{FailureKind::SslError, verify_failed}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.family == AF_INET6 && !test_helpers::has_ipv6_loopback()) {
      std::printf("skipping \"%s\": no IPv6 loopback\n", c.label);
      continue;
    }
    TlsServerOptions options;
    options.certificate = c.leaf->certificate;
    options.key = c.leaf->key;
    options.family = c.family;
    options.request_size = 5;
    options.reply = "pong\r\nmore";
    TlsTestServer server(options);
    std::unique_ptr<Connection> connection = open_connection(c.host, server.port());
    if (c.failure) {
      test_helpers::expect_failure([&] { wrap_client(test_context(), *connection, c.host); },
                                   c.failure->first, c.failure->second);
    } else {
      wrap_client(test_context(), *connection, c.host);
      connection->write_all("ping\n");
      EXPECT_EQ(connection->read_line(kMaxLine), "pong");
      EXPECT_EQ(connection->read_bytes(4), "more");
    }
    connection->close();
    EXPECT_FALSE(connection->is_open());

    TlsServerReport report = server.finish();
    EXPECT_EQ(report.server_name, c.server_name);
    EXPECT_EQ(report.handshake_completed, c.handshake_completes);
    EXPECT_EQ(report.request, c.failure ? "" : "ping\n");
    // A completed handshake ends with exactly one close notify; a failed one with none, and
    // nothing at all follows the client's alert.
    EXPECT_EQ(report.close_notify_count, c.handshake_completes ? 1 : 0);
    EXPECT_EQ(report.bytes_after_failed_handshake, 0u);
    EXPECT_TRUE(report.client_closed) << "the client waited for the server's close notify";
  }
}

TEST(WrapClient, FindsTheStoreInAnyKindOfCandidate) {
  const TestCertificates& certificates = test_certificates();
  for (const std::string& candidate :
       {certificates.ca_file, certificates.hashed_ca_directory, certificates.plain_ca_directory}) {
    SCOPED_TRACE(candidate);
    TlsContext& context = context_trusting(candidate);
    TlsServerOptions options;
    options.certificate = certificates.localhost.certificate;
    options.key = certificates.localhost.key;
    TlsTestServer server(options);
    std::unique_ptr<Connection> connection = open_connection("localhost", server.port());
    wrap_client(context, *connection, "localhost");
    connection->close();
    EXPECT_TRUE(server.finish().handshake_completed);
  }
}

TEST(WrapClient, UserDirectoryTrustsEveryCertificateFileInIt) {
  // Unhashed names, a file that is no certificate, and two authorities: a candidate directory
  // stops at the first file that loads, a user directory loads both.
  const TestCertificates& certificates = test_certificates();
  const std::string directory = certificates.directory + "/every-file";
  std::filesystem::create_directories(directory);
  std::ofstream(directory + "/1-notes.txt") << "not a certificate\n";
  std::filesystem::copy_file(certificates.self_signed.certificate, directory + "/2-self-signed.pem",
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy_file(certificates.ca_file, directory + "/3-test-ca",
                             std::filesystem::copy_options::overwrite_existing);
  load_real_library();
  static TlsContext* context = new TlsContext(TlsContext::EveryFileIn{directory});
  for (const LeafFiles* leaf : {&certificates.self_signed, &certificates.localhost}) {
    SCOPED_TRACE(leaf->certificate);
    TlsTestServer server({.certificate = leaf->certificate, .key = leaf->key});
    std::unique_ptr<Connection> connection = open_connection("localhost", server.port());
    wrap_client(*context, *connection, "localhost");
    connection->close();
    EXPECT_TRUE(server.finish().handshake_completed);
  }
}

TEST(WrapClient, HandshakeReportsAPeerThatResets) {
  // The server reads the client's first bytes, then resets: the handshake has no safe-disconnect.
  test_helpers::LoopbackServer server(AF_INET, [](int& socket) {
    char hello[512];
    ::recv(socket, hello, sizeof hello, 0);
    test_helpers::close_with_reset(socket);
  });
  load_real_library();
  std::unique_ptr<Connection> connection = open_connection("127.0.0.1", server.port());
  test_helpers::expect_failure(
      [&] { wrap_client(test_context(), *connection, "localhost"); }, FailureKind::OSError,
      "Connection reset by peer\nAdditional info: IO error has occurred in the BIO layer");
  connection->close();
}

TEST(Connection, ReadOfAFullBufferSpansSeveralRecords) {
  const TestCertificates& certificates = test_certificates();
  std::string reply;
  for (int i = 0; i < 4000; ++i) reply.push_back(static_cast<char>('a' + i % 26));
  TlsTestServer server({.certificate = certificates.localhost.certificate,
                        .key = certificates.localhost.key,
                        .reply = reply,
                        .record_size = 300,
                        .shutdown_after_reply = true});
  std::unique_ptr<Connection> connection = open_connection("localhost", server.port());
  wrap_client(test_context(), *connection, "localhost");
  EXPECT_EQ(connection->read_bytes(4000), reply);
  EXPECT_EQ(connection->read_bytes(10), "");
  connection->close();
  EXPECT_EQ(server.finish().close_notify_count, 1);
}

TEST(Connection, PeerThatResetsDuringAWriteEndsTheStream) {
  const TestCertificates& certificates = test_certificates();
  for (bool line_read : {false, true}) {
    SCOPED_TRACE(line_read ? "line read" : "count read");
    TlsServerOptions options;
    options.certificate = certificates.localhost.certificate;
    options.key = certificates.localhost.key;
    options.reset_after_handshake = true;
    TlsTestServer server(options);
    std::unique_ptr<Connection> connection = open_connection("localhost", server.port());
    wrap_client(test_context(), *connection, "localhost");
    server.wait_for_reset();
    connection->write_all(std::string(1 << 20, 'x'));
    EXPECT_EQ(line_read ? connection->read_line(kMaxLine) : connection->read_bytes(100), "");
    connection->close();
  }
}

TEST(Connection, PlainPeerThatResetsEndsTheStream) {
  for (bool write_first : {true, false}) {
    SCOPED_TRACE(write_first ? "write first" : "read first");
    test_helpers::LoopbackServer server(
        AF_INET, [](int& socket) { test_helpers::close_with_reset(socket); });
    std::unique_ptr<Connection> connection = open_connection("127.0.0.1", server.port());
    server.join();
    if (write_first) connection->write_all("GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(connection->read_bytes(10), "");
    connection->write_all("more");
    connection->close();
  }
}

int pipe_signals_delivered = 0;

TEST(Connection, CloseTakesTheBrokenPipeSignalOfItsShutdown) {
  const TestCertificates& certificates = test_certificates();
  TlsTestServer server({.certificate = certificates.localhost.certificate,
                        .key = certificates.localhost.key,
                        .request_size = 5,
                        .reply = "pong\n"});
  std::unique_ptr<Connection> connection = open_connection("localhost", server.port());
  wrap_client(test_context(), *connection, "localhost");
  connection->write_all("ping\n");
  EXPECT_EQ(connection->read_line(kMaxLine), "pong");
  // Our side can no longer send: the close notify meets EPIPE and raises SIGPIPE.
  ::shutdown(detail::ConnectionAccess::fd(*connection), SHUT_WR);

  struct sigaction counting {};
  struct sigaction previous {};
  counting.sa_handler = [](int) { ++pipe_signals_delivered; };
  sigemptyset(&counting.sa_mask);
  sigaction(SIGPIPE, &counting, &previous);
  pipe_signals_delivered = 0;
  connection->close();
  sigset_t pending;
  sigpending(&pending);
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  sigaction(SIGPIPE, &previous, nullptr);

  EXPECT_EQ(pipe_signals_delivered, 0);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
  EXPECT_FALSE(sigismember(&mask, SIGPIPE)) << "the signal mask was not restored";
  EXPECT_FALSE(connection->is_open());
  EXPECT_EQ(server.finish().close_notify_count, 0);
}

// ---- opening connections -------------------------------------------------------------------

TEST(OpenConnection, RefusedEverywhereFailsWithTheLastError) {
  RefusingPort refusing;
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    test_helpers::expect_failure([&] { open_connection(host, refusing.port()); },
                                 FailureKind::OSError, "Connection refused");
  }
}

// Resolution runs in a child process inside a network namespace of its own, so the lookup of a
// reserved name cannot leave the machine.
TEST(OpenConnection, UnresolvableNameCarriesTheResolversText) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a private network namespace";
  int channel[2];
  ASSERT_EQ(::pipe(channel), 0);
  pid_t child = ::fork();
  if (child == 0) {
    ::close(channel[0]);
    std::string outcome;
    if (::unshare(CLONE_NEWNET) != 0) {
      outcome = "skip";
    } else {
      try {
        open_connection("scrap-test.invalid", 443);
        outcome = "no failure";
      } catch (const support::Failure& failure) {
        outcome = std::string(support::kind_name(failure.kind())) + "|" + failure.message();
      }
    }
    (void)!::write(channel[1], outcome.data(), outcome.size());
    ::_exit(0);
  }
  ::close(channel[1]);
  std::string outcome;
  char chunk[512];
  for (ssize_t count; (count = ::read(channel[0], chunk, sizeof chunk)) > 0;) {
    outcome.append(chunk, static_cast<std::size_t>(count));
  }
  ::close(channel[0]);
  ::waitpid(child, nullptr, 0);
  if (outcome == "skip") GTEST_SKIP() << "could not make a private network namespace";

  ASSERT_TRUE(outcome.starts_with("OSError|")) << outcome;
  std::string message = outcome.substr(8);
  bool matched = false;
  for (int code : {EAI_NONAME, EAI_AGAIN, EAI_FAIL, EAI_NODATA}) {
    std::string line = "Additional info: " + std::string(::gai_strerror(code));
    matched = matched || message == line || message.ends_with("\n" + line);
  }
  EXPECT_TRUE(matched) << message;
}

// ---- the fake library: calls and error codes that a healthy loopback never produces ---------

// TCP connections to a loopback peer that accepts them all and keeps them until the test ends;
// the fake library never touches the sockets.
class FakeTlsConnection : public ::testing::Test {
 protected:
  void SetUp() override { connection_ = open_connection("127.0.0.1", peer_.port()); }
  void TearDown() override { connection_.reset(); }

  // Wraps the fixture's connection; the log starts empty.
  void wrap() {
    wrap_client(context_, *connection_, "");
    fake_tls::state().calls.clear();
  }

  struct Sockets {
    ~Sockets() {
      for (int socket : list) ::close(socket);
    }
    std::vector<int> list;
  };
  Sockets accepted_;  // closed after the peer's thread has ended
  test_helpers::LoopbackServer peer_{AF_INET,
                                     [this](int& socket) {
                                       accepted_.list.push_back(socket);
                                       socket = -1;
                                     },
                                     100};
  std::unique_ptr<Connection> connection_;
  fake_tls::Scope fake_;
  TlsContext context_ = fake_tls::make_context();
};

TEST_F(FakeTlsConnection, WrapNamesAndChecksTheHost) {
  struct Case {
    const char* label;
    std::string host;
    std::set<std::string> present;
    void (*configure)(fake_tls::State&);
    std::string calls;
    std::optional<std::pair<FailureKind, std::string>> failure;
  };
  const std::string start = "SSL_new\nSSL_set_fd\n";
  const std::string connect = "ERR_clear_error\nSSL_connect\n";
  const std::string certificate =
      "? SSL_get_peer_certificate\n? SSL_get1_peer_certificate\nSSL_get1_peer_certificate\n";
  auto nothing = [](fake_tls::State&) {};
  const std::set<std::string> current = fake_tls::current_library();
  const Case cases[] = {
      {"host name", "localhost", current, nothing,
       start + "SSL_ctrl 55 0 localhost\n" + connect + certificate +
           "X509_check_host localhost 9 1 null\nX509_free\n",
       {}},
      {"IPv4 literal", "127.0.0.1", current, nothing,
       start + connect + certificate + "X509_check_ip_asc 127.0.0.1 1\nX509_free\n", {}},
      {"IPv6 literal", "::1", current, nothing,
       start + connect + certificate + "X509_check_ip_asc ::1 1\nX509_free\n", {}},
      {"no host", "", current, nothing, start + connect, {}},
      {"older certificate entry point", "localhost", {"SSL_get_peer_certificate"}, nothing,
       start + "SSL_ctrl 55 0 localhost\n" + connect +
           "? SSL_get_peer_certificate\nSSL_get_peer_certificate\n"
           "X509_check_host localhost 9 1 null\nX509_free\n",
       {}},
      {"no certificate entry point", "localhost", {}, nothing,
       start + "SSL_ctrl 55 0 localhost\n" + connect +
           "? SSL_get_peer_certificate\n? SSL_get1_peer_certificate\n",
       std::pair{FailureKind::SslError, "SSL import failed"}},
      {"no certificate", "localhost", current,
       [](fake_tls::State& s) { s.no_certificate = true; },
       start + "SSL_ctrl 55 0 localhost\n" + connect + certificate,
       std::pair{FailureKind::SslError, "No SSL certificate found."}},
      {"certificate does not match", "127.0.0.1", current,
       [](fake_tls::State& s) { s.check_result = 0; },
       start + connect + certificate + "X509_check_ip_asc 127.0.0.1 1\nX509_free\n",
       std::pair{FailureKind::SslError, "SSL Certificate check failed."}},
      {"no connection object", "localhost", current,
       [](fake_tls::State& s) {
         s.null_ssl = true;
         s.queued_error = 0x0A0C0100;
       },
       "SSL_new\n", std::pair{FailureKind::SslError, "error:0A0C0100:fake"}},
      {"socket not attached", "localhost", current,
       [](fake_tls::State& s) {
         s.set_fd_result = 0;
         s.queued_error = 0x0A080007;
       },
       start, std::pair{FailureKind::SslError, "error:0A080007:fake"}},
      {"handshake fails", "localhost", current,
       [](fake_tls::State& s) {
         s.connect_result = -1;
         s.ssl_error = tls::kErrorSsl;
         s.queued_error = 0x0A000086;
       },
       start + "SSL_ctrl 55 0 localhost\n" + connect,
       std::pair{FailureKind::SslError, "error:0A000086:fake"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fake_tls::Scope fake(c.present);
    c.configure(fake_tls::state());
    std::unique_ptr<Connection> connection = open_connection("127.0.0.1", peer_.port());
    if (c.failure) {
      test_helpers::expect_failure([&] { wrap_client(context_, *connection, c.host); },
                                   c.failure->first, c.failure->second);
    } else {
      wrap_client(context_, *connection, c.host);
    }
    EXPECT_EQ(fake_tls::call_log(), c.calls);
    connection.reset();
  }
}

TEST_F(FakeTlsConnection, CloseShutsDownOnlyAfterACompletedHandshake) {
  struct Case {
    const char* label;
    std::set<std::string> present;
    void (*configure)(fake_tls::State&);
    std::string calls;
    std::optional<std::pair<FailureKind, std::string>> failure;
  };
  const std::string shutdown = "ERR_clear_error\nSSL_shutdown\n";
  const std::set<std::string> current = fake_tls::current_library();
  auto nothing = [](fake_tls::State&) {};
  const Case cases[] = {
      {"handshake completed", current, nothing,
       "? SSL_in_init\nSSL_in_init\n" + shutdown + "SSL_free\n", {}},
      {"handshake still running", current, [](fake_tls::State& s) { s.in_init = 1; },
       "? SSL_in_init\nSSL_in_init\nSSL_free\n", {}},
      {"older library, handshake completed", {"SSL_state"}, nothing,
       "? SSL_in_init\n? SSL_state\nSSL_state\n" + shutdown + "SSL_free\n", {}},
      {"older library, handshake running", {"SSL_state"},
       [](fake_tls::State& s) { s.handshake_state = 0x1000 | 0x11; },
       "? SSL_in_init\n? SSL_state\nSSL_state\nSSL_free\n", {}},
      {"no handshake state entry point", {}, nothing, "? SSL_in_init\n? SSL_state\nSSL_free\n",
       std::pair{FailureKind::LibraryError, "could not find symbol: SSL_in_init"}},
      {"shutdown rejected", current,
       [](fake_tls::State& s) {
         s.shutdown_result = -1;
         s.ssl_error = tls::kErrorSsl;
         s.queued_error = 0x0A000197;
       },
       "? SSL_in_init\nSSL_in_init\n" + shutdown + "SSL_free\n",
       std::pair{FailureKind::SslError, "error:0A000197:fake"}},
      {"shutdown meets a reset", current,
       [](fake_tls::State& s) {
         s.shutdown_result = -1;
         s.ssl_error = tls::kErrorSyscall;
         s.shutdown_errno = ECONNRESET;
       },
       "? SSL_in_init\nSSL_in_init\n" + shutdown + "SSL_free\n", {}},
      {"shutdown meets a closed pipe", current,
       [](fake_tls::State& s) {
         s.shutdown_result = -1;
         s.ssl_error = tls::kErrorZeroReturn;
         s.shutdown_errno = EPIPE;
       },
       "? SSL_in_init\nSSL_in_init\n" + shutdown + "SSL_free\n", {}},
      {"shutdown times out", current,
       [](fake_tls::State& s) {
         s.shutdown_result = -1;
         s.ssl_error = tls::kErrorSyscall;
         s.shutdown_errno = ETIMEDOUT;
       },
       "? SSL_in_init\nSSL_in_init\n" + shutdown + "SSL_free\n",
       std::pair{FailureKind::OSError,
                 "Connection timed out\nAdditional info: IO error has occurred in the BIO layer"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fake_tls::Scope fake(c.present);
    c.configure(fake_tls::state());
    std::unique_ptr<Connection> connection = open_connection("127.0.0.1", peer_.port());
    wrap_client(context_, *connection, "");
    fake_tls::state().calls.clear();
    if (c.failure) {
      test_helpers::expect_failure([&] { connection->close(); }, c.failure->first,
                                   c.failure->second);
    } else {
      connection->close();
    }
    EXPECT_EQ(fake_tls::call_log(), c.calls);
    EXPECT_FALSE(connection->is_open());
    connection->close();  // a second close does nothing
    EXPECT_EQ(fake_tls::call_log(), c.calls);
  }
}

TEST_F(FakeTlsConnection, CloseAfterAFatalErrorSendsNoShutdown) {
  for (int error : {tls::kErrorSsl, tls::kErrorSyscall}) {
    SCOPED_TRACE(error);
    std::unique_ptr<Connection> connection = open_connection("127.0.0.1", peer_.port());
    fake_tls::state().connect_result = -1;
    fake_tls::state().ssl_error = error;
    EXPECT_THROW(wrap_client(context_, *connection, ""), support::Failure);
    EXPECT_TRUE(detail::ConnectionAccess::no_shutdown(*connection));
    fake_tls::state().calls.clear();
    connection->close();
    EXPECT_EQ(fake_tls::call_log(), "SSL_free\n");
  }
}

TEST_F(FakeTlsConnection, WriteEndsOnEveryKindOfResult) {
  struct Case {
    const char* label;
    int result;
    int error_number;
    int ssl_error;
    std::size_t attempts;
    std::optional<std::pair<FailureKind, std::string>> failure;
  };
  const Case cases[] = {
      {"would block every time", -1, EAGAIN, tls::kErrorWantWrite, 101,
       std::pair{FailureKind::OSError,
                 "Resource temporarily unavailable\nAdditional info: Could not send all data."}},
      {"interrupted every time", -1, EINTR, tls::kErrorSyscall, 101,
       std::pair{FailureKind::OSError,
                 "Interrupted system call\nAdditional info: Could not send all data."}},
      {"nothing written, peer gone", 0, EPIPE, tls::kErrorSyscall, 1, {}},
      {"nothing written, connection closed", 0, 0, tls::kErrorZeroReturn, 1,
       std::pair{FailureKind::SslError,
                 "TLS/SSL connection failed to initiate, socket closed prematurely."}},
      {"reset by the peer", -1, ECONNRESET, tls::kErrorSyscall, 1, {}},
      {"network reset", -1, ENETRESET, tls::kErrorSyscall, 1, {}},
      {"protocol error", -1, 0, tls::kErrorSsl, 1,
       std::pair{FailureKind::SslError, "No error reported."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::unique_ptr<Connection> connection = open_connection("127.0.0.1", peer_.port());
    wrap_client(context_, *connection, "");
    fake_tls::State& state = fake_tls::state();
    state.calls.clear();
    state.write_result = c.result;
    state.write_errno = c.error_number;
    state.ssl_error = c.ssl_error;
    if (c.failure) {
      test_helpers::expect_failure([&] { connection->write_all("request"); }, c.failure->first,
                                   c.failure->second);
    } else {
      connection->write_all("request");
    }
    std::size_t attempts = std::count(state.calls.begin(), state.calls.end(), "SSL_write 7");
    EXPECT_EQ(attempts, c.attempts);
  }
}

TEST_F(FakeTlsConnection, WriteContinuesAfterPartialWrites) {
  wrap();
  fake_tls::state().write_result = 3;
  connection_->write_all("hello world");
  EXPECT_EQ(fake_tls::state().written, "hello world");
  EXPECT_EQ(fake_tls::call_log(),
            "ERR_clear_error\nSSL_write 11\nERR_clear_error\nSSL_write 8\nERR_clear_error\n"
            "SSL_write 5\nERR_clear_error\nSSL_write 2\n");
}

TEST_F(FakeTlsConnection, ReadFailuresFollowTheErrorCode) {
  struct Case {
    const char* label;
    int result;
    int error_number;
    int ssl_error;
    std::optional<std::pair<FailureKind, std::string>> failure;
  };
  const Case cases[] = {
      {"end of stream", 0, 0, tls::kErrorZeroReturn, {}},
      {"peer reset", -1, ECONNRESET, tls::kErrorSyscall, {}},
      {"no error code at all", -1, 0, tls::kErrorSyscall,
       std::pair{FailureKind::OSError, "Additional info: No valid socket error code available"}},
      {"bad record", -1, EPROTO, tls::kErrorSsl,
       std::pair{FailureKind::SslError, "No error reported."}},
      {"system call failure", -1, EIO, tls::kErrorSyscall,
       std::pair{FailureKind::OSError,
                 "Input/output error\nAdditional info: IO error has occurred in the BIO layer"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::unique_ptr<Connection> connection = open_connection("127.0.0.1", peer_.port());
    wrap_client(context_, *connection, "");
    fake_tls::state().read_result = c.result;
    fake_tls::state().read_errno = c.error_number;
    fake_tls::state().ssl_error = c.ssl_error;
    for (bool whole_line : {false, true}) {
      auto read = [&] {
        EXPECT_EQ(whole_line ? connection->read_line(kMaxLine) : connection->read_bytes(10), "");
      };
      if (c.failure) {
        test_helpers::expect_failure(read, c.failure->first, c.failure->second);
      } else {
        read();
      }
    }
  }
}

TEST_F(FakeTlsConnection, ReportedReadFailuresNameWhatHappened) {
  struct Case {
    const char* label;
    int result;
    int error_number;
    int ssl_error;
    unsigned long queued;
    std::optional<std::pair<FailureKind, std::string>> failure;
  };
  const auto no_close_notify =
      std::pair{FailureKind::SslError, std::string("TLS connection closed without close_notify")};
  const Case cases[] = {
      {"close notify", 0, 0, tls::kErrorZeroReturn, 0, {}},
      {"end without close notify (1.1)", 0, 0, tls::kErrorSyscall, 0, no_close_notify},
      {"unexpected end (3.x)", -1, 0, tls::kErrorSsl, 0x0A000126, no_close_notify},
      {"unexpected end (1.1.1 packing)", -1, 0, tls::kErrorSsl, 0x14095126, no_close_notify},
      {"peer reset", -1, ECONNRESET, tls::kErrorSyscall, 0,
       std::pair{FailureKind::OSError, "Connection reset by peer"}},
      {"network reset", -1, ENETRESET, tls::kErrorSyscall, 0,
       std::pair{FailureKind::OSError,
                 std::string(std::strerror(ENETRESET)) +
                     "\nAdditional info: connection reset by peer"}},
      {"broken pipe", -1, EPIPE, tls::kErrorSyscall, 0,
       std::pair{FailureKind::OSError, "Broken pipe\nAdditional info: connection reset by peer"}},
      {"bad record", -1, 0, tls::kErrorSsl, 0x0A000119,
       std::pair{FailureKind::SslError, "error:0A000119:fake"}},
      {"system call failure", -1, EIO, tls::kErrorSyscall, 0,
       std::pair{FailureKind::OSError,
                 "Input/output error\nAdditional info: IO error has occurred in the BIO layer"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::unique_ptr<Connection> connection =
        open_connection("127.0.0.1", peer_.port(), {.deadline = {}, .report_disconnects = true});
    wrap_client(context_, *connection, "");
    fake_tls::State& state = fake_tls::state();
    state.read_result = c.result;
    state.read_errno = c.error_number;
    state.ssl_error = c.ssl_error;
    state.queued_error = c.queued;
    auto read = [&] { EXPECT_EQ(connection->read_bytes(10), ""); };
    if (c.failure) {
      test_helpers::expect_failure(read, c.failure->first, c.failure->second);
      EXPECT_TRUE(detail::ConnectionAccess::no_shutdown(*connection));
    } else {
      read();
    }
  }
}

TEST_F(FakeTlsConnection, BoundedHandshakeRetriesUntilItsLimit) {
  // The fake wants to read until the test says otherwise; the silent peer never makes the
  // socket readable, so the handshake ends at its limit after one attempt.
  const std::string start = "SSL_new\nSSL_set_fd\nERR_clear_error\nSSL_connect\n";
  for (bool completes : {true, false}) {
    SCOPED_TRACE(completes ? "completes" : "wants to read");
    fake_tls::State& state = fake_tls::state();
    state.calls.clear();
    state.connect_result = completes ? 1 : -1;
    state.ssl_error = completes ? 0 : tls::kErrorWantRead;
    std::unique_ptr<Connection> connection =
        open_connection("127.0.0.1", peer_.port(), {.connect_ms = 100, .deadline = {}});
    if (completes) {
      wrap_client(context_, *connection, "");
    } else {
      test_helpers::expect_failure(
          [&] { wrap_client(context_, *connection, ""); }, FailureKind::OSError,
          "Connection timed out\nAdditional info: the TLS handshake took longer than the "
          "connect timeout of 100 ms");
    }
    EXPECT_EQ(fake_tls::call_log(), start);
    int flags = ::fcntl(detail::ConnectionAccess::fd(*connection), F_GETFL);
    EXPECT_EQ(flags & O_NONBLOCK, 0) << "blocking mode did not come back";
  }
}

TEST(TlsFailure, MapsTheLibrarysErrorKinds) {
  using detail::PeerGone;
  struct Case {
    const char* label;
    int ssl_error;
    int result;
    int error_code;
    unsigned long queued;
    PeerGone peer_gone;
    std::optional<std::pair<FailureKind, std::string>> failure;
    bool fatal;  // sets no_shutdown
  };
  const std::string not_enough = "Not enough data on socket.";
  const Case cases[] = {
      {"closed", tls::kErrorZeroReturn, 0, 0, 0, PeerGone::ignore,
       std::pair{FailureKind::SslError,
                 "TLS/SSL connection failed to initiate, socket closed prematurely."},
       false},
      {"want connect", tls::kErrorWantConnect, -1, 0, 0, PeerGone::ignore,
       std::pair{FailureKind::SslError, not_enough}, false},
      {"want accept", tls::kErrorWantAccept, -1, 0, 0, PeerGone::ignore,
       std::pair{FailureKind::SslError, not_enough}, false},
      {"want read", tls::kErrorWantRead, -1, 0, 0, PeerGone::ignore,
       std::pair{FailureKind::SslError, not_enough}, false},
      {"want write", tls::kErrorWantWrite, -1, 0, 0, PeerGone::ignore,
       std::pair{FailureKind::SslError, not_enough}, false},
      {"x509 lookup", tls::kErrorWantX509Lookup, -1, 0, 0, PeerGone::ignore,
       std::pair{FailureKind::SslError, "Function for x509 lookup has been called."}, false},
      {"peer reset, ignored", tls::kErrorSyscall, -1, ECONNRESET, 0, PeerGone::ignore, {}, true},
      {"broken pipe, ignored", tls::kErrorSyscall, 0, EPIPE, 0x0A000126, PeerGone::ignore, {},
       true},
      {"peer reset, reported", tls::kErrorSyscall, -1, ECONNRESET, 0, PeerGone::report,
       std::pair{FailureKind::OSError,
                 "Connection reset by peer\nAdditional info: IO error has occurred in the BIO layer"},
       true},
      {"early end of stream", tls::kErrorSyscall, 0, 0, 0, PeerGone::ignore,
       std::pair{FailureKind::OSError,
                 "Additional info: IO error has occurred because an EOF was observed that "
                 "violates the protocol"},
       true},
      {"system call with a queued error", tls::kErrorSyscall, -1, ETIMEDOUT, 0x0A000126,
       PeerGone::ignore,
       std::pair{FailureKind::SslError, "IO error has occurred : error:0A000126:fake"}, true},
      {"protocol error", tls::kErrorSsl, -1, 0, 0x0A00010B, PeerGone::ignore,
       std::pair{FailureKind::SslError, "error:0A00010B:fake"}, true},
      {"unknown", 99, -1, 0, 0, PeerGone::ignore, std::pair{FailureKind::SslError, "Unknown Error"},
       false},
  };
  fake_tls::Scope fake;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fake_tls::state().ssl_error = c.ssl_error;
    fake_tls::state().queued_error = c.queued;
    bool no_shutdown = false;
    auto report = [&] {
      detail::report_tls_failure(nullptr, c.result, c.error_code, c.peer_gone, no_shutdown);
    };
    if (c.failure) {
      test_helpers::expect_failure(report, c.failure->first, c.failure->second);
    } else {
      report();
    }
    EXPECT_EQ(no_shutdown, c.fatal);
  }
}

TEST(OsErrorMessage, JoinsTheSystemTextAndTheAdditionalInformation) {
  struct Case {
    int code;
    std::string_view info;
    std::string message;
  };
  const Case cases[] = {
      {ECONNREFUSED, "", "Connection refused"},
      {EPIPE, "Could not send all data.", "Broken pipe\nAdditional info: Could not send all data."},
      {0, "No valid socket error code available",
       "Additional info: No valid socket error code available"},
      {0, "", "unknown OS error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(detail::os_error_message(c.code, c.info), c.message);
  }
}

}  // namespace
}  // namespace page_retrieval
