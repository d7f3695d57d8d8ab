#pragma once
// The TLS library binding as the page_retrieval module sees it: opaque library types, the
// numeric constants we pass, the table of required entry points, the optional entry points, the
// queued-error message and the context type. Nothing here includes a header of the library: the
// declarations below are ours, and the library is only ever reached through dlopen/dlsym.
//
// Each entry point is declared exactly once, in one of the two lists below; the lists generate
// both the typed slot and its lookup, so a declaration and its lookup cannot drift apart.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "page_retrieval/tls_library.hpp"

namespace page_retrieval::tls {

// Opaque objects of the library; only pointers to them are ever held.
struct SslMethod;
struct SslCtx;
struct Ssl;
struct X509;
struct X509StoreCtx;

using VerifyCallback = int (*)(int, X509StoreCtx*);

inline constexpr int kVerifyPeer = 1;                      // SSL_VERIFY_PEER
inline constexpr int kCtrlMode = 33;                       // SSL_CTRL_MODE
inline constexpr long kModeAutoRetry = 4;                  // SSL_MODE_AUTO_RETRY
inline constexpr int kCtrlSetEcdhAuto = 94;                // SSL_CTRL_SET_ECDH_AUTO
inline constexpr int kCtrlSetTlsextHostname = 55;          // SSL_CTRL_SET_TLSEXT_HOSTNAME
inline constexpr long kTlsextNametypeHostName = 0;         // TLSEXT_NAMETYPE_host_name
inline constexpr unsigned kCheckFlagAlwaysCheckSubject = 1;  // X509_CHECK_FLAG_ALWAYS_CHECK_SUBJECT
inline constexpr int kStateInitMask = 0x3000;              // SSL_ST_CONNECT | SSL_ST_ACCEPT

// SSL_get_error results.
inline constexpr int kErrorSsl = 1;
inline constexpr int kErrorWantRead = 2;
inline constexpr int kErrorWantWrite = 3;
inline constexpr int kErrorWantX509Lookup = 4;
inline constexpr int kErrorSyscall = 5;
inline constexpr int kErrorZeroReturn = 6;
inline constexpr int kErrorWantConnect = 7;
inline constexpr int kErrorWantAccept = 8;

// Library versions that change what the context needs.
inline constexpr unsigned long kVersionWithCipherSuites = 0x10101000;  // 1.1.1
inline constexpr unsigned long kLastVersionWithoutAutoCurves = 0x100FFFFF;
// A derived library reports this fixed number whatever its real version; it gets the settings of
// the oldest versions.
inline constexpr unsigned long kFixedForkVersion = 0x20000000;

enum class Library { crypto, ssl };

// Required entry points in lookup order: library, name, result type, parameter types. The
// lookup opens each library when its first entry comes up, so the cryptography library is
// opened, then its two error entry points are found, then the TLS library is opened.
#define SCRAP_TLS_REQUIRED_ENTRY_POINTS(X)                                                 \
  X(crypto, ERR_peek_last_error, unsigned long)                                            \
  X(crypto, ERR_error_string, char*, unsigned long, char*)                                 \
  X(ssl, SSL_CTX_new, SslCtx*, const SslMethod*)                                           \
  X(ssl, SSL_CTX_set_cipher_list, int, SslCtx*, const char*)                               \
  X(ssl, SSL_CTX_ctrl, long, SslCtx*, int, long, void*)                                    \
  X(ssl, SSL_CTX_set_verify, void, SslCtx*, int, VerifyCallback)                           \
  X(ssl, SSL_CTX_use_certificate_chain_file, int, SslCtx*, const char*)                    \
  X(ssl, SSL_CTX_use_PrivateKey_file, int, SslCtx*, const char*, int)                      \
  X(ssl, SSL_CTX_check_private_key, int, const SslCtx*)                                    \
  X(ssl, SSL_CTX_load_verify_locations, int, SslCtx*, const char*, const char*)            \
  X(crypto, ERR_clear_error, void)                                                         \
  X(ssl, SSL_shutdown, int, Ssl*)                                                          \
  X(ssl, SSL_get_error, int, const Ssl*, int)                                              \
  X(ssl, SSL_free, void, Ssl*)                                                             \
  X(ssl, SSL_new, Ssl*, SslCtx*)                                                           \
  X(ssl, SSL_set_fd, int, Ssl*, int)                                                       \
  X(ssl, SSL_ctrl, long, Ssl*, int, long, void*)                                           \
  X(ssl, SSL_connect, int, Ssl*)                                                           \
  X(ssl, X509_check_host, int, X509*, const char*, std::size_t, unsigned, char**)          \
  X(ssl, X509_free, void, X509*)                                                           \
  X(ssl, SSL_accept, int, Ssl*)                                                            \
  X(ssl, SSL_write, int, Ssl*, const void*, int)                                           \
  X(ssl, SSL_pending, int, const Ssl*)                                                     \
  X(ssl, SSL_read, int, Ssl*, void*, int)                                                  \
  X(ssl, X509_check_ip_asc, int, X509*, const char*, unsigned)

// Optional entry points, looked up on first need: library, name, alternative name ("" for none),
// result type, parameter types. The alternative fills the same slot.
#define SCRAP_TLS_OPTIONAL_ENTRY_POINTS(X)                                                 \
  X(ssl, OPENSSL_init_ssl, "", int, std::uint64_t, const void*)                            \
  X(ssl, SSL_library_init, "", int)                                                        \
  X(ssl, SSL_load_error_strings, "", void)                                                 \
  X(crypto, ERR_load_BIO_strings, "", void)                                                \
  X(ssl, OPENSSL_add_all_algorithms_conf, "", void)                                        \
  X(ssl, TLS_method, "SSLv23_method", const SslMethod*)                                    \
  X(crypto, OpenSSL_version_num, "SSLeay", unsigned long)                                  \
  X(ssl, SSL_CTX_set_ciphersuites, "", int, SslCtx*, const char*)                          \
  X(ssl, SSL_in_init, "", int, const Ssl*)                                                 \
  X(ssl, SSL_state, "", int, const Ssl*)                                                   \
  X(ssl, SSL_get_peer_certificate, "SSL_get1_peer_certificate", X509*, const Ssl*)           \
  X(ssl, SSL_CTX_free, "", void, SslCtx*)                                                  \
  X(crypto, SHA1, "", unsigned char*, const unsigned char*, std::size_t, unsigned char*)

// The table of required entry points, filled by load_tls_libraries (or by a fake in tests).
struct EntryPoints {
#define SCRAP_TLS_SLOT(library, name, result, ...) result (*name)(__VA_ARGS__) = nullptr;
  SCRAP_TLS_REQUIRED_ENTRY_POINTS(SCRAP_TLS_SLOT)
#undef SCRAP_TLS_SLOT
};

// The active table. Calling through it before load_tls_libraries is a programming error.
const EntryPoints& entry_points() noexcept;

enum class Optional {
#define SCRAP_TLS_OPTIONAL_ID(library, name, alternative, result, ...) name,
  SCRAP_TLS_OPTIONAL_ENTRY_POINTS(SCRAP_TLS_OPTIONAL_ID)
#undef SCRAP_TLS_OPTIONAL_ID
};

template <Optional id>
struct OptionalType;
#define SCRAP_TLS_OPTIONAL_TYPE(library, name, alternative, result, ...) \
  template <>                                                           \
  struct OptionalType<Optional::name> {                                 \
    using type = result (*)(__VA_ARGS__);                               \
    static constexpr std::string_view entry_name = #name;               \
  };
SCRAP_TLS_OPTIONAL_ENTRY_POINTS(SCRAP_TLS_OPTIONAL_TYPE)
#undef SCRAP_TLS_OPTIONAL_TYPE

// The optional entry point's address (its name, then its alternative), or nullptr when it is
// absent; looked up once. Raises "LibraryError" "Could not load SSL using " + pattern when the
// TLS library cannot be opened for the lookup.
void* find_optional_symbol(Optional id);

template <Optional id>
typename OptionalType<id>::type find_optional() {
  return reinterpret_cast<typename OptionalType<id>::type>(find_optional_symbol(id));
}

// Raises "LibraryError" "could not find symbol: " + name.
[[noreturn]] void raise_missing_symbol(std::string_view name);

// Like find_optional, but an absent entry point raises "could not find symbol: " + name.
template <Optional id>
typename OptionalType<id>::type require_optional() {
  auto function = find_optional<id>();
  if (function == nullptr) raise_missing_symbol(OptionalType<id>::entry_name);
  return function;
}

// The message of the last error queued by the library: "No error reported." when the queue is
// empty; the library's text otherwise, with an upgrade hint for the two codes that mean the
// library lacks the protocols we need.
std::string queued_error_message();
// Raises "SslError" with queued_error_message().
[[noreturn]] void raise_queued_error();

}  // namespace page_retrieval::tls

namespace page_retrieval::detail {

// The places searched for the default context's certificate-authority store, in order.
std::span<const std::string_view> default_ca_candidates() noexcept;

// The line written after "could not load: " and its pattern.
inline constexpr std::string_view kLoadFailureHint =
    "(run with LD_DEBUG=libs to see where the dynamic loader searched)";

// Answers an optional lookup by entry-point name in a fake binding; nullptr means absent.
using SymbolFinder = void* (*)(std::string_view name);

// Replaces the binding while it lives: `required` becomes the table of required entry points and
// every optional lookup asks `find_symbol` (name, then alternative). The previous binding, with
// what it had looked up, comes back when the scope ends.
class ScopedFakeBinding {
 public:
  ScopedFakeBinding(const tls::EntryPoints& required, SymbolFinder find_symbol);
  ~ScopedFakeBinding();
  ScopedFakeBinding(const ScopedFakeBinding&) = delete;
  ScopedFakeBinding& operator=(const ScopedFakeBinding&) = delete;

 private:
  struct Saved;
  std::unique_ptr<Saved> saved_;
};

}  // namespace page_retrieval::detail
