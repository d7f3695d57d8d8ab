#include "url/normalization.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "url/unicode_properties.hpp"

namespace url {
namespace {

// Hangul syllables: LV and LVT syllables, in order, from the leading consonants (L), vowels (V)
// and trailing consonants (T) of the conjoining jamo.
constexpr char32_t kSyllableBase = 0xAC00;
constexpr char32_t kLeadingBase = 0x1100;
constexpr char32_t kVowelBase = 0x1161;
constexpr char32_t kTrailingBase = 0x11A7;  // one before the first trailing consonant
constexpr char32_t kLeadingCount = 19;
constexpr char32_t kVowelCount = 21;
constexpr char32_t kTrailingCount = 28;  // the first stands for "no trailing consonant"
constexpr char32_t kVowelTrailingCount = kVowelCount * kTrailingCount;
constexpr char32_t kSyllableCount = kLeadingCount * kVowelTrailingCount;

void decompose(std::u32string_view text, std::u32string& out) {
  for (const char32_t code_point : text) {
    const char32_t syllable = code_point - kSyllableBase;  // wraps below the first
    if (syllable < kSyllableCount) {
      out += kLeadingBase + syllable / kVowelTrailingCount;
      out += kVowelBase + syllable % kVowelTrailingCount / kTrailingCount;
      if (const char32_t trailing = syllable % kTrailingCount; trailing != 0) {
        out += kTrailingBase + trailing;
      }
      continue;
    }
    const std::u32string_view decomposition = unicode::canonical_decomposition(code_point);
    if (decomposition.empty()) {
      out += code_point;
    } else {
      out += decomposition;
    }
  }
}

// Sorts each run of non-starters by combining class, keeping the order of equal classes.
// `classes` holds the class of each code point of `text` and is kept in step.
void reorder(std::u32string& text, std::vector<std::uint8_t>& classes) {
  std::vector<std::uint32_t> run;  // class << 21 | code point
  std::size_t at = 0;
  while (at < text.size()) {
    if (classes[at] == 0) {
      ++at;
      continue;
    }
    std::size_t end = at + 1;
    bool ordered = true;
    while (end < text.size() && classes[end] != 0) {
      ordered = ordered && classes[end - 1] <= classes[end];
      ++end;
    }
    if (!ordered) {
      run.clear();
      for (std::size_t k = at; k < end; ++k) {
        run.push_back(static_cast<std::uint32_t>(classes[k]) << 21 | text[k]);
      }
      std::stable_sort(run.begin(), run.end(),
                       [](std::uint32_t a, std::uint32_t b) { return (a >> 21) < (b >> 21); });
      for (std::size_t k = at; k < end; ++k) {
        text[k] = run[k - at] & 0x1FFFFF;
        classes[k] = static_cast<std::uint8_t>(run[k - at] >> 21);
      }
    }
    at = end;
  }
}

char32_t compose_pair(char32_t first, char32_t second) {
  const char32_t leading = first - kLeadingBase;
  const char32_t vowel = second - kVowelBase;
  if (leading < kLeadingCount && vowel < kVowelCount) {
    return kSyllableBase + (leading * kVowelCount + vowel) * kTrailingCount;
  }
  const char32_t syllable = first - kSyllableBase;
  const char32_t trailing = second - kTrailingBase;
  if (syllable < kSyllableCount && syllable % kTrailingCount == 0 &&
      trailing - 1 < kTrailingCount - 1) {
    return first + trailing;
  }
  return unicode::primary_composite(first, second);
}

// Canonical composition, in place: each code point joins the last starter when nothing between
// blocks it (a code point of class 0, or of a class not below its own).
void compose(std::u32string& text, const std::vector<std::uint8_t>& classes) {
  constexpr std::size_t kNoStarter = static_cast<std::size_t>(-1);
  std::size_t starter = kNoStarter;
  std::uint8_t last_class = 0;
  std::size_t length = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char32_t code_point = text[at];
    const std::uint8_t code_class = classes[at];
    if (starter != kNoStarter &&
        (length == starter + 1 || (last_class != 0 && last_class < code_class))) {
      if (const char32_t composite = compose_pair(text[starter], code_point); composite != 0) {
        text[starter] = composite;
        continue;
      }
    }
    if (code_class == 0) starter = length;
    last_class = code_class;
    text[length++] = code_point;
  }
  text.resize(length);
}

}  // namespace

void normalize_nfc(std::u32string& text) {
  std::u32string decomposed;
  decomposed.reserve(text.size());
  decompose(text, decomposed);
  std::vector<std::uint8_t> classes(decomposed.size());
  for (std::size_t at = 0; at < decomposed.size(); ++at) {
    classes[at] = unicode::canonical_combining_class(decomposed[at]);
  }
  reorder(decomposed, classes);
  compose(decomposed, classes);
  text = std::move(decomposed);
}

bool is_nfc(std::u32string_view text) {
  std::u32string normalized(text);
  normalize_nfc(normalized);
  return normalized == text;
}

}  // namespace url
