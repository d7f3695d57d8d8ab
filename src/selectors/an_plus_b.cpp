#include "selectors/an_plus_b.hpp"

#include <string_view>

namespace selectors::detail {

namespace {

bool is_n(char c) noexcept { return c == 'n' || c == 'N'; }

// "-<digits>" after an n: the digits' value, or nullopt when anything else follows.
std::optional<std::int64_t> dash_digits(std::string_view rest) {
  if (rest.size() < 2 || rest[0] != '-') return std::nullopt;
  std::int64_t value = 0;
  for (const char c : rest.substr(1)) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > 0x7FFFFFFF) value = 0x7FFFFFFF;
  }
  return -value;
}

bool is_signless_integer(const Token& token) noexcept {
  return token.type == TokenType::number && token.is_integer && !token.has_sign;
}

// After "An": nothing, a signed integer, "+ B" or "- B" (B signless), white space allowed
// between. `after` is the index just past the An part.
std::optional<AnPlusB> read_b(const std::vector<Token>& tokens, std::size_t& at, AnPlusB value) {
  std::size_t next = at;
  while (tokens[next].type == TokenType::whitespace) ++next;
  const Token& token = tokens[next];
  if (token.type == TokenType::number && token.is_integer && token.has_sign) {
    value.b = token.integer;
    at = next + 1;
    return value;
  }
  if (token.is_delim('+') || token.is_delim('-')) {
    std::size_t after = next + 1;
    while (tokens[after].type == TokenType::whitespace) ++after;
    if (!is_signless_integer(tokens[after])) {
      at = after;
      return std::nullopt;
    }
    value.b = token.is_delim('-') ? -tokens[after].integer : tokens[after].integer;
    at = after + 1;
    return value;
  }
  return value;  // B is 0; `at` stays past the An part
}

// After "An-" (the dash in the same token): white space and a signless integer.
std::optional<AnPlusB> read_dash_b(const std::vector<Token>& tokens, std::size_t& at,
                                   AnPlusB value) {
  while (tokens[at].type == TokenType::whitespace) ++at;
  if (!is_signless_integer(tokens[at])) return std::nullopt;
  value.b = -tokens[at].integer;
  ++at;
  return value;
}

// An n-part ("n", "n-", "n-3") after its coefficient `a`, `at` past its token.
std::optional<AnPlusB> read_after_n(const std::vector<Token>& tokens, std::size_t& at,
                                    std::int64_t a, std::string_view rest) {
  AnPlusB value{a, 0};
  if (rest.empty()) return read_b(tokens, at, value);
  if (rest == "-") return read_dash_b(tokens, at, value);
  if (const auto b = dash_digits(rest)) {
    value.b = *b;
    return value;
  }
  --at;
  return std::nullopt;
}

}  // namespace

std::optional<AnPlusB> read_an_plus_b(const std::vector<Token>& tokens, std::size_t& at) {
  const Token& token = tokens[at];
  if (token.type == TokenType::number) {
    if (!token.is_integer) return std::nullopt;
    ++at;
    return AnPlusB{0, token.integer};
  }
  if (token.type == TokenType::dimension) {
    if (!token.is_integer || !is_n(token.value[0])) return std::nullopt;
    ++at;
    return read_after_n(tokens, at, token.integer, std::string_view(token.value).substr(1));
  }
  if (token.type == TokenType::ident) {
    const std::string lower = ascii_lower(token.value);
    if (lower == "odd") return ++at, AnPlusB{2, 1};
    if (lower == "even") return ++at, AnPlusB{2, 0};
    std::string_view name = token.value;
    std::int64_t a = 1;
    if (name[0] == '-') {
      a = -1;
      name.remove_prefix(1);
    }
    if (name.empty() || !is_n(name[0])) return std::nullopt;
    ++at;
    return read_after_n(tokens, at, a, name.substr(1));
  }
  if (token.is_delim('+')) {
    // "+n...": the n must follow the sign directly, and not with a second sign.
    const Token& name = tokens[at + 1];
    if (name.type != TokenType::ident || name.value[0] == '-' || !is_n(name.value[0])) {
      ++at;
      return std::nullopt;
    }
    at += 2;
    return read_after_n(tokens, at, 1, std::string_view(name.value).substr(1));
  }
  return std::nullopt;
}

}  // namespace selectors::detail
