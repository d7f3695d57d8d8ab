#include "html/input_stream.hpp"

#include <cstddef>
#include <cstdint>

#include "scan/byte_scan.hpp"
#include "scan/utf8.hpp"

namespace html {
namespace {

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
    p = reinterpret_cast<const unsigned char*>(scan::find_high_or_cr(
        reinterpret_cast<const char*>(p), reinterpret_cast<const char*>(end)));
    if (p == end) return;
    if (*p == '\r') break;
    const scan::Utf8Sequence sequence = scan::read_utf8_sequence(p, end);
    if (!sequence.valid) break;
    p += sequence.length;
  }
  copied_ = true;
  decoded_.reserve(page_.size() + page_.size() / 8 + 16);
  decoded_.append(page_.data(), static_cast<std::size_t>(p - begin));
  while (p < end) {
    const unsigned char* const run = p;
    p = reinterpret_cast<const unsigned char*>(scan::find_high_or_cr(
        reinterpret_cast<const char*>(p), reinterpret_cast<const char*>(end)));
    decoded_.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    if (p == end) break;
    if (*p == '\r') {
      decoded_.push_back('\n');
      ++p;
      if (p < end && *p == '\n') ++p;
      continue;
    }
    const scan::Utf8Sequence sequence = scan::read_utf8_sequence(p, end);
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
