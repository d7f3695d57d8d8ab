#include "page_retrieval/web_address.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "page_retrieval/ascii_text.hpp"
#include "support/failure.hpp"

namespace page_retrieval {

namespace {

using support::FailureKind;
using support::raise;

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

// Bytes a request target may hold as they are: unreserved, sub-delimiters, ":", "@", "/", "?".
bool is_target_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=:@/?").find(c) != std::string_view::npos;
}

}  // namespace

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
    target.path = detail::remove_dot_segments(parts.path);
    return target;
  }
  if (has_authority) {
    target = parts;
    target.path = detail::remove_dot_segments(parts.path);
  } else {
    target = base;
    if (parts.path.empty()) {
      if (has_query) target.query = parts.query;
    } else {
      if (parts.path.starts_with("/")) {
        target.path = detail::remove_dot_segments(parts.path);
      } else {
        // Merged with the base path up to its last "/" ("/" for a base with an empty path).
        std::string merged;
        if (base.path.empty()) {
          merged = "/" + parts.path;
        } else {
          merged = base.path.substr(0, base.path.rfind('/') + 1) + parts.path;
        }
        target.path = detail::remove_dot_segments(merged);
      }
      target.query = parts.query;
    }
  }
  target.scheme = base.scheme;
  target.fragment = parts.fragment;
  return target;
}

namespace detail {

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

}  // namespace detail

WebAddress standard_address(std::string_view text, const url::Url* base,
                            const WebAddress& written_base, url::Url& parsed) {
  if (std::optional<url::Url> url = url::parse(text, base)) {
    parsed = std::move(*url);
    return split_address(parsed.href(true));
  }
  // The checks name the fault of most addresses that do not parse: a scheme, a host, a port.
  const WebAddress written =
      base != nullptr ? resolve_reference(written_base, text) : split_address(text);
  if (detail::is_http_scheme(written.scheme)) {
    detail::check_address(written);
    if (!written.port.empty()) detail::strict_port(written.port);
  }
  raise(FailureKind::ValueError, "invalid address: " + detail::printable(std::string(text)));
}

namespace detail {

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

}  // namespace detail

}  // namespace page_retrieval
