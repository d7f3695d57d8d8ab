#pragma once
// The URL Standard's host parser and host serializer in one: a host goes from the text between
// "//" (and any user info) and the port or path to the form a URL record keeps and serializes.
//
//   "EXAMPLE.com", "ex%61mple.com"   -> "example.com"        (domain to ASCII)
//   "0x7f.1", "2130706433", "127.1." -> "127.0.0.1"          (IPv4, every number form)
//   "[0:0::1]", "[::FFFF:1.2.3.4]"   -> "[::1]", "[::ffff:102:304]"
//   "EXAMPLE%2ecom" (opaque)         -> "EXAMPLE%2ecom"      (percent-encoded, never decoded)

#include <optional>
#include <string>
#include <string_view>

namespace url {

enum class HostParsing {
  special,  // a special scheme's host: an IPv6 address, an IPv4 address or a domain
  opaque,   // another scheme's: an IPv6 address, or an opaque host (maybe empty)
};

// `input` is UTF-8 without invalid sequences. nullopt when the standard's parser fails: an
// unclosed or malformed "[...]", a forbidden code point, a domain that domain to ASCII rejects
// or that ends in a number without being an IPv4 address ("1.2.3.09", "example.0x"). A special
// host is never empty; callers pass a non-empty `input` for one.
std::optional<std::string> parse_host(std::string_view input, HostParsing parsing);

}  // namespace url
