#pragma once
// Bytes in an encoding into UTF-8 text, by the Encoding Standard's decoders and their index
// tables.
//
// Errors become U+FFFD in the standard's way: the bytes an invalid sequence consumed give one
// U+FFFD, and where the standard gives a byte back (an ASCII byte after a lead byte, the bytes
// after the first of a broken gb18030 four-byte sequence or ISO-2022-JP escape, the code unit
// after an unpaired UTF-16 leading surrogate) it is read again as the start of what follows.
// The replacement encoding turns any non-empty input into one U+FFFD. The output is always valid
// UTF-8, whatever the input. A byte-order mark is not the decoders' business: a page's is
// skipped by the caller (Sniffed::bom_length), and one left in is decoded as U+FEFF.

#include <cstdint>
#include <string>
#include <string_view>

#include "encoding/encoding.hpp"

namespace encoding {

// False for UTF-8 only: a UTF-8 page goes to the html input stream as it is (the stream replaces
// invalid sequences itself, the way the UTF-8 decoder does), without a copy.
bool needs_decoding(Encoding encoding) noexcept;

namespace detail {

// What a decoder keeps between bytes; which fields are in use depends on the encoding.
struct DecoderState {
  std::uint32_t code_point = 0;  // UTF-8: the code point so far; UTF-16: a leading surrogate
  std::int16_t utf16_byte = -1;  // UTF-16: the first byte of a code unit, -1 for none
  std::uint8_t lead = 0;         // the lead byte (gb18030: the first), 0 for none
  std::uint8_t second = 0;       // gb18030
  std::uint8_t third = 0;        // gb18030
  std::uint8_t needed = 0;       // UTF-8: continuation bytes needed
  std::uint8_t seen = 0;         // UTF-8: continuation bytes seen
  std::uint8_t lower = 0x80;     // UTF-8: the range of the next continuation byte
  std::uint8_t upper = 0xBF;
  std::uint8_t state = 0;         // ISO-2022-JP: the decoder state
  std::uint8_t output_state = 0;  // ISO-2022-JP: the state an escape falls back to
  bool flag = false;              // EUC-JP: jis0212; ISO-2022-JP: output; replacement: done
  // Bytes given back, read before the next input byte (front first).
  std::uint8_t pending[4] = {};
  std::uint8_t pending_count = 0;
};

}  // namespace detail

// A decoder fed the input in pieces cut anywhere: the text is the same as the whole input's at
// once. A sequence cut by the end of a piece waits in the decoder for the next.
class Decoder {
 public:
  explicit Decoder(Encoding encoding) noexcept : encoding_(encoding) {}

  Encoding encoding() const noexcept { return encoding_; }

  // Decodes the next piece of the input, appending its text to `out`.
  void decode(std::string_view bytes, std::string& out);
  // Ends the input: what an unfinished sequence consumed becomes U+FFFD. The decoder is then
  // back at its initial state, ready for another input.
  void finish(std::string& out);

 private:
  Encoding encoding_;
  detail::DecoderState state_;
};

// The whole input decoded, as Decoder with one piece and finish().
std::string decode(std::string_view bytes, Encoding encoding);

}  // namespace encoding
