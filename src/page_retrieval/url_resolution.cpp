#include "page_retrieval/url_resolution.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "page_retrieval/ascii_text.hpp"

namespace page_retrieval {

namespace {

using detail::hex_digit_value;
using detail::lower_ascii;

// A parsed http, https or file address; every text already encoded as it is serialised.
struct Url {
  std::string scheme;  // "http", "https" or "file"
  std::string user;
  std::string password;
  std::string host;  // empty only for file
  std::string port;  // decimal without leading zeros; empty for none or the default
  std::vector<std::string> path;  // the segments; none serialises as "/"
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

// What a text parses to: an address, an absolute reference of another scheme (kept as its
// cleaned text), or nothing.
struct Parsed {
  enum class Kind { failure, url, other_scheme };
  Kind kind = Kind::failure;
  Url url;
  std::string text;  // for other_scheme
};

enum class EncodeSet { path, query, fragment, userinfo };

bool in_set(unsigned char byte, EncodeSet set) {
  if (byte < 0x20 || byte > 0x7e) return true;
  const char c = static_cast<char>(byte);
  switch (set) {
    case EncodeSet::fragment:
      return std::string_view(" \"<>`").find(c) != std::string_view::npos;
    case EncodeSet::query:
      return std::string_view(" \"#'<>").find(c) != std::string_view::npos;
    case EncodeSet::path:
      return std::string_view(" \"#<>?`{}").find(c) != std::string_view::npos;
    case EncodeSet::userinfo:
      return std::string_view(" \"#<>?`{}/:;=@[\\]^|").find(c) != std::string_view::npos;
  }
  return false;
}

std::string encode(std::string_view text, EncodeSet set) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (in_set(byte, set)) {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 15]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 && hex_digit_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit_value(text[i + 1]) * 16 +
                                      hex_digit_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

bool is_slash(char c) { return c == '/' || c == '\\'; }

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Leading and trailing C0 controls and spaces removed, and every tab, LF and CR.
std::string clean(std::string_view text) {
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && static_cast<unsigned char>(text[first]) <= 0x20) ++first;
  while (last > first && static_cast<unsigned char>(text[last - 1]) <= 0x20) --last;
  std::string out;
  out.reserve(last - first);
  for (char c : text.substr(first, last - first)) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

// The length of a leading scheme and its ":" (0 when the text starts with none).
std::size_t scheme_length(std::string_view text) {
  if (text.empty() || !is_alpha(text[0])) return 0;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') return i + 1;
    if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

bool is_single_dot(std::string_view segment) {
  return segment == "." || segment == "%2e" || segment == "%2E";
}

bool is_double_dot(std::string_view segment) {
  if (segment.size() < 2 || segment.size() > 6) return false;
  const std::string lowered = lower_ascii(segment);
  return lowered == ".." || lowered == ".%2e" || lowered == "%2e." || lowered == "%2e%2e";
}

// A host: bracketed IPv6 literal (hex digits, ':' and '.' inside), or a name percent-decoded
// and lower-cased that holds no forbidden byte. False when it is neither.
bool parse_host(std::string_view text, std::string& host) {
  if (text.starts_with('[')) {
    if (text.size() < 3 || !text.ends_with(']')) return false;
    for (char c : text.substr(1, text.size() - 2)) {
      if (hex_digit_value(c) < 0 && c != ':' && c != '.') return false;
    }
    host = lower_ascii(text);
    return true;
  }
  host = lower_ascii(percent_decode(text));
  for (char c : host) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f ||
        std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// Decimal digits up to 65535 (leading zeros allowed); the default port of the scheme and an
// empty text give no port.
bool parse_port(std::string_view text, const std::string& scheme, std::string& port) {
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return false;
  }
  port.clear();
  if (text.empty()) return true;
  if ((scheme == "http" && value == 80) || (scheme == "https" && value == 443)) return true;
  port = std::to_string(value);
  return true;
}

// The path from `text` (up to "?" or "#") added to `url.path`, then query and fragment. Each
// segment ends at "/" or "\"; "." and ".." segments are dropped and shorten the path, and one
// at the end leaves an empty last segment (a trailing "/").
void parse_path_and_rest(std::string_view text, Url& url) {
  std::size_t end = text.find_first_of("?#");
  if (end == std::string_view::npos) end = text.size();
  std::size_t position = 0;
  // A leading slash starts the path and is no segment boundary of its own.
  if (position < end && is_slash(text[position])) ++position;
  while (true) {
    std::size_t stop = position;
    while (stop < end && !is_slash(text[stop])) ++stop;
    const std::string_view segment = text.substr(position, stop - position);
    const bool at_end = stop == end;
    if (is_double_dot(segment)) {
      if (!url.path.empty()) url.path.pop_back();
      if (at_end) url.path.emplace_back();
    } else if (is_single_dot(segment)) {
      if (at_end) url.path.emplace_back();
    } else {
      url.path.push_back(encode(segment, EncodeSet::path));
    }
    if (at_end) break;
    position = stop + 1;
  }
  url.query.reset();
  url.fragment.reset();
  if (end == text.size()) return;
  std::string_view rest = text.substr(end);
  if (rest.front() == '?') {
    const std::size_t hash = rest.find('#');
    url.query = encode(rest.substr(1, hash == std::string_view::npos ? rest.size() - 1 : hash - 1),
                       EncodeSet::query);
    if (hash == std::string_view::npos) return;
    rest.remove_prefix(hash);
  }
  url.fragment = encode(rest.substr(1), EncodeSet::fragment);
}

// What follows a "?" or "#" in a reference that keeps the base's path: `text` starts with one.
void parse_query_and_fragment(std::string_view text, Url& url) {
  if (text.front() == '?') {
    const std::size_t hash = text.find('#');
    url.query = encode(text.substr(1, hash == std::string_view::npos ? text.size() - 1 : hash - 1),
                       EncodeSet::query);
    url.fragment.reset();
    if (hash == std::string_view::npos) return;
    text.remove_prefix(hash);
  }
  url.fragment = encode(text.substr(1), EncodeSet::fragment);
}

// An authority (after its slashes) and what follows it.
bool parse_authority_and_rest(std::string_view text, Url& url) {
  std::size_t end = 0;
  while (end < text.size() && !is_slash(text[end]) && text[end] != '?' && text[end] != '#') ++end;
  std::string_view authority = text.substr(0, end);
  url.user.clear();
  url.password.clear();
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    const std::size_t colon = userinfo.find(':');
    url.user = encode(userinfo.substr(0, colon), EncodeSet::userinfo);
    if (colon != std::string_view::npos) {
      url.password = encode(userinfo.substr(colon + 1), EncodeSet::userinfo);
    }
    authority.remove_prefix(at + 1);
  }
  std::size_t host_end = 0;
  if (authority.starts_with('[')) {
    host_end = authority.find(']');
    host_end = host_end == std::string_view::npos ? authority.size() : host_end + 1;
  } else {
    host_end = std::min(authority.find(':'), authority.size());
  }
  std::string_view port_text = authority.substr(host_end);
  if (!port_text.empty()) {
    if (port_text.front() != ':') return false;
    port_text.remove_prefix(1);
  }
  if (!parse_host(authority.substr(0, host_end), url.host)) return false;
  if (url.scheme == "file") {
    if (!port_text.empty() || authority.size() != host_end) return false;
    if (url.host == "localhost") url.host.clear();
  } else if (url.host.empty()) {
    return false;
  }
  if (!parse_port(port_text, url.scheme, url.port)) return false;
  url.path.clear();
  parse_path_and_rest(text.substr(end), url);
  return true;
}

// A reference without authority against `base` of the same scheme.
void parse_relative(std::string_view text, const Url& base, Url& url) {
  url = base;
  url.fragment.reset();
  if (text.empty()) return;
  if (text.front() == '?' || text.front() == '#') {
    parse_query_and_fragment(text, url);
    return;
  }
  if (is_slash(text.front())) {
    url.path.clear();
  } else if (!url.path.empty()) {
    url.path.pop_back();
  }
  parse_path_and_rest(text, url);
}

// What follows the scheme (or the whole text of a reference without one); `base` has the same
// scheme. Two slashes start an authority; http and https without base read one even without
// them ("http:host/path"), skipping every slash.
bool parse_special(std::string_view text, const Url* base, Url& url) {
  const bool two_slashes = text.size() >= 2 && is_slash(text[0]) && is_slash(text[1]);
  if (url.scheme == "file") {
    if (two_slashes) return parse_authority_and_rest(text.substr(2), url);
    if (base != nullptr) {
      parse_relative(text, *base, url);
      return true;
    }
    // A file address without authority and without base: its text is the path.
    parse_path_and_rest(text, url);
    return true;
  }
  if (two_slashes || base == nullptr) {
    while (!text.empty() && is_slash(text.front())) text.remove_prefix(1);
    return parse_authority_and_rest(text, url);
  }
  parse_relative(text, *base, url);
  return true;
}

Parsed parse(std::string_view input, const Url* base) {
  Parsed parsed;
  const std::string text = clean(input);
  std::string_view rest = text;
  const std::size_t length = scheme_length(rest);
  std::string scheme;
  if (length > 0) {
    scheme = lower_ascii(rest.substr(0, length - 1));
    if (scheme != "http" && scheme != "https" && scheme != "file") {
      parsed.kind = Parsed::Kind::other_scheme;
      parsed.text = scheme + std::string(rest.substr(length - 1));
      return parsed;
    }
    rest.remove_prefix(length);
    // A base of another scheme does not count.
    if (base != nullptr && base->scheme != scheme) base = nullptr;
  } else {
    if (base == nullptr) return parsed;
    scheme = base->scheme;
  }
  parsed.url.scheme = scheme;
  if (parse_special(rest, base, parsed.url)) parsed.kind = Parsed::Kind::url;
  return parsed;
}

std::string serialise(const Url& url) {
  std::string out = url.scheme + "://";
  if (!url.user.empty() || !url.password.empty()) {
    out += url.user;
    if (!url.password.empty()) out += ':' + url.password;
    out += '@';
  }
  out += url.host;
  if (!url.port.empty()) out += ':' + url.port;
  if (url.path.empty()) out += '/';
  for (const std::string& segment : url.path) out += '/' + segment;
  if (url.query) out += '?' + *url.query;
  if (url.fragment) out += '#' + *url.fragment;
  return out;
}

}  // namespace

std::optional<std::string> resolve_url(std::string_view base, std::string_view reference) {
  std::optional<Url> base_url;
  if (!base.empty()) {
    Parsed parsed_base = parse(base, nullptr);
    if (parsed_base.kind == Parsed::Kind::url) base_url = std::move(parsed_base.url);
  }
  Parsed parsed = parse(reference, base_url ? &*base_url : nullptr);
  switch (parsed.kind) {
    case Parsed::Kind::url:
      return serialise(parsed.url);
    case Parsed::Kind::other_scheme:
      return std::move(parsed.text);
    case Parsed::Kind::failure:
      break;
  }
  return std::nullopt;
}

std::string choose_base(std::string_view document_address,
                        std::optional<std::string_view> base_href,
                        std::optional<std::string_view> option_base) {
  if (option_base) return std::string(*option_base);
  if (base_href) {
    if (std::optional<std::string> resolved = resolve_url(document_address, *base_href)) {
      return std::move(*resolved);
    }
  }
  return std::string(document_address);
}

}  // namespace page_retrieval
