#include "page_retrieval/fetch_client.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "page_retrieval/fetch_client_internal.hpp"
#include "support/call_chain.hpp"
#include "support/failure.hpp"

namespace page_retrieval {

namespace {

using support::FailureKind;
using support::raise;

// Characters skipped around a status text and trimmed from header values.
constexpr std::string_view kBlanks = " \t\n\v\f\r";

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower_ascii(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) c = lower_ascii(c);
  return lowered;
}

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

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

// Host, port and user information of an authority. Brackets enclose a host that may hold ":"
// (they are not stored); "@" turns what was collected so far into user and password.
void split_authority(std::string_view authority, WebAddress& address) {
  bool in_port = false;
  bool in_brackets = false;
  for (char c : authority) {
    switch (c) {
      case '@':
        address.user = std::move(address.host);
        address.password = std::move(address.port);
        address.host.clear();
        address.port.clear();
        in_port = false;
        break;
      case ':':
        if (in_brackets) {
          address.host.push_back(c);
        } else {
          in_port = true;
        }
        break;
      case '[':
        in_brackets = true;
        break;
      case ']':
        in_brackets = false;
        break;
      default:
        (in_port ? address.port : address.host).push_back(c);
    }
  }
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

void add_header_line(std::string_view line, HeaderTable& headers) {
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) {
    raise(FailureKind::ProtocolError, "invalid headers");
  }
  headers.add(line.substr(0, colon), std::string(trim_blanks(line.substr(colon + 1))));
  if (headers.size() > detail::kMaxHeaderNames) raise(FailureKind::ProtocolError, "too many headers");
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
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

bool is_redirect(int code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// Closes the connection whose bytes are being read: the object stays alive as the byte source,
// and is released when the next connection replaces it or the client goes.
void close_while_reading(FetchClient& client) {
  if (!client.connected) return;
  client.connected = false;
  client.connection->close();
}

// Bytes a request target may hold as they are: unreserved, sub-delimiters, ":", "@", "/", "?".
bool is_target_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=:@/?").find(c) != std::string_view::npos;
}

[[noreturn]] void raise_body_too_large(const FetchRules& rules) {
  raise(FailureKind::ProtocolError,
        "body larger than the size limit of " + std::to_string(rules.max_body_bytes) + " bytes");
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
    raise(FailureKind::ProtocolError, "body of " + std::to_string(length) +
                                          " bytes larger than the size limit of " +
                                          std::to_string(rules.max_body_bytes) + " bytes");
  }
}

// A body of `expected` bytes (none for 0 or less); fails when the stream ends first.
void read_length(detail::ResponseStream& stream, std::int64_t expected, std::string& body) {
  if (expected <= 0) return;
  std::int64_t received = detail::read_exact(stream, expected, &body);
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
void read_to_end(detail::ResponseStream& stream, std::string& body, const FetchRules& rules) {
  constexpr auto kPiece = static_cast<std::int64_t>(detail::kPieceSize);
  while (detail::read_exact(stream, kPiece, &body) == kPiece) {
    if (rules.max_body_bytes >= 0 && static_cast<std::int64_t>(body.size()) > rules.max_body_bytes) {
      raise_body_too_large(rules);
    }
  }
  if (rules.max_body_bytes >= 0 && static_cast<std::int64_t>(body.size()) > rules.max_body_bytes) {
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

// RFC 9112 section 6: Transfer-Encoding first (its last coding chunked, or else the body runs
// to the end of the stream), then Content-Length, then the end of the stream. A Transfer-Encoding
// beside a Content-Length closes the connection after the response, as does "close" or a 1.0
// response without "keep-alive".
std::string read_body_strictly(detail::ResponseStream& stream, const HeaderTable& headers,
                               std::string_view version, const FetchRules& rules) {
  std::string body;
  const std::vector<std::string> codings = list_elements(headers, "transfer-encoding");
  const std::vector<std::string> lengths = list_elements(headers, "content-length");
  bool close = has_token(headers, "connection", "close") ||
               (version == "1.0" && !has_token(headers, "connection", "keep-alive"));
  if (!codings.empty()) {
    std::string last = lower_ascii(trim_blanks(std::string_view(codings.back()).substr(
        0, codings.back().find(';'))));
    if (last == "chunked") {
      detail::read_chunked(stream, body, rules);
      close = close || !lengths.empty();
    } else {
      read_to_end(stream, body, rules);
    }
  } else if (headers.contains("content-length")) {
    if (lengths.empty()) raise(FailureKind::ProtocolError, "invalid Content-Length: ");
    const std::int64_t expected = strict_content_length(lengths);
    check_length(expected, rules);
    read_length(stream, expected, body);
  } else {
    read_to_end(stream, body, rules);
  }
  if (close) stream.close();
  return body;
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

// A port of decimal digits between 1 and 65535.
std::uint16_t strict_port(const std::string& text) {
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') raise(FailureKind::ValueError, "invalid port: " + detail::printable(text));
    value = std::min<std::int64_t>(value * 10 + (c - '0'), 100'000);
  }
  if (value < 1 || value > 65535) {
    raise(FailureKind::ValueError, "port outside 1 to 65535: " + detail::printable(text));
  }
  return static_cast<std::uint16_t>(value);
}

bool is_http_scheme(std::string_view scheme) {
  const std::string lowered = lower_ascii(scheme);
  return lowered == "http" || lowered == "https";
}

// An address that may be fetched: http or https, a host without blanks or control bytes.
void check_address(const WebAddress& address) {
  if (!is_http_scheme(address.scheme)) {
    raise(FailureKind::ValueError, "unsupported scheme `" + detail::printable(address.scheme) +
                                       "`: only http and https are fetched");
  }
  if (address.host.empty()) raise(FailureKind::ValueError, "address without host");
  for (char c : address.host) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f) {
      raise(FailureKind::ValueError, "invalid host: " + detail::printable(address.host));
    }
  }
}

// A redirect may lead to http or https only, and from https to http only when allowed.
void check_redirect(const WebAddress& last, const WebAddress& target, bool allow_downgrade) {
  if (!is_http_scheme(target.scheme)) {
    raise(FailureKind::ProtocolError, "redirect to unsupported scheme `" +
                                          detail::printable(target.scheme) +
                                          "`: only http and https are followed");
  }
  if (!allow_downgrade && lower_ascii(last.scheme) == "https" &&
      lower_ascii(target.scheme) == "http") {
    raise(FailureKind::ProtocolError, "redirect from https to http refused");
  }
}

// The header names and values a request would carry: none may hold CR, LF or NUL.
void check_request_headers(const FetchClient& client) {
  auto check = [](std::string_view name, std::string_view value) {
    constexpr std::string_view kForbidden("\r\n\0", 3);
    if (name.find_first_of(kForbidden) != std::string_view::npos ||
        value.find_first_of(kForbidden) != std::string_view::npos) {
      raise(FailureKind::ValueError,
            "header " + detail::printable(name) + " holds CR, LF or NUL");
    }
  };
  check("user-agent", client.agent);
  for (const HeaderTable::Entry& entry : client.default_headers.entries()) {
    for (const std::string& value : entry.values) check(entry.name, value);
  }
}

// A failure that says the peer has gone: a reset or broken pipe, or a TLS end without
// close_notify.
bool is_disconnection(const support::Failure& failure) {
  const std::string message = lower_ascii(failure.message());
  if (failure.kind() == FailureKind::OSError) {
    for (int code : {ECONNRESET, EPIPE, ENETRESET}) {
      if (message.starts_with(lower_ascii(std::strerror(code)))) return true;
    }
  }
  return message.find("close_notify") != std::string::npos ||
         message.starts_with("connection reset");
}

}  // namespace

// ---- addresses and headers ------------------------------------------------------------------

WebAddress split_address(std::string_view text) {
  WebAddress address;
  std::size_t position = 0;
  bool reference = text.starts_with("/") && !text.starts_with("//");
  if (!reference) {
    std::size_t scheme_end = 0;
    while (scheme_end < text.size() && is_scheme_char(text[scheme_end])) ++scheme_end;
    if (scheme_end < text.size() && text[scheme_end] == ':') {
      address.scheme = text.substr(0, scheme_end);
      position = scheme_end + 1;
    } else if (!text.starts_with("//")) {
      reference = true;
    }
  }
  if (!reference && text.substr(position).starts_with("//")) {
    position += 2;
    std::size_t authority_end = std::min(text.find_first_of("/?#", position), text.size());
    split_authority(text.substr(position, authority_end - position), address);
    position = authority_end;
  }
  std::size_t path_end = std::min(text.find_first_of("?#", position), text.size());
  address.path = text.substr(position, path_end - position);
  position = path_end;
  if (position < text.size() && text[position] == '?') {
    std::size_t query_end = std::min(text.find('#', position), text.size());
    address.query = text.substr(position + 1, query_end - position - 1);
    position = query_end;
  }
  if (position < text.size()) address.fragment = text.substr(position + 1);
  return address;
}

const HeaderTable::Entry* HeaderTable::find(std::string_view name) const {
  auto found = index_.find(lower_ascii(name));
  return found == index_.end() ? nullptr : &entries_[found->second];
}

void HeaderTable::set(std::string_view name, std::string value) {
  auto [slot, inserted] = index_.try_emplace(lower_ascii(name), entries_.size());
  if (inserted) {
    entries_.push_back({slot->first, {std::move(value)}});
  } else {
    std::vector<std::string>& values = entries_[slot->second].values;
    values.clear();
    values.push_back(std::move(value));
  }
}

void HeaderTable::add(std::string_view name, std::string value) {
  auto [slot, inserted] = index_.try_emplace(lower_ascii(name), entries_.size());
  if (inserted) {
    entries_.push_back({slot->first, {std::move(value)}});
  } else {
    entries_[slot->second].values.push_back(std::move(value));
  }
}

bool HeaderTable::contains(std::string_view name) const { return find(name) != nullptr; }

const std::vector<std::string>& HeaderTable::values(std::string_view name) const {
  static const std::vector<std::string> kAbsent{std::string()};
  const Entry* entry = find(name);
  return entry ? entry->values : kAbsent;
}

// ---- the client -----------------------------------------------------------------------------

FetchRules strict_rules() {
  FetchRules rules;
  rules.connect_timeout_ms = 30'000;
  rules.max_head_bytes = 256 * 1024;
  rules.max_body_bytes = std::int64_t{256} << 20;
  rules.strict = true;
  return rules;
}

FetchClient open_client(std::string agent, std::int64_t redirect_limit, TlsContext* tls_context,
                        std::int64_t timeout_ms, HeaderTable default_headers) {
  FetchClient client;
  client.agent = std::move(agent);
  client.redirect_limit = redirect_limit;
  client.timeout_ms = timeout_ms;
  client.default_headers = std::move(default_headers);
  client.tls_context = tls_context;
  return client;
}

std::string fetch_text(FetchClient& client, std::string_view address) {
  support::Frame frame("fetch_text");
  if (address.find_first_of("\r\n") != std::string_view::npos) {
    raise(FailureKind::ValueError, "Address holds CR or LF");
  }
  // One deadline for every connection of this fetch, redirects included.
  const Deadline deadline = Deadline::after(client.rules.max_time_ms);
  PageResponse response = detail::send_request(client, address, deadline);
  int code = detail::status_code(response.status);
  if (code >= 400 && code <= 599) {
    raise(FailureKind::HttpRequestError, detail::printable(response.status));
  }
  return std::move(response.body);
}

void close_client(FetchClient& client) {
  if (!client.connected) return;
  client.connected = false;
  std::unique_ptr<Connection> connection = std::move(client.connection);
  connection->close();
}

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

std::string printable(std::string_view text) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string_view shown = text.substr(0, kMaxQuotedBytes);
  std::string out;
  out.reserve(shown.size() + 32);
  for (char c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f) {
      out.push_back(c);
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += "\\x";
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 15]);
    }
  }
  if (text.size() > shown.size()) {
    out += "... (" + std::to_string(text.size() - shown.size()) + " more bytes)";
  }
  return out;
}

std::string request_target(const WebAddress& address, bool encode) {
  std::string target;
  if (!address.path.starts_with("/")) target += '/';
  target += address.path;
  if (!address.query.empty()) {
    target += '?';
    target += address.query;
  }
  if (!encode) return target;
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(target.size());
  for (std::size_t i = 0; i < target.size(); ++i) {
    const char c = target[i];
    const bool escape_kept = c == '%' && i + 2 < target.size() &&
                             hex_digit_value(target[i + 1]) >= 0 &&
                             hex_digit_value(target[i + 2]) >= 0;
    if (is_target_char(c) || escape_kept) {
      encoded.push_back(c);
    } else {
      const auto byte = static_cast<unsigned char>(c);
      encoded.push_back('%');
      encoded.push_back(kHex[byte >> 4]);
      encoded.push_back(kHex[byte & 15]);
    }
  }
  return encoded;
}

std::string request_head(const WebAddress& address, const HeaderTable& headers,
                         bool encode_target) {
  std::string head = "GET " + request_target(address, encode_target) + " HTTP/1.1\r\n";
  if (!headers.contains("host")) {
    head += "Host: ";
    if (address.host.find(':') != std::string::npos) {
      head += '[' + address.host + ']';
    } else {
      head += address.host;
    }
    if (!address.port.empty()) {
      head += ':';
      head += address.port;
    }
    head += "\r\n";
  }
  if (!headers.contains("connection")) head += "Connection: Keep-Alive\r\n";
  for (const HeaderTable::Entry& entry : headers.entries()) {
    for (const std::string& value : entry.values) {
      head += entry.name;
      head += ": ";
      head += value;
      head += "\r\n";
    }
  }
  head += "\r\n";
  return head;
}

// A head ends at an empty line; the end of the stream before it closes the connection and
// leaves the head incomplete, which fails once the lines read so far have been checked.
// Strictly, 1xx heads are read and dropped (all heads of the response share the head cap).
PageResponse read_response(ResponseStream& stream, const FetchRules& rules,
                           std::string_view first_byte) {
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
        status_read = true;
      } else {
        add_header_line(line, response.headers);
      }
    }
    if (!complete) {
      raise(FailureKind::ProtocolError, "Connection was closed before full request has been made");
    }
    const int code = status_code(response.status);
    if (rules.strict && code >= 100 && code <= 199) {
      // No upgrade is ever asked for, so a 101 cannot be followed by anything this reads.
      if (code == 101) {
        raise(FailureKind::ProtocolError, "unexpected 101 Switching Protocols: no upgrade was asked for");
      }
      continue;
    }
    // A 204 (and strictly a 304) has no body, whatever follows its head; those bytes stay
    // unread.
    if (code != 204 && !(rules.strict && code == 304)) {
      response.body = read_body(stream, response.headers, response.version, rules);
    }
    return response;
  }
}

std::string read_body(ResponseStream& stream, const HeaderTable& headers,
                      std::string_view version, const FetchRules& rules) {
  support::Frame frame("read_body");
  if (rules.strict) return read_body_strictly(stream, headers, version, rules);
  std::string body;
  const std::string& connection = headers.value("connection");
  const std::string& content_length = headers.value("content-length");
  if (headers.value("transfer-encoding") == "chunked") {
    read_chunked(stream, body, rules);
  } else if (!content_length.empty()) {
    std::int64_t expected = parse_integer(content_length);
    check_length(expected, rules);
    read_length(stream, expected, body);
  } else if (version == "1.0" || (version == "1.1" && connection.empty()) ||
             connection == "close") {
    read_to_end(stream, body, rules);
  }
  if (connection == "close") stream.close();
  return body;
}

void read_chunked(ResponseStream& stream, std::string& body, const FetchRules& rules) {
  support::Frame frame("read_chunked");
  while (true) {
    std::string line = stream.bytes.read_line(kMaxLineLength);
    if (line.empty()) raise(FailureKind::ProtocolError, "Server terminated connection prematurely");
    // Strictly, a line cut at the limit would leave its rest to be read as chunk data.
    if (rules.strict && line.size() > kMaxLineLength) {
      raise(FailureKind::ProtocolError, "Invalid chunk size: " + printable(line));
    }
    std::int64_t size = parse_chunk_size(line);
    if (size <= 0) {
      if (rules.strict) {
        read_trailers(stream, rules);
      } else {
        // The CR LF after the last chunk; trailer lines are not read.
        read_exact(stream, 2, nullptr);
      }
      return;
    }
    if (rules.max_body_bytes >= 0 &&
        size > rules.max_body_bytes - static_cast<std::int64_t>(body.size())) {
      raise_body_too_large(rules);
    }
    if (read_exact(stream, size, &body) < size) {
      raise(FailureKind::ProtocolError, "Server terminated connection prematurely");
    }
    std::string end;
    if (read_exact(stream, 2, rules.strict ? &end : nullptr) < 2) {
      raise(FailureKind::ProtocolError, "Server terminated connection prematurely");
    }
    if (rules.strict && end != "\r\n") {
      raise(FailureKind::ProtocolError, "chunk data not followed by CRLF");
    }
  }
}

std::int64_t read_exact(ResponseStream& stream, std::int64_t count, std::string* body) {
  std::int64_t received = 0;
  while (received < count) {
    std::size_t wanted =
        static_cast<std::size_t>(std::min<std::int64_t>(count - received, kPieceSize));
    std::string piece = stream.bytes.read_bytes(wanted);
    if (piece.empty()) {
      stream.close();
      break;
    }
    received += static_cast<std::int64_t>(piece.size());
    if (body != nullptr) body->append(piece);
  }
  return received;
}

std::string remove_dot_segments(std::string_view path) {
  std::string output;
  std::string_view input = path;
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.remove_prefix(3);
    } else if (input.starts_with("./")) {
      input.remove_prefix(2);
    } else if (input.starts_with("/./")) {
      input.remove_prefix(2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../") || input == "/..") {
      input = input.size() == 3 ? std::string_view("/") : input.substr(3);
      std::size_t last = output.rfind('/');
      output.erase(last == std::string::npos ? 0 : last);
      if (input == "/") {
        output += '/';
        input = {};
      }
    } else if (input == "." || input == "..") {
      input = {};
    } else {
      std::size_t next = input.find('/', 1);
      if (next == std::string_view::npos) next = input.size();
      output += input.substr(0, next);
      input.remove_prefix(next);
    }
  }
  return output;
}

WebAddress resolve_reference(const WebAddress& base, std::string_view reference) {
  // A leading ":" names no scheme: the reference is a path, as "./" before it makes plain.
  std::string dotted;
  if (reference.starts_with(':')) {
    dotted = "./" + std::string(reference);
    reference = dotted;
  }
  const WebAddress parts = split_address(reference);
  // What the reference defines, which split_address does not record for empty parts.
  std::string_view before_fragment = reference.substr(0, reference.find('#'));
  std::string_view after_scheme = before_fragment;
  if (!parts.scheme.empty()) after_scheme.remove_prefix(parts.scheme.size() + 1);
  const bool has_authority = after_scheme.starts_with("//");
  const bool has_query = before_fragment.find('?') != std::string_view::npos;

  WebAddress target;
  if (!parts.scheme.empty()) {
    target = parts;
    target.path = remove_dot_segments(parts.path);
    return target;
  }
  if (has_authority) {
    target = parts;
    target.path = remove_dot_segments(parts.path);
  } else {
    target = base;
    if (parts.path.empty()) {
      if (has_query) target.query = parts.query;
    } else {
      if (parts.path.starts_with("/")) {
        target.path = remove_dot_segments(parts.path);
      } else {
        // Merged with the base path up to its last "/" ("/" for a base with an empty path).
        std::string merged;
        if (base.path.empty()) {
          merged = "/" + parts.path;
        } else {
          merged = base.path.substr(0, base.path.rfind('/') + 1) + parts.path;
        }
        target.path = remove_dot_segments(merged);
      }
      target.query = parts.query;
    }
  }
  target.scheme = base.scheme;
  target.fragment = parts.fragment;
  return target;
}

WebAddress redirect_target(const WebAddress& last, const HeaderTable& headers, bool strict) {
  const std::string& location = headers.value("location");
  if (location.empty()) raise(FailureKind::ProtocolError, "location header expected");
  if (strict) return resolve_reference(last, location);
  WebAddress target = split_address(location);
  if (!target.host.empty() || target.path.empty()) return target;
  // A path without host stays on the last address's server; a relative path is not resolved
  // against the last path, it replaces it.
  WebAddress merged = last;
  merged.path = std::move(target.path);
  merged.query = std::move(target.query);
  merged.fragment = std::move(target.fragment);
  return merged;
}

bool ensure_connection(FetchClient& client, const WebAddress& address, const Deadline& deadline) {
  support::Frame frame("ensure_connection");
  const WebAddress& current = client.current_address;
  if (client.connected && current.host == address.host && current.scheme == address.scheme &&
      current.port == address.port) {
    // A connection kept from an earlier fetch takes this fetch's deadline.
    client.connection->set_deadline(deadline);
    return true;
  }
  close_client(client);
  bool tls = lower_ascii(address.scheme) == "https";
  std::uint16_t port = tls ? 443 : 80;
  if (client.rules.strict) {
    if (!address.port.empty()) port = strict_port(address.port);
  } else if (!address.port.empty()) {
    // The low 16 bits, as a port number is 16 bits wide.
    port = static_cast<std::uint16_t>(static_cast<std::uint64_t>(parse_integer(address.port)));
  }
  if (tls && client.tls_context == nullptr && client.tls_on_demand) {
    client.tls_context = client.tls_on_demand();
  }
  if (tls && client.tls_context == nullptr) {
    raise(FailureKind::SslError, "No TLS context for an https address");
  }
  ConnectionLimits limits;
  limits.connect_ms = client.rules.connect_timeout_ms;
  limits.deadline = deadline;
  limits.report_disconnects = client.rules.strict;
  std::unique_ptr<Connection> connection = open_connection(address.host, port, limits);
  connection->set_time_limit(client.timeout_ms);
  // A failed wrap unwinds through `connection`, whose destructor closes the TCP connection.
  if (tls) wrap_client(*client.tls_context, *connection, address.host);
  client.connection = std::move(connection);
  client.current_address = address;
  client.connected = true;
  return false;
}

PageResponse exchange_once(FetchClient& client, const WebAddress& address,
                           const Deadline& deadline) {
  support::Frame frame("exchange_once");
  if (address.scheme.empty()) raise(FailureKind::ValueError, "No uri scheme supplied.");
  const bool strict = client.rules.strict;
  if (strict) check_address(address);
  HeaderTable headers = client.default_headers;
  if (!headers.contains("user-agent") && !client.agent.empty()) {
    headers.set("User-Agent", client.agent);
  }
  const std::string head = request_head(address, headers, strict);
  const bool kept = ensure_connection(client, address, deadline);
  auto close = [&client] { close_while_reading(client); };
  if (!strict || !kept) {
    client.connection->write_all(head);
    ResponseStream stream{*client.connection, close};
    return read_response(stream, client.rules);
  }
  // The server may have closed the kept connection meanwhile: a failed write, or the end of the
  // stream (or a disconnection) before the first byte of the response, sends the request once
  // more on a new connection. A GET is safe to repeat.
  std::string first_byte;
  try {
    client.connection->write_all(head);
    first_byte = client.connection->read_bytes(1);
  } catch (const support::Failure& failure) {
    if (!is_disconnection(failure)) throw;
  }
  if (first_byte.empty()) {
    close_client(client);
    ensure_connection(client, address, deadline);
    client.connection->write_all(head);
  }
  ResponseStream stream{*client.connection, close};
  return read_response(stream, client.rules, first_byte);
}

PageResponse send_request(FetchClient& client, std::string_view address,
                          const Deadline& deadline) {
  support::Frame frame("send_request");
  const bool strict = client.rules.strict;
  if (strict) check_request_headers(client);
  WebAddress last = split_address(address);
  PageResponse response = exchange_once(client, last, deadline);
  for (std::int64_t redirects = 0; redirects < client.redirect_limit; ++redirects) {
    if (!is_redirect(status_code(response.status))) return response;
    WebAddress target = redirect_target(last, response.headers, strict);
    if (strict) check_redirect(last, target, client.rules.allow_downgrade);
    if (client.on_redirect) client.on_redirect(response.status, response.headers.value("location"));
    response = exchange_once(client, target, deadline);
    last = std::move(target);
  }
  // A limit of 0 asks for no redirect at all: the redirect's own response is the page.
  if (strict && client.redirect_limit > 0 && is_redirect(status_code(response.status))) {
    raise(FailureKind::ProtocolError,
          "too many redirects: stopped after " + std::to_string(client.redirect_limit));
  }
  return response;
}

}  // namespace detail

}  // namespace page_retrieval
