#include "page_retrieval/fetch_client.hpp"

#include <algorithm>
#include <limits>
#include <utility>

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
    raise(FailureKind::ProtocolError, "invalid http version, `" + std::string(line) + "`");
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
      raise(FailureKind::ProtocolError, "Invalid chunk size: " + std::string(line));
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
  PageResponse response = detail::send_request(client, address);
  int code = detail::status_code(response.status);
  if (code >= 400 && code <= 599) raise(FailureKind::HttpRequestError, response.status);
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
    raise(FailureKind::ValueError, "invalid integer: " + std::string(text));
  }
  if (!negative) {
    if (value == kMin) raise(FailureKind::ValueError, "Parsed integer outside of valid range");
    value = -value;
  }
  return value;
}

int status_code(std::string_view status) {
  if (status.size() < 3) {
    raise(FailureKind::ProtocolError, "invalid status, `" + std::string(status) + "`");
  }
  std::int64_t code = parse_integer(status.substr(0, 3));
  if (code < 0 || code > 599) {
    raise(FailureKind::ProtocolError, "status code out of range: " + std::string(status.substr(0, 3)));
  }
  return static_cast<int>(code);
}

std::string request_head(const WebAddress& address, const HeaderTable& headers) {
  std::string head = "GET ";
  if (!address.path.starts_with("/")) head += '/';
  head += address.path;
  if (!address.query.empty()) {
    head += '?';
    head += address.query;
  }
  head += " HTTP/1.1\r\n";
  if (!headers.contains("host")) {
    head += "Host: ";
    head += address.host;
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

// The head ends at an empty line; the end of the stream before it closes the connection and
// leaves the head incomplete, which fails once the lines read so far have been checked.
PageResponse read_response(ResponseStream& stream) {
  support::Frame frame("read_response");
  PageResponse response;
  bool status_read = false;
  bool complete = false;
  while (true) {
    std::string line = stream.bytes.read_line(kMaxLineLength);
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
  // A 204 has no body, whatever follows its head; those bytes stay unread.
  if (status_code(response.status) != 204) {
    response.body = read_body(stream, response.headers, response.version);
  }
  return response;
}

std::string read_body(ResponseStream& stream, const HeaderTable& headers,
                      std::string_view version) {
  support::Frame frame("read_body");
  std::string body;
  const std::string& connection = headers.value("connection");
  const std::string& content_length = headers.value("content-length");
  if (headers.value("transfer-encoding") == "chunked") {
    read_chunked(stream, body);
  } else if (!content_length.empty()) {
    std::int64_t expected = parse_integer(content_length);
    if (expected > 0) {
      std::int64_t received = read_exact(stream, expected, &body);
      if (received == 0) {
        stream.close();
        raise(FailureKind::ProtocolError, "Got disconnected while trying to read body.");
      }
      if (received < expected) {
        raise(FailureKind::ProtocolError,
              "Received length doesn't match expected length. Wanted " + std::to_string(expected) +
                  " got: " + std::to_string(received));
      }
    }
  } else if (version == "1.0" || (version == "1.1" && connection.empty()) ||
             connection == "close") {
    // No framing: the body is everything up to the end of the stream.
    while (read_exact(stream, static_cast<std::int64_t>(kPieceSize), &body) ==
           static_cast<std::int64_t>(kPieceSize)) {
    }
    stream.close();
  }
  if (connection == "close") stream.close();
  return body;
}

void read_chunked(ResponseStream& stream, std::string& body) {
  support::Frame frame("read_chunked");
  while (true) {
    std::string line = stream.bytes.read_line(kMaxLineLength);
    if (line.empty()) raise(FailureKind::ProtocolError, "Server terminated connection prematurely");
    std::int64_t size = parse_chunk_size(line);
    if (size <= 0) {
      // The CR LF after the last chunk; trailer lines are not read.
      read_exact(stream, 2, nullptr);
      return;
    }
    if (read_exact(stream, size, &body) < size || read_exact(stream, 2, nullptr) < 2) {
      raise(FailureKind::ProtocolError, "Server terminated connection prematurely");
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

WebAddress redirect_target(const WebAddress& last, const HeaderTable& headers) {
  const std::string& location = headers.value("location");
  if (location.empty()) raise(FailureKind::ProtocolError, "location header expected");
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

void ensure_connection(FetchClient& client, const WebAddress& address) {
  support::Frame frame("ensure_connection");
  const WebAddress& current = client.current_address;
  if (client.connected && current.host == address.host && current.scheme == address.scheme &&
      current.port == address.port) {
    return;
  }
  close_client(client);
  bool tls = lower_ascii(address.scheme) == "https";
  std::uint16_t port = tls ? 443 : 80;
  if (!address.port.empty()) {
    // The low 16 bits, as a port number is 16 bits wide.
    port = static_cast<std::uint16_t>(static_cast<std::uint64_t>(parse_integer(address.port)));
  }
  if (tls && client.tls_context == nullptr && client.tls_on_demand) {
    client.tls_context = client.tls_on_demand();
  }
  if (tls && client.tls_context == nullptr) {
    raise(FailureKind::SslError, "No TLS context for an https address");
  }
  std::unique_ptr<Connection> connection = open_connection(address.host, port);
  connection->set_time_limit(client.timeout_ms);
  // A failed wrap unwinds through `connection`, whose destructor closes the TCP connection.
  if (tls) wrap_client(*client.tls_context, *connection, address.host);
  client.connection = std::move(connection);
  client.current_address = address;
  client.connected = true;
}

PageResponse exchange_once(FetchClient& client, const WebAddress& address) {
  support::Frame frame("exchange_once");
  if (address.scheme.empty()) raise(FailureKind::ValueError, "No uri scheme supplied.");
  ensure_connection(client, address);
  HeaderTable headers = client.default_headers;
  if (!headers.contains("user-agent") && !client.agent.empty()) {
    headers.set("User-Agent", client.agent);
  }
  client.connection->write_all(request_head(address, headers));
  ResponseStream stream{*client.connection, [&client] { close_while_reading(client); }};
  return read_response(stream);
}

PageResponse send_request(FetchClient& client, std::string_view address) {
  support::Frame frame("send_request");
  WebAddress last = split_address(address);
  PageResponse response = exchange_once(client, last);
  for (std::int64_t redirects = 0; redirects < client.redirect_limit; ++redirects) {
    if (!is_redirect(status_code(response.status))) break;
    WebAddress target = redirect_target(last, response.headers);
    if (client.on_redirect) client.on_redirect(response.status, response.headers.value("location"));
    response = exchange_once(client, target);
    last = std::move(target);
  }
  return response;
}

}  // namespace detail

}  // namespace page_retrieval
