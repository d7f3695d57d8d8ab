#include "url/idna.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "scan/utf8.hpp"
#include "url/normalization.hpp"
#include "url/punycode.hpp"
#include "url/unicode_properties.hpp"

namespace url {
namespace {

using unicode::BidiClass;
using unicode::IdnaStatus;
using unicode::JoiningType;

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kZeroWidthNonJoiner = 0x200C;
constexpr char32_t kZeroWidthJoiner = 0x200D;
constexpr std::uint8_t kViramaClass = 9;

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Whether the label starting at `domain[at]` starts with "xn--", in any case.
template <typename Text>
bool starts_with_ace_prefix(const Text& domain, std::size_t at) {
  if (domain.size() - at < 4) return false;
  const auto lower = [&](std::size_t k) {
    const auto c = domain[at + k];
    return c >= 'A' && c <= 'Z' ? c + 32 : c;
  };
  return lower(0) == 'x' && lower(1) == 'n' && domain[at + 2] == '-' && domain[at + 3] == '-';
}

// ASCII, with no label starting with "xn--": the case where domain to ASCII only lower-cases.
bool is_plain_ascii(std::string_view domain) {
  for (std::size_t at = 0; at < domain.size(); ++at) {
    if (static_cast<unsigned char>(domain[at]) >= 0x80) return false;
    if ((at == 0 || domain[at - 1] == '.') && starts_with_ace_prefix(domain, at)) return false;
  }
  return true;
}

// The UTF-8 `domain` decoded (an invalid sequence as U+FFFD) and through the mapping step.
std::u32string map_domain(std::string_view domain) {
  std::u32string mapped;
  mapped.reserve(domain.size());
  const auto* p = reinterpret_cast<const unsigned char*>(domain.data());
  const auto* const end = p + domain.size();
  while (p < end) {
    const scan::Utf8Sequence sequence = scan::read_utf8_sequence(p, end);
    char32_t code_point = kReplacement;
    if (sequence.valid) {
      code_point = sequence.length == 1 ? p[0] : p[0] & (0x7F >> sequence.length);
      for (std::size_t k = 1; k < sequence.length; ++k) {
        code_point = code_point << 6 | (p[k] & 0x3F);
      }
    }
    unicode::append_idna_mapping(code_point, mapped);
    p += sequence.length;
  }
  return mapped;
}

bool is_ascii(std::u32string_view label) {
  for (const char32_t code_point : label) {
    if (code_point >= 0x80) return false;
  }
  return true;
}

// RFC 5892 Appendix A: a zero width non-joiner follows a virama, or stands between a left- or
// dual-joining and a right- or dual-joining code point with only transparent ones between; a
// zero width joiner follows a virama. The scans stop at the first code point that is not
// transparent, and no joiner is, so each code point is scanned at most twice in all.
bool satisfies_context_j(std::u32string_view label) {
  for (std::size_t at = 0; at < label.size(); ++at) {
    const char32_t code_point = label[at];
    if (code_point != kZeroWidthNonJoiner && code_point != kZeroWidthJoiner) continue;
    if (at > 0 && unicode::canonical_combining_class(label[at - 1]) == kViramaClass) continue;
    if (code_point == kZeroWidthJoiner) return false;
    std::size_t before = at;
    JoiningType type = JoiningType::T;
    while (before > 0 && (type = unicode::joining_type(label[--before])) == JoiningType::T) {
    }
    if (type != JoiningType::L && type != JoiningType::D) return false;
    std::size_t after = at + 1;
    type = JoiningType::T;
    while (after < label.size() && (type = unicode::joining_type(label[after])) == JoiningType::T) {
      ++after;
    }
    if (after == label.size() || (type != JoiningType::R && type != JoiningType::D)) return false;
  }
  return true;
}

// The validity criteria of UTS #46 but the Bidi rule, with CheckHyphens and UseSTD3ASCIIRules
// off, for a non-empty label. `decoded`: the label came from Punycode, so it may be outside NFC,
// start with "xn--" or hold a full stop, which the processing rules out for the others.
bool meets_validity_criteria(std::u32string_view label, bool decoded) {
  if (decoded && (!is_nfc(label) || starts_with_ace_prefix(label, 0))) return false;
  if (unicode::is_mark(label[0])) return false;
  for (const char32_t code_point : label) {
    if (code_point == '.') return false;
    const IdnaStatus status = unicode::idna_status(code_point);
    if (status != IdnaStatus::valid && status != IdnaStatus::deviation) return false;
  }
  return satisfies_context_j(label);
}

bool is_rtl_class(BidiClass bidi) {
  return bidi == BidiClass::R || bidi == BidiClass::AL || bidi == BidiClass::AN;
}

// An RTL label in RFC 5893's sense: one holding a code point of class R, AL or AN.
bool is_rtl_label(std::u32string_view label) {
  for (const char32_t code_point : label) {
    if (is_rtl_class(unicode::bidi_class(code_point))) return true;
  }
  return false;
}

// An LDH label (ASCII letters, digits, hyphens; the letters are lower case by now) that starts
// with a digit.
bool is_ldh_starting_with_digit(std::u32string_view label) {
  if (label[0] < '0' || label[0] > '9') return false;
  for (const char32_t c : label) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

// The six conditions of the Bidi rule (RFC 5893 section 2) for a non-empty label.
// `as_ltr_label`: condition 1 is waived and the label is held to the conditions of an LTR label.
bool satisfies_bidi_rule(std::u32string_view label, bool as_ltr_label) {
  const BidiClass first = unicode::bidi_class(label[0]);
  const bool rtl = first == BidiClass::R || first == BidiClass::AL;
  if (!rtl && first != BidiClass::L && !as_ltr_label) return false;
  bool has_en = false;
  bool has_an = false;
  BidiClass last = first;  // the last class other than NSM
  for (const char32_t code_point : label) {
    const BidiClass bidi = unicode::bidi_class(code_point);
    switch (bidi) {
      case BidiClass::R:
      case BidiClass::AL:
      case BidiClass::AN:
        if (!rtl) return false;
        has_an = has_an || bidi == BidiClass::AN;
        break;
      case BidiClass::L:
        if (rtl) return false;
        break;
      case BidiClass::EN:
        has_en = true;
        break;
      case BidiClass::ES:
      case BidiClass::CS:
      case BidiClass::ET:
      case BidiClass::ON:
      case BidiClass::BN:
      case BidiClass::NSM:
        break;
      default:
        return false;
    }
    if (bidi != BidiClass::NSM) last = bidi;
  }
  if (rtl) {
    return (last == BidiClass::R || last == BidiClass::AL || last == BidiClass::EN ||
            last == BidiClass::AN) &&
           !(has_en && has_an);
  }
  return last == BidiClass::L || last == BidiClass::EN;
}

// CheckBidi over the labels of a Bidi domain name. Each label must satisfy the Bidi rule, with
// one allowance RFC 5893 names as safe: an LDH label that starts with a digit may stand before
// every RTL label (as in "1.<Arabic>"), held then to the LTR conditions but for the first.
bool satisfies_bidi(const std::vector<std::u32string_view>& labels) {
  bool rtl_seen = false;
  for (const std::u32string_view label : labels) {
    if (label.empty()) continue;
    if (!satisfies_bidi_rule(label, !rtl_seen && is_ldh_starting_with_digit(label))) return false;
    rtl_seen = rtl_seen || is_rtl_label(label);
  }
  return true;
}

// The Convert/Validate step for one label: a label starting with "xn--" decoded from Punycode
// into `decoded_labels`, which owns it then, and every label checked. nullopt on an error.
std::optional<std::u32string_view> convert_label(std::u32string_view label,
                                                 std::deque<std::u32string>& decoded_labels) {
  const bool ace = starts_with_ace_prefix(label, 0);
  if (ace) {
    if (!is_ascii(label)) return std::nullopt;
    std::string encoded(label.size() - 4, '\0');
    for (std::size_t k = 4; k < label.size(); ++k) encoded[k - 4] = static_cast<char>(label[k]);
    std::optional<std::u32string> decoded = punycode::decode(encoded);
    if (!decoded || decoded->empty() || is_ascii(*decoded)) return std::nullopt;
    label = decoded_labels.emplace_back(std::move(*decoded));
  }
  if (!label.empty() && !meets_validity_criteria(label, ace)) return std::nullopt;
  return label;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  if (is_plain_ascii(domain)) {
    if (domain.empty()) return std::nullopt;
    std::string lowered(domain);
    for (char& c : lowered) c = lower_ascii(c);
    return lowered;
  }

  // UTS #46 processing: map, normalize, break into labels, convert and check each.
  std::u32string text = map_domain(domain);
  normalize_nfc(text);
  std::vector<std::u32string_view> labels;
  std::deque<std::u32string> decoded_labels;  // owners of the labels decoded from Punycode
  bool bidi_domain = false;
  for (std::size_t start = 0;;) {
    std::size_t end = text.find(U'.', start);
    if (end == std::u32string::npos) end = text.size();
    const std::optional<std::u32string_view> label =
        convert_label({text.data() + start, end - start}, decoded_labels);
    if (!label) return std::nullopt;
    bidi_domain = bidi_domain || is_rtl_label(*label);
    labels.push_back(*label);
    if (end == text.size()) break;
    start = end + 1;
  }
  if (bidi_domain && !satisfies_bidi(labels)) return std::nullopt;

  // ToASCII: each label with a code point outside ASCII as "xn--" and its Punycode.
  std::string out;
  for (std::size_t k = 0; k < labels.size(); ++k) {
    if (k > 0) out += '.';
    if (is_ascii(labels[k])) {
      for (const char32_t c : labels[k]) out += static_cast<char>(c);
    } else {
      out += "xn--";
      if (!punycode::encode(labels[k], out)) return std::nullopt;
    }
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace url
