#pragma once
// URLs as the URL Standard parses and serializes them: the basic URL parser's states, the host
// parser (domains through UTS #46, IPv4 numbers in every form, IPv6 in canonical form, opaque
// hosts), special schemes and their default ports, file URLs with Windows drive letters, opaque
// paths, the percent-encode sets, and the query encoded in the document's encoding.
//
// `scrap-extract` resolves and fetches every address through this parser (links, operands,
// redirects); `scrap` keeps its own reading of its built-in address.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "encoding/encoding.hpp"

namespace url {

// A parsed URL, its components as the standard's URL record holds them, already serialized:
// `username`, `password`, `path`, `query` and `fragment` are percent-encoded ASCII.
struct Url {
  std::string scheme;                // lower case, without ':'
  std::string username;
  std::string password;
  std::optional<std::string> host;   // the host serializer's form ("[::1]", "1.2.3.4", "", ...)
  std::optional<std::uint16_t> port; // never the scheme's default port
  std::string path;                  // "/a/b", or the opaque path as it stands
  bool opaque_path = false;
  std::optional<std::string> query;  // without '?'
  std::optional<std::string> fragment;  // without '#'

  // The URL serializer's output (the href); `exclude_fragment` leaves out "#...".
  std::string href(bool exclude_fragment = false) const;

  // The components as the standard's URL API gives them: "https:", "user", "host:8080",
  // "host", "8080", "/path", "?q" (empty for none or an empty query), "#f" (likewise).
  std::string protocol() const;
  std::string host_and_port() const;
  std::string hostname() const;
  std::string port_text() const;
  std::string pathname() const;
  std::string search() const;
  std::string hash() const;
  // The origin's serialization: "https://host:port" for special schemes but file; for a blob:
  // URL, the origin of the http or https URL its path holds ("blob:https://a.example/x" gives
  // "https://a.example"); "null" otherwise.
  std::string origin() const;

  bool special() const noexcept;
};

// Whether `scheme` (lower case) is special: ftp, file, http, https, ws, wss.
bool is_special_scheme(std::string_view scheme) noexcept;

// The default port of a special scheme other than file.
std::optional<std::uint16_t> default_port(std::string_view scheme) noexcept;

// The basic URL parser, without state override: `input` (UTF-8; an invalid byte counts as
// U+FFFD) parsed against `base` when given; the query of a special URL other than ws and wss is
// encoded in `query_encoding`'s output encoding (UTF-8 by default), percent-encoding "&#N;"
// for what it cannot hold. nullopt on failure.
std::optional<Url> parse(std::string_view input, const Url* base = nullptr,
                         encoding::Encoding query_encoding = encoding::Encoding::utf_8);

// `input` parsed against the text `base`, itself parsed first without a base; nullopt when
// either fails. An empty `base` means none.
std::optional<Url> parse(std::string_view input, std::string_view base,
                         encoding::Encoding query_encoding = encoding::Encoding::utf_8);

}  // namespace url
