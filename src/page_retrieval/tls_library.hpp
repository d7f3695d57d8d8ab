#pragma once
// The TLS library binding, opened at run time by file name (never linked), and the process-wide
// default TLS context with its certificate-authority store.

#include <string>
#include <string_view>
#include <vector>

namespace page_retrieval {

// Start-up: opens the cryptography and TLS libraries and looks up the required entry points.
// On failure writes "could not load: " or "could not import: " to standard error and exits 1.
void load_tls_libraries();
// Initialises the TLS library; a failed initialisation raises.
void init_tls_library();

class TlsContext;  // defined in tls_library_internal.hpp
// The default context, created on the first call (cipher settings, peer verification, CA store).
TlsContext& default_tls_context();

}  // namespace page_retrieval
