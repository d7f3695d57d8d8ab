#include "url/idna.hpp"

namespace url {

// Placeholder until the UTS #46 tables land: ASCII only.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
  std::string out;
  for (const char c : domain) {
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace url
