#pragma once
// Whether bytes are valid UTF-8: the shortest form of each code point, no surrogates, nothing
// above U+10FFFF. ASCII is skipped 64 bytes at a time (SSE2), the rest is read one sequence at a
// time.

#include <string_view>

namespace encoding {

enum class Ending {
  complete,    // the bytes are the whole input: a sequence cut off at the end is invalid
  may_be_cut,  // the bytes are a prefix of the input: a valid start of a sequence at the end counts
};

bool is_valid_utf8(std::string_view bytes, Ending ending = Ending::complete) noexcept;

}  // namespace encoding
