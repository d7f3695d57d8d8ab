#pragma once
// The Encoding Standard's encoders: UTF-8 text turned into the bytes of an output encoding,
// from the same index tables the decoders read. The URL parser encodes a query with them, in
// the page's encoding.

#include <string>
#include <string_view>

#include "encoding/encoding.hpp"

namespace encoding {

// The standard's "get an output encoding": UTF-8 for replacement, UTF-16BE and UTF-16LE; the
// encoding itself otherwise.
Encoding output_encoding(Encoding encoding) noexcept;

// One encoder instance of an output encoding, fed one code point at a time (iso-2022-jp keeps
// a state between them).
class Encoder {
 public:
  explicit Encoder(Encoding encoding) noexcept;

  // Appends the bytes of `code_point` (a scalar value) to `out`, or appends nothing and returns
  // false when the encoding has none for it: the standard's "encode or fail" stopping at an
  // error, after which the caller writes its own ASCII replacement (iso-2022-jp is back in its
  // ASCII state by then).
  bool put(char32_t code_point, std::string& out);

  // Appends what ends the output: iso-2022-jp's return to ASCII when it is in another state.
  void finish(std::string& out);

 private:
  Encoding encoding_;
  int state_ = 0;
};

// `utf8` encoded in `encoding` (an output encoding), each code point it cannot hold written as
// "&#N;" with N in decimal (the standard's "html" error mode). Invalid UTF-8 is read as U+FFFD.
std::string encode(std::string_view utf8, Encoding encoding);

}  // namespace encoding
