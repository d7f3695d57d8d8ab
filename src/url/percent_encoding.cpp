#include "url/percent_encoding.hpp"

#include "encoding/encoder.hpp"
#include "scan/ascii.hpp"
#include "scan/utf8.hpp"

namespace url {

namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";

// The code point of the valid sequence of `length` bytes at `p`.
char32_t decode_sequence(const unsigned char* p, std::size_t length) noexcept {
  if (length == 1) return p[0];
  char32_t code_point = p[0] & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) code_point = code_point << 6 | (p[k] & 0x3F);
  return code_point;
}

void append_encoded(std::string_view bytes, const PercentEncodeSet& set, bool space_as_plus,
                    std::string& out) {
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (space_as_plus && byte == ' ') {
      out += '+';
    } else if (set.contains(byte)) {
      percent_encode_byte(byte, out);
    } else {
      out += c;
    }
  }
}

}  // namespace

void percent_encode_byte(unsigned char byte, std::string& out) {
  out += '%';
  out += kUpperHex[byte >> 4];
  out += kUpperHex[byte & 0xF];
}

void utf8_percent_encode(std::string_view text, const PercentEncodeSet& set, std::string& out) {
  append_encoded(text, set, false, out);
}

std::string percent_decode(std::string_view input) {
  std::string output;
  output.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    const int high =
        input[i] == '%' && i + 2 < input.size() ? scan::hex_digit_value(input[i + 1]) : -1;
    const int low = high >= 0 ? scan::hex_digit_value(input[i + 2]) : -1;
    if (low >= 0) {
      output += static_cast<char>(high << 4 | low);
      i += 2;
    } else {
      output += input[i];
    }
  }
  return output;
}

void percent_encode_after_encoding(encoding::Encoding encoding, std::string_view text,
                                   const PercentEncodeSet& set, std::string& out) {
  const bool space_as_plus = set == kFormUrlencodedSet;
  encoding = encoding::output_encoding(encoding);
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  if (encoding == encoding::Encoding::utf_8) {
    // The UTF-8 encoder writes a valid sequence back as it is; only invalid ones change.
    while (p != end) {
      const scan::Utf8Sequence sequence = scan::read_utf8_sequence(p, end);
      append_encoded(sequence.valid ? std::string_view(reinterpret_cast<const char*>(p),
                                                       sequence.length)
                                    : std::string_view("\xEF\xBF\xBD"),
                     set, space_as_plus, out);
      p += sequence.length;
    }
    return;
  }
  encoding::Encoder encoder(encoding);
  std::string bytes;
  while (p != end) {
    const scan::Utf8Sequence sequence = scan::read_utf8_sequence(p, end);
    const char32_t code_point = sequence.valid ? decode_sequence(p, sequence.length) : 0xFFFD;
    p += sequence.length;
    bytes.clear();
    const bool encoded = encoder.put(code_point, bytes);
    // A failed put may still have written iso-2022-jp's escape back to ASCII.
    append_encoded(bytes, set, space_as_plus, out);
    if (!encoded) {
      out += "%26%23";
      out += std::to_string(static_cast<std::uint32_t>(encoder.error_code_point()));
      out += "%3B";
    }
  }
  bytes.clear();
  encoder.finish(bytes);
  append_encoded(bytes, set, space_as_plus, out);
}

}  // namespace url
