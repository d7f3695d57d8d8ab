#include "page_retrieval/response_reader.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "page_retrieval/ascii_text.hpp"
#include "page_retrieval/body_decoding.hpp"
#include "support/call_chain.hpp"
#include "support/failure.hpp"

namespace page_retrieval {

void raise_body_over_cap(std::int64_t cap, bool decoded) {
  support::raise(support::FailureKind::ProtocolError,
                 std::string(decoded ? "decoded body" : "body") +
                     " larger than the size limit of " + std::to_string(cap) + " bytes");
}

void raise_length_over_cap(std::string_view length, std::int64_t cap) {
  support::raise(support::FailureKind::ProtocolError,
                 "body of " + std::string(length) + " bytes larger than the size limit of " +
                     std::to_string(cap) + " bytes");
}

namespace {

using detail::hex_digit_value;
using detail::lower_ascii;
using support::FailureKind;
using support::raise;

// Characters skipped around a status text and trimmed from header values.
constexpr std::string_view kBlanks = " \t\n\v\f\r";

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (lower_ascii(text[i]) != lower_ascii(prefix[i])) return false;
  }
  return true;
}

std::string_view trim_blanks(std::string_view text) {
  std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  std::size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

// The status line: "HTTP/" in any letter case, the version "1.1" or "1.0", blanks, the status.
void parse_status_line(std::string_view line, PageResponse& response) {
  constexpr std::string_view kProtocol = "HTTP/";
  if (!starts_with_ignoring_case(line, kProtocol)) {
    raise(FailureKind::ProtocolError, "invalid http version, `" + detail::printable(line) + "`");
  }
  std::string_view rest = line.substr(kProtocol.size());
  if (rest.starts_with("1.1")) {
    response.version = "1.1";
  } else if (rest.starts_with("1.0")) {
    response.version = "1.0";
  } else {
    raise(FailureKind::ProtocolError, "unsupported http version");
  }
  rest.remove_prefix(3);
  std::size_t status_start = rest.find_first_not_of(kBlanks);
  if (status_start != std::string_view::npos) response.status = rest.substr(status_start);
}

// With exact framing, a status code is exactly three digits: no sign, no underscore, no shorter
// or longer number. A status shorter than three characters is left to status_code, which names
// it.
void check_status_digits(std::string_view line, std::string_view status) {
  if (status.size() < 3) return;
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (!digit(status[0]) || !digit(status[1]) || !digit(status[2]) ||
      (status.size() > 3 && digit(status[3]))) {
    raise(FailureKind::ProtocolError, "invalid status line `" + detail::printable(line) + "`");
  }
}

void add_header_line(std::string_view line, HeaderTable& headers) {
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) {
    raise(FailureKind::ProtocolError, "invalid headers");
  }
  headers.add(line.substr(0, colon), std::string(trim_blanks(line.substr(colon + 1))));
  if (headers.size() > detail::kMaxHeaderNames) raise(FailureKind::ProtocolError, "too many headers");
}

// The size of a chunk line: hexadecimal digits up to the end or a ";" (the rest is ignored). A
// size beyond the signed 64-bit range is refused like any other malformed line.
std::int64_t parse_chunk_size(std::string_view line) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t size = 0;
  for (char c : line) {
    if (c == ';') break;
    int digit = hex_digit_value(c);
    if (digit < 0 || size > (kMax - digit) / 16) {
      raise(FailureKind::ProtocolError, "Invalid chunk size: " + detail::printable(line));
    }
    size = size * 16 + digit;
  }
  return size;
}

// Where the bytes of a body go as they arrive: appended as they are, or through the decoder of
// its content coding. `received` counts them as they arrived, which the body cap is checked on
// (the decoder checks the decoded bytes). With a sink, what was appended goes on to it at once,
// within the sink's cap (BodySink), which is checked here for every sink.
struct BodyOutput {
  std::string& body;
  BodyDecoder* decoder = nullptr;
  std::int64_t received = 0;
  BodySink* sink = nullptr;
  std::int64_t framed_length = -1;  // the Content-Length the body is framed by; -1: none
  std::int64_t delivered = 0;       // the bytes given to the sink

  void append(std::string_view piece) {
    received += static_cast<std::int64_t>(piece.size());
    if (decoder != nullptr) {
      decoder->feed(piece, body);
    } else {
      body.append(piece);
    }
    if (sink != nullptr) deliver();
  }

  // What was appended goes on to the sink, within its cap before and after it takes it.
  void deliver() {
    check_sink_cap(static_cast<std::int64_t>(body.size()));
    if (!body.empty()) {
      delivered += static_cast<std::int64_t>(body.size());
      sink->take(body, received);
      body.clear();
    }
    check_sink_cap(0);
  }

  // The sink's cap over what it took and `pending` bytes more.
  void check_sink_cap(std::int64_t pending) const {
    const std::int64_t cap = sink->cap();
    if (cap < 0) return;
    if (framed_length > cap) raise_length_over_cap(std::to_string(framed_length), cap);
    if (delivered + pending > cap) raise_body_over_cap(cap, decoder != nullptr);
    if (received > cap) raise_body_over_cap(cap);
  }
};

// Reads until `count` bytes arrived, in pieces of at most 4000, each going to `out` when it is
// not null. The end of the stream closes the connection and stops the read. Returns the number
// of bytes that arrived.
std::int64_t read_into(detail::ResponseStream& stream, std::int64_t count, BodyOutput* out) {
  std::int64_t received = 0;
  while (received < count) {
    std::size_t wanted =
        static_cast<std::size_t>(std::min<std::int64_t>(count - received, detail::kPieceSize));
    std::string piece = stream.bytes.read_bytes(wanted);
    if (piece.empty()) {
      stream.close();
      break;
    }
    received += static_cast<std::int64_t>(piece.size());
    if (out != nullptr) out->append(piece);
  }
  return received;
}

[[noreturn]] void raise_body_too_large(const FetchRules& rules) {
  raise_body_over_cap(rules.max_body_bytes);
}

// What is left of the head cap while a response head is read. Each line counts its bytes and
// two for its end, whichever end it had.
struct HeadBudget {
  explicit HeadBudget(std::int64_t cap) : cap(cap), left(cap) {}
  std::int64_t cap;   // FetchRules::kNoCap: no cap
  std::int64_t left;
};

// One line of a head (or of a trailer) within the budget; `pending` holds a byte of the line
// taken from the stream before, and is emptied. A line that would pass the cap fails as soon as
// the cap is reached, so an endless line is not read on.
std::string read_head_line(detail::ResponseStream& stream, HeadBudget& budget,
                           std::string& pending) {
  std::size_t max_length = detail::kMaxLineLength;
  if (budget.cap >= 0) {
    max_length = std::min<std::size_t>(max_length, static_cast<std::size_t>(
                                                       std::max<std::int64_t>(budget.left - 2, 0)));
  }
  std::string line;
  if (pending.empty()) {
    line = stream.bytes.read_line(max_length);
  } else if (pending == "\r" || pending == "\n") {
    // An empty first line; a LF after a CR stays unread, which is harmless as the empty
    // status line fails.
    line = "\r\n";
    pending.clear();
  } else {
    std::string rest = stream.bytes.read_line(max_length == 0 ? 0 : max_length - 1);
    if (!rest.empty()) line = rest == "\r\n" ? pending : pending + rest;
    pending.clear();
  }
  if (budget.cap >= 0 && !line.empty()) {
    const std::int64_t used = (line == "\r\n" ? 0 : static_cast<std::int64_t>(line.size())) + 2;
    if (used > budget.left) {
      raise(FailureKind::ProtocolError, "response head larger than the size limit of " +
                                            std::to_string(budget.cap) + " bytes");
    }
    budget.left -= used;
  }
  return line;
}

void check_length(std::int64_t length, const FetchRules& rules) {
  if (rules.max_body_bytes >= 0 && length > rules.max_body_bytes) {
    raise_length_over_cap(std::to_string(length), rules.max_body_bytes);
  }
}

// A body of `expected` bytes (none for 0 or less); fails when the stream ends first.
void read_length(detail::ResponseStream& stream, std::int64_t expected, BodyOutput& body) {
  if (expected <= 0) return;
  std::int64_t received = read_into(stream, expected, &body);
  if (received == 0) {
    stream.close();
    raise(FailureKind::ProtocolError, "Got disconnected while trying to read body.");
  }
  if (received < expected) {
    raise(FailureKind::ProtocolError, "Received length doesn't match expected length. Wanted " +
                                          std::to_string(expected) +
                                          " got: " + std::to_string(received));
  }
}

// No framing: the body is everything up to the end of the stream, within the body cap.
void read_to_end(detail::ResponseStream& stream, BodyOutput& body, const FetchRules& rules) {
  constexpr auto kPiece = static_cast<std::int64_t>(detail::kPieceSize);
  while (read_into(stream, kPiece, &body) == kPiece) {
    if (rules.max_body_bytes >= 0 && body.received > rules.max_body_bytes) {
      raise_body_too_large(rules);
    }
  }
  if (rules.max_body_bytes >= 0 && body.received > rules.max_body_bytes) {
    raise_body_too_large(rules);
  }
  stream.close();
}

// The comma-separated elements of every value of `name`, blanks trimmed, empty ones dropped.
std::vector<std::string> list_elements(const HeaderTable& headers, std::string_view name) {
  std::vector<std::string> elements;
  if (!headers.contains(name)) return elements;
  for (const std::string& value : headers.values(name)) {
    std::string_view rest = value;
    while (true) {
      std::size_t comma = rest.find(',');
      std::string_view element = trim_blanks(rest.substr(0, comma));
      if (!element.empty()) elements.emplace_back(element);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return elements;
}

bool has_token(const HeaderTable& headers, std::string_view name, std::string_view token) {
  for (const std::string& element : list_elements(headers, name)) {
    if (lower_ascii(element) == token) return true;
  }
  return false;
}

// The one length every Content-Length element gives: decimal digits only, the same value in
// every element and repeated header.
std::int64_t strict_content_length(const std::vector<std::string>& elements) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t length = -1;
  for (const std::string& element : elements) {
    std::int64_t value = 0;
    for (char c : element) {
      if (c < '0' || c > '9' || value > (kMax - (c - '0')) / 10) {
        raise(FailureKind::ProtocolError, "invalid Content-Length: " + detail::printable(element));
      }
      value = value * 10 + (c - '0');
    }
    if (length >= 0 && value != length) {
      std::string joined;
      for (const std::string& each : elements) joined += (joined.empty() ? "" : ", ") + each;
      raise(FailureKind::ProtocolError,
            "different Content-Length values: " + detail::printable(joined));
    }
    length = value;
  }
  return length;
}

// The trailer lines after the last chunk, through the empty line, within the head cap.
void read_trailers(detail::ResponseStream& stream, const FetchRules& rules) {
  HeadBudget budget(rules.max_head_bytes);
  std::string pending;
  while (true) {
    std::string line = read_head_line(stream, budget, pending);
    if (line.empty()) raise(FailureKind::ProtocolError, "Server terminated connection prematurely");
    if (line == "\r\n") return;
  }
}

// The chunked body to `body`. Loosely, trailer lines are not read and the bytes after chunk
// data are not looked at; with exact framing, both are (trailers within the head cap).
void read_chunked_into(detail::ResponseStream& stream, BodyOutput& body, const FetchRules& rules) {
  support::Frame frame("read_chunked");
  while (true) {
    std::string line = stream.bytes.read_line(detail::kMaxLineLength);
    if (line.empty()) raise(FailureKind::ProtocolError, "Server terminated connection prematurely");
    // With exact framing, a line cut at the limit would leave its rest to be read as chunk data.
    if (rules.exact_framing && line.size() > detail::kMaxLineLength) {
      raise(FailureKind::ProtocolError, "Invalid chunk size: " + detail::printable(line));
    }
    std::int64_t size = parse_chunk_size(line);
    if (size <= 0) {
      if (rules.exact_framing) {
        read_trailers(stream, rules);
      } else {
        // The CR LF after the last chunk; trailer lines are not read.
        read_into(stream, 2, nullptr);
      }
      return;
    }
    if (rules.max_body_bytes >= 0 &&
        size > rules.max_body_bytes - body.received) {
      raise_body_too_large(rules);
    }
    if (read_into(stream, size, &body) < size) {
      raise(FailureKind::ProtocolError, "Server terminated connection prematurely");
    }
    std::string end;
    BodyOutput end_out{end};
    if (read_into(stream, 2, rules.exact_framing ? &end_out : nullptr) < 2) {
      raise(FailureKind::ProtocolError, "Server terminated connection prematurely");
    }
    if (rules.exact_framing && end != "\r\n") {
      raise(FailureKind::ProtocolError, "chunk data not followed by CRLF");
    }
  }
}

// RFC 9112 section 6: Transfer-Encoding first (its last coding chunked, or else the body runs
// to the end of the stream), then Content-Length, then the end of the stream. A Transfer-Encoding
// beside a Content-Length closes the connection after the response, as does "close" or a 1.0
// response without "keep-alive".
void read_body_exactly(detail::ResponseStream& stream, const HeaderTable& headers,
                        std::string_view version, const FetchRules& rules, BodyOutput& body) {
  const std::vector<std::string> codings = list_elements(headers, "transfer-encoding");
  const std::vector<std::string> lengths = list_elements(headers, "content-length");
  bool close = has_token(headers, "connection", "close") ||
               (version == "1.0" && !has_token(headers, "connection", "keep-alive"));
  if (!codings.empty()) {
    std::string last = lower_ascii(trim_blanks(std::string_view(codings.back()).substr(
        0, codings.back().find(';'))));
    if (last == "chunked") {
      read_chunked_into(stream, body, rules);
      // Whatever the length says (even nothing), another reader may have framed the body by it.
      close = close || headers.contains("content-length");
    } else {
      read_to_end(stream, body, rules);
    }
  } else if (headers.contains("content-length")) {
    if (lengths.empty()) raise(FailureKind::ProtocolError, "invalid Content-Length: ");
    const std::int64_t expected = strict_content_length(lengths);
    check_length(expected, rules);
    body.framed_length = expected;
    read_length(stream, expected, body);
  } else {
    read_to_end(stream, body, rules);
  }
  if (close) stream.close();
}

// As scrap reads a body: chunked only when the Transfer-Encoding is exactly "chunked", then
// Content-Length, then to the end of the stream for 1.0, for 1.1 without Connection and with
// "close".
void read_body_loosely(detail::ResponseStream& stream, const HeaderTable& headers,
                       std::string_view version, const FetchRules& rules, BodyOutput& body) {
  const std::string& connection = headers.value("connection");
  const std::string& content_length = headers.value("content-length");
  if (headers.value("transfer-encoding") == "chunked") {
    read_chunked_into(stream, body, rules);
  } else if (!content_length.empty()) {
    std::int64_t expected = detail::parse_integer(content_length);
    check_length(expected, rules);
    body.framed_length = expected;
    read_length(stream, expected, body);
  } else if (version == "1.0" || (version == "1.1" && connection.empty()) ||
             connection == "close") {
    read_to_end(stream, body, rules);
  }
  if (connection == "close") stream.close();
}

}  // namespace

namespace detail {

std::int64_t parse_integer(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Accumulated as a negative number, whose range holds the most negative value.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t value = 0;
  std::size_t digits_start = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    int digit = text[i] - '0';
    if (value < (kMin + digit) / 10) {
      raise(FailureKind::ValueError, "Parsed integer outside of valid range");
    }
    value = value * 10 - digit;
    ++i;
    while (i < text.size() && text[i] == '_') ++i;
  }
  if (i == digits_start || i != text.size()) {
    raise(FailureKind::ValueError, "invalid integer: " + printable(text));
  }
  if (!negative) {
    if (value == kMin) raise(FailureKind::ValueError, "Parsed integer outside of valid range");
    value = -value;
  }
  return value;
}

int status_code(std::string_view status) {
  if (status.size() < 3) {
    raise(FailureKind::ProtocolError, "invalid status, `" + printable(status) + "`");
  }
  std::int64_t code = parse_integer(status.substr(0, 3));
  if (code < 0 || code > 599) {
    raise(FailureKind::ProtocolError, "status code out of range: " + printable(status.substr(0, 3)));
  }
  return static_cast<int>(code);
}

// A head ends at an empty line; the end of the stream before it closes the connection and
// leaves the head incomplete, which fails once the lines read so far have been checked.
// With exact framing, 1xx heads are read and dropped (all heads of the response share the head
// cap).
PageResponse read_response(ResponseStream& stream, const FetchRules& rules,
                           std::string_view first_byte, const SinkChoice* choose) {
  support::Frame frame("read_response");
  HeadBudget budget(rules.max_head_bytes);
  std::string pending(first_byte);
  while (true) {
    PageResponse response;
    bool status_read = false;
    bool complete = false;
    while (true) {
      std::string line = read_head_line(stream, budget, pending);
      if (line.empty()) {
        stream.close();
        break;
      }
      if (line == "\r\n") {
        complete = true;
        break;
      }
      if (!status_read) {
        parse_status_line(line, response);
        if (rules.exact_framing) check_status_digits(line, response.status);
        status_read = true;
      } else {
        add_header_line(line, response.headers);
      }
    }
    if (!complete) {
      raise(FailureKind::ProtocolError, "Connection was closed before full request has been made");
    }
    const int code = status_code(response.status);
    if (rules.exact_framing && code >= 100 && code <= 199) {
      // No upgrade is ever asked for, so a 101 cannot be followed by anything this reads.
      if (code == 101) {
        raise(FailureKind::ProtocolError, "unexpected 101 Switching Protocols: no upgrade was asked for");
      }
      continue;
    }
    // A 204 (and with exact framing a 304) has no body, whatever follows its head; those bytes stay
    // unread.
    BodySink* sink = choose != nullptr && *choose ? (*choose)(response) : nullptr;
    if (sink != nullptr) sink->begin(response);
    if (code != 204 && !(rules.exact_framing && code == 304)) {
      response.body = read_body(stream, response.headers, response.version, rules, sink);
    }
    return response;
  }
}

std::string read_body(ResponseStream& stream, const HeaderTable& headers,
                      std::string_view version, const FetchRules& capped_rules, BodySink* sink) {
  support::Frame frame("read_body");
  FetchRules rules = capped_rules;
  if (sink != nullptr) rules.max_body_bytes = FetchRules::kNoCap;
  std::string body;
  std::optional<BodyDecoder> decoder;
  if (rules.accept_compressed) {
    const ContentCoding coding = content_coding(list_elements(headers, "content-encoding"));
    if (coding != ContentCoding::identity) decoder.emplace(coding, rules.max_body_bytes);
  }
  BodyOutput out{body, decoder ? &*decoder : nullptr, 0, sink};
  if (rules.exact_framing) {
    read_body_exactly(stream, headers, version, rules, out);
  } else {
    read_body_loosely(stream, headers, version, rules, out);
  }
  if (decoder) decoder->finish();
  if (sink != nullptr) {
    // What the decoder gave at its end, then the end: the sink may decide its cap only then.
    out.deliver();
    sink->end();
    out.check_sink_cap(0);
  }
  return body;
}

void read_chunked(ResponseStream& stream, std::string& body, const FetchRules& rules) {
  BodyOutput out{body, nullptr, static_cast<std::int64_t>(body.size())};
  read_chunked_into(stream, out, rules);
}

std::int64_t read_exact(ResponseStream& stream, std::int64_t count, std::string* body) {
  if (body == nullptr) return read_into(stream, count, nullptr);
  BodyOutput out{*body};
  return read_into(stream, count, &out);
}

}  // namespace detail

}  // namespace page_retrieval
