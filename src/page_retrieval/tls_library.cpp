/*
 * Binds the OpenSSL family of libraries at run time through dlopen and dlsym, and builds client
 * TLS contexts on that binding. Required entry points are gathered into one table by
 * load_tls_libraries, which has to run, or a fake has to be installed, before a context is made,
 * because entry_points() hands the table out as it stands. Optional entry points are looked up on
 * first request and remembered, found or not. Both kinds live in a single BindingState, so tests
 * can swap the whole binding and put it back. A required library or symbol that can't be found
 * ends the process, while later failures are raised to the caller.
 */
#include "page_retrieval/tls_library.hpp"

#include <array>
#include <iterator>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <glob.h>
#include <sys/stat.h>

#include "page_retrieval/tls_library_internal.hpp"
#include "support/call_chain.hpp"
#include "support/failure.hpp"
#include "support/process.hpp"

namespace page_retrieval {
namespace {

using support::FailureKind;
using tls::Library;
using tls::Optional;

// File names tried for both libraries, newest first; the empty suffix is the unversioned name.
constexpr std::string_view kSuffixes[] = {".3",  ".1.1", ".1.0.2", ".1.0.1", ".1.0.0", ".0.9.9",
                                          ".0.9.8", ".48", ".47", ".46", ".45", ".44",
                                          ".43", ".41", ".39", ".38", ".10", ""};

// Every suite here is authenticated encryption, and those for protocols before TLS 1.3 use an
// ephemeral key exchange.
constexpr char kCipherList[] =
    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256:"
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384";
// The TLS 1.3 suites go through a call of their own, SSL_CTX_set_ciphersuites, on libraries that
// have it.
constexpr char kCipherSuites[] =
    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";

// Error codes of old libraries that mean they lack every protocol we offer.
constexpr unsigned long kUnsupportedProtocolCodes[] = {0x14077410, 0x1407742E};

// The certificate bundle of the Android terminal environment, under its installation prefix.
constexpr std::string_view kAndroidTerminalBundle =
    "/data/data/com.termux/files/usr/etc/tls/cert.pem";

// Names ending in ".pem" or ".crt" are files, the others directories.
constexpr std::string_view kDefaultCaCandidates[] = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/ssl/ca-bundle.pem",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/usr/share/ssl/certs/ca-bundle.crt",
    "/etc/pki/tls/certs",
    kAndroidTerminalBundle,
    "/system/etc/security/cacerts",
};

struct OptionalEntry {
  Library library;
  const char* name;
  const char* alternative;  // "" when there is none
};

// find_optional_symbol indexes this table by the numeric value of Optional, so the rows must stay
// in the order of its enumerators.
constexpr OptionalEntry kOptionalEntries[] = {
#define SCRAP_TLS_OPTIONAL_ENTRY(library, name, alternative, result, ...) \
  {Library::library, #name, alternative},
    SCRAP_TLS_OPTIONAL_ENTRY_POINTS(SCRAP_TLS_OPTIONAL_ENTRY)
#undef SCRAP_TLS_OPTIONAL_ENTRY
};
constexpr std::size_t kOptionalCount = std::size(kOptionalEntries);

// What the binding's users read. A fake binding swaps the whole state and puts it back.
struct BindingState {
  tls::EntryPoints table;
  // Set once the table is complete; load_tls_libraries returns at once while it is true.
  bool loaded = false;
  // Null means the real libraries are searched; otherwise optional lookups ask only this function.
  detail::SymbolFinder fake_finder = nullptr;
  std::array<void*, kOptionalCount> optional{};
  // Tells "searched and absent" from "not searched yet", since both leave a null pointer in
  // `optional`.
  std::array<bool, kOptionalCount> looked_up{};
};

BindingState binding;

// Handles opened for optional lookups; never closed.
void* optional_ssl_handle = nullptr;
void* optional_crypto_handle = nullptr;
// Keeps a failed open from being repeated. The SSL handle needs no such flag, because failing to
// open that one raises.
bool optional_crypto_tried = false;
// The handle of dlopen(nullptr), which searches the program itself and the libraries loaded with
// it. Like the two handles above, it stays outside BindingState and is untouched by a fake
// binding.
void* global_scope = nullptr;

std::string_view base_name(Library library) {
  return library == Library::crypto ? "libcrypto.so" : "libssl.so";
}

// Text for error messages only, such as "libssl.so(.3|.1.1|...|.10|)"; the bar before the closing
// bracket stands for the unversioned name.
std::string library_pattern(Library library) {
  std::string pattern(base_name(library));
  pattern += '(';
  for (std::size_t i = 0; i < std::size(kSuffixes); ++i) {
    if (i > 0) pattern += '|';
    pattern += kSuffixes[i];
  }
  pattern += ')';
  return pattern;
}

// Returns the first name that dlopen accepts, or null. RTLD_NOW resolves undefined functions at
// once, so a library that can't be fully linked is passed over here instead of failing at a later
// call.
void* open_library(Library library) {
  for (std::string_view suffix : kSuffixes) {
    std::string file_name(base_name(library));
    file_name += suffix;
    if (void* handle = dlopen(file_name.c_str(), RTLD_NOW)) return handle;
  }
  return nullptr;
}

[[noreturn]] void exit_with_message(const std::string& message) {
  support::write_standard_error(message);
  support::exit_with_failure();
}

// The two libraries differ on failure: a missing SSL library raises, and the next request tries
// again, while a missing cryptography library gives null and is not tried a second time.
void* optional_library_handle(Library library) {
  if (library == Library::ssl) {
    if (optional_ssl_handle == nullptr) optional_ssl_handle = open_library(Library::ssl);
    if (optional_ssl_handle == nullptr) {
      support::raise(FailureKind::LibraryError,
                     "Could not load SSL using " + library_pattern(Library::ssl));
    }
    return optional_ssl_handle;
  }
  // Without the cryptography library only the global scope is searched.
  if (!optional_crypto_tried) {
    optional_crypto_handle = open_library(Library::crypto);
    optional_crypto_tried = true;
  }
  return optional_crypto_handle;
}

// The name, then the alternative, in the library; then both in the global scope.
void* look_up_in_libraries(const OptionalEntry& entry) {
  void* library = optional_library_handle(entry.library);
  if (global_scope == nullptr) global_scope = dlopen(nullptr, RTLD_NOW);
  for (void* scope : {library, global_scope}) {
    if (scope == nullptr) continue;
    for (const char* name : {entry.name, entry.alternative}) {
      if (*name == '\0') continue;
      if (void* symbol = dlsym(scope, name)) return symbol;
    }
  }
  return nullptr;
}

// Tries the names in the same order as the real lookup, without opening a library.
void* look_up_in_fake(const OptionalEntry& entry) {
  if (void* symbol = binding.fake_finder(entry.name)) return symbol;
  if (*entry.alternative == '\0') return nullptr;
  return binding.fake_finder(entry.alternative);
}

// stat follows symbolic links, so a link to a certificate file counts as a regular file.
bool is_regular_file(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool is_directory(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool is_file_candidate(std::string_view candidate) {
  return candidate.ends_with(".pem") || candidate.ends_with(".crt");
}

// Paths matching `pattern`, in the matcher's sorted order.
std::vector<std::string> matching_paths(const std::string& pattern) {
  std::vector<std::string> paths;
  glob_t matches{};
  // A pattern without matches makes glob return non-zero, which ends as an empty list, not an
  // error.
  if (::glob(pattern.c_str(), 0, nullptr, &matches) == 0) {
    for (std::size_t i = 0; i < matches.gl_pathc; ++i) paths.emplace_back(matches.gl_pathv[i]);
  }
  ::globfree(&matches);
  return paths;
}

// The check comes first so that a missing path never reaches the library and queues no error
// there.
bool load_ca_file(tls::SslCtx* context, const std::string& path) {
  return is_regular_file(path) &&
         tls::entry_points().SSL_CTX_load_verify_locations(context, path.c_str(), nullptr) == 1;
}

// A directory of hashed certificate names is handed over whole; otherwise, or when that fails,
// each of its regular files is tried as a bundle.
bool load_ca_directory(tls::SslCtx* context, std::string directory) {
  while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  if (!is_directory(directory)) return false;
  // Hashed directories name certificates by subject hash plus a counter, so one regular file
  // ending in ".0" is taken as the sign of such a directory.
  bool hashed = false;
  for (const std::string& path : matching_paths(directory + "/*.0")) {
    if (is_regular_file(path)) {
      hashed = true;
      break;
    }
  }
  // For a directory the library only notes the path and looks certificates up by hash during
  // verification. Its success therefore proves nothing about the contents, which is why a hashed
  // name must have been seen first.
  if (hashed &&
      tls::entry_points().SSL_CTX_load_verify_locations(context, nullptr, directory.c_str()) == 1) {
    return true;
  }
  // One loaded file is enough here, unlike in load_every_file.
  for (const std::string& path : matching_paths(directory + "/*")) {
    if (load_ca_file(context, path)) return true;
  }
  return false;
}

// Every regular file of `directory`; true when at least one loaded.
bool load_every_file(tls::SslCtx* context, std::string directory) {
  while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  if (!is_directory(directory)) return false;
  bool loaded = false;
  for (const std::string& path : matching_paths(directory + "/*")) {
    if (load_ca_file(context, path)) {
      loaded = true;
    } else {
      tls::entry_points().ERR_clear_error();  // a file that is no bundle leaves its error queued
    }
  }
  return loaded;
}

// The first candidate that loads ends the search, so the order of the list is its priority. An
// empty list raises like one where nothing loaded.
void load_ca_store(tls::SslCtx* context, std::span<const std::string_view> candidates) {
  for (std::string_view candidate : candidates) {
    std::string path(candidate);
    bool loaded = is_file_candidate(candidate) ? load_ca_file(context, path)
                                               : load_ca_directory(context, path);
    if (loaded) return;
  }
  support::raise(FailureKind::IOError, "No SSL/TLS CA certificates found.");
}

}  // namespace

void load_tls_libraries() {
  if (binding.loaded) return;
  void* handles[2] = {nullptr, nullptr};
  // Each library is opened when the first of its entry points comes up in the list.
  auto look_up = [&handles](Library library, const char* name) {
    // A reference into `handles`, so an opened library is kept for the following entry points:
    // slot 0 is libcrypto, slot 1 libssl.
    void*& handle = handles[library == Library::crypto ? 0 : 1];
    if (handle == nullptr) handle = open_library(library);
    if (handle == nullptr) {
      exit_with_message("could not load: " + library_pattern(library) + "\n" +
                        std::string(detail::kLoadFailureHint) + "\n");
    }
    void* symbol = dlsym(handle, name);
    if (symbol == nullptr) exit_with_message(std::string("could not import: ") + name + "\n");
    return symbol;
  };
  // Filled locally and copied to the binding only after every lookup succeeded.
  tls::EntryPoints table;
// Expands to one assignment per listed entry point, casting the symbol to the type of the table
// field with the same name.
#define SCRAP_TLS_LOOK_UP(library, name, result, ...) \
  table.name = reinterpret_cast<decltype(table.name)>(look_up(Library::library, #name));
  SCRAP_TLS_REQUIRED_ENTRY_POINTS(SCRAP_TLS_LOOK_UP)
#undef SCRAP_TLS_LOOK_UP
  binding.table = table;
  binding.loaded = true;
}

void init_tls_library() {
  support::Frame frame("init_tls_library");
  // Both results are dropped: these calls only fill the cache of optional symbols, and absence is
  // no error.
  tls::find_optional<Optional::SSL_in_init>();
  tls::find_optional<Optional::SSL_state>();
  int result = 0;
  // Libraries from 1.1.0 on offer OPENSSL_init_ssl; older ones are initialised by
  // SSL_library_init. Either returns 1 on success.
  if (auto init_ssl = tls::find_optional<Optional::OPENSSL_init_ssl>()) {
    result = init_ssl(0, nullptr);
  } else {
    result = tls::require_optional<Optional::SSL_library_init>()();
  }
  if (result != 1) {
    support::raise(FailureKind::LibraryError, "Could not initialise the TLS library");
  }
  if (auto load_error_strings = tls::find_optional<Optional::SSL_load_error_strings>()) {
    load_error_strings();
  }
  if (auto load_bio_strings = tls::find_optional<Optional::ERR_load_BIO_strings>()) {
    load_bio_strings();
  }
  if (auto add_algorithms = tls::find_optional<Optional::OPENSSL_add_all_algorithms_conf>()) {
    add_algorithms();
  }
}

TlsContext& default_tls_context() {
  support::Frame frame("default_tls_context");
  // One context per thread, created on first use and never freed.
  thread_local TlsContext* slot = nullptr;
  // If the constructor raises, the slot stays null and the thread's next call starts afresh.
  if (slot == nullptr) slot = new TlsContext(detail::default_ca_candidates());
  return *slot;
}

// The set-up shared by both public constructors, which differ only in how `load_store` fills the
// certificate store.
template <typename LoadStore>
TlsContext::TlsContext(Settings, const LoadStore& load_store) {
  const tls::EntryPoints& library = tls::entry_points();
  auto method = tls::find_optional<Optional::TLS_method>();
  if (method == nullptr) {
    support::raise(FailureKind::LibraryError, "Could not load TLS_method nor SSLv23_method");
  }
  const tls::SslMethod* client_method = method();
  if (client_method == nullptr) support::raise(FailureKind::SslError, "Failed to create TLS context");
  // A context whose set-up fails is freed again (when the library offers the call), so a failed
  // start leaves nothing behind. Looked up first: the release must not raise while unwinding.
  struct FreeUnlessKept {
    // Refers to the member itself, so the guard sees the handle that SSL_CTX_new stores after the
    // guard was built, and can reset it.
    tls::SslCtx*& handle;
    decltype(tls::find_optional<Optional::SSL_CTX_free>()) free_context;
    bool kept = false;
    ~FreeUnlessKept() {
      if (!kept && handle != nullptr && free_context != nullptr) free_context(handle);
      if (!kept) handle = nullptr;
    }
  } guard{handle_, tls::find_optional<Optional::SSL_CTX_free>()};
  handle_ = library.SSL_CTX_new(client_method);
  if (handle_ == nullptr) support::raise(FailureKind::SslError, "Failed to create TLS context");

  if (library.SSL_CTX_set_cipher_list(handle_, kCipherList) != 1) tls::raise_queued_error();

  // Stays 0 when the library can't report its version; 0 passes the `<=` test below, so the curve
  // step then runs.
  unsigned long version = 0;
  if (auto version_number = tls::find_optional<Optional::OpenSSL_version_num>()) {
    version = version_number();
  }
  // This number says nothing about the release behind it, so comparisons can't place it: such a
  // library skips the cipher suite call and takes the curve step.
  bool fixed_version = version == tls::kFixedForkVersion;
  if (version >= tls::kVersionWithCipherSuites && !fixed_version) {
    auto set_ciphersuites = tls::require_optional<Optional::SSL_CTX_set_ciphersuites>();
    if (set_ciphersuites(handle_, kCipherSuites) != 1) tls::raise_queued_error();
  }
  // Newer libraries choose the curve themselves; older ones must be told to.
  if (version <= tls::kLastVersionWithoutAutoCurves || fixed_version) {
    if (library.SSL_CTX_ctrl(handle_, tls::kCtrlSetEcdhAuto, 1, nullptr) != 1) {
      tls::raise_queued_error();
    }
  }
  library.SSL_CTX_set_verify(handle_, tls::kVerifyPeer, nullptr);
  // Auto-retry lets a blocking read carry on after records that hold no application data. The call
  // returns the resulting mode bits, not a success flag, so there is no test for 1.
  library.SSL_CTX_ctrl(handle_, tls::kCtrlMode, tls::kModeAutoRetry, nullptr);
  // May raise; the guard then frees the context, as `kept` is set only afterwards.
  load_store(handle_);
  guard.kept = true;
}

TlsContext::TlsContext(std::span<const std::string_view> ca_candidates)
    : TlsContext(Settings{}, [ca_candidates](tls::SslCtx* context) {
        load_ca_store(context, ca_candidates);
      }) {}

TlsContext::TlsContext(EveryFileIn ca_directory)
    : TlsContext(Settings{}, [ca_directory](tls::SslCtx* context) {
        if (!load_every_file(context, std::string(ca_directory.directory))) {
          support::raise(FailureKind::IOError, "No SSL/TLS CA certificates found.");
        }
      }) {}

namespace tls {

// Refers to the live table: installing or removing a fake assigns in place, so a reference held
// across the swap sees the new entries.
const EntryPoints& entry_points() noexcept { return binding.table; }

void* find_optional_symbol(Optional id) {
  std::size_t index = static_cast<std::size_t>(id);
  if (!binding.looked_up[index]) {
    const OptionalEntry& entry = kOptionalEntries[index];
    binding.optional[index] =
        binding.fake_finder != nullptr ? look_up_in_fake(entry) : look_up_in_libraries(entry);
    // Set after the lookup, so one that raised is not remembered and runs again on the next
    // request.
    binding.looked_up[index] = true;
  }
  return binding.optional[index];
}

std::array<unsigned char, 20> sha1_digest_of(std::string_view bytes) {
  const auto sha1 = find_optional<Optional::SHA1>();
  if (sha1 == nullptr) {
    // Separates a library that couldn't be opened from one that lacks the symbol. With a fake no
    // library is opened, so the missing symbol is reported.
    if (binding.fake_finder == nullptr && optional_crypto_handle == nullptr) {
      support::raise(FailureKind::LibraryError,
                     "could not load: " + library_pattern(Library::crypto));
    }
    raise_missing_symbol("SHA1");
  }
  std::array<unsigned char, 20> digest{};
  sha1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  return digest;
}

void raise_missing_symbol(std::string_view name) {
  support::raise(FailureKind::LibraryError, "could not find symbol: " + std::string(name));
}

std::string queued_error_message() {
  const EntryPoints& library = entry_points();
  // Peeking leaves the error in the queue.
  unsigned long code = library.ERR_peek_last_error();
  if (code == 0) return "No error reported.";
  const char* text = library.ERR_error_string(code, nullptr);
  // Copied at once, because a null buffer makes ERR_error_string return static storage that a
  // later call overwrites.
  std::string message = text != nullptr ? text : "";
  for (unsigned long unsupported : kUnsupportedProtocolCodes) {
    if (code == unsupported) {
      return "Please upgrade your OpenSSL library, it does not support the necessary protocols. "
             "OpenSSL error is: " +
             message;
    }
  }
  return message;
}

void raise_queued_error() { support::raise(FailureKind::SslError, queued_error_message()); }

}  // namespace tls

std::array<unsigned char, 20> sha1_digest(std::string_view bytes) {
  return tls::sha1_digest_of(bytes);
}

namespace detail {

std::span<const std::string_view> default_ca_candidates() noexcept { return kDefaultCaCandidates; }

struct ScopedFakeBinding::Saved {
  BindingState state;
};

// The current binding is copied before the reset. Starting from an empty state drops cached
// optional symbols of the real libraries, and `loaded` keeps load_tls_libraries from replacing the
// fake table.
ScopedFakeBinding::ScopedFakeBinding(const tls::EntryPoints& required, SymbolFinder find_symbol)
    : saved_(std::make_unique<Saved>(Saved{binding})) {
  binding = BindingState{};
  binding.table = required;
  binding.loaded = true;
  binding.fake_finder = find_symbol;
}

ScopedFakeBinding::~ScopedFakeBinding() {
  // Also discards whatever was cached under the fake. Nested fakes must end in reverse order for
  // each to restore the right state.
  binding = saved_->state;
}

}  // namespace detail
}  // namespace page_retrieval
