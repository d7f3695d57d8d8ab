#pragma once
// The TLS library binding, opened at run time by file name (never linked), and the process-wide
// default TLS context with its certificate-authority store.

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace page_retrieval {

// Start-up: opens the cryptography and TLS libraries and looks up the required entry points.
// On failure writes "could not load: " or "could not import: " to standard error and exits 1.
void load_tls_libraries();
// Initialises the TLS library; a failed initialisation raises.
void init_tls_library();

namespace tls {
struct SslCtx;
}

// A TLS client context: the library's context with the cipher settings and peer verification,
// and a certificate-authority store. Lives until the process ends.
class TlsContext {
 public:
  // Creates the context and loads the first of `ca_candidates` that loads: a name ending in
  // ".pem" or ".crt" is a file, any other a directory. Raises "LibraryError", "SslError" or
  // "IOError" "No SSL/TLS CA certificates found.".
  explicit TlsContext(std::span<const std::string_view> ca_candidates);

  // The store of a directory given by the user: every regular file in `directory` (hashed name
  // or not, links followed, names starting with "." left out) is loaded as a bundle, in name
  // order; a file that does not load is skipped. The same failures as above; "IOError"
  // "No SSL/TLS CA certificates found." when no file loaded.
  struct EveryFileIn {
    std::string_view directory;
  };
  explicit TlsContext(EveryFileIn ca_directory);

  tls::SslCtx* handle() const noexcept { return handle_; }

 private:
  struct Settings {};
  // The context's settings, then `load_store` on it; the context is freed when either raises.
  template <typename LoadStore>
  TlsContext(Settings, const LoadStore& load_store);

  tls::SslCtx* handle_ = nullptr;
};

// The default context, created on the first call (cipher settings, peer verification, CA store).
TlsContext& default_tls_context();

// The SHA-1 digest of `bytes`, by the cryptography library, opened at the first call (make it
// before threads share the function). Raises "LibraryError" "could not load: " + the library's
// pattern when it cannot be opened, or "could not find symbol: SHA1".
std::array<unsigned char, 20> sha1_digest(std::string_view bytes);

}  // namespace page_retrieval
