#pragma once
// Byte-level text helpers shared by the address, header and response code: ASCII case folding,
// hexadecimal digits, and the escaped form in which bytes from a server or an address are quoted
// in a failure message.

#include <cstddef>
#include <string>
#include <string_view>

namespace page_retrieval::detail {

inline char lower_ascii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string lower_ascii(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) c = lower_ascii(c);
  return lowered;
}

// The value of a hexadecimal digit in either letter case; -1 for any other byte.
inline int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `text` fit for a message: bytes outside printable ASCII written as \r, \n, \t or \xHH, and
// what follows the first kMaxQuotedBytes bytes replaced by "... (N more bytes)".
inline constexpr std::size_t kMaxQuotedBytes = 200;
std::string printable(std::string_view text);

}  // namespace page_retrieval::detail
