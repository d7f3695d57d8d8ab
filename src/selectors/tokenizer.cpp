// The CSS Syntax tokenizer, reduced to what selector text needs: it reads the bytes directly
// (CR, FF and CR LF count as one newline where newlines matter) and keeps byte offsets.
#include "selectors/tokenizer.hpp"

namespace selectors::detail {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kEnd = 0xFFFFFFFF;  // past the end of the text

bool is_newline(char32_t c) noexcept { return c == '\n' || c == '\r' || c == '\f'; }
bool is_whitespace(char32_t c) noexcept { return c == ' ' || c == '\t' || is_newline(c); }
bool is_digit(char32_t c) noexcept { return c >= '0' && c <= '9'; }
bool is_hex(char32_t c) noexcept {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int hex_value(char32_t c) noexcept {
  if (is_digit(c)) return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  return static_cast<int>(c - 'A' + 10);
}
bool is_name_start(char32_t c) noexcept {
  return c != kEnd && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80);
}
bool is_name(char32_t c) noexcept { return is_name_start(c) || is_digit(c) || c == '-'; }

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::size_t at() const noexcept { return at_; }
  void reset(std::size_t at) noexcept { at_ = at; }

  // The code point `ahead` code points after the present one, without consuming.
  char32_t peek(int ahead = 0) const noexcept {
    std::size_t at = at_;
    for (int i = 0; i < ahead; ++i) {
      if (at >= text_.size()) return kEnd;
      at += decode(at).second;
    }
    return at >= text_.size() ? kEnd : decode(at).first;
  }
  char32_t next() noexcept {
    if (at_ >= text_.size()) return kEnd;
    const auto [c, length] = decode(at_);
    at_ += length;
    return c;
  }
  // Consumes one newline; CR LF counts as one.
  void skip_newline() noexcept {
    if (peek() == '\r' && peek(1) == '\n') ++at_;
    next();
  }

 private:
  // The code point at `at` and its length in bytes; a malformed sequence is one U+FFFD byte.
  std::pair<char32_t, std::size_t> decode(std::size_t at) const noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text_[i]); };
    const unsigned char first = byte(at);
    if (first == 0) return {kReplacement, 1};
    if (first < 0x80) return {first, 1};
    std::size_t length;
    char32_t c;
    char32_t minimum;
    if (first >= 0xC2 && first <= 0xDF) {
      length = 2, c = first & 0x1F, minimum = 0x80;
    } else if (first >= 0xE0 && first <= 0xEF) {
      length = 3, c = first & 0x0F, minimum = 0x800;
    } else if (first >= 0xF0 && first <= 0xF4) {
      length = 4, c = first & 0x07, minimum = 0x10000;
    } else {
      return {kReplacement, 1};
    }
    if (at + length > text_.size()) return {kReplacement, 1};
    for (std::size_t i = 1; i < length; ++i) {
      const unsigned char b = byte(at + i);
      if ((b & 0xC0) != 0x80) return {kReplacement, 1};
      c = (c << 6) | (b & 0x3F);
    }
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {kReplacement, 1};
    return {c, length};
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

class Tokenizer {
 public:
  explicit Tokenizer(std::string_view text) : in_(text) {}

  std::vector<Token> run() {
    std::vector<Token> tokens;
    for (;;) {
      skip_comments();
      Token token;
      token.start = in_.at();
      read(token);
      token.end = in_.at();
      const bool done = token.type == TokenType::end;
      tokens.push_back(std::move(token));
      if (done) return tokens;
    }
  }

 private:
  void skip_comments() {
    while (in_.peek() == '/' && in_.peek(1) == '*') {
      in_.next();
      in_.next();
      for (;;) {
        const char32_t c = in_.next();
        if (c == kEnd) return;
        if (c == '*' && in_.peek() == '/') {
          in_.next();
          break;
        }
      }
    }
  }

  static bool valid_escape(char32_t first, char32_t second) noexcept {
    return first == '\\' && !is_newline(second);
  }
  static bool starts_ident(char32_t first, char32_t second, char32_t third) noexcept {
    if (first == '-') return is_name_start(second) || second == '-' || valid_escape(second, third);
    if (is_name_start(first)) return true;
    return valid_escape(first, second);
  }
  static bool starts_number(char32_t first, char32_t second, char32_t third) noexcept {
    if (first == '+' || first == '-') {
      return is_digit(second) || (second == '.' && is_digit(third));
    }
    if (first == '.') return is_digit(second);
    return is_digit(first);
  }

  // After the backslash.
  char32_t escaped() {
    const char32_t c = in_.next();
    if (c == kEnd) return kReplacement;
    if (!is_hex(c)) return c;
    std::uint32_t value = static_cast<std::uint32_t>(hex_value(c));
    for (int i = 1; i < 6 && is_hex(in_.peek()); ++i) {
      value = value * 16 + static_cast<std::uint32_t>(hex_value(in_.next()));
    }
    if (is_whitespace(in_.peek())) {
      if (is_newline(in_.peek())) {
        in_.skip_newline();
      } else {
        in_.next();
      }
    }
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
      return kReplacement;
    }
    return value;
  }

  std::string name() {
    std::string out;
    for (;;) {
      const char32_t c = in_.peek();
      if (is_name(c)) {
        append_utf8(out, in_.next());
      } else if (valid_escape(c, in_.peek(1))) {
        in_.next();
        append_utf8(out, escaped());
      } else {
        return out;
      }
    }
  }

  void number(Token& token) {
    std::string digits;
    bool integer = true;
    char32_t c = in_.peek();
    if (c == '+' || c == '-') {
      token.has_sign = true;
      digits += static_cast<char>(in_.next());
    }
    while (is_digit(in_.peek())) digits += static_cast<char>(in_.next());
    if (in_.peek() == '.' && is_digit(in_.peek(1))) {
      integer = false;
      in_.next();
      while (is_digit(in_.peek())) in_.next();
    }
    c = in_.peek();
    if ((c == 'e' || c == 'E') &&
        (is_digit(in_.peek(1)) ||
         ((in_.peek(1) == '+' || in_.peek(1) == '-') && is_digit(in_.peek(2))))) {
      integer = false;
      in_.next();
      if (!is_digit(in_.peek())) in_.next();
      while (is_digit(in_.peek())) in_.next();
    }
    token.is_integer = integer;
    if (integer) {
      std::int64_t value = 0;
      bool negative = false;
      for (const char d : digits) {
        if (d == '-') {
          negative = true;
        } else if (d != '+') {
          value = value * 10 + (d - '0');
          if (value > (std::int64_t{1} << 31)) value = std::int64_t{1} << 31;
        }
      }
      if (negative) value = -value;
      if (value > 0x7FFFFFFF) value = 0x7FFFFFFF;
      token.integer = value;
    }
    if (starts_ident(in_.peek(), in_.peek(1), in_.peek(2))) {
      token.type = TokenType::dimension;
      token.value = name();
    } else if (in_.peek() == '%') {
      in_.next();
      token.type = TokenType::percentage;
    } else {
      token.type = TokenType::number;
    }
  }

  void string(Token& token, char32_t quote) {
    token.type = TokenType::string;
    for (;;) {
      const char32_t c = in_.peek();
      if (c == kEnd) {
        token.unterminated = true;
        return;
      }
      if (c == quote) {
        in_.next();
        return;
      }
      if (is_newline(c)) {
        token.type = TokenType::bad_string;
        return;
      }
      in_.next();
      if (c == '\\') {
        const char32_t after = in_.peek();
        if (after == kEnd) continue;
        if (is_newline(after)) {
          in_.skip_newline();
        } else {
          append_utf8(token.value, escaped());
        }
      } else {
        append_utf8(token.value, c);
      }
    }
  }

  void ident_like(Token& token) {
    token.value = name();
    if (in_.peek() == '(') {
      in_.next();
      token.type = TokenType::function;
    } else {
      token.type = TokenType::ident;
    }
  }

  void read(Token& token) {
    const char32_t c = in_.peek();
    if (c == kEnd) {
      token.type = TokenType::end;
      return;
    }
    if (is_whitespace(c)) {
      while (is_whitespace(in_.peek())) in_.next();
      token.type = TokenType::whitespace;
      return;
    }
    if (c == '"' || c == '\'') {
      in_.next();
      string(token, c);
      return;
    }
    if (starts_number(c, in_.peek(1), in_.peek(2))) {
      token.dot = c == '.';
      number(token);
      return;
    }
    if (c == '-' && in_.peek(1) == '-' && in_.peek(2) == '>') {
      in_.next(), in_.next(), in_.next();
      token.type = TokenType::cdc;
      return;
    }
    if (starts_ident(c, in_.peek(1), in_.peek(2))) {
      ident_like(token);
      return;
    }
    in_.next();
    switch (c) {
      case '#':
        if (is_name(in_.peek()) || valid_escape(in_.peek(), in_.peek(1))) {
          token.type = TokenType::hash;
          token.hash_is_id = starts_ident(in_.peek(), in_.peek(1), in_.peek(2));
          token.value = name();
          return;
        }
        break;
      case '@':
        if (starts_ident(in_.peek(), in_.peek(1), in_.peek(2))) {
          token.type = TokenType::at_keyword;
          token.value = name();
          return;
        }
        break;
      case '<':
        if (in_.peek() == '!' && in_.peek(1) == '-' && in_.peek(2) == '-') {
          in_.next(), in_.next(), in_.next();
          token.type = TokenType::cdo;
          return;
        }
        break;
      case '(': token.type = TokenType::open_paren; return;
      case ')': token.type = TokenType::close_paren; return;
      case '[': token.type = TokenType::open_square; return;
      case ']': token.type = TokenType::close_square; return;
      case '{': token.type = TokenType::open_curly; return;
      case '}': token.type = TokenType::close_curly; return;
      case ',': token.type = TokenType::comma; return;
      case ':': token.type = TokenType::colon; return;
      case ';': token.type = TokenType::semicolon; return;
      default: break;
    }
    token.type = TokenType::delim;
    append_utf8(token.value, c);
  }

  Reader in_;
};

}  // namespace

std::vector<Token> tokenize(std::string_view text) { return Tokenizer(text).run(); }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + ('a' - 'A'));
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + ('a' - 'A'));
    if (x != y) return false;
  }
  return true;
}

}  // namespace selectors::detail
