#pragma once
// The steps of a fetch, for tests and fuzz targets. The response readers read only through a
// ByteSource, so canned bytes cut anywhere can stand in for a connection.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "page_retrieval/byte_source.hpp"
#include "page_retrieval/fetch_client.hpp"

namespace page_retrieval::detail {

inline constexpr std::size_t kMaxLineLength = 1'000'000;
inline constexpr std::size_t kMaxHeaderNames = 10'000;
inline constexpr std::size_t kPieceSize = 4000;

// What a response is read from: its bytes, and the hook that closes their connection when the
// stream has ended or the response says "close". The client's hook closes its connection but
// keeps the object alive, since `bytes` is that object. The hook may be called more than once.
struct ResponseStream {
  ByteSource& bytes;
  std::function<void()> close;
};

// The integer reader: optional "+" or "-", then decimal digits, where underscores directly after
// a digit are skipped; the whole text must be consumed. Raises "ValueError" "invalid integer: "
// + text, or "Parsed integer outside of valid range" when the digits leave the signed 64-bit
// range (checked while they are read, so before any trailing junk).
std::int64_t parse_integer(std::string_view text);

// The code of a status text: its first three characters read as an integer, between 0 and 599.
// Raises "ProtocolError" "invalid status, `" + status + "`" for a text shorter than three
// characters and "status code out of range: " + the three characters for a code outside 0 to 599.
int status_code(std::string_view status);

// `text` fit for a message: bytes outside printable ASCII written as \r, \n, \t or \xHH, and
// what follows the first kMaxQuotedBytes bytes replaced by "... (N more bytes)".
inline constexpr std::size_t kMaxQuotedBytes = 200;
std::string printable(std::string_view text);

// The request target of `address`: its path (with a leading "/") and query. With `encode`,
// bytes not allowed in a target are percent-encoded; a "%" before two hex digits stays.
std::string request_target(const WebAddress& address, bool encode);

// The bytes of one GET request head for `address`; `headers` are written after the Host and
// Connection lines (left out when `headers` name them), every value on its own line. A host
// holding ":" (an IPv6 literal) is bracketed in the Host line. With `encode_target` the target
// is percent-encoded as request_target says.
std::string request_head(const WebAddress& address, const HeaderTable& headers,
                         bool encode_target = false);

// Reads a status line and header block; then, unless the status code is 204, the body. Raises
// "ProtocolError" for a malformed or cut head (see fetch_client.cpp for the messages) and the
// failures of status_code, parse_integer and read_body. `rules` give the caps and, when strict,
// the framing of RFC 9112 (1xx skipped, no body for 304, Content-Length checked, codings read).
// `first_byte`, when not empty, is the byte of the head already taken from the stream.
PageResponse read_response(ResponseStream& stream, const FetchRules& rules = {},
                           std::string_view first_byte = {});

// Reads the body by chunking, by Content-Length, to the end of the stream, or not at all, as the
// headers, version and rules say; closes the connection after a body read to the end or a
// "close".
std::string read_body(ResponseStream& stream, const HeaderTable& headers,
                      std::string_view version, const FetchRules& rules = {});

// Appends the chunked body to `body`. Loosely, trailer lines are not read and the bytes after
// chunk data are not looked at; strictly, both are (trailers within the head cap).
void read_chunked(ResponseStream& stream, std::string& body, const FetchRules& rules = {});

// Reads until `count` bytes arrived, in pieces of at most 4000, appending them to `body` when it
// is not null. The end of the stream closes the connection and stops the read. Returns the number
// of bytes that arrived.
std::int64_t read_exact(ResponseStream& stream, std::int64_t count, std::string* body);

// The address a redirect response leads to from `last`. Raises "ProtocolError" "location header
// expected" when the response has no Location value. Loosely, a path replaces the last path and
// a reference without path keeps only what it holds; strictly, the Location is resolved against
// `last` as RFC 3986 section 5.2 says.
WebAddress redirect_target(const WebAddress& last, const HeaderTable& headers,
                           bool strict = false);

// RFC 3986 section 5.2: `reference` (as written) resolved against the absolute `base`.
WebAddress resolve_reference(const WebAddress& base, std::string_view reference);

// The path without "." and ".." segments (RFC 3986 section 5.2.4).
std::string remove_dot_segments(std::string_view path);

// Keeps the client's connection when it was opened for the same scheme, host and port texts
// (and, under a deadline, for this fetch); otherwise closes it and opens one (over TLS for
// "https" in any letter case) with the client's rules as its limits. Returns whether the
// connection was kept.
bool ensure_connection(FetchClient& client, const WebAddress& address,
                       const Deadline& deadline = {});

// One request and its response on the client's connection. Strictly, a kept connection that
// the server turns out to have closed is replaced and the request sent once more.
PageResponse exchange_once(FetchClient& client, const WebAddress& address,
                           const Deadline& deadline = {});

// The redirect loop; returns the last response.
PageResponse send_request(FetchClient& client, std::string_view address,
                          const Deadline& deadline = {});

}  // namespace page_retrieval::detail
