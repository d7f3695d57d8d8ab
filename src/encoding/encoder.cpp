#include "encoding/encoder.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <numeric>
#include <utility>
#include <vector>

#include "encoding/tables.hpp"
#include "scan/byte_scan.hpp"
#include "scan/utf8.hpp"

// Each encoder's handler is one function from a code point to its bytes, false for an error.
// ASCII maps to itself in every encoding but iso-2022-jp, so Encoder::put writes it before
// dispatching. The standard's index pointer of a code point is the first pointer that maps to
// it, unless said otherwise; the inverse indexes keep exactly that one.

namespace encoding {
namespace {

constexpr std::uint32_t kNoPointer = 0xFFFFFFFF;

bool is_scalar_value(char32_t code_point) noexcept {
  return code_point < 0xD800 || (code_point > 0xDFFF && code_point <= 0x10FFFF);
}

// Code point to pointer over one index: a sorted array of words, each a code point's key above
// the 15 bits of its pointer (no index has a pointer from 32768 up). The key is the code
// point's low 16 bits, with bit 16 set for plane 2, the only plane above the BMP in an index.
class InverseIndex {
 public:
  // The pointers from `begin` to `end` (exclusive) with a code point, `code_point(pointer)`
  // (0 for none), that `keep(pointer)` accepts; of several for one code point the first, or the
  // last where `wants_last(code_point)`.
  template <typename CodePoint, typename Keep, typename WantsLast>
  InverseIndex(std::uint32_t begin, std::uint32_t end, CodePoint code_point, Keep keep,
               WantsLast wants_last) {
    std::vector<std::uint32_t> words;
    words.reserve(end - begin);
    for (std::uint32_t pointer = begin; pointer < end; ++pointer) {
      const std::uint32_t mapped = code_point(pointer);
      if (mapped == 0 || !keep(pointer)) continue;
      words.push_back(key(mapped) << kPointerBits | pointer);
    }
    sort_by_key(words);
    std::size_t kept = 0;
    for (std::size_t first = 0; first < words.size();) {
      std::size_t last = first;
      while (last + 1 < words.size() && same_key(words[last + 1], words[first])) ++last;
      const char32_t mapped = code_point(words[first] & kPointerMask);
      words[kept++] = wants_last(mapped) ? words[last] : words[first];
      first = last + 1;
    }
    words.resize(kept);
    words.shrink_to_fit();
    entries_ = std::move(words);
  }

  // The pointer kept for `code_point`, kNoPointer for none.
  std::uint32_t pointer(char32_t code_point) const noexcept {
    if (code_point > 0xFFFF && code_point >> 16 != 2) return kNoPointer;
    const std::uint32_t word = key(code_point) << kPointerBits;
    const auto found = std::lower_bound(entries_.begin(), entries_.end(), word);
    if (found == entries_.end() || !same_key(*found, word)) return kNoPointer;
    return *found & kPointerMask;
  }

 private:
  static constexpr int kPointerBits = 15;
  static constexpr std::uint32_t kPointerMask = (1u << kPointerBits) - 1;

  static std::uint32_t key(std::uint32_t code_point) noexcept {
    return (code_point >> 16 == 2 ? 0x10000 : 0) | (code_point & 0xFFFF);
  }
  static bool same_key(std::uint32_t a, std::uint32_t b) noexcept {
    return a >> kPointerBits == b >> kPointerBits;
  }

  // Words made in pointer order sorted by key, each key's pointers still in order: two stable
  // counting passes, over the key's low 9 bits and its high 8.
  static void sort_by_key(std::vector<std::uint32_t>& words) {
    std::vector<std::uint32_t> sorted(words.size());
    for (const int shift : {kPointerBits, kPointerBits + 9}) {
      std::array<std::uint32_t, 0x200 + 1> starts{};
      for (const std::uint32_t word : words) ++starts[(word >> shift & 0x1FF) + 1];
      std::partial_sum(starts.begin(), starts.end(), starts.begin());
      for (const std::uint32_t word : words) sorted[starts[word >> shift & 0x1FF]++] = word;
      words.swap(sorted);
    }
  }

  std::vector<std::uint32_t> entries_;
};

template <typename Keep, typename WantsLast>
InverseIndex invert(const tables::PointerTable& table, Keep keep, WantsLast wants_last) {
  return InverseIndex(
      table.first, table.first + table.size,
      [&table](std::uint32_t pointer) { return table.code_point(pointer); }, keep, wants_last);
}

bool any_pointer(std::uint32_t) noexcept { return true; }
bool first_pointer(char32_t) noexcept { return false; }

// The inverses, each built at its first use.

const InverseIndex& single_byte_index(Encoding encoding) {
  static const std::vector<InverseIndex> indexes = [] {
    std::vector<InverseIndex> built;
    built.reserve(tables::kSingleByteCount);
    for (const std::uint16_t* const table : tables::kSingleByte) {
      built.emplace_back(
          0, 128, [table](std::uint32_t pointer) { return table[pointer]; }, any_pointer,
          first_pointer);
    }
    return built;
  }();
  return indexes[static_cast<std::size_t>(encoding) - tables::kFirstSingleByte];
}

// EUC-JP and ISO-2022-JP.
const InverseIndex& jis0208_index() {
  static const InverseIndex index = invert(tables::kJis0208, any_pointer, first_pointer);
  return index;
}

// Without pointers 8272 to 8835, the NEC selection of IBM extensions: their code points are
// written as the IBM extensions further on, or not at all.
const InverseIndex& shift_jis_index() {
  static const InverseIndex index = invert(
      tables::kJis0208, [](std::uint32_t pointer) { return pointer < 8272 || pointer > 8835; },
      first_pointer);
  return index;
}

const InverseIndex& euc_kr_index() {
  static const InverseIndex index = invert(tables::kEucKr, any_pointer, first_pointer);
  return index;
}

const InverseIndex& gb18030_index() {
  static const InverseIndex index = invert(tables::kGb18030, any_pointer, first_pointer);
  return index;
}

// Without the pointers below (0xA1 - 0x81) × 157, the Hong Kong extensions, and with the last
// pointer of six code points that the index has twice.
const InverseIndex& big5_index() {
  static const InverseIndex index = invert(
      tables::kBig5, [](std::uint32_t pointer) { return pointer >= (0xA1 - 0x81) * 157; },
      [](char32_t code_point) {
        return code_point == 0x2550 || code_point == 0x255E || code_point == 0x2561 ||
               code_point == 0x256A || code_point == 0x5341 || code_point == 0x5345;
      });
  return index;
}

void append_byte(std::string& out, std::uint32_t byte) { out += static_cast<char>(byte); }

void append_bytes(std::string& out, std::uint32_t lead, std::uint32_t trail) {
  const char bytes[2] = {static_cast<char>(lead), static_cast<char>(trail)};
  out.append(bytes, 2);
}

void append_utf8(std::string& out, char32_t code_point) {
  char bytes[4];
  std::size_t length;
  if (code_point < 0x80) {
    bytes[0] = static_cast<char>(code_point);
    length = 1;
  } else if (code_point < 0x800) {
    bytes[0] = static_cast<char>(0xC0 | code_point >> 6);
    bytes[1] = static_cast<char>(0x80 | (code_point & 0x3F));
    length = 2;
  } else if (code_point < 0x10000) {
    bytes[0] = static_cast<char>(0xE0 | code_point >> 12);
    bytes[1] = static_cast<char>(0x80 | (code_point >> 6 & 0x3F));
    bytes[2] = static_cast<char>(0x80 | (code_point & 0x3F));
    length = 3;
  } else {
    bytes[0] = static_cast<char>(0xF0 | code_point >> 18);
    bytes[1] = static_cast<char>(0x80 | (code_point >> 12 & 0x3F));
    bytes[2] = static_cast<char>(0x80 | (code_point >> 6 & 0x3F));
    bytes[3] = static_cast<char>(0x80 | (code_point & 0x3F));
    length = 4;
  }
  out.append(bytes, length);
}

bool put_single_byte(Encoding encoding, char32_t code_point, std::string& out) {
  const std::uint32_t pointer = single_byte_index(encoding).pointer(code_point);
  if (pointer == kNoPointer) return false;
  append_byte(out, pointer + 0x80);
  return true;
}

// Private-use code points that older gb18030 mappings gave to two-byte sequences which the index
// now maps to standard characters: they are still written as those bytes.
struct Gb18030PrivateUse {
  char32_t code_point;
  std::uint8_t lead;
  std::uint8_t trail;
};
constexpr Gb18030PrivateUse kGb18030PrivateUse[] = {
    {0xE78D, 0xA6, 0xD9}, {0xE78E, 0xA6, 0xDA}, {0xE78F, 0xA6, 0xDB}, {0xE790, 0xA6, 0xDC},
    {0xE791, 0xA6, 0xDD}, {0xE792, 0xA6, 0xDE}, {0xE793, 0xA6, 0xDF}, {0xE794, 0xA6, 0xEC},
    {0xE795, 0xA6, 0xED}, {0xE796, 0xA6, 0xF3}, {0xE81E, 0xFE, 0x59}, {0xE826, 0xFE, 0x61},
    {0xE82B, 0xFE, 0x66}, {0xE82C, 0xFE, 0x67}, {0xE832, 0xFE, 0x6D}, {0xE843, 0xFE, 0x7E},
    {0xE854, 0xFE, 0x90}, {0xE864, 0xFE, 0xA0},
};

// The four-byte pointer of a code point outside the two-byte index.
std::uint32_t gb18030_ranges_pointer(char32_t code_point) noexcept {
  if (code_point == 0xE7C7) return 7457;
  // The last range that starts at or below the code point; the first starts at U+0080.
  const auto* const after = std::upper_bound(
      std::begin(tables::kGb18030Ranges), std::end(tables::kGb18030Ranges), code_point,
      [](char32_t c, const tables::Gb18030Range& range) { return c < range.code_point; });
  const tables::Gb18030Range& range = after[-1];
  return range.pointer + (code_point - range.code_point);
}

bool put_gb18030(bool gbk, char32_t code_point, std::string& out) {
  // The index gives 0xA3 0xA0 to U+3000, so U+E5E5 has no bytes that decode to it.
  if (code_point == 0xE5E5) return false;
  if (gbk && code_point == 0x20AC) {
    append_byte(out, 0x80);
    return true;
  }
  if (code_point >= 0xE78D && code_point <= 0xE864) {
    for (const Gb18030PrivateUse& row : kGb18030PrivateUse) {
      if (row.code_point == code_point) {
        append_bytes(out, row.lead, row.trail);
        return true;
      }
    }
  }
  std::uint32_t pointer = gb18030_index().pointer(code_point);
  if (pointer != kNoPointer) {
    const std::uint32_t trail = pointer % 190;
    append_bytes(out, pointer / 190 + 0x81, trail + (trail < 0x3F ? 0x40 : 0x41));
    return true;
  }
  if (gbk) return false;
  pointer = gb18030_ranges_pointer(code_point);
  const char bytes[4] = {
      static_cast<char>(pointer / (10 * 126 * 10) + 0x81),
      static_cast<char>(pointer % (10 * 126 * 10) / (10 * 126) + 0x30),
      static_cast<char>(pointer % (10 * 126) / 10 + 0x81),
      static_cast<char>(pointer % 10 + 0x30),
  };
  out.append(bytes, 4);
  return true;
}

bool put_big5(char32_t code_point, std::string& out) {
  const std::uint32_t pointer = big5_index().pointer(code_point);
  if (pointer == kNoPointer) return false;
  const std::uint32_t trail = pointer % 157;
  append_bytes(out, pointer / 157 + 0x81, trail + (trail < 0x3F ? 0x40 : 0x62));
  return true;
}

bool is_half_width_katakana(char32_t code_point) noexcept {
  return code_point >= 0xFF61 && code_point <= 0xFF9F;
}

// U+2212 MINUS SIGN is written as U+FF0D FULLWIDTH HYPHEN-MINUS in the Japanese encodings.
char32_t japanese_minus(char32_t code_point) noexcept {
  return code_point == 0x2212 ? 0xFF0D : code_point;
}

bool put_euc_jp(char32_t code_point, std::string& out) {
  if (code_point == 0xA5) {
    append_byte(out, 0x5C);
  } else if (code_point == 0x203E) {
    append_byte(out, 0x7E);
  } else if (is_half_width_katakana(code_point)) {
    append_bytes(out, 0x8E, code_point - 0xFF61 + 0xA1);
  } else {
    // Every code point of jis0208 has a first pointer below 94 × 94, inside the EUC rows.
    const std::uint32_t pointer = jis0208_index().pointer(japanese_minus(code_point));
    if (pointer == kNoPointer) return false;
    append_bytes(out, pointer / 94 + 0xA1, pointer % 94 + 0xA1);
  }
  return true;
}

enum Iso2022JpState : std::uint8_t { kAscii, kRoman, kJis0208 };

void switch_iso_2022_jp(std::uint8_t& state, Iso2022JpState next, std::string& out) {
  state = next;
  out += next == kAscii ? "\x1B(B" : next == kRoman ? "\x1B(J" : "\x1B$B";
}

// A code point the state cannot hold switches the state first and is then read again in the
// new one; an unmappable code point leaves the jis0208 state for ASCII before failing.
bool put_iso_2022_jp(std::uint8_t& state, char32_t code_point, char32_t& error, std::string& out) {
  const bool ascii = code_point < 0x80;
  const bool roman_only = code_point == 0xA5 || code_point == 0x203E;
  while (true) {
    if (state != kJis0208 && (code_point == 0x0E || code_point == 0x0F || code_point == 0x1B)) {
      error = 0xFFFD;
      return false;
    }
    if (state == kAscii && ascii) {
      append_byte(out, code_point);
      return true;
    }
    if (state == kRoman && ((ascii && code_point != 0x5C && code_point != 0x7E) || roman_only)) {
      append_byte(out, code_point == 0xA5 ? 0x5C : code_point == 0x203E ? 0x7E : code_point);
      return true;
    }
    if (ascii) {
      switch_iso_2022_jp(state, kAscii, out);
    } else if (roman_only) {
      switch_iso_2022_jp(state, kRoman, out);
    } else {
      break;
    }
  }
  code_point = japanese_minus(code_point);
  if (is_half_width_katakana(code_point)) {
    code_point = tables::kIso2022JpKatakana[code_point - 0xFF61];
  }
  const std::uint32_t pointer = jis0208_index().pointer(code_point);
  if (pointer == kNoPointer) {
    if (state == kJis0208) switch_iso_2022_jp(state, kAscii, out);
    error = code_point;
    return false;
  }
  if (state != kJis0208) switch_iso_2022_jp(state, kJis0208, out);
  append_bytes(out, pointer / 94 + 0x21, pointer % 94 + 0x21);
  return true;
}

bool put_shift_jis(char32_t code_point, std::string& out) {
  if (code_point == 0x80) {
    append_byte(out, 0x80);
  } else if (code_point == 0xA5) {
    append_byte(out, 0x5C);
  } else if (code_point == 0x203E) {
    append_byte(out, 0x7E);
  } else if (is_half_width_katakana(code_point)) {
    append_byte(out, code_point - 0xFF61 + 0xA1);
  } else {
    const std::uint32_t pointer = shift_jis_index().pointer(japanese_minus(code_point));
    if (pointer == kNoPointer) return false;
    const std::uint32_t lead = pointer / 188;
    const std::uint32_t trail = pointer % 188;
    append_bytes(out, lead + (lead < 0x1F ? 0x81 : 0xC1), trail + (trail < 0x3F ? 0x40 : 0x41));
  }
  return true;
}

bool put_euc_kr(char32_t code_point, std::string& out) {
  const std::uint32_t pointer = euc_kr_index().pointer(code_point);
  if (pointer == kNoPointer) return false;
  append_bytes(out, pointer / 190 + 0x81, pointer % 190 + 0x41);
  return true;
}

bool put_x_user_defined(char32_t code_point, std::string& out) {
  if (code_point < 0xF780 || code_point > 0xF7FF) return false;
  append_byte(out, code_point - 0xF780 + 0x80);
  return true;
}

bool is_single_byte(Encoding encoding) noexcept {
  return encoding >= Encoding::ibm866 && encoding <= Encoding::x_mac_cyrillic;
}

// The code point of a valid UTF-8 sequence.
char32_t decode_sequence(const unsigned char* p, std::size_t length) noexcept {
  static constexpr unsigned char kLeadMask[5] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t code_point = p[0] & kLeadMask[length];
  for (std::size_t i = 1; i < length; ++i) code_point = code_point << 6 | (p[i] & 0x3F);
  return code_point;
}

void append_reference(std::string& out, char32_t code_point) {
  char digits[10];  // up to 4294967295
  char* start = std::end(digits);
  do {
    *--start = static_cast<char>('0' + code_point % 10);
    code_point /= 10;
  } while (code_point != 0);
  out += "&#";
  out.append(start, std::end(digits));
  out += ';';
}

}  // namespace

Encoding output_encoding(Encoding encoding) noexcept {
  switch (encoding) {
    case Encoding::replacement:
    case Encoding::utf_16be:
    case Encoding::utf_16le:
      return Encoding::utf_8;
    default:
      return encoding;
  }
}

Encoder::Encoder(Encoding encoding) noexcept : encoding_(output_encoding(encoding)) {}

bool Encoder::put(char32_t code_point, std::string& out) {
  if (code_point < 0x80 && encoding_ != Encoding::iso_2022_jp) {
    out += static_cast<char>(code_point);
    return true;
  }
  bool written = false;
  if (!is_scalar_value(code_point)) {
    written = false;
  } else if (is_single_byte(encoding_)) {
    written = put_single_byte(encoding_, code_point, out);
  } else {
    switch (encoding_) {
      case Encoding::utf_8:
        append_utf8(out, code_point);
        written = true;
        break;
      case Encoding::gbk:
      case Encoding::gb18030:
        written = put_gb18030(encoding_ == Encoding::gbk, code_point, out);
        break;
      case Encoding::big5:
        written = put_big5(code_point, out);
        break;
      case Encoding::euc_jp:
        written = put_euc_jp(code_point, out);
        break;
      case Encoding::iso_2022_jp:
        return put_iso_2022_jp(state_, code_point, error_, out);
      case Encoding::shift_jis:
        written = put_shift_jis(code_point, out);
        break;
      case Encoding::euc_kr:
        written = put_euc_kr(code_point, out);
        break;
      case Encoding::x_user_defined:
        written = put_x_user_defined(code_point, out);
        break;
      default:
        break;  // output_encoding left no other
    }
  }
  if (!written) error_ = code_point;
  return written;
}

void Encoder::finish(std::string& out) {
  if (encoding_ == Encoding::iso_2022_jp && state_ != kAscii) {
    switch_iso_2022_jp(state_, kAscii, out);
  }
}

std::string encode(std::string_view utf8, Encoding encoding) {
  Encoder encoder(encoding);
  const bool ascii_passes = output_encoding(encoding) != Encoding::iso_2022_jp;
  std::string out;
  out.reserve(utf8.size());
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const auto* const end = p + utf8.size();
  while (p < end) {
    if (ascii_passes && *p < 0x80) {
      const unsigned char* const run_end = scan::skip_ascii(p, end);
      out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(run_end - p));
      p = run_end;
      continue;
    }
    const scan::Utf8Sequence sequence = scan::read_utf8_sequence(p, end);
    const char32_t code_point = sequence.valid ? decode_sequence(p, sequence.length) : 0xFFFD;
    p += sequence.length;
    if (!encoder.put(code_point, out)) append_reference(out, encoder.error_code_point());
  }
  encoder.finish(out);
  return out;
}

}  // namespace encoding
