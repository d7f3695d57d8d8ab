#pragma once
// References resolved the way browsers resolve links (the URL standard's parser, for the http,
// https and file schemes), for printing absolute addresses of a page's links. This is separate
// from resolve_reference (web_address.hpp), which redirects use and which keeps the texts as
// written.
//
// What resolve_url does with a reference:
// - leading and trailing C0 controls and spaces are removed, and every tab, LF and CR inside;
// - a reference with its own scheme other than http, https and file (mailto:, javascript:,
//   data:, ...) is returned as it is after that cleaning, only its scheme lower-cased;
// - otherwise it is resolved against the base: RFC 3986's merge and dot-segment removal
//   ("%2e" counts as "."), "\" read as "/", "//host/path" scheme-relative, "?q" and "#f" keep
//   the base's path (and query), "http:g" with an http base is the relative "g" (as browsers
//   read it; RFC 3986 keeps it as it is);
// - scheme and host are lower-cased, the default port (80 for http, 443 for https) and an empty
//   port ("host:") dropped, the path of an http or https address is never empty ("/");
// - bytes a user sees percent-encoded are encoded, as the URL standard's sets say: in the path
//   C0 controls, space, '"', '#', '<', '>', '?', '`', '{', '}'; in the query C0 controls, space,
//   '"', '#', "'", '<', '>'; in the fragment C0 controls, space, '"', '<', '>', '`'; in user and
//   password also '/', ':', ';', '=', '@', '[', '\', ']', '^', '|'; everywhere bytes from 0x7F
//   up. A '%' is kept as it is, so encoding twice changes nothing;
// - the fragment is kept.
// Simplified against browsers: hosts are percent-decoded and lower-cased but not mapped through
// IDNA, IPv4 numbers in other forms than dotted decimal are not normalised, IPv6 literals are
// kept as written (lower-cased), and file addresses know no Windows drive letters.
//
// A reference that does not parse gives nullopt: a relative reference without a usable base
// (empty, or not an http, https or file address), an http or https address without host, a
// host holding a forbidden byte (space, '<', '>', '^', '|', ... or a control), a port that is
// not decimal digits or is above 65535. The caller prints such a value unchanged.

#include <optional>
#include <string>
#include <string_view>

namespace page_retrieval {

// `reference` resolved against `base` as described above; `base` is itself parsed without a
// base (and may be empty when there is none).
std::optional<std::string> resolve_url(std::string_view base, std::string_view reference);

// The base the links of a page are resolved against, as browsers choose it with one addition:
// `option_base` (the command's --base) wins when given; otherwise the page's first
// <base href> value resolved against `document_address` when it resolves; otherwise
// `document_address` (the final address of the fetch after redirects, or the address a file
// page stands for; empty when there is none, so that only absolute references resolve).
std::string choose_base(std::string_view document_address,
                        std::optional<std::string_view> base_href,
                        std::optional<std::string_view> option_base);

}  // namespace page_retrieval
