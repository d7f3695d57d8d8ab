#pragma once
// The tokens of CSS Syntax that selectors are written in, with the byte offsets of each token in
// the text so that faults can be placed. Escapes are resolved (`\31 23` is "123"; code point 0,
// surrogates and code points above 0x10FFFF become U+FFFD), comments are dropped, NUL and
// malformed UTF-8 read as U+FFFD; values are UTF-8.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace selectors::detail {

enum class TokenType : std::uint8_t {
  ident, function, at_keyword, hash, string, bad_string, number, percentage, dimension,
  whitespace, delim, colon, semicolon, comma, open_square, close_square, open_paren,
  close_paren, open_curly, close_curly, cdo, cdc, end,
};

struct Token {
  TokenType type = TokenType::end;
  std::size_t start = 0;  // byte offsets in the text: [start, end)
  std::size_t end = 0;
  // ident, function (without "("), at-keyword and hash (without the sign), string: the value;
  // dimension: the unit; delim: the code point.
  std::string value;
  bool hash_is_id = false;      // a hash whose name would start an identifier
  bool is_integer = false;      // number, dimension: no fraction or exponent
  bool has_sign = false;        // number, dimension: written with + or -
  bool unterminated = false;    // string: ended by the end of the text
  bool dot = false;             // number, dimension, percentage: written with a leading '.'
  std::int64_t integer = 0;     // number, dimension: the value, clamped to 32 bits, when integer

  bool is_delim(char c) const noexcept {
    return type == TokenType::delim && value.size() == 1 && value[0] == c;
  }
};

// Every token of `text`, ending with one `end` token at text.size().
std::vector<Token> tokenize(std::string_view text);

// ASCII lower case of a UTF-8 text.
std::string ascii_lower(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b) noexcept;

}  // namespace selectors::detail
