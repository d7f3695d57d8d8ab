#pragma once
// The Encoding Standard's encoders: UTF-8 text turned into the bytes of an output encoding,
// from the same index tables the decoders read. The URL parser encodes a query with them, in
// the page's encoding.
//
// A code point is looked up in the inverse of its encoding's index, built at the first lookup
// in it and kept for the rest of the run (the largest, gb18030's, takes about 100 KB).

#include <cstdint>
#include <string>
#include <string_view>

#include "encoding/encoding.hpp"

namespace encoding {

// The standard's "get an output encoding": UTF-8 for replacement, UTF-16BE and UTF-16LE; the
// encoding itself otherwise.
Encoding output_encoding(Encoding encoding) noexcept;

// One encoder instance of an output encoding, fed one code point at a time (iso-2022-jp keeps
// a state between them). Encoding a text with a replacement for each unmappable code point,
// as the URL parser does for a query:
//
//   encoding::Encoder encoder(page_encoding);
//   for (const char32_t c : text) {
//     if (!encoder.put(c, bytes)) bytes += replacement_for(encoder.error_code_point());
//   }
//   encoder.finish(bytes);
class Encoder {
 public:
  // `encoding` is taken through output_encoding: replacement and UTF-16 encode as UTF-8.
  explicit Encoder(Encoding encoding) noexcept;

  // Appends the bytes of `code_point` to `out` and returns true; or returns false when the
  // encoding has none for it, the standard's "encode or fail" stopping at an error. A failed
  // put appends nothing, except iso-2022-jp's escape back to ASCII when it was in its jis0208
  // state: the encoder is then ready for the caller's replacement in ASCII (iso-2022-jp is in
  // its ASCII or Roman state, where every ASCII byte but 0x0E, 0x0F, 0x1B, 0x5C and 0x7E stands
  // for itself) and for the next put. A surrogate or a value above U+10FFFF fails everywhere.
  bool put(char32_t code_point, std::string& out);

  // The code point the last failed put reports: its own, but U+FFFD for iso-2022-jp's U+000E,
  // U+000F and U+001B, which would shift the decoder out of its state.
  char32_t error_code_point() const noexcept { return error_; }

  // Appends what ends the output: iso-2022-jp's return to ASCII when it is in another state.
  // The encoder is then in its initial state.
  void finish(std::string& out);

 private:
  Encoding encoding_;
  std::uint8_t state_ = 0;  // iso-2022-jp: ASCII, Roman or jis0208
  char32_t error_ = 0;
};

// `utf8` encoded in the output encoding of `encoding`, each code point it cannot hold written
// as "&#N;" with N in decimal (the standard's encode, with its "html" error mode). Invalid UTF-8
// is read as U+FFFD, one for each sequence the UTF-8 decoder would replace.
std::string encode(std::string_view utf8, Encoding encoding);

}  // namespace encoding
