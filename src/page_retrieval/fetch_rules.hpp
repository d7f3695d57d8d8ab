#pragma once
// The rules a fetch is read and followed by: its time limits, size caps and one named rule for
// each behaviour in which the two programs' fetches differ. Shared by the client and the
// response reader.

#include <cstdint>

namespace page_retrieval {

// The timeout of a client whose reads wait without a limit.
inline constexpr std::int64_t kNoTimeout = -1;

// How a client reads and follows responses and how long it waits, beyond the per-read time
// limit: limits, then one named rule per behaviour. Every rule is off by default, which is the
// fetch that `scrap` runs (scrap_rules()); scrap-extract's is extract_rules().
struct FetchRules {
  static constexpr std::int64_t kNoCap = -1;

  std::int64_t connect_timeout_ms = kNoTimeout;  // each address tried, and the TLS handshake
  std::int64_t max_time_ms = kNoTimeout;         // the whole fetch, redirects included
  std::int64_t max_head_bytes = kNoCap;          // the status line and header lines together
  std::int64_t max_body_bytes = kNoCap;          // a larger Content-Length fails before reading

  // Framing as RFC 9112 asks: a status code of three digits, 1xx heads skipped (101 refused),
  // no body for 304, Transfer-Encoding read as a list whose last coding decides, Content-Length
  // checked (digits only, one value) and closing the connection beside chunking, chunk data
  // followed by CRLF, trailers read. Off: scrap's reading of framing.
  bool exact_framing = false;
  // A reset, or a TLS stream that ends without close_notify, fails the read instead of ending
  // the body there.
  bool disconnection_fails = false;
  // Addresses and requests checked before anything is sent: only http and https, a host, a
  // port of 1 to 65535 in digits, no CR, LF, NUL or DEL in a header; the request target
  // percent-encoded as browsers send it.
  bool checked_requests = false;
  // Redirects as browsers follow them: the Location resolved as a reference, http and https
  // only (and no https to http unless `allow_downgrade`), a redirect still pending at the
  // limit a failure.
  bool browser_redirects = false;
  bool allow_downgrade = false;
  // The address asked for and each Location parsed as the URL Standard says (url/url.hpp): hosts
  // through IDNA, IPv4 and IPv6 in canonical form, what a browser percent-encodes encoded.
  // Off: the texts are split and resolved as RFC 3986 reads them, as written.
  bool standard_urls = false;
  // A kept connection is reused only in step with its server: one the server closed meanwhile
  // is retried once on a new connection, and one with bytes after a response or bytes that
  // arrived while it was idle is closed.
  bool careful_reuse = false;
  // Requests carry "Accept-Encoding: gzip, deflate" and bodies are decoded as their
  // Content-Encoding says (after the transfer decoding), the body cap applying to the decoded
  // bytes too; a coding other than gzip or deflate fails. Off: Content-Encoding is not looked at.
  bool accept_compressed = false;
};

// The fetch of `scrap`: no limit but the line and header-name limits, every rule off.
inline FetchRules scrap_rules() { return {}; }

// The fetch of scrap-extract: every rule on but downgrades and compression, connect timeout
// 30 s, head 256 KiB, body 256 MiB.
inline FetchRules extract_rules() {
  FetchRules rules;
  rules.connect_timeout_ms = 30'000;
  rules.max_head_bytes = 256 * 1024;
  rules.max_body_bytes = std::int64_t{256} << 20;
  rules.exact_framing = true;
  rules.disconnection_fails = true;
  rules.checked_requests = true;
  rules.browser_redirects = true;
  rules.standard_urls = true;
  rules.careful_reuse = true;
  return rules;
}

}  // namespace page_retrieval
