#pragma once
// Percent-encoding as the URL Standard defines it: the percent-encode sets, each built from the
// one it extends; percent-decoding; UTF-8 percent-encoding; and percent-encoding after encoding
// in a page's encoding, for queries and form data.
//
// Every set holds all code points above U+007E, so only ASCII needs a table: a byte of 0x80 or
// more, whether part of a UTF-8 sequence or of an encoder's output, is always percent-encoded.

#include <cstdint>
#include <string>
#include <string_view>

#include "encoding/encoding.hpp"

namespace url {

class PercentEncodeSet {
 public:
  constexpr PercentEncodeSet with(char c) const noexcept { return with_range(c, c); }
  constexpr PercentEncodeSet with_range(char first, char last) const noexcept {
    PercentEncodeSet set = *this;
    for (int c = first; c <= last; ++c) set.bits_[c >> 6] |= std::uint64_t{1} << (c & 63);
    return set;
  }
  constexpr bool contains(unsigned char byte) const noexcept {
    return byte >= 0x80 || ((bits_[byte >> 6] >> (byte & 63)) & 1) != 0;
  }
  constexpr bool operator==(const PercentEncodeSet&) const noexcept = default;

 private:
  std::uint64_t bits_[2] = {0, 0};
};

// C0 controls and everything above U+007E.
inline constexpr PercentEncodeSet kC0ControlSet =
    PercentEncodeSet{}.with_range('\x00', '\x1F').with('\x7F');
inline constexpr PercentEncodeSet kFragmentSet =
    kC0ControlSet.with(' ').with('"').with('<').with('>').with('`');
inline constexpr PercentEncodeSet kQuerySet =
    kC0ControlSet.with(' ').with('"').with('#').with('<').with('>');
inline constexpr PercentEncodeSet kSpecialQuerySet = kQuerySet.with('\'');
inline constexpr PercentEncodeSet kPathSet =
    kQuerySet.with('?').with('^').with('`').with('{').with('}');
inline constexpr PercentEncodeSet kUserinfoSet =
    kPathSet.with('/').with(':').with(';').with('=').with('@').with_range('[', ']').with('|');
inline constexpr PercentEncodeSet kComponentSet =
    kUserinfoSet.with_range('$', '&').with('+').with(',');
// Everything but ASCII alphanumerics, '*', '-', '.' and '_'.
inline constexpr PercentEncodeSet kFormUrlencodedSet =
    kComponentSet.with('!').with_range('\'', ')').with('~');

// Appends "%XX", upper-case hex.
void percent_encode_byte(unsigned char byte, std::string& out);

// Appends `text` (UTF-8) with each byte in `set` percent-encoded; bytes above 0x7F are encoded
// as they stand, so a valid UTF-8 text gives the standard's UTF-8 percent-encoding.
void utf8_percent_encode(std::string_view text, const PercentEncodeSet& set, std::string& out);

// Each "%" followed by two hex digits becomes the byte they spell; the rest is kept, "%" too.
std::string percent_decode(std::string_view input);

// Appends `text` (UTF-8; an invalid sequence reads as U+FFFD) encoded in the output encoding of
// `encoding`, each byte of the result in `set` percent-encoded, and each code point the encoding
// cannot hold written as "%26%23N%3B" (N in decimal). With kFormUrlencodedSet a space becomes
// '+'. Any other set than kSpecialQuerySet and kFormUrlencodedSet is meant for UTF-8 only.
void percent_encode_after_encoding(encoding::Encoding encoding, std::string_view text,
                                   const PercentEncodeSet& set, std::string& out);

}  // namespace url
