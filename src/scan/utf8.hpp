#pragma once
// UTF-8 sequences as the Encoding Standard reads them: the shortest form of each code point, no
// surrogates, nothing above U+10FFFF. The one reader of a sequence for the validity check, the
// parser's input stream and the JSON reader and writer.

#include <cstddef>
#include <string_view>

namespace scan {

// The sequence at `p` (before `end`): a whole valid one, or the bytes an invalid one consumes
// before its U+FFFD (the lead byte and the continuation bytes that were still acceptable, at
// least one byte). `cut`: invalid only because `end` came first.
struct Utf8Sequence {
  std::size_t length;
  bool valid;
  bool cut;
};

inline Utf8Sequence read_utf8_sequence(const unsigned char* p, const unsigned char* end) noexcept {
  const unsigned char lead = *p;
  std::size_t needed;
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  if (lead < 0x80) return {1, true, false};
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    if (lead == 0xE0) lower = 0xA0;
    if (lead == 0xED) upper = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    if (lead == 0xF0) lower = 0x90;
    if (lead == 0xF4) upper = 0x8F;
  } else {
    return {1, false, false};
  }
  std::size_t taken = 1;
  while (taken <= needed && p + taken < end) {
    const unsigned char next = p[taken];
    if (next < lower || next > upper) break;
    lower = 0x80;
    upper = 0xBF;
    ++taken;
  }
  const bool valid = taken == needed + 1;
  return {taken, valid, !valid && p + taken == end};
}

// The length (1 to 4) of the well-formed sequence that starts at `bytes[at]`, or 0 when none
// does. `at` must be inside `bytes`.
inline std::size_t well_formed_length(std::string_view bytes, std::size_t at) noexcept {
  const auto* const begin = reinterpret_cast<const unsigned char*>(bytes.data());
  const Utf8Sequence sequence = read_utf8_sequence(begin + at, begin + bytes.size());
  return sequence.valid ? sequence.length : 0;
}

}  // namespace scan
