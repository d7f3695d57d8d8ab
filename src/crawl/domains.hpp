#pragma once
// The registrable domain of a host, by the Public Suffix List as the system's libpsl and its
// list (the publicsuffix package's) know it: "www.example.co.uk" is of "example.co.uk",
// "a.b.github.io" of "b.github.io". --scope domain keeps a crawl within one.

#include <string>
#include <string_view>

namespace crawl {

// `host` as a URL's host serializes it (lower case, A-labels, an IPv6 address in brackets).
// An IP address, a public suffix itself and a name under no known suffix ("localhost") are
// their own domain: the host is returned as it is.
std::string registrable_domain(std::string_view host);

// Whether `domain` (lower case, A-labels) is a public suffix itself ("co.uk", "github.io"), on
// which no cookie may be set.
bool is_public_suffix(std::string_view domain);

// Whether `host` is an IP address as a URL's host serializes it (dotted IPv4, bracketed IPv6).
bool is_ip_address(std::string_view host);

}  // namespace crawl
