// Bytes through the decoders and the sniffing. The first byte picks the encoding, the rest is the
// input. Checks that the text is valid UTF-8 (by a check of its own, independent of the library's),
// that the same input fed in pieces cut where the input's own bytes say gives the same text, and
// that the library's validity check agrees on the input itself; sniffing and the prescan run over
// the input as well.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "encoding/decoder.hpp"
#include "encoding/sniff.hpp"
#include "encoding/utf8.hpp"
#include "fuzz_check.hpp"

namespace {

// Valid UTF-8, read the plain way: a lead byte, its length, its continuation bytes, and the code
// point's range.
bool plainly_valid_utf8(std::string_view text, bool may_be_cut) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80    ? 1
                         : lead >= 0xF0 ? 4
                         : lead >= 0xE0 ? 3
                         : lead >= 0xC0 ? 2
                                        : 0;
    if (length == 0 || lead > 0xF4) return false;
    std::uint32_t code_point = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      if (i + k == text.size()) {
        // A cut sequence counts when its bytes so far could still complete one.
        if (!may_be_cut) return false;
        code_point <<= 6 * (length - k);
        const std::uint32_t low[] = {0, 0, 0x80, 0x800, 0x10000};
        const std::uint32_t high = code_point | ((1u << (6 * (length - k))) - 1);
        return high >= low[length] && code_point <= 0x10FFFF &&
               !(code_point >= 0xD800 && high <= 0xDFFF);
      }
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code_point = code_point << 6 | (next & 0x3F);
    }
    const std::uint32_t low[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code_point < low[length] || code_point > 0x10FFFF) return false;
    if (code_point >= 0xD800 && code_point <= 0xDFFF) return false;
    i += length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto encoding = static_cast<encoding::Encoding>(data[0] % encoding::kEncodingCount);
  const std::string_view input = fuzz::as_text(data + 1, size - 1);

  const std::string whole = encoding::decode(input, encoding);
  FUZZ_CHECK(plainly_valid_utf8(whole, false));

  // Pieces of 1 to 16 bytes, their lengths taken from the input's bytes in turn.
  encoding::Decoder decoder(encoding);
  std::string pieces;
  std::size_t at = 0;
  for (std::size_t turn = 0; at < input.size(); ++turn) {
    const std::size_t length = 1 + static_cast<unsigned char>(input[turn % input.size()]) % 16;
    const std::string_view piece = input.substr(at, length);
    decoder.decode(piece, pieces);
    at += piece.size();
  }
  decoder.finish(pieces);
  FUZZ_CHECK(pieces == whole);

  FUZZ_CHECK(encoding::is_valid_utf8(input) == plainly_valid_utf8(input, false));
  FUZZ_CHECK(encoding::is_valid_utf8(input, encoding::Ending::may_be_cut) ==
             plainly_valid_utf8(input, true));
  const encoding::Sniffed sniffed = encoding::sniff(input);
  FUZZ_CHECK(sniffed.bom_length <= input.size());
  encoding::prescan(input, input.size());
  encoding::charset_from_content_type(input);
  return 0;
}
