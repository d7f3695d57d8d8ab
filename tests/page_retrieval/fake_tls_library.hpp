#pragma once
// A fake TLS library for the binding's branches that the installed library never takes (older
// versions, absent entry points, rejected settings, error codes). Installing it replaces the
// binding's table and its optional lookups; every call is logged in order, and the state says
// what each entry point answers.

#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "page_retrieval/tls_library_internal.hpp"

namespace fake_tls {

struct State {
  std::vector<std::string> calls;  // "name arguments", lookups as "? name"
  std::set<std::string> present;   // optional entry points that exist

  unsigned long version = 0x30000000;
  unsigned long queued_error = 0;  // ERR_peek_last_error; ERR_error_string gives "error:<hex>:fake"
  int init_result = 1;
  bool null_method = false;
  bool null_context = false;
  int cipher_list_result = 1;
  int ciphersuites_result = 1;
  long ecdh_result = 1;
  std::set<std::string> loadable;  // paths that SSL_CTX_load_verify_locations accepts:
                                   // fake_ca_file() unless a test changes it

  bool null_ssl = false;
  int set_fd_result = 1;
  int connect_result = 1;
  bool no_certificate = false;
  int check_result = 1;
  int in_init = 0;
  int handshake_state = 0x03;  // SSL_state: "ok", no handshake running
  int shutdown_result = 0;
  int shutdown_errno = 0;
  int ssl_error = 0;       // SSL_get_error's answer
  int write_result = 0;    // SSL_write: >0 accepts up to that many bytes per call
  int write_errno = 0;
  std::string written;     // the bytes SSL_write accepted
  int read_result = 0;     // SSL_read's result (never data)
  int read_errno = 0;
};

State& state();

// The optional entry points of a current library.
std::set<std::string> current_library();

// Installs the fake for its lifetime, with a fresh state whose `present` set is `present`.
class Scope {
 public:
  explicit Scope(std::set<std::string> present = current_library());

 private:
  page_retrieval::detail::ScopedFakeBinding binding_;
};

// An empty file named like a certificate bundle, removed at exit.
const std::string& fake_ca_file();
// A context over the fake, its store taken from fake_ca_file().
page_retrieval::TlsContext make_context();

// The calls joined by line feeds, for whole-text comparisons.
std::string call_log();

}  // namespace fake_tls
