#include "encoding/decoder.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "scan/byte_scan.hpp"
#include "encoding/tables.hpp"

// Each multi-byte decoder is its algorithm's handler, one byte at a time (kEnd for the end of the
// input), over a DecoderState. A byte given back goes to the front of the state's pending bytes,
// which the driver reads before the next input byte; no handler gives back more bytes than it
// holds plus the one it was handed, so four places are enough. While a decoder whose ASCII bytes
// stand for themselves holds nothing, the driver copies ASCII runs without the handler.

namespace encoding {
namespace {

using detail::DecoderState;
using tables::PointerTable;

constexpr int kEnd = -1;
constexpr std::uint32_t kReplacement = 0xFFFD;

// UTF-8 output through a small buffer, appended to the string when full and at the end.
class Writer {
 public:
  explicit Writer(std::string& out) noexcept : out_(out) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer() { flush(); }

  void put(std::uint32_t code_point) {
    if (used_ > kSize - 4) flush();
    char* p = buffer_ + used_;
    if (code_point < 0x80) {
      p[0] = static_cast<char>(code_point);
      used_ += 1;
    } else if (code_point < 0x800) {
      p[0] = static_cast<char>(0xC0 | code_point >> 6);
      p[1] = static_cast<char>(0x80 | (code_point & 0x3F));
      used_ += 2;
    } else if (code_point < 0x10000) {
      p[0] = static_cast<char>(0xE0 | code_point >> 12);
      p[1] = static_cast<char>(0x80 | (code_point >> 6 & 0x3F));
      p[2] = static_cast<char>(0x80 | (code_point & 0x3F));
      used_ += 3;
    } else {
      p[0] = static_cast<char>(0xF0 | code_point >> 18);
      p[1] = static_cast<char>(0x80 | (code_point >> 12 & 0x3F));
      p[2] = static_cast<char>(0x80 | (code_point >> 6 & 0x3F));
      p[3] = static_cast<char>(0x80 | (code_point & 0x3F));
      used_ += 4;
    }
  }

  void error() { put(kReplacement); }

  void put_ascii(const unsigned char* run, std::size_t length) {
    if (length > kSize - used_) {
      flush();
      if (length > kSize / 2) {
        out_.append(reinterpret_cast<const char*>(run), length);
        return;
      }
    }
    std::memcpy(buffer_ + used_, run, length);
    used_ += length;
  }

 private:
  void flush() {
    out_.append(buffer_, used_);
    used_ = 0;
  }

  static constexpr std::size_t kSize = 4096;
  std::string& out_;
  char buffer_[kSize];
  std::size_t used_ = 0;
};

bool in_range(int byte, int low, int high) noexcept { return byte >= low && byte <= high; }

// Gives bytes back to the input, ahead of any given back before.
void restore(DecoderState& s, std::initializer_list<std::uint8_t> bytes) noexcept {
  const std::size_t count = bytes.size();
  std::memmove(s.pending + count, s.pending, s.pending_count);
  std::copy(bytes.begin(), bytes.end(), s.pending);
  s.pending_count = static_cast<std::uint8_t>(s.pending_count + count);
}

// Each handler returns true for "finished" (only ever at kEnd).

struct Utf8 {
  static constexpr bool kAsciiPasses = true;
  static bool idle(const DecoderState& s) noexcept { return s.needed == 0; }
  static bool step(DecoderState& s, int byte, Writer& out) {
    if (byte == kEnd) {
      if (s.needed == 0) return true;
      s.needed = 0;
      out.error();
      return false;
    }
    if (s.needed == 0) {
      if (byte < 0x80) {
        out.put(static_cast<std::uint32_t>(byte));
      } else if (in_range(byte, 0xC2, 0xDF)) {
        s.needed = 1;
        s.code_point = static_cast<std::uint32_t>(byte & 0x1F);
      } else if (in_range(byte, 0xE0, 0xEF)) {
        if (byte == 0xE0) s.lower = 0xA0;
        if (byte == 0xED) s.upper = 0x9F;
        s.needed = 2;
        s.code_point = static_cast<std::uint32_t>(byte & 0xF);
      } else if (in_range(byte, 0xF0, 0xF4)) {
        if (byte == 0xF0) s.lower = 0x90;
        if (byte == 0xF4) s.upper = 0x8F;
        s.needed = 3;
        s.code_point = static_cast<std::uint32_t>(byte & 0x7);
      } else {
        out.error();
      }
      return false;
    }
    if (byte < s.lower || byte > s.upper) {
      s.code_point = 0;
      s.needed = s.seen = 0;
      s.lower = 0x80;
      s.upper = 0xBF;
      restore(s, {static_cast<std::uint8_t>(byte)});
      out.error();
      return false;
    }
    s.lower = 0x80;
    s.upper = 0xBF;
    s.code_point = s.code_point << 6 | static_cast<std::uint32_t>(byte & 0x3F);
    if (++s.seen != s.needed) return false;
    out.put(s.code_point);
    s.code_point = 0;
    s.needed = s.seen = 0;
    return false;
  }
};

// The end of a two-byte sequence whose pointer found no code point: an ASCII second byte is read
// again.
void two_byte_error(DecoderState& s, int byte, Writer& out) {
  if (byte < 0x80) restore(s, {static_cast<std::uint8_t>(byte)});
  out.error();
}

// The end of the input inside a sequence of a decoder that keeps only a lead byte.
bool end_after_lead(DecoderState& s, Writer& out) {
  if (s.lead == 0) return true;
  s.lead = 0;
  out.error();
  return false;
}

std::uint32_t gb18030_ranges_code_point(std::uint32_t pointer) noexcept {
  if ((pointer > 39419 && pointer < 189000) || pointer > 1237575) return 0;
  if (pointer == 7457) return 0xE7C7;
  const auto* const ranges = std::begin(tables::kGb18030Ranges);
  const auto* const after = std::upper_bound(
      ranges, std::end(tables::kGb18030Ranges), pointer,
      [](std::uint32_t p, const tables::Gb18030Range& range) { return p < range.pointer; });
  const tables::Gb18030Range& range = after[-1];  // the first range starts at pointer 0
  return range.code_point + pointer - range.pointer;
}

struct Gb18030 {
  static constexpr bool kAsciiPasses = true;
  static bool idle(const DecoderState& s) noexcept { return s.lead == 0; }
  static bool step(DecoderState& s, int byte, Writer& out) {
    if (byte == kEnd) {
      if (s.lead == 0 && s.second == 0 && s.third == 0) return true;
      s.lead = s.second = s.third = 0;
      out.error();
      return false;
    }
    if (s.third != 0) {
      if (!in_range(byte, 0x30, 0x39)) {
        restore(s, {s.second, s.third, static_cast<std::uint8_t>(byte)});
        s.lead = s.second = s.third = 0;
        out.error();
        return false;
      }
      const auto pointer = static_cast<std::uint32_t>((s.lead - 0x81) * (10 * 126 * 10) +
                                                      (s.second - 0x30) * (10 * 126) +
                                                      (s.third - 0x81) * 10 + byte - 0x30);
      s.lead = s.second = s.third = 0;
      const std::uint32_t code_point = gb18030_ranges_code_point(pointer);
      if (code_point == 0) {
        out.error();
      } else {
        out.put(code_point);
      }
      return false;
    }
    if (s.second != 0) {
      if (in_range(byte, 0x81, 0xFE)) {
        s.third = static_cast<std::uint8_t>(byte);
        return false;
      }
      restore(s, {s.second, static_cast<std::uint8_t>(byte)});
      s.lead = s.second = 0;
      out.error();
      return false;
    }
    if (s.lead != 0) {
      if (in_range(byte, 0x30, 0x39)) {
        s.second = static_cast<std::uint8_t>(byte);
        return false;
      }
      const int lead = s.lead;
      s.lead = 0;
      std::uint32_t code_point = 0;
      if (in_range(byte, 0x40, 0x7E) || in_range(byte, 0x80, 0xFE)) {
        const int offset = byte < 0x7F ? 0x40 : 0x41;
        code_point = tables::kGb18030.code_point(
            static_cast<std::uint32_t>((lead - 0x81) * 190 + (byte - offset)));
      }
      if (code_point != 0) {
        out.put(code_point);
      } else {
        two_byte_error(s, byte, out);
      }
      return false;
    }
    if (byte < 0x80) {
      out.put(static_cast<std::uint32_t>(byte));
    } else if (byte == 0x80) {
      out.put(0x20AC);
    } else if (byte != 0xFF) {
      s.lead = static_cast<std::uint8_t>(byte);
    } else {
      out.error();
    }
    return false;
  }
};

// Four Big5 pointers stand for a letter and a combining mark.
struct Big5Pair {
  std::uint32_t pointer;
  std::uint32_t letter;
  std::uint32_t mark;
};
constexpr Big5Pair kBig5Pairs[] = {
    {1133, 0x00CA, 0x0304}, {1135, 0x00CA, 0x030C}, {1164, 0x00EA, 0x0304}, {1166, 0x00EA, 0x030C}};

struct Big5 {
  static constexpr bool kAsciiPasses = true;
  static bool idle(const DecoderState& s) noexcept { return s.lead == 0; }
  static bool step(DecoderState& s, int byte, Writer& out) {
    if (byte == kEnd) return end_after_lead(s, out);
    if (s.lead != 0) {
      const int lead = s.lead;
      s.lead = 0;
      std::uint32_t code_point = 0;
      if (in_range(byte, 0x40, 0x7E) || in_range(byte, 0xA1, 0xFE)) {
        const int offset = byte < 0x7F ? 0x40 : 0x62;
        const auto pointer = static_cast<std::uint32_t>((lead - 0x81) * 157 + (byte - offset));
        for (const Big5Pair& pair : kBig5Pairs) {
          if (pointer == pair.pointer) {
            out.put(pair.letter);
            out.put(pair.mark);
            return false;
          }
        }
        code_point = tables::kBig5.code_point(pointer);
      }
      if (code_point != 0) {
        out.put(code_point);
      } else {
        two_byte_error(s, byte, out);
      }
      return false;
    }
    if (byte < 0x80) {
      out.put(static_cast<std::uint32_t>(byte));
    } else if (in_range(byte, 0x81, 0xFE)) {
      s.lead = static_cast<std::uint8_t>(byte);
    } else {
      out.error();
    }
    return false;
  }
};

struct EucJp {
  static constexpr bool kAsciiPasses = true;
  static bool idle(const DecoderState& s) noexcept { return s.lead == 0; }
  static bool step(DecoderState& s, int byte, Writer& out) {
    if (byte == kEnd) {
      s.flag = false;
      return end_after_lead(s, out);
    }
    if (s.lead == 0x8E && in_range(byte, 0xA1, 0xDF)) {
      s.lead = 0;
      out.put(static_cast<std::uint32_t>(0xFF61 - 0xA1 + byte));
      return false;
    }
    if (s.lead == 0x8F && in_range(byte, 0xA1, 0xFE)) {
      s.flag = true;  // a jis0212 pair follows
      s.lead = static_cast<std::uint8_t>(byte);
      return false;
    }
    if (s.lead != 0) {
      const int lead = s.lead;
      s.lead = 0;
      std::uint32_t code_point = 0;
      if (in_range(lead, 0xA1, 0xFE) && in_range(byte, 0xA1, 0xFE)) {
        const PointerTable& index = s.flag ? tables::kJis0212 : tables::kJis0208;
        code_point = index.code_point(static_cast<std::uint32_t>((lead - 0xA1) * 94 + byte - 0xA1));
      }
      s.flag = false;
      if (code_point != 0) {
        out.put(code_point);
      } else {
        two_byte_error(s, byte, out);
      }
      return false;
    }
    if (byte < 0x80) {
      out.put(static_cast<std::uint32_t>(byte));
    } else if (byte == 0x8E || byte == 0x8F || in_range(byte, 0xA1, 0xFE)) {
      s.lead = static_cast<std::uint8_t>(byte);
    } else {
      out.error();
    }
    return false;
  }
};

struct Iso2022Jp {
  enum State : std::uint8_t { ascii, roman, katakana, lead_byte, trail_byte, escape_start, escape };

  static constexpr bool kAsciiPasses = false;
  static bool idle(const DecoderState&) noexcept { return false; }

  // A byte that is neither ESC nor valid in the state.
  static bool invalid(DecoderState& s, Writer& out) {
    s.flag = false;
    out.error();
    return false;
  }

  static bool step(DecoderState& s, int byte, Writer& out) {
    switch (s.state) {
      case ascii:
      case roman:
      case katakana:
      case lead_byte:
        if (byte == kEnd) return true;
        if (byte == 0x1B) {
          s.state = escape_start;
          return false;
        }
        if (s.state == katakana) {
          if (!in_range(byte, 0x21, 0x5F)) return invalid(s, out);
          s.flag = false;
          out.put(static_cast<std::uint32_t>(0xFF61 - 0x21 + byte));
          return false;
        }
        if (s.state == lead_byte) {
          if (!in_range(byte, 0x21, 0x7E)) return invalid(s, out);
          s.flag = false;
          s.lead = static_cast<std::uint8_t>(byte);
          s.state = trail_byte;
          return false;
        }
        if (byte > 0x7F || byte == 0x0E || byte == 0x0F) return invalid(s, out);
        s.flag = false;
        if (s.state == roman && byte == 0x5C) {
          out.put(0x00A5);
        } else if (s.state == roman && byte == 0x7E) {
          out.put(0x203E);
        } else {
          out.put(static_cast<std::uint32_t>(byte));
        }
        return false;
      case trail_byte:
        if (byte == 0x1B) {
          s.state = escape_start;
          out.error();
          return false;
        }
        s.state = lead_byte;
        if (in_range(byte, 0x21, 0x7E)) {
          const std::uint32_t code_point = tables::kJis0208.code_point(
              static_cast<std::uint32_t>((s.lead - 0x21) * 94 + byte - 0x21));
          if (code_point != 0) {
            out.put(code_point);
            return false;
          }
        }
        out.error();
        return false;
      case escape_start:
        if (byte == 0x24 || byte == 0x28) {
          s.lead = static_cast<std::uint8_t>(byte);
          s.state = escape;
          return false;
        }
        if (byte != kEnd) restore(s, {static_cast<std::uint8_t>(byte)});
        s.flag = false;
        s.state = s.output_state;
        out.error();
        return false;
      default: {  // escape
        const std::uint8_t lead = s.lead;
        s.lead = 0;
        int next = -1;
        if (lead == 0x28 && byte == 0x42) next = ascii;
        if (lead == 0x28 && byte == 0x4A) next = roman;
        if (lead == 0x28 && byte == 0x49) next = katakana;
        if (lead == 0x24 && (byte == 0x40 || byte == 0x42)) next = lead_byte;
        if (next >= 0) {
          s.state = s.output_state = static_cast<std::uint8_t>(next);
          // Two escapes in a row, with nothing between them, are an error.
          const bool output = s.flag;
          s.flag = true;
          if (output) out.error();
          return false;
        }
        if (byte == kEnd) {
          restore(s, {lead});
        } else {
          restore(s, {lead, static_cast<std::uint8_t>(byte)});
        }
        s.flag = false;
        s.state = s.output_state;
        out.error();
        return false;
      }
    }
  }
};

struct ShiftJis {
  static constexpr bool kAsciiPasses = true;
  static bool idle(const DecoderState& s) noexcept { return s.lead == 0; }
  static bool step(DecoderState& s, int byte, Writer& out) {
    if (byte == kEnd) return end_after_lead(s, out);
    if (s.lead != 0) {
      const int lead = s.lead;
      s.lead = 0;
      std::uint32_t code_point = 0;
      if (in_range(byte, 0x40, 0x7E) || in_range(byte, 0x80, 0xFC)) {
        const int offset = byte < 0x7F ? 0x40 : 0x41;
        const int lead_offset = lead < 0xA0 ? 0x81 : 0xC1;
        const auto pointer = static_cast<std::uint32_t>((lead - lead_offset) * 188 + byte - offset);
        // The user-defined area maps to private use.
        if (pointer >= 8836 && pointer <= 10715) {
          out.put(0xE000 - 8836 + pointer);
          return false;
        }
        code_point = tables::kJis0208.code_point(pointer);
      }
      if (code_point != 0) {
        out.put(code_point);
      } else {
        two_byte_error(s, byte, out);
      }
      return false;
    }
    if (byte <= 0x80) {
      out.put(static_cast<std::uint32_t>(byte));
    } else if (in_range(byte, 0xA1, 0xDF)) {
      out.put(static_cast<std::uint32_t>(0xFF61 - 0xA1 + byte));
    } else if (in_range(byte, 0x81, 0x9F) || in_range(byte, 0xE0, 0xFC)) {
      s.lead = static_cast<std::uint8_t>(byte);
    } else {
      out.error();
    }
    return false;
  }
};

struct EucKr {
  static constexpr bool kAsciiPasses = true;
  static bool idle(const DecoderState& s) noexcept { return s.lead == 0; }
  static bool step(DecoderState& s, int byte, Writer& out) {
    if (byte == kEnd) return end_after_lead(s, out);
    if (s.lead != 0) {
      const int lead = s.lead;
      s.lead = 0;
      std::uint32_t code_point = 0;
      if (in_range(byte, 0x41, 0xFE)) {
        code_point = tables::kEucKr.code_point(
            static_cast<std::uint32_t>((lead - 0x81) * 190 + (byte - 0x41)));
      }
      if (code_point != 0) {
        out.put(code_point);
      } else {
        two_byte_error(s, byte, out);
      }
      return false;
    }
    if (byte < 0x80) {
      out.put(static_cast<std::uint32_t>(byte));
    } else if (in_range(byte, 0x81, 0xFE)) {
      s.lead = static_cast<std::uint8_t>(byte);
    } else {
      out.error();
    }
    return false;
  }
};

template <bool BigEndian>
struct Utf16 {
  static constexpr bool kAsciiPasses = false;
  static bool idle(const DecoderState&) noexcept { return false; }
  static bool step(DecoderState& s, int byte, Writer& out) {
    if (byte == kEnd) {
      if (s.utf16_byte < 0 && s.code_point == 0) return true;
      s.utf16_byte = -1;
      s.code_point = 0;
      out.error();
      return false;
    }
    if (s.utf16_byte < 0) {
      s.utf16_byte = static_cast<std::int16_t>(byte);
      return false;
    }
    const auto unit =
        static_cast<std::uint32_t>(BigEndian ? s.utf16_byte << 8 | byte : byte << 8 | s.utf16_byte);
    s.utf16_byte = -1;
    const bool trailing = unit >= 0xDC00 && unit <= 0xDFFF;
    if (s.code_point != 0) {
      const std::uint32_t leading = s.code_point;
      s.code_point = 0;
      if (trailing) {
        out.put(0x10000 + ((leading - 0xD800) << 10) + (unit - 0xDC00));
        return false;
      }
      const auto high = static_cast<std::uint8_t>(unit >> 8);
      const auto low = static_cast<std::uint8_t>(unit & 0xFF);
      if (BigEndian) {
        restore(s, {high, low});
      } else {
        restore(s, {low, high});
      }
      out.error();
      return false;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      s.code_point = unit;
    } else if (trailing) {
      out.error();
    } else {
      out.put(unit);
    }
    return false;
  }
};

// The handler over the given-back bytes, then over the input.
template <typename Handler>
void run(DecoderState& s, const unsigned char* p, const unsigned char* const end, Writer& out) {
  while (true) {
    if (s.pending_count != 0) {
      const int byte = s.pending[0];
      --s.pending_count;
      std::memmove(s.pending, s.pending + 1, s.pending_count);
      Handler::step(s, byte, out);
      continue;
    }
    if (p == end) return;
    if (Handler::kAsciiPasses && *p < 0x80 && Handler::idle(s)) {
      const unsigned char* const run_end = scan::skip_ascii(p, end);
      out.put_ascii(p, static_cast<std::size_t>(run_end - p));
      p = run_end;
      continue;
    }
    Handler::step(s, *p++, out);
  }
}

template <typename Handler>
void run_to_end(DecoderState& s, Writer& out) {
  do {
    run<Handler>(s, nullptr, nullptr, out);
  } while (!Handler::step(s, kEnd, out));
}

void decode_single_byte(const std::uint16_t* table, const unsigned char* p,
                        const unsigned char* const end, Writer& out) {
  while (p < end) {
    const unsigned char* const run_end = scan::skip_ascii(p, end);
    out.put_ascii(p, static_cast<std::size_t>(run_end - p));
    for (p = run_end; p < end && *p >= 0x80; ++p) {
      const std::uint32_t code_point = table[*p - 0x80];
      out.put(code_point != 0 ? code_point : kReplacement);
    }
  }
}

void decode_x_user_defined(const unsigned char* p, const unsigned char* const end, Writer& out) {
  while (p < end) {
    const unsigned char* const run_end = scan::skip_ascii(p, end);
    out.put_ascii(p, static_cast<std::size_t>(run_end - p));
    for (p = run_end; p < end && *p >= 0x80; ++p) out.put(0xF780 + *p - 0x80);
  }
}

bool is_single_byte(Encoding encoding) noexcept {
  return encoding >= Encoding::ibm866 && encoding <= Encoding::x_mac_cyrillic;
}

}  // namespace

bool needs_decoding(Encoding encoding) noexcept { return encoding != Encoding::utf_8; }

void Decoder::decode(std::string_view bytes, std::string& out) {
  const auto* const p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* const end = p + bytes.size();
  Writer writer(out);
  DecoderState& s = state_;
  if (is_single_byte(encoding_)) {
    const auto row = static_cast<std::size_t>(encoding_) - tables::kFirstSingleByte;
    decode_single_byte(tables::kSingleByte[row], p, end, writer);
    return;
  }
  switch (encoding_) {
    case Encoding::utf_8:
      run<Utf8>(s, p, end, writer);
      break;
    case Encoding::gbk:
    case Encoding::gb18030:
      run<Gb18030>(s, p, end, writer);
      break;
    case Encoding::big5:
      run<Big5>(s, p, end, writer);
      break;
    case Encoding::euc_jp:
      run<EucJp>(s, p, end, writer);
      break;
    case Encoding::iso_2022_jp:
      run<Iso2022Jp>(s, p, end, writer);
      break;
    case Encoding::shift_jis:
      run<ShiftJis>(s, p, end, writer);
      break;
    case Encoding::euc_kr:
      run<EucKr>(s, p, end, writer);
      break;
    case Encoding::replacement:
      // One U+FFFD for the whole input, at its first byte.
      if (!s.flag && p != end) {
        s.flag = true;
        writer.error();
      }
      break;
    case Encoding::utf_16be:
      run<Utf16<true>>(s, p, end, writer);
      break;
    case Encoding::utf_16le:
      run<Utf16<false>>(s, p, end, writer);
      break;
    case Encoding::x_user_defined:
      decode_x_user_defined(p, end, writer);
      break;
    default:
      break;
  }
}

void Decoder::finish(std::string& out) {
  {
    Writer writer(out);
    DecoderState& s = state_;
    switch (encoding_) {
      case Encoding::utf_8:
        run_to_end<Utf8>(s, writer);
        break;
      case Encoding::gbk:
      case Encoding::gb18030:
        run_to_end<Gb18030>(s, writer);
        break;
      case Encoding::big5:
        run_to_end<Big5>(s, writer);
        break;
      case Encoding::euc_jp:
        run_to_end<EucJp>(s, writer);
        break;
      case Encoding::iso_2022_jp:
        run_to_end<Iso2022Jp>(s, writer);
        break;
      case Encoding::shift_jis:
        run_to_end<ShiftJis>(s, writer);
        break;
      case Encoding::euc_kr:
        run_to_end<EucKr>(s, writer);
        break;
      case Encoding::utf_16be:
        run_to_end<Utf16<true>>(s, writer);
        break;
      case Encoding::utf_16le:
        run_to_end<Utf16<false>>(s, writer);
        break;
      default:
        break;  // the stateless decoders and replacement have nothing left
    }
  }
  state_ = detail::DecoderState{};
}

std::string decode(std::string_view bytes, Encoding encoding) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2 + 16);
  Decoder decoder(encoding);
  decoder.decode(bytes, out);
  decoder.finish(out);
  return out;
}

}  // namespace encoding
