#include "encoding/encoding.hpp"

#include <algorithm>
#include <iterator>

#include "encoding/tables.hpp"

namespace encoding {
namespace {

bool is_ascii_white_space(char c) noexcept {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// The longest label ("iso_8859-1:1987", "csisolatincyrillic", ...) is shorter than this.
constexpr std::size_t kLongestLabel = 32;

}  // namespace

std::string_view name(Encoding encoding) noexcept {
  return tables::kNames[static_cast<std::size_t>(encoding)];
}

std::optional<Encoding> from_label(std::string_view label) noexcept {
  while (!label.empty() && is_ascii_white_space(label.front())) label.remove_prefix(1);
  while (!label.empty() && is_ascii_white_space(label.back())) label.remove_suffix(1);
  if (label.size() > kLongestLabel) return std::nullopt;
  char lowered[kLongestLabel];
  std::transform(label.begin(), label.end(), lowered, [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
  });
  const std::string_view key(lowered, label.size());
  const auto* const found = std::lower_bound(
      std::begin(tables::kLabels), std::end(tables::kLabels), key,
      [](const tables::Label& entry, std::string_view k) { return entry.label < k; });
  if (found == std::end(tables::kLabels) || found->label != key) return std::nullopt;
  return found->encoding;
}

}  // namespace encoding
