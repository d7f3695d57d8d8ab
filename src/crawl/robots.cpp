#include "crawl/robots.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "scan/ascii.hpp"
#include "url/percent_encoding.hpp"

namespace crawl {

namespace {

bool is_letter(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

std::string_view trim(std::string_view text) noexcept {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// RFC 3986's unreserved and reserved characters.
bool is_unreserved(unsigned char c) noexcept {
  return is_letter(static_cast<char>(c)) || is_digit(static_cast<char>(c)) || c == '-' ||
         c == '.' || c == '_' || c == '~';
}
bool is_reserved(unsigned char c) noexcept {
  return std::string_view(":/?#[]@!$&'()*+,;=").find(static_cast<char>(c)) !=
         std::string_view::npos;
}

enum class Side { url, rule };

// Appends `text` in the canonical form both sides are compared in (see the header). On a
// rule's side '*' stays the wildcard and a final '$' the anchor.
void append_canonical(std::string_view text, Side side, std::string& out) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const int high = byte == '%' && i + 2 < text.size() ? scan::hex_digit_value(text[i + 1]) : -1;
    const int low = high >= 0 ? scan::hex_digit_value(text[i + 2]) : -1;
    if (low >= 0) {
      const auto decoded = static_cast<unsigned char>(high << 4 | low);
      if (is_unreserved(decoded)) {
        out += static_cast<char>(decoded);
      } else {
        url::percent_encode_byte(decoded, out);
      }
      i += 2;
    } else if (side == Side::rule && (byte == '*' || (byte == '$' && i + 1 == text.size()))) {
      out += static_cast<char>(byte);
    } else if (byte == '*' || byte == '$') {
      url::percent_encode_byte(byte, out);
    } else if (byte == '%' || is_unreserved(byte) || is_reserved(byte)) {
      out += static_cast<char>(byte);
    } else {
      url::percent_encode_byte(byte, out);
    }
  }
}

// The first place at or after `from` where `word` (not empty) occurs in `text`, or npos; by
// Knuth-Morris-Pratt, so in time linear in the bytes scanned and the word's length.
std::size_t find_from(std::string_view text, std::size_t from, std::string_view word,
                      std::vector<std::size_t>& failure) {
  if (from > text.size() || text.size() - from < word.size()) return std::string_view::npos;
  if (word.size() == 1) return text.find(word[0], from);
  // failure[k]: the length of the longest proper border of word[0..k].
  failure.assign(word.size(), 0);
  for (std::size_t k = 1, border = 0; k < word.size(); ++k) {
    while (border > 0 && word[k] != word[border]) border = failure[border - 1];
    if (word[k] == word[border]) ++border;
    failure[k] = border;
  }
  for (std::size_t i = from, matched = 0; i < text.size(); ++i) {
    while (matched > 0 && text[i] != word[matched]) matched = failure[matched - 1];
    if (text[i] == word[matched]) ++matched;
    if (matched == word.size()) return i + 1 - word.size();
  }
  return std::string_view::npos;
}

// Whether the canonical `pattern` matches the canonical `path` from its first byte. The parts
// between wildcards are found left to right, each at its first place after the one before:
// the earliest end leaves the most room for the rest, so that place is never wrong, and no
// part is searched for twice.
bool matches(std::string_view pattern, std::string_view path, std::vector<std::size_t>& failure) {
  const bool anchored = !pattern.empty() && pattern.back() == '$';
  if (anchored) pattern.remove_suffix(1);
  std::size_t star = pattern.find('*');
  if (star == std::string_view::npos) return anchored ? path == pattern : path.starts_with(pattern);
  if (!path.starts_with(pattern.substr(0, star))) return false;
  std::size_t at = star;
  pattern.remove_prefix(star + 1);
  while ((star = pattern.find('*')) != std::string_view::npos) {
    if (star > 0) {
      const std::size_t found = find_from(path, at, pattern.substr(0, star), failure);
      if (found == std::string_view::npos) return false;
      at = found + star;
    }
    pattern.remove_prefix(star + 1);
  }
  if (anchored) return path.size() - at >= pattern.size() && path.ends_with(pattern);
  return pattern.empty() || find_from(path, at, pattern, failure) != std::string_view::npos;
}

// The name a user-agent line gives: its value's leading run of letters, digits, '_' and '-',
// lower-cased ("googlebot-image" for "Googlebot-Image/1.0"). A name with a digit is never a
// product token, so it names some other crawler than any token asks for.
std::string agent_name(std::string_view value) {
  std::string name;
  for (const char c : value) {
    if (!is_letter(c) && !is_digit(c) && c != '_' && c != '-') break;
    name += scan::ascii_lower(c);
  }
  return name;
}

std::optional<double> parse_delay(std::string_view value) {
  std::size_t digits = 0;
  std::size_t points = 0;
  for (const char c : value) {
    if (is_digit(c)) {
      ++digits;
    } else if (c == '.') {
      ++points;
    } else {
      return std::nullopt;
    }
  }
  if (digits == 0 || points > 1) return std::nullopt;
  double seconds = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return seconds;
}

// `body` without what lies past kRobotsSizeLimit: cut after the last line end within it.
std::string_view within_limit(std::string_view body) noexcept {
  if (body.size() <= kRobotsSizeLimit) return body;
  body = body.substr(0, kRobotsSizeLimit);
  const std::size_t last_end = body.find_last_of("\r\n");
  return last_end == std::string_view::npos ? std::string_view() : body.substr(0, last_end + 1);
}

}  // namespace

std::string_view product_token(std::string_view user_agent) noexcept {
  std::size_t length = 0;
  while (length < user_agent.size()) {
    const char c = user_agent[length];
    if (!is_letter(c) && c != '_' && c != '-') break;
    ++length;
  }
  return user_agent.substr(0, length);
}

Robots Robots::parse(std::string_view body) {
  body = within_limit(body);
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  Robots robots;
  std::vector<Group>& groups = robots.groups_;
  // Whether the last user-agent, allow or disallow line was a user-agent line: a user-agent
  // line then joins its group, and otherwise starts the next one.
  bool in_agents = false;
  std::size_t position = 0;
  while (position < body.size()) {
    const std::size_t line_end = body.find_first_of("\r\n", position);
    std::string_view line = body.substr(position, line_end - position);
    if (line_end == std::string_view::npos) {
      position = body.size();
    } else {
      position = line_end + 1;
      if (body[line_end] == '\r' && position < body.size() && body[position] == '\n') ++position;
    }

    line = line.substr(0, line.find('#'));
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = trim(line.substr(0, colon));
    const std::string_view value = trim(line.substr(colon + 1));
    if (scan::equals_ignoring_ascii_case(key, "user-agent")) {
      if (!in_agents) groups.emplace_back();
      in_agents = true;
      if (value == "*") {
        groups.back().any_agent = true;
      } else {
        groups.back().names.push_back(agent_name(value));
      }
    } else if (const bool allow = scan::equals_ignoring_ascii_case(key, "allow");
               allow || scan::equals_ignoring_ascii_case(key, "disallow")) {
      if (groups.empty()) continue;
      in_agents = false;
      if (value.empty()) continue;
      Rule rule{.pattern = {}, .allow = allow};
      append_canonical(value, Side::rule, rule.pattern);
      groups.back().rules.push_back(std::move(rule));
    } else if (scan::equals_ignoring_ascii_case(key, "crawl-delay")) {
      if (groups.empty()) continue;
      const std::optional<double> delay = parse_delay(value);
      std::optional<double>& kept = groups.back().crawl_delay;
      if (delay && (!kept || *delay > *kept)) kept = delay;
    }
  }
  return robots;
}

Robots Robots::disallow_all() {
  Robots robots;
  robots.disallow_all_ = true;
  return robots;
}

std::vector<std::size_t> Robots::select(std::string_view token) const {
  std::vector<std::size_t> selected;
  if (!token.empty()) {
    for (std::size_t i = 0; i < groups_.size(); ++i) {
      const std::vector<std::string>& names = groups_[i].names;
      if (std::any_of(names.begin(), names.end(), [&](const std::string& name) {
            return scan::equals_ignoring_ascii_case(name, token);
          })) {
        selected.push_back(i);
      }
    }
  }
  if (selected.empty()) {
    for (std::size_t i = 0; i < groups_.size(); ++i) {
      if (groups_[i].any_agent) selected.push_back(i);
    }
  }
  return selected;
}

bool Robots::allows(std::string_view path_and_query, std::string_view token) const {
  std::string path;
  path.reserve(path_and_query.size() + 16);
  append_canonical(path_and_query.empty() ? "/" : path_and_query, Side::url, path);
  if (path == "/robots.txt") return true;
  if (disallow_all_) return false;

  bool matched = false;
  bool allowed = true;
  std::size_t longest = 0;
  std::vector<std::size_t> failure;
  for (const std::size_t group : select(token)) {
    for (const Rule& rule : groups_[group].rules) {
      const std::size_t length = rule.pattern.size();
      // Only a longer rule, or an allow as long as a disallow, can change the answer.
      if (matched && (length < longest || (length == longest && (allowed || !rule.allow)))) {
        continue;
      }
      if (!matches(rule.pattern, path, failure)) continue;
      matched = true;
      longest = length;
      allowed = rule.allow;
    }
  }
  return allowed;
}

bool Robots::allows(const url::Url& address, std::string_view token) const {
  if (!address.query) return allows(address.path, token);
  return allows(address.path + '?' + *address.query, token);
}

std::optional<double> Robots::crawl_delay(std::string_view token) const {
  std::optional<double> delay;
  for (const std::size_t group : select(token)) {
    const std::optional<double>& own = groups_[group].crawl_delay;
    if (own && (!delay || *own > *delay)) delay = own;
  }
  return delay;
}

RobotsAnswer robots_answer(int status_code) noexcept {
  if (status_code >= 200 && status_code <= 299) return RobotsAnswer::rules;
  if (status_code >= 300 && status_code <= 499) return RobotsAnswer::allow_all;
  return RobotsAnswer::disallow_all;
}

Robots robots_for_status(int status_code, std::string_view body) {
  switch (robots_answer(status_code)) {
    case RobotsAnswer::rules:
      return Robots::parse(body);
    case RobotsAnswer::allow_all:
      return Robots::allow_all();
    case RobotsAnswer::disallow_all:
      break;
  }
  return Robots::disallow_all();
}

}  // namespace crawl
