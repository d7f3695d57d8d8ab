#pragma once
// The rules a fetch is read and followed by: its time limits, size caps and strictness. Shared
// by the client and the response reader.

#include <cstdint>

namespace page_retrieval {

// The timeout of a client whose reads wait without a limit.
inline constexpr std::int64_t kNoTimeout = -1;

// How a client reads and follows responses and how long it waits, beyond the per-read time
// limit. The defaults are the fetch that `scrap` runs: no deadline, no cap but the line and
// header-name limits, framing and redirects read as loosely as it reads them, a disconnection
// of the peer taken as the end of the stream. strict_rules() gives what scrap-extract uses.
struct FetchRules {
  static constexpr std::int64_t kNoCap = -1;

  std::int64_t connect_timeout_ms = kNoTimeout;  // each address tried, and the TLS handshake
  std::int64_t max_time_ms = kNoTimeout;         // the whole fetch, redirects included
  std::int64_t max_head_bytes = kNoCap;          // the status line and header lines together
  std::int64_t max_body_bytes = kNoCap;          // a larger Content-Length fails before reading
  // Framing as RFC 9112 asks, redirects as browsers follow them (http and https only,
  // references resolved, no https to http unless allowed, a loop reported), request bytes
  // checked, a reset or a TLS end without close_notify a failure, a kept connection that the
  // server closed retried once.
  bool strict = false;
  bool allow_downgrade = false;  // with `strict`: an https address may redirect to http
  // Requests carry "Accept-Encoding: gzip, deflate" and bodies are decoded as their
  // Content-Encoding says (after the transfer decoding), the body cap applying to the decoded
  // bytes too; a coding other than gzip or deflate fails. Off: Content-Encoding is not looked at.
  bool accept_compressed = false;
};

// The rules of scrap-extract: strict, connect timeout 30 s, head 256 KiB, body 256 MiB.
inline FetchRules strict_rules() {
  FetchRules rules;
  rules.connect_timeout_ms = 30'000;
  rules.max_head_bytes = 256 * 1024;
  rules.max_body_bytes = std::int64_t{256} << 20;
  rules.strict = true;
  return rules;
}

}  // namespace page_retrieval
