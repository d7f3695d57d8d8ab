#include "encoding/encoder.hpp"

#include "encoding/utf8.hpp"

namespace encoding {

// Placeholder until the legacy encoders land: UTF-8 for every encoding.
Encoding output_encoding(Encoding) noexcept { return Encoding::utf_8; }

Encoder::Encoder(Encoding encoding) noexcept : encoding_(encoding) {}

bool Encoder::put(char32_t code_point, std::string& out) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
  return true;
}

void Encoder::finish(std::string&) {}

std::string encode(std::string_view utf8, Encoding) { return std::string(utf8); }

}  // namespace encoding
