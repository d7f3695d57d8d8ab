/*
 * Turns a byte count typed with an optional unit into a number, and a number back into readable
 * text.
 */
#include "extract/byte_sizes.hpp"

namespace extract {

std::optional<std::int64_t> read_size(std::string_view text) {
  int shift = 0;
  if (!text.empty()) {
    switch (text.back()) {
      case 'K': shift = 10; break;
      case 'M': shift = 20; break;
      case 'G': shift = 30; break;
      default: break;
    }
  }
  if (shift != 0) text.remove_suffix(1);
  // Sixteen digits stay far below 2^63, so the loop cannot overflow; a lone K is empty here and
  // refused.
  if (text.empty() || text.size() > 16) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  constexpr std::int64_t kMost = std::int64_t{1} << 50;
  // Compared before shifting: 1048576G is exactly 2^50 and passes, 1048577G does not.
  if (value == 0 || value > (kMost >> shift)) return std::nullopt;
  return value << shift;
}

std::string size_text(std::int64_t bytes) {
  constexpr std::string_view kUnits[] = {"GiB", "MiB", "KiB"};
  // Largest unit first, and exact multiples alone: 1536 stays 1536 bytes.
  for (int i = 0; i < 3; ++i) {
    const int shift = 30 - 10 * i;
    const std::int64_t unit = std::int64_t{1} << shift;
    if (bytes >= unit && bytes % unit == 0) {
      return std::to_string(bytes >> shift) + " " + std::string(kUnits[i]);
    }
  }
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

}  // namespace extract
