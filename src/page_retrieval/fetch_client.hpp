#pragma once
// The HTTP/1.1 client: one GET per address, redirects followed up to the client's limit, the body
// of the final response returned byte for byte. "https" addresses go over TLS; every other scheme
// over plain TCP (with checked requests only "http" and "https" are fetched). A connection is
// kept after a response unless its framing or the server says otherwise, and reused for the next
// request when scheme, host and port texts are identical (and, with careful reuse, it is in step
// with its server). How each behaviour goes is a named rule of the client's FetchRules.
//
// Every failure is a support::Failure raised where the fault is found; the connection is left as
// it was at that moment and closed by close_client (or the client's destructor).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "page_retrieval/connection.hpp"
#include "page_retrieval/fetch_rules.hpp"
#include "page_retrieval/header_table.hpp"
#include "page_retrieval/host_gate.hpp"
#include "page_retrieval/response_reader.hpp"
#include "page_retrieval/web_address.hpp"

namespace page_retrieval {

class TlsContext;

// Product token sent as the user-agent of a client opened with it.
inline constexpr std::string_view kDefaultAgent = "scrap-fetch/0.1";
// The redirect limit of scrap's client.
inline constexpr std::int64_t kDefaultRedirectLimit = 5;

// One request and its response as they went over the connection, for a web archive.
struct Exchange {
  std::string_view target;    // the address asked, as FetchResult::final_address writes it
  std::string_view request;   // the request's bytes as sent
  // The response's bytes as received: status line, header block, body with its framing
  // (chunks) and content coding.
  std::string_view response;
  std::string peer_address;   // the server's IP address; empty when unknown
};

// One client serves one fetch at a time. Its destructor closes an open connection (never
// raising), so a client is closed on every path.
struct FetchClient {
  std::string agent;                 // sent as user-agent unless the default headers name one
  std::int64_t redirect_limit = kDefaultRedirectLimit;  // most redirects followed in one fetch
  // Limit of each wait for response data, in milliseconds; kNoTimeout: every read waits
  // without one.
  std::int64_t timeout_ms = kNoTimeout;
  HeaderTable default_headers;       // sent with every request
  // The user's headers (--header): sent after the defaults, each replacing a default header or
  // the user-agent of the same name, but only to the host of the address asked for (host_key:
  // scheme, host and port); a redirect to another host drops them, and one back sends them
  // again. With `location_trusted` (--location-trusted) they go to every host.
  HeaderTable user_headers;
  bool location_trusted = false;
  // When set, shared with other clients: each connection holds a pass of it (host_gate.hpp).
  HostGate* host_gate = nullptr;
  HostGate::Pass host_pass;          // the pass of the open connection
  TlsContext* tls_context = nullptr; // used for every "https" connection; not owned
  // When `tls_context` is null, called at the first "https" connection for the context to use
  // (so that plain "http" fetches need no TLS library); its result becomes `tls_context`.
  std::function<TlsContext*()> tls_on_demand;
  FetchRules rules;
  // The connection of the last exchange. Once the stream has ended it may still hold the closed
  // object (the bytes were being read from it) until the next connection replaces it.
  std::unique_ptr<Connection> connection;
  bool connected = false;            // `connection` is open
  WebAddress current_address;        // the address `connection` was last opened or reused for
  // When set, called before each redirect is followed, with the redirect's status text and the
  // Location value as sent.
  std::function<void(std::string_view status, std::string_view location)> on_redirect;
  // When set, called before each redirect is followed with its target, as
  // FetchResult::final_address writes it. What it raises ends the fetch there and goes to the
  // caller, the connection idle and fit for reuse.
  std::function<void(std::string_view target)> before_redirect;
  // When set, called with each exchange once its response was read whole (redirects and error
  // statuses too; not one that failed). Its response's bytes are then held in memory.
  std::function<void(const Exchange&)> on_exchange;
  // When set, the cookies of the client's requests, kept by the caller: `cookie_header` gives
  // the Cookie value for a request to an address (as FetchResult::final_address writes it;
  // empty: none, and a Cookie among the headers wins), and `take_cookies` gets the Set-Cookie
  // values of each response read whole, redirects and error statuses included.
  std::function<std::string(std::string_view address)> cookie_header;
  std::function<void(std::string_view address, const std::vector<std::string>& set_cookies)>
      take_cookies;
  // The Retry-After value of the last fetch that failed on an error status (4xx or 5xx); empty
  // when it had none, or the last fetch did not fail so.
  std::string retry_after;
};

// A client with no connection; nothing is sent. `tls_context` may be null when no "https"
// address will be fetched (a fetch of one then fails with "SslError").
FetchClient open_client(std::string agent, std::int64_t redirect_limit, TlsContext* tls_context,
                        std::int64_t timeout_ms, HeaderTable default_headers);

// GET `address`, following redirects (301, 302, 303, 307, 308) up to `redirect_limit` times, and
// returns the body of the last response as it arrived. After the limit the last response counts
// whatever its status (with browser redirects, a redirect there fails). Every connection of the
// fetch gets the
// limits of `rules` and one deadline of `rules.max_time_ms` from the start. Fails with:
// - "HttpRequestError" with the status text (e.g. "404 Not Found") for a final 400 to 599, after
//   the body was read;
// - "ValueError": "Address holds CR or LF" (before anything is sent); "No uri scheme supplied."
//   (also for a redirect target without scheme); "invalid integer: " + text or "Parsed integer
//   outside of valid range" for a port, status code or Content-Length;
// - "ProtocolError" for a malformed or cut response: "Connection was closed before full request
//   has been made" (the head cut by the end of the stream, also when a kept connection was closed
//   by the server), "invalid http version, `" + line + "`", "unsupported http version",
//   "invalid status, `" + status + "`" (shorter than three characters), "status code out of
//   range: " + code, "invalid headers", "too many headers" (over 10,000 names), "Got
//   disconnected while trying to read body.", "Received length doesn't match expected length.
//   Wanted " + n + " got: " + m, "Server terminated connection prematurely", "Invalid chunk
//   size: " + line, "location header expected";
// - "SslError" "No TLS context for an https address" when the client has none;
// - the connection layer's failures unchanged (e.g. "OSError" "Connection refused").
// Bytes from a server or an address quoted in a message are escaped (\r, \n, \t, \xHH) and cut
// after 200 bytes with "... (N more bytes)".
// With a head cap (`rules.max_head_bytes`): "ProtocolError" "response head larger than the size
// limit of N bytes"; with a body cap: "body of N bytes larger than the size limit of M bytes" (a
// Content-Length, before any body byte is read) or "body larger than the size limit of M bytes".
// With `rules.accept_compressed` (requests then carry "Accept-Encoding: gzip, deflate" unless a
// default or user header names it), also "ProtocolError": "unsupported Content-Encoding `V`:
// only gzip or deflate alone is decoded" (before the body is read), "corrupt gzip body: " or
// "corrupt deflate body: " + reason, "decoded body larger than the size limit of M bytes" (as
// soon as the decoded bytes pass the cap, while the body still arrives).
// With `rules.checked_requests`, also "ValueError": "unsupported scheme `S`: only http and https
// are fetched", "address without host", "invalid host: " + host, "invalid port: " + text, "port
// outside 1 to 65535: " + text, "header NAME holds CR, LF, NUL or DEL" (the agent as
// "user-agent", default and user headers; before anything is sent).
// With `rules.exact_framing`, also "ProtocolError": "invalid status line `" + line + "`" (a
// status code that is not exactly three digits), "unexpected 101 Switching Protocols: no
// upgrade was asked for", "invalid Content-Length: " + element, "different Content-Length
// values: " + the elements, "chunk data not followed by CRLF".
// With `rules.standard_urls`, also "ValueError" "invalid address: " + text for an address or a
// Location that the URL Standard's parser refuses and no check above names.
// With `rules.browser_redirects`, also "ProtocolError": "redirect to unsupported scheme `S`:
// only http and https are followed", "redirect from https to http refused" (unless
// `rules.allow_downgrade`), "too many redirects: stopped after N" (the last response still a
// redirect at a limit above 0; with 0, no redirect is followed and the response is the page).
std::string fetch_text(FetchClient& client, std::string_view address);

// What a fetch gives besides the body: where it ended and what the body is said to be.
struct FetchResult {
  std::string body;           // decoded when `rules.accept_compressed` and it was compressed
  // The address of the last request, after redirects, as text: scheme, authority, path and
  // query as they were sent (no fragment); the base of the page's links.
  std::string final_address;
  std::string content_type;   // the Content-Type value of the last response; empty when none
};

// fetch_text that also gives the final address and the Content-Type; the same request bytes,
// the same failures.
FetchResult fetch(FetchClient& client, std::string_view address);

// fetch whose final response's body goes to `sink` as it arrives (response_reader.hpp), within
// the sink's cap rather than the rules' body cap, instead of into FetchResult::body: the same
// requests, the same failures. Redirect and error bodies are read as by fetch and never reach
// the sink. A failure after `sink.begin` ends the body early.
FetchResult fetch(FetchClient& client, std::string_view address, BodySink& sink);

// Closes the client's connection when it is connected, and gives back its host pass; otherwise
// does nothing. A failure of the close (TLS shutdown) is raised after the connection was
// released.
void close_client(FetchClient& client);

}  // namespace page_retrieval
