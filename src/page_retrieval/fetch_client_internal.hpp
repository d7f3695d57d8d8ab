#pragma once
// The steps of a fetch, for tests and fuzz targets: the request head, the redirect target, and
// the connection, exchange and redirect loop of a client.

#include <string>
#include <string_view>

#include "page_retrieval/connection.hpp"
#include "page_retrieval/fetch_client.hpp"
#include "page_retrieval/header_table.hpp"
#include "page_retrieval/response_reader.hpp"
#include "page_retrieval/web_address.hpp"

namespace page_retrieval::detail {

// The bytes of one GET request head for `address`; `headers` are written after the Host and
// Connection lines (left out when `headers` name them), every value on its own line. A host
// holding ":" (an IPv6 literal) is bracketed in the Host line. With `encode_target` the target
// is percent-encoded as request_target says.
std::string request_head(const WebAddress& address, const HeaderTable& headers,
                         bool encode_target = false);

// The Location value of a redirect response. Raises "ProtocolError" "location header expected"
// when it has none.
const std::string& location_of(const HeaderTable& headers);

// The address a redirect response leads to from `last`. Raises "ProtocolError" "location header
// expected" when the response has no Location value. As scrap reads it, a path replaces the last
// path and a reference without path keeps only what it holds; `as_reference` (browser
// redirects), the Location is resolved against `last` as RFC 3986 section 5.2 says.
WebAddress redirect_target(const WebAddress& last, const HeaderTable& headers,
                           bool as_reference = false);

// Keeps the client's connection when it was opened for the same scheme, host and port texts
// (and, under a deadline, for this fetch); otherwise closes it and opens one (over TLS for
// "https" in any letter case) with the client's rules as its limits, after taking a pass of the
// client's host gate when it has one (waiting for it). Returns whether the connection was kept.
bool ensure_connection(FetchClient& client, const WebAddress& address,
                       const Deadline& deadline = {});

// One request and its response on the client's connection, with the user's headers when
// `with_user_headers`. With careful reuse, a kept connection that the server turns out to have
// closed is replaced and the request sent once more. `choose`, when set, picks the sink of the
// body.
PageResponse exchange_once(FetchClient& client, const WebAddress& address,
                           const Deadline& deadline = {}, bool with_user_headers = true,
                           const SinkChoice* choose = nullptr);

// The redirect loop; returns the last response, and its address in `final_address` when that
// is not null. The user's headers go to the address asked for and to redirect targets on its
// host (all of them with `client.location_trusted`). With `sink`, the body of the final response
// (not a redirect followed, not a 400 to 599, not a redirect that fails at the limit)
// goes to it.
PageResponse send_request(FetchClient& client, std::string_view address,
                          const Deadline& deadline = {}, WebAddress* final_address = nullptr,
                          BodySink* sink = nullptr);

}  // namespace page_retrieval::detail
