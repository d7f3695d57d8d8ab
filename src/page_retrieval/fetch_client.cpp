#include "page_retrieval/fetch_client.hpp"

#include <string>
#include <utility>

#include "page_retrieval/ascii_text.hpp"
#include "page_retrieval/fetch_client_internal.hpp"
#include "page_retrieval/response_reader.hpp"
#include "support/call_chain.hpp"
#include "support/failure.hpp"

namespace page_retrieval {

namespace {

using detail::lower_ascii;
using support::FailureKind;
using support::raise;

bool is_redirect(int code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// Closes the connection whose bytes are being read: the object stays alive as the byte source,
// and is released when the next connection replaces it or the client goes.
// The host's pass is given back once the connection is closed, so that a waiting client never
// opens its connection while this one is still open.
void close_while_reading(FetchClient& client) {
  if (client.connected) {
    client.connected = false;
    client.connection->close();
  }
  client.host_pass.release();
}

// The header names and values a request would carry: none may hold CR, LF, NUL or DEL.
void check_request_headers(const FetchClient& client) {
  auto check = [](std::string_view name, std::string_view value) {
    constexpr std::string_view kForbidden("\r\n\0\x7f", 4);
    if (name.find_first_of(kForbidden) != std::string_view::npos ||
        value.find_first_of(kForbidden) != std::string_view::npos) {
      raise(FailureKind::ValueError,
            "header " + detail::printable(name) + " holds CR, LF, NUL or DEL");
    }
  };
  check("user-agent", client.agent);
  for (const HeaderTable* table : {&client.default_headers, &client.user_headers}) {
    for (const HeaderTable::Entry& entry : table->entries()) {
      for (const std::string& value : entry.values) check(entry.name, value);
    }
  }
}

// The headers of a request: the defaults, the user-agent, the Accept-Encoding of compressed
// bodies, then the user's headers (when they go to this host), each replacing one of the same
// name in its place.
HeaderTable request_headers(const FetchClient& client, bool with_user_headers) {
  HeaderTable headers = client.default_headers;
  if (!headers.contains("user-agent") && !client.agent.empty()) {
    headers.set("User-Agent", client.agent);
  }
  if (client.rules.accept_compressed && !headers.contains("accept-encoding")) {
    headers.set("Accept-Encoding", "gzip, deflate");
  }
  if (!with_user_headers) return headers;
  for (const HeaderTable::Entry& entry : client.user_headers.entries()) {
    headers.set(entry.name, entry.values.front());
    for (std::size_t i = 1; i < entry.values.size(); ++i) headers.add(entry.name, entry.values[i]);
  }
  return headers;
}

// The address as text: scheme, authority, and the target as request_target gives it.
std::string address_text(const WebAddress& address, bool encode) {
  std::string text = address.scheme + "://";
  if (!address.user.empty() || !address.password.empty()) {
    text += address.user;
    if (!address.password.empty()) text += ':' + address.password;
    text += '@';
  }
  if (address.host.find(':') != std::string::npos) {
    text += '[' + address.host + ']';
  } else {
    text += address.host;
  }
  if (!address.port.empty()) text += ':' + address.port;
  return text + detail::request_target(address, encode);
}

}  // namespace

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

namespace {

// The fetch of fetch_text and fetch, in their frames.
FetchResult fetch_in_frame(FetchClient& client, std::string_view address,
                           BodySink* sink = nullptr) {
  if (address.find_first_of("\r\n") != std::string_view::npos) {
    raise(FailureKind::ValueError, "Address holds CR or LF");
  }
  // One deadline for every connection of this fetch, redirects included.
  const Deadline deadline = Deadline::after(client.rules.max_time_ms);
  WebAddress last;
  client.retry_after.clear();
  PageResponse response = detail::send_request(client, address, deadline, &last, sink);
  int code = detail::status_code(response.status);
  if (code >= 400 && code <= 599) {
    client.retry_after = response.headers.value("retry-after");
    raise(FailureKind::HttpRequestError, detail::printable(response.status));
  }
  FetchResult result;
  result.body = std::move(response.body);
  result.final_address = address_text(last, client.rules.checked_requests);
  result.content_type = response.headers.value("content-type");
  return result;
}

}  // namespace

std::string fetch_text(FetchClient& client, std::string_view address) {
  support::Frame frame("fetch_text");
  return std::move(fetch_in_frame(client, address).body);
}

FetchResult fetch(FetchClient& client, std::string_view address) {
  support::Frame frame("fetch");
  return fetch_in_frame(client, address);
}

FetchResult fetch(FetchClient& client, std::string_view address, BodySink& sink) {
  support::Frame frame("fetch");
  return fetch_in_frame(client, address, &sink);
}

void close_client(FetchClient& client) {
  if (!client.connected) {
    client.host_pass.release();
    return;
  }
  client.connected = false;
  std::unique_ptr<Connection> connection = std::move(client.connection);
  // Given back after the close, also when the close (a TLS shutdown) fails.
  struct GiveBack {
    HostGate::Pass& pass;
    ~GiveBack() { pass.release(); }
  } give_back{client.host_pass};
  connection->close();
}

namespace detail {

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

const std::string& location_of(const HeaderTable& headers) {
  const std::string& location = headers.value("location");
  if (location.empty()) raise(FailureKind::ProtocolError, "location header expected");
  return location;
}

WebAddress redirect_target(const WebAddress& last, const HeaderTable& headers,
                           bool as_reference) {
  const std::string& location = location_of(headers);
  if (as_reference) return resolve_reference(last, location);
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
  // With careful reuse, a kept connection on which bytes arrived while it was idle is not
  // reused: they are no answer to the next request, and reading them as one would shift every
  // later response by one.
  if (client.connected && current.host == address.host && current.scheme == address.scheme &&
      current.port == address.port &&
      !(client.rules.careful_reuse && client.connection->has_unread_input())) {
    // A connection kept from an earlier fetch takes this fetch's deadline.
    client.connection->set_deadline(deadline);
    return true;
  }
  close_client(client);
  bool tls = lower_ascii(address.scheme) == "https";
  std::uint16_t port = tls ? 443 : 80;
  if (client.rules.checked_requests) {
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
  // A failure before the connection is kept unwinds through `pass`, which gives it back.
  HostGate::Pass pass;
  if (client.host_gate != nullptr) pass = client.host_gate->acquire(host_key(address));
  ConnectionLimits limits;
  limits.connect_ms = client.rules.connect_timeout_ms;
  limits.deadline = deadline;
  limits.report_disconnects = client.rules.disconnection_fails;
  std::unique_ptr<Connection> connection = open_connection(address.host, port, limits);
  connection->set_time_limit(client.timeout_ms);
  // A failed wrap unwinds through `connection`, whose destructor closes the TCP connection.
  if (tls) wrap_client(*client.tls_context, *connection, address.host);
  client.connection = std::move(connection);
  client.current_address = address;
  client.connected = true;
  client.host_pass = std::move(pass);
  return false;
}

PageResponse exchange_once(FetchClient& client, const WebAddress& address,
                           const Deadline& deadline, bool with_user_headers,
                           const SinkChoice* choose) {
  support::Frame frame("exchange_once");
  if (address.scheme.empty()) raise(FailureKind::ValueError, "No uri scheme supplied.");
  const FetchRules& rules = client.rules;
  if (rules.checked_requests) check_address(address);
  HeaderTable headers = request_headers(client, with_user_headers);
  const std::string target = client.cookie_header || client.take_cookies || client.on_exchange
                                 ? address_text(address, rules.checked_requests)
                                 : std::string();
  if (client.cookie_header && !headers.contains("cookie")) {
    std::string cookies = client.cookie_header(target);
    if (!cookies.empty()) headers.set("Cookie", std::move(cookies));
  }
  const std::string head = request_head(address, headers, rules.checked_requests);
  const bool kept = ensure_connection(client, address, deadline);
  // With an exchange hook, the connection's tap keeps the response's bytes, and is taken off
  // whatever way the exchange ends.
  std::string received;
  struct TapScope {
    FetchClient& client;
    ~TapScope() {
      if (client.connection) client.connection->set_tap(nullptr);
    }
  } tap_scope{client};
  std::string peer;  // taken while the connection is open: it may close with the response
  const auto tap = [&] {
    received.clear();
    if (!client.on_exchange) return;
    client.connection->set_tap(&received);
    peer = client.connection->peer_address();
  };
  tap();
  const auto recorded = [&](PageResponse response) {
    if (client.on_exchange) {
      client.connection->set_tap(nullptr);
      client.on_exchange(Exchange{target, head, received, std::move(peer)});
    }
    if (client.take_cookies && response.headers.contains("set-cookie")) {
      client.take_cookies(target, response.headers.values("set-cookie"));
    }
    return response;
  };
  auto close = [&client] { close_while_reading(client); };
  // With careful reuse, bytes after a complete response (a second response to one request, a
  // body after a 204) close the connection, so that they never become the next request's
  // answer.
  auto read = [&](std::string_view first_byte) {
    ResponseStream stream{*client.connection, close};
    PageResponse response = read_response(stream, client.rules, first_byte, choose);
    if (rules.careful_reuse && client.connected && client.connection->buffered() > 0) close();
    return response;
  };
  if (!rules.careful_reuse || !kept) {
    client.connection->write_all(head);
    return recorded(read({}));
  }
  // The server may have closed the kept connection meanwhile: a failed write, or the end of the
  // stream (or a disconnection) before the first byte of the response, sends the request once
  // more on a new connection. A GET is safe to repeat.
  std::string first_byte;
  try {
    client.connection->write_all(head);
    first_byte = client.connection->read_bytes(1);
  } catch (const support::Failure&) {
    if (!client.connection->peer_gone()) throw;
  }
  if (first_byte.empty()) {
    close_client(client);
    ensure_connection(client, address, deadline);
    tap();
    client.connection->write_all(head);
  }
  return recorded(read(first_byte));
}

PageResponse send_request(FetchClient& client, std::string_view address,
                          const Deadline& deadline, WebAddress* final_address, BodySink* sink) {
  support::Frame frame("send_request");
  const FetchRules& rules = client.rules;
  if (rules.checked_requests) check_request_headers(client);
  // With standard URLs, `last_url` is the URL of `last`, the base of its Location.
  url::Url last_url;
  WebAddress last = rules.standard_urls ? standard_address(address, nullptr, {}, last_url)
                                        : split_address(address);
  // The user's headers are meant for the host asked for.
  const std::string first_host = client.user_headers.size() == 0 ? "" : host_key(last);
  auto with_user_headers = [&](const WebAddress& target) {
    return client.location_trusted || client.user_headers.size() == 0 ||
           host_key(target) == first_host;
  };
  // Redirects followed before the response being read.
  std::int64_t followed = 0;
  // The sink takes the body of the response that ends the fetch: not a redirect that will be
  // followed (or that fails at the limit as browsers follow redirects), not an error status.
  const SinkChoice choose = [&](const PageResponse& head) -> BodySink* {
    const int code = status_code(head.status);
    if (code >= 400 && code <= 599) return nullptr;
    if (is_redirect(code) &&
        (followed < client.redirect_limit ||
         (rules.browser_redirects && client.redirect_limit > 0))) {
      return nullptr;
    }
    return sink;
  };
  const SinkChoice* choice = sink != nullptr ? &choose : nullptr;
  PageResponse response = exchange_once(client, last, deadline, true, choice);
  while (followed < client.redirect_limit && is_redirect(status_code(response.status))) {
    url::Url target_url;
    WebAddress target =
        rules.standard_urls
            ? standard_address(location_of(response.headers), &last_url, last, target_url)
            : redirect_target(last, response.headers, rules.browser_redirects);
    if (rules.browser_redirects) check_redirect(last, target, rules.allow_downgrade);
    if (client.before_redirect) {
      client.before_redirect(address_text(target, rules.checked_requests));
    }
    if (client.on_redirect) client.on_redirect(response.status, response.headers.value("location"));
    ++followed;
    response = exchange_once(client, target, deadline, with_user_headers(target), choice);
    last = std::move(target);
    last_url = std::move(target_url);
  }
  if (final_address != nullptr) *final_address = last;
  // A limit of 0 asks for no redirect at all: the redirect's own response is the page.
  if (rules.browser_redirects && client.redirect_limit > 0 &&
      is_redirect(status_code(response.status))) {
    raise(FailureKind::ProtocolError,
          "too many redirects: stopped after " + std::to_string(client.redirect_limit));
  }
  return response;
}

}  // namespace detail

}  // namespace page_retrieval
