#pragma once
// Web addresses: an address or reference split into its parts, references resolved against a
// base as RFC 3986 says, the request target with its percent-encoding, and the checks a strict
// fetch makes on an address before it is fetched or followed.

#include <cstdint>
#include <string>
#include <string_view>

#include "url/url.hpp"

namespace page_retrieval {

// An address split into its parts; each text may be empty. Nothing is decoded or lower-cased.
// `user`, `password` and `fragment` are kept but never sent.
struct WebAddress {
  std::string scheme;
  std::string user;
  std::string password;
  std::string host;  // without the brackets of a bracketed host
  std::string port;  // as written; read as an integer only when connecting
  std::string path;
  std::string query;
  std::string fragment;

  bool operator==(const WebAddress&) const = default;
};

// Splits an address or a reference. A text starting with a single "/", or whose leading run of
// scheme characters is not followed by ":" (and that does not start with "//"), is a reference:
// scheme and authority stay empty. Never fails.
WebAddress split_address(std::string_view text);

// RFC 3986 section 5.2: `reference` (as written) resolved against the absolute `base`.
WebAddress resolve_reference(const WebAddress& base, std::string_view reference);

// `text` parsed as the URL Standard says against `base` (none: an absolute URL), kept in
// `parsed` and split without its fragment. A text that does not parse raises what
// detail::check_address or detail::strict_port finds in it as written (split, or resolved
// against `written_base` as RFC 3986 does), else "ValueError" "invalid address: " + text.
WebAddress standard_address(std::string_view text, const url::Url* base,
                            const WebAddress& written_base, url::Url& parsed);

namespace detail {

// The path without "." and ".." segments (RFC 3986 section 5.2.4).
std::string remove_dot_segments(std::string_view path);

// The request target of `address`: its path (with a leading "/") and query. With `encode`,
// bytes not allowed in a target are percent-encoded; a "%" before two hex digits stays.
std::string request_target(const WebAddress& address, bool encode);

// A port of decimal digits between 1 and 65535. Raises "ValueError" "invalid port: " + text or
// "port outside 1 to 65535: " + text.
std::uint16_t strict_port(const std::string& text);

// "http" or "https" in any letter case.
bool is_http_scheme(std::string_view scheme);

// An address that may be fetched: http or https, a host without blanks or control bytes. Raises
// "ValueError" "unsupported scheme `S`: only http and https are fetched", "address without host"
// or "invalid host: " + host.
void check_address(const WebAddress& address);

// A redirect may lead to http or https only, and from https to http only when allowed. Raises
// "ProtocolError" "redirect to unsupported scheme `S`: only http and https are followed" or
// "redirect from https to http refused".
void check_redirect(const WebAddress& last, const WebAddress& target, bool allow_downgrade);

}  // namespace detail

}  // namespace page_retrieval
