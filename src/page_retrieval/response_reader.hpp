#pragma once
// Reading one response: the status line, the header block, and the body by Content-Length, by
// chunks or to the end of the stream, within the caps of the fetch rules. The readers read only
// through a ByteSource, so canned bytes cut anywhere can stand in for a connection; the client,
// tests and fuzz targets call the steps below.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "page_retrieval/byte_source.hpp"
#include "page_retrieval/fetch_rules.hpp"
#include "page_retrieval/header_table.hpp"

namespace page_retrieval {

struct PageResponse {
  std::string version;  // "1.1" or "1.0"
  std::string status;   // the status line after the version and its blanks, e.g. "200 OK"
  HeaderTable headers;
  std::string body;
};

// Where the body of a final response goes when it is streamed rather than kept: `begin` once
// its head was read, before any body byte; then `take` for each piece as it arrives, after the
// transfer and content decoding, with `received` the body bytes that arrived so far (before the
// content decoding); then `end` once the whole body arrived. PageResponse::body stays empty. A
// failure raised by the sink ends the read.
//
// The body cap of the fetch rules does not hold for a sink; the sink's own `cap` does, which may
// change as the body arrives (a sink that tells an archive from a page by its first bytes caps
// a page only). The reader checks it before and after each piece is taken and after `end`, and
// fails as a capped fetch fails: the framing length first ("body of N bytes larger ..."), then
// the decoded bytes, then the bytes that arrived.
class BodySink {
 public:
  virtual ~BodySink() = default;
  virtual void begin(const PageResponse& head) = 0;
  virtual void take(std::string_view piece, std::int64_t received) = 0;
  virtual void end() {}
  // The most bytes of the body accepted now; FetchRules::kNoCap: no cap (the default).
  virtual std::int64_t cap() const { return FetchRules::kNoCap; }
};

// The failures of a body cap of `cap` bytes (ProtocolError): "body larger than the size limit of
// M bytes" ("decoded body …" for the bytes out of the content decoding), and "body of N bytes
// larger than the size limit of M bytes" for a framing length read before the body.
[[noreturn]] void raise_body_over_cap(std::int64_t cap, bool decoded = false);
[[noreturn]] void raise_length_over_cap(std::string_view length, std::int64_t cap);

// Chooses, once a response's head was read, the sink of its body; null keeps the body.
using SinkChoice = std::function<BodySink*(const PageResponse& head)>;

namespace detail {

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

// Reads a status line and header block; then, unless the status code is 204, the body. Raises
// "ProtocolError" for a malformed or cut head (fetch_text lists the messages) and the failures
// of status_code, parse_integer and read_body. `rules` give the caps and, with exact framing,
// the framing of RFC 9112 (1xx skipped, no body for 304, Content-Length checked, codings read).
// `first_byte`, when not empty, is the byte of the head already taken from the stream.
// `choose`, when set, is asked for the sink of the body once the final head was read.
PageResponse read_response(ResponseStream& stream, const FetchRules& rules = {},
                           std::string_view first_byte = {}, const SinkChoice* choose = nullptr);

// Reads the body by chunking, by Content-Length, to the end of the stream, or not at all, as the
// headers, version and rules say; closes the connection after a body read to the end or a
// "close". With `sink`, the body goes to it (within the sink's cap) and the result is empty.
std::string read_body(ResponseStream& stream, const HeaderTable& headers,
                      std::string_view version, const FetchRules& rules = {},
                      BodySink* sink = nullptr);

// Appends the chunked body to `body`. As scrap reads it, trailer lines are not read and the
// bytes after chunk data are not looked at; with exact framing, both are (trailers within the
// head cap).
void read_chunked(ResponseStream& stream, std::string& body, const FetchRules& rules = {});

// Reads until `count` bytes arrived, in pieces of at most 4000, appending them to `body` when it
// is not null. The end of the stream closes the connection and stops the read. Returns the number
// of bytes that arrived.
std::int64_t read_exact(ResponseStream& stream, std::int64_t count, std::string* body);

}  // namespace detail

}  // namespace page_retrieval
