// Address text through split_address, redirect_target (loose and strict), request_head and its
// encoded target, and the integer reader.
// The input is the last address and, after its first 0x00 byte, the Location value (none
// without a 0x00 byte). Each routine is checked against a plain reading of its rules, and the
// split fields against the text they came from.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "page_retrieval/ascii_text.hpp"
#include "page_retrieval/fetch_client_internal.hpp"
#include "page_retrieval/header_table.hpp"
#include "page_retrieval/response_reader.hpp"
#include "page_retrieval/web_address.hpp"
#include "support/failure.hpp"

namespace {

using page_retrieval::HeaderTable;
using page_retrieval::WebAddress;
using support::Failure;
using support::FailureKind;

constexpr std::size_t kMaxInput = 16 * 1024;

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

// The split read from the outside in, unlike the product's left-to-right scan: the fragment is
// whatever follows the first "#" after the authority, the query whatever follows the first "?"
// before it; an authority's user and password come from the part before its last "@", its host
// and port from the part after it, each part filtered rather than scanned.
struct HostAndPort {
  std::string host;
  std::string port;
};

// One "@"-separated part of an authority; `bracketed` tells whether a "[" is open where it
// starts. Before the first ":" outside brackets, every byte but a bracket is the host's; after
// it, every byte but brackets and ":" is the port's, save that a ":" inside brackets still goes
// to the host.
HostAndPort model_host_and_port(std::string_view part, bool bracketed) {
  HostAndPort result;
  bool switched = false;
  for (char c : part) {
    if (c == '[' || c == ']') {
      bracketed = c == '[';
    } else if (c == ':' && !bracketed) {
      switched = true;
    } else if (c == ':' && switched) {
      result.host += c;
    } else {
      (switched ? result.port : result.host) += c;
    }
  }
  return result;
}

// Whether a "[" is open just before `at`: the last bracket before it is "[".
bool open_bracket_before(std::string_view text, std::size_t at) {
  const std::size_t last = text.substr(0, at).find_last_of("[]");
  return last != std::string_view::npos && text[last] == '[';
}

WebAddress model_split(std::string_view text) {
  WebAddress address;
  std::string_view rest = text;
  bool reference = text.starts_with('/') && !text.starts_with("//");
  const std::size_t scheme_end = static_cast<std::size_t>(
      std::find_if_not(text.begin(), text.end(), is_scheme_char) - text.begin());
  if (!reference && scheme_end < text.size() && text[scheme_end] == ':') {
    address.scheme = text.substr(0, scheme_end);
    rest = text.substr(scheme_end + 1);
  } else if (!text.starts_with("//")) {
    reference = true;  // all of it is path, query and fragment
  }
  const bool has_authority = !reference && rest.starts_with("//");
  if (has_authority) {
    const std::string_view after = rest.substr(2);
    const std::string_view authority = after.substr(0, std::min(after.find_first_of("/?#"), after.size()));
    const std::size_t last_at = authority.rfind('@');
    if (last_at == std::string_view::npos) {
      HostAndPort hp = model_host_and_port(authority, false);
      address.host = std::move(hp.host);
      address.port = std::move(hp.port);
    } else {
      const std::size_t previous_at = last_at == 0 ? std::string_view::npos
                                                    : authority.rfind('@', last_at - 1);
      const std::size_t user_start = previous_at == std::string_view::npos ? 0 : previous_at + 1;
      HostAndPort user = model_host_and_port(authority.substr(user_start, last_at - user_start),
                                             open_bracket_before(authority, user_start));
      HostAndPort host = model_host_and_port(authority.substr(last_at + 1),
                                             open_bracket_before(authority, last_at + 1));
      address.user = std::move(user.host);
      address.password = std::move(user.port);
      address.host = std::move(host.host);
      address.port = std::move(host.port);
    }
    rest = after.substr(authority.size());
  }
  const std::size_t hash = rest.find('#');
  if (hash != std::string_view::npos) address.fragment = rest.substr(hash + 1);
  const std::string_view before_hash = rest.substr(0, std::min(hash, rest.size()));
  const std::size_t question = before_hash.find('?');
  if (question != std::string_view::npos) address.query = before_hash.substr(question + 1);
  address.path = before_hash.substr(0, std::min(question, before_hash.size()));
  return address;
}

bool is_subsequence(std::string_view part, std::string_view whole) {
  std::size_t at = 0;
  for (char c : part) {
    at = whole.find(c, at);
    if (at == std::string_view::npos) return false;
    ++at;
  }
  return true;
}

void check_split(std::string_view text, const WebAddress& address) {
  FUZZ_CHECK(address == model_split(text));
  const std::string* fields[] = {&address.scheme, &address.user,  &address.password,
                                 &address.host,   &address.port,  &address.path,
                                 &address.query,  &address.fragment};
  std::size_t total = 0;
  for (const std::string* field : fields) {
    total += field->size();
    FUZZ_CHECK(is_subsequence(*field, text));
  }
  // Only delimiters are dropped: the scheme's ":", "//", brackets, ":" and "@" of the
  // authority, "?" and "#"; the user and password keep what the host and port held before "@".
  FUZZ_CHECK(total <= text.size());
  FUZZ_CHECK(std::all_of(address.scheme.begin(), address.scheme.end(), is_scheme_char));
  FUZZ_CHECK(address.path.find_first_of("?#") == std::string::npos);
  FUZZ_CHECK(address.query.find('#') == std::string::npos);
  for (const std::string* field : {&address.host, &address.port, &address.user, &address.password}) {
    FUZZ_CHECK(field->find_first_of("/?#[]@") == std::string::npos);
  }
  FUZZ_CHECK(address.port.find(':') == std::string::npos);
  // Without brackets, "@" or a second ":", the fields and their delimiters give the text back.
  const std::size_t authority_start = address.scheme.size() + (address.scheme.empty() ? 0 : 1);
  if (text.substr(authority_start).starts_with("//") &&
      text.find_first_of("[]@") == std::string_view::npos) {
    std::string joined = address.scheme.empty() ? "" : address.scheme + ":";
    joined += "//" + address.host;
    const std::size_t authority_end = std::min(text.find_first_of("/?#", authority_start + 2), text.size());
    const std::string_view authority = text.substr(authority_start + 2, authority_end - authority_start - 2);
    if (std::count(authority.begin(), authority.end(), ':') > 1) return;
    if (authority.find(':') != std::string_view::npos) joined += ":" + address.port;
    joined += address.path;
    if (text.find('?', authority_end) < text.find('#', authority_end)) joined += "?" + address.query;
    if (text.find('#', authority_end) != std::string_view::npos) joined += "#" + address.fragment;
    FUZZ_CHECK(joined == text);
  }
}

// The integer reader's rules: sign, digits with underscores after a digit, the whole text.
// nullopt with `range` set: outside the 64-bit range; nullopt otherwise: not an integer.
std::optional<std::int64_t> model_integer(std::string_view text, bool& range) {
  range = false;
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const std::size_t digits_start = i;
  std::uint64_t magnitude = 0;
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;  // the magnitude of the smallest value
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    const auto digit = static_cast<std::uint64_t>(text[i] - '0');
    if (magnitude > (kLimit - digit) / 10) {
      range = true;
      return std::nullopt;
    }
    magnitude = magnitude * 10 + digit;
    ++i;
    while (i < text.size() && text[i] == '_') ++i;
  }
  if (i == digits_start || i != text.size()) return std::nullopt;
  if (!negative && magnitude == kLimit) {
    range = true;
    return std::nullopt;
  }
  if (!negative) return static_cast<std::int64_t>(magnitude);
  return magnitude == kLimit ? std::numeric_limits<std::int64_t>::min()
                             : -static_cast<std::int64_t>(magnitude);
}

// A message quoting `text` after `prefix`: printable text under 200 bytes is quoted as it is;
// any text comes out without control bytes and cut to a bounded length.
void check_quoted(const std::string& message, std::string_view prefix, std::string_view text) {
  FUZZ_CHECK(message.starts_with(prefix));
  const bool plain = text.size() <= 200 && std::all_of(text.begin(), text.end(), [](char c) {
                       return c >= 0x20 && c < 0x7f;
                     });
  if (plain) FUZZ_CHECK(message.substr(prefix.size()) == text);
  FUZZ_CHECK(message.size() <= prefix.size() + 4 * 200 + 40);
  for (char c : message) FUZZ_CHECK(c >= 0x20 && c < 0x7f);
}

void check_integer(std::string_view text) {
  bool range = false;
  const std::optional<std::int64_t> want = model_integer(text, range);
  try {
    const std::int64_t got = page_retrieval::detail::parse_integer(text);
    FUZZ_CHECK(want && *want == got);
  } catch (const Failure& failure) {
    FUZZ_CHECK(!want && failure.kind() == FailureKind::ValueError);
    if (range) {
      FUZZ_CHECK(failure.message() == "Parsed integer outside of valid range");
    } else {
      check_quoted(failure.message(), "invalid integer: ", text);
    }
  }
}

void check_status_code(std::string_view status) {
  std::optional<std::int64_t> want;
  bool range = false;
  if (status.size() >= 3) want = model_integer(status.substr(0, 3), range);
  try {
    const int got = page_retrieval::detail::status_code(status);
    FUZZ_CHECK(want && *want == got && got >= 0 && got <= 599);
  } catch (const Failure&) {
    FUZZ_CHECK(!want || *want < 0 || *want > 599);
  }
}

void check_request_head(const WebAddress& address) {
  HeaderTable headers;
  headers.set("User-Agent", "fuzz/1");
  std::string want = "GET ";
  if (!address.path.starts_with('/')) want += '/';
  want += address.path;
  if (!address.query.empty()) want += "?" + address.query;
  const bool bracketed = address.host.find(':') != std::string::npos;
  want += " HTTP/1.1\r\nHost: " + (bracketed ? "[" + address.host + "]" : address.host);
  if (!address.port.empty()) want += ":" + address.port;
  want += "\r\nConnection: Keep-Alive\r\nuser-agent: fuzz/1\r\n\r\n";
  FUZZ_CHECK(page_retrieval::detail::request_head(address, headers) == want);

  // Encoded, the target holds only the bytes a target allows and decodes to what it was.
  const std::string plain = page_retrieval::detail::request_target(address, false);
  const std::string encoded = page_retrieval::detail::request_target(address, true);
  auto is_hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    const char c = encoded[i];
    if (c == '%') {
      FUZZ_CHECK(i + 2 < encoded.size() && is_hex(encoded[i + 1]) && is_hex(encoded[i + 2]));
    } else {
      FUZZ_CHECK(std::isalnum(static_cast<unsigned char>(c)) ||
                 std::string_view("-._~!$&'()*+,;=:@/?").find(c) != std::string_view::npos);
    }
  }
  auto decode = [&](std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
        out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
        i += 2;
      } else {
        out.push_back(text[i]);
      }
    }
    return out;
  };
  FUZZ_CHECK(decode(encoded) == decode(plain));
}

// Resolved strictly, a reference keeps a scheme and leaves no dot segments in the path.
void check_resolved(const WebAddress& last, std::string_view location) {
  if (last.scheme.empty() || location.empty()) return;
  HeaderTable headers;
  headers.add("Location", std::string(location));
  const WebAddress target = page_retrieval::detail::redirect_target(last, headers, true);
  const WebAddress parts = page_retrieval::split_address(location);
  FUZZ_CHECK(target.scheme == (parts.scheme.empty() ? last.scheme : parts.scheme));
  FUZZ_CHECK(target.fragment == parts.fragment);
  const bool same_server = parts.scheme.empty() && parts.host.empty() && !location.starts_with("//");
  if (same_server) FUZZ_CHECK(target.host == last.host && target.port == last.port);
  // A reference without path keeps the last path as it was.
  if (location.starts_with('?') || location.starts_with('#')) {
    FUZZ_CHECK(target.path == last.path);
    return;
  }
  FUZZ_CHECK(page_retrieval::detail::remove_dot_segments(target.path) == target.path);
  std::string_view path = target.path;
  while (!path.empty()) {
    const std::size_t start = path.starts_with('/') ? 1 : 0;
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view segment = path.substr(start, end - start);
    FUZZ_CHECK(segment != "." && segment != "..");
    path.remove_prefix(end);
  }
}

void check_redirect(const WebAddress& last, std::string_view location) {
  HeaderTable headers;
  headers.add("LOCATION", std::string(location));
  FUZZ_CHECK(headers.value("location") == location && headers.value("Location") == location);
  try {
    const WebAddress target = page_retrieval::detail::redirect_target(last, headers);
    FUZZ_CHECK(!location.empty());
    WebAddress want = model_split(location);
    if (want.host.empty() && !want.path.empty()) {
      WebAddress merged = last;
      merged.path = want.path;
      merged.query = want.query;
      merged.fragment = want.fragment;
      want = merged;
    }
    FUZZ_CHECK(target == want);
  } catch (const Failure& failure) {
    FUZZ_CHECK(location.empty() && failure.kind() == FailureKind::ProtocolError &&
               failure.message() == "location header expected");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return -1;
  const std::string_view input = fuzz::as_text(data, size);
  const std::size_t split = input.find('\0');
  const std::string_view text = input.substr(0, split);
  const std::optional<std::string_view> location =
      split == std::string_view::npos ? std::nullopt
                                      : std::optional(input.substr(split + 1));

  const WebAddress address = page_retrieval::split_address(text);
  check_split(text, address);
  check_request_head(address);
  check_integer(text);
  check_integer(address.port);
  check_status_code(text);
  if (location) {
    check_split(*location, page_retrieval::split_address(*location));
    check_redirect(address, *location);
    check_resolved(address, *location);
  } else {
    HeaderTable headers;
    FUZZ_CHECK(headers.value("location").empty());
    check_redirect(address, "");
  }
  return 0;
}
