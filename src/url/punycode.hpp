#pragma once
// Punycode (RFC 3492): Bootstring with the parameters for IDNA, on a label without its "xn--".
//
// Its integers are bounded at 2^32 - 1: the decoder fails where i or w would pass that, as
// RFC 3492's overflow handling asks, and the encoder fails where the decoder would fail on its
// output, so a label the encoder writes always decodes back. Both take O(n log n) on a label of
// n code points: the positions of the insertions are resolved through a Fenwick tree rather than
// by shifting the label at each one.

#include <optional>
#include <string>
#include <string_view>

namespace url::punycode {

// The code points `input` stands for. nullopt when it is not Punycode: a byte outside ASCII
// before the last '-', a character that is no digit after it, a number cut off at the end, an
// overflow, or a code point above U+10FFFF. Digits are read in either case.
std::optional<std::u32string> decode(std::string_view input);

// Appends the Punycode of `input` (code points up to U+10FFFF) to `out`, digits in lower case.
// false on overflow, `out` then holding part of the encoding.
bool encode(std::u32string_view input, std::string& out);

}  // namespace url::punycode
