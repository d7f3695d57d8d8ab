#include "html/input_stream.hpp"

#include <cstddef>
#include <cstdint>

#include "html/scan.hpp"

namespace html {
namespace {

// The UTF-8 sequence at `p` as the decoder reads it: a whole valid sequence, or the bytes an
// invalid one consumes before its U+FFFD (the lead byte and the continuation bytes that were
// still acceptable, at least one byte).
struct Sequence {
  std::size_t length;
  bool valid;
};

Sequence read_sequence(const unsigned char* p, const unsigned char* end) noexcept {
  const unsigned char lead = *p;
  std::size_t needed;
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  if (lead < 0x80) return {1, true};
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
    return {1, false};
  }
  std::size_t taken = 1;
  while (taken <= needed && p + taken < end) {
    const unsigned char next = p[taken];
    if (next < lower || next > upper) break;
    lower = 0x80;
    upper = 0xBF;
    ++taken;
  }
  return {taken, taken == needed + 1};
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

InputStream::InputStream(std::string_view page, bool keep_leading_bom) : page_(page) {
  if (!keep_leading_bom && page_.size() >= 3 && page_.substr(0, 3) == "\xEF\xBB\xBF") page_.remove_prefix(3);
  const auto* const begin = reinterpret_cast<const unsigned char*>(page_.data());
  const auto* const end = begin + page_.size();
  // Fast pass: skip ASCII in blocks and check each non-ASCII sequence, until a CR or an invalid
  // sequence shows the page needs a copy.
  const unsigned char* p = begin;
  while (true) {
    p = reinterpret_cast<const unsigned char*>(find_high_or_cr(
        reinterpret_cast<const char*>(p), reinterpret_cast<const char*>(end)));
    if (p == end) return;
    if (*p == '\r') break;
    const Sequence sequence = read_sequence(p, end);
    if (!sequence.valid) break;
    p += sequence.length;
  }
  copied_ = true;
  decoded_.reserve(page_.size() + page_.size() / 8 + 16);
  decoded_.append(page_.data(), static_cast<std::size_t>(p - begin));
  while (p < end) {
    const unsigned char* const run = p;
    p = reinterpret_cast<const unsigned char*>(find_high_or_cr(
        reinterpret_cast<const char*>(p), reinterpret_cast<const char*>(end)));
    decoded_.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    if (p == end) break;
    if (*p == '\r') {
      decoded_.push_back('\n');
      ++p;
      if (p < end && *p == '\n') ++p;
      continue;
    }
    const Sequence sequence = read_sequence(p, end);
    if (sequence.valid) {
      decoded_.append(reinterpret_cast<const char*>(p), sequence.length);
    } else {
      decoded_.append(kReplacement);
    }
    p += sequence.length;
  }
}

std::string normalize_line_breaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace html
