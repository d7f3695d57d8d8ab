// The encoders against the standard's index tables (read from tests/data/encoding-standard at
// test time): every scalar value either takes the pointer the standard picks, which the decoder
// turns back into it, or fails; then the cases outside the indexes, ISO-2022-JP's states and
// encode()'s "&#N;" for what an encoding cannot hold.
#include "encoding/encoder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "encoding/decoder.hpp"
#include "standard_data.hpp"

namespace {

using encoding::Encoding;
using encoding_test::read_index;
using encoding_test::utf8;

std::string bytes(std::initializer_list<std::uint32_t> values) {
  std::string out;
  for (const std::uint32_t value : values) out.push_back(static_cast<char>(value));
  return out;
}

bool is_surrogate(char32_t code_point) { return code_point >= 0xD800 && code_point <= 0xDFFF; }

// The bytes of `code_point` alone, with finish(); nullopt when put fails, after checking that
// it appended nothing and reports the code point.
std::optional<std::string> encode_one(Encoding encoding, char32_t code_point) {
  encoding::Encoder encoder(encoding);
  std::string out;
  if (!encoder.put(code_point, out)) {
    EXPECT_EQ(out, "");
    EXPECT_EQ(encoder.error_code_point(), code_point);
    return std::nullopt;
  }
  encoder.finish(out);
  return out;
}

// The code points of gb18030 that the encoder writes as two bytes outside the index: those
// bytes decode to other code points.
constexpr std::pair<char32_t, const char*> kGb18030PrivateUse[] = {
    {0xE78D, "\xA6\xD9"}, {0xE78E, "\xA6\xDA"}, {0xE78F, "\xA6\xDB"}, {0xE790, "\xA6\xDC"},
    {0xE791, "\xA6\xDD"}, {0xE792, "\xA6\xDE"}, {0xE793, "\xA6\xDF"}, {0xE794, "\xA6\xEC"},
    {0xE795, "\xA6\xED"}, {0xE796, "\xA6\xF3"}, {0xE81E, "\xFE\x59"}, {0xE826, "\xFE\x61"},
    {0xE82B, "\xFE\x66"}, {0xE82C, "\xFE\x67"}, {0xE832, "\xFE\x6D"}, {0xE843, "\xFE\x7E"},
    {0xE854, "\xFE\x90"}, {0xE864, "\xFE\xA0"},
};

bool is_gb18030_private_use(char32_t code_point) {
  for (const auto& [private_use, _] : kGb18030PrivateUse) {
    if (private_use == code_point) return true;
  }
  return false;
}

bool is_japanese_special(char32_t code_point) {
  return code_point == 0xA5 || code_point == 0x203E || code_point == 0x2212 ||
         (code_point >= 0xFF61 && code_point <= 0xFF9F);
}

// How an encoding maps code points through its index.
struct IndexRule {
  Encoding encoding;
  std::string index;
  std::function<std::string(std::uint32_t pointer)> bytes;
  std::function<bool(std::uint32_t pointer)> excluded = {};  // empty: none
  std::vector<char32_t> last_pointer = {};  // code points taking their last pointer
  // Code points outside the index rule, checked by SpecialCasesOutsideTheIndexes; empty: none.
  std::function<bool(char32_t)> special = {};
  bool four_byte_rest = false;  // gb18030: the rest round-trips through four bytes
};

std::vector<IndexRule> index_rules() {
  std::vector<IndexRule> rules;
  for (auto e = static_cast<int>(Encoding::ibm866); e <= static_cast<int>(Encoding::x_mac_cyrillic);
       ++e) {
    const auto encoding = static_cast<Encoding>(e);
    std::string index(encoding::name(encoding));
    for (char& c : index) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (encoding == Encoding::iso_8859_8_i) index = "iso-8859-8";
    rules.push_back({.encoding = encoding, .index = index, .bytes = [](std::uint32_t pointer) {
                       return bytes({pointer + 0x80});
                     }});
  }
  const auto gb = [](std::uint32_t pointer) {
    const std::uint32_t trail = pointer % 190;
    return bytes({pointer / 190 + 0x81, trail + (trail < 0x3F ? 0x40 : 0x41)});
  };
  rules.push_back({.encoding = Encoding::gb18030,
                   .index = "gb18030",
                   .bytes = gb,
                   .special = [](char32_t c) { return c == 0xE5E5 || is_gb18030_private_use(c); },
                   .four_byte_rest = true});
  rules.push_back(
      {.encoding = Encoding::gbk, .index = "gb18030", .bytes = gb, .special = [](char32_t c) {
         return c == 0x20AC || is_gb18030_private_use(c);
       }});
  rules.push_back({.encoding = Encoding::big5,
                   .index = "big5",
                   .bytes =
                       [](std::uint32_t pointer) {
                         const std::uint32_t trail = pointer % 157;
                         return bytes({pointer / 157 + 0x81, trail + (trail < 0x3F ? 0x40 : 0x62)});
                       },
                   .excluded = [](std::uint32_t pointer) { return pointer < (0xA1 - 0x81) * 157; },
                   .last_pointer = {0x2550, 0x255E, 0x2561, 0x256A, 0x5341, 0x5345}});
  rules.push_back({.encoding = Encoding::euc_jp,
                   .index = "jis0208",
                   .bytes =
                       [](std::uint32_t pointer) {
                         return bytes({pointer / 94 + 0xA1, pointer % 94 + 0xA1});
                       },
                   .special = is_japanese_special});
  rules.push_back(
      {.encoding = Encoding::iso_2022_jp,
       .index = "jis0208",
       .bytes =
           [](std::uint32_t pointer) {
             return "\x1B$B" + bytes({pointer / 94 + 0x21, pointer % 94 + 0x21}) + "\x1B(B";
           },
       .special = is_japanese_special});
  rules.push_back(
      {.encoding = Encoding::shift_jis,
       .index = "jis0208",
       .bytes =
           [](std::uint32_t pointer) {
             const std::uint32_t lead = pointer / 188;
             const std::uint32_t trail = pointer % 188;
             return bytes(
                 {lead + (lead < 0x1F ? 0x81 : 0xC1), trail + (trail < 0x3F ? 0x40 : 0x41)});
           },
       .excluded = [](std::uint32_t pointer) { return pointer >= 8272 && pointer <= 8835; },
       .special = [](char32_t c) { return c == 0x80 || is_japanese_special(c); }});
  rules.push_back(
      {.encoding = Encoding::euc_kr, .index = "euc-kr", .bytes = [](std::uint32_t pointer) {
         return bytes({pointer / 190 + 0x81, pointer % 190 + 0x41});
       }});
  return rules;
}

TEST(Encoder, EveryScalarValueTakesTheStandardsPointerOrFails) {
  for (const IndexRule& rule : index_rules()) {
    SCOPED_TRACE(std::string(encoding::name(rule.encoding)) + " with index " + rule.index);
    // The standard's index pointer: the first one not excluded, or the last for a few.
    std::vector<std::int32_t> pointers(0x110000, -1);
    for (const auto& [pointer, code_point] : read_index(rule.index)) {
      if (rule.excluded && rule.excluded(pointer)) continue;
      const bool last = std::find(rule.last_pointer.begin(), rule.last_pointer.end(), code_point) !=
                        rule.last_pointer.end();
      if (last || pointers[code_point] < 0) pointers[code_point] = static_cast<int>(pointer);
    }
    int mismatches = 0;
    std::size_t mapped = 0;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
      if (is_surrogate(c) || (rule.special && rule.special(c))) continue;
      if (rule.encoding == Encoding::iso_2022_jp && (c == 0x0E || c == 0x0F || c == 0x1B)) {
        continue;  // errors reported as U+FFFD: Iso2022JpStates
      }
      const std::optional<std::string> out = encode_one(rule.encoding, c);
      std::optional<std::string> want;  // nullopt: an error
      if (c < 0x80) {
        want = bytes({c});
      } else if (pointers[c] >= 0) {
        want = rule.bytes(static_cast<std::uint32_t>(pointers[c]));
      }
      // gb18030's four-byte sequences are checked by the decoder alone.
      const bool four_bytes = rule.four_byte_rest && c >= 0x80 && pointers[c] < 0;
      bool right = four_bytes ? out.has_value() && out->size() == 4 : out == want;
      if (out.has_value()) right = right && encoding::decode(*out, rule.encoding) == utf8({c});
      if (!right && ++mismatches <= 5) {
        ADD_FAILURE() << "U+" << std::hex << static_cast<std::uint32_t>(c) << ": got "
                      << testing::PrintToString(out) << ", want " << testing::PrintToString(want);
      }
      if (out.has_value()) ++mapped;
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(mapped, 128u);
  }
}

TEST(Encoder, SpecialCasesOutsideTheIndexes) {
  using enum Encoding;
  struct Case {
    Encoding encoding;
    char32_t code_point;
    std::optional<std::string> bytes;  // nullopt: an error
  };
  std::vector<Case> cases = {
      {utf_8, 0xE9, "\xC3\xA9"},
      {utf_8, 0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {utf_8, 0xD800, std::nullopt},
      {utf_8, 0x110000, std::nullopt},
      {windows_1252, 0xDFFF, std::nullopt},
      {gb18030, 0xDC00, std::nullopt},
      {windows_1252, 0x20AC, "\x80"},
      {windows_1252, 0x81, "\x81"},
      {gb18030, 0x20AC, "\xA2\xE3"},
      {gbk, 0x20AC, "\x80"},
      {gb18030, 0xE5E5, std::nullopt},
      {gbk, 0xE5E5, std::nullopt},
      {gb18030, 0x3000, "\xA1\xA1"},  // the first of its two pointers
      {gb18030, 0xE7C7, "\x81\x35\xF4\x37"},
      {gbk, 0xE7C7, std::nullopt},
      {gb18030, 0x80, "\x81\x30\x81\x30"},
      {gbk, 0x80, std::nullopt},
      {gb18030, 0xFFFF, "\x84\x31\xA4\x39"},
      {gb18030, 0x10000, "\x90\x30\x81\x30"},
      {gb18030, 0x10FFFF, "\xE3\x32\x9A\x35"},
      {big5, 0x2550, "\xF9\xF9"},  // the last pointer of six code points
      {big5, 0x5341, "\xA4\x51"},
      {big5, 0x3003, "\xA1\xB2"},    // the first of the other duplicates
      {big5, 0x43F0, std::nullopt},  // only in the Hong Kong extensions
      {big5, 0x200CC, "\xC8\x7A"},
      {big5, 0x100CC, std::nullopt},
      {euc_jp, 0xA5, "\x5C"},
      {euc_jp, 0x203E, "\x7E"},
      {euc_jp, 0xFF61, "\x8E\xA1"},
      {euc_jp, 0xFF9F, "\x8E\xDF"},
      {euc_jp, 0x2212, "\xA1\xDD"},
      {euc_jp, 0xFF0D, "\xA1\xDD"},
      {euc_jp, 0x2170, "\xFC\xF1"},  // the NEC selection, the first pointer
      {euc_jp, 0xA1, std::nullopt},  // only in jis0212
      {iso_2022_jp, 0xFF71, "\x1B$B\x25\x22\x1B(B"},
      {iso_2022_jp, 0xFF9E, "\x1B$B\x21\x2B\x1B(B"},
      {iso_2022_jp, 0x2212, "\x1B$B\x21\x5D\x1B(B"},
      {iso_2022_jp, 0xA5, "\x1B(J\x5C\x1B(B"},
      {iso_2022_jp, 0x203E, "\x1B(J\x7E\x1B(B"},
      {iso_2022_jp, 0xE9, std::nullopt},
      {shift_jis, 0x80, "\x80"},
      {shift_jis, 0xA5, "\x5C"},
      {shift_jis, 0x203E, "\x7E"},
      {shift_jis, 0xFF61, "\xA1"},
      {shift_jis, 0xFF9F, "\xDF"},
      {shift_jis, 0x2212, "\x81\x7C"},
      {shift_jis, 0x2170, "\xFA\x40"},  // the IBM extension, not the NEC selection
      {shift_jis, 0xFFE2, "\x81\xCA"},
      {shift_jis, 0xE000, std::nullopt},  // decoded from the user-defined area, never encoded
      {euc_kr, 0xAC02, "\x81\x41"},
      {x_user_defined, 0xF780, "\x80"},
      {x_user_defined, 0xF7FF, "\xFF"},
      {x_user_defined, 0x80, std::nullopt},
      {x_user_defined, 0xF77F, std::nullopt},
      {x_user_defined, 0xF800, std::nullopt},
      {replacement, 0xE9, "\xC3\xA9"},
      {utf_16le, 0x10000, "\xF0\x90\x80\x80"},
  };
  for (const auto& [code_point, pair] : kGb18030PrivateUse) {
    cases.push_back({gb18030, code_point, pair});
    cases.push_back({gbk, code_point, pair});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(encoding::name(c.encoding)) + " U+" +
                 testing::PrintToString(static_cast<std::uint32_t>(c.code_point)));
    EXPECT_EQ(encode_one(c.encoding, c.code_point), c.bytes);
  }
}

TEST(Encoder, Iso2022JpStates) {
  struct Case {
    std::vector<char32_t> code_points;
    std::string bytes;  // "!" marks where put failed
  };
  const Case cases[] = {
      {{'a', 0xA5, 'b', 0x203E},
       "a\x1B(J\x5C"
       "b\x7E\x1B(B"},  // the rest of ASCII stays Roman
      {{0xA5, '\\', '~', 0x203E}, "\x1B(J\x5C\x1B(B\\~\x1B(J\x7E\x1B(B"},
      {{0x4E9C, 0x4E9C, 'a'}, "\x1B$B\x30\x21\x30\x21\x1B(Ba"},
      {{0x4E9C, 0xA5}, "\x1B$B\x30\x21\x1B(J\x5C\x1B(B"},
      {{0x4E9C, 0xE9, 'a'}, "\x1B$B\x30\x21\x1B(B!a"},  // back to ASCII before the error
      {{0xA5, 0xE9, 'a'}, "\x1B(J\x5C!a\x1B(B"},        // the error in Roman
      {{0x0E, 0x0F, 0x1B}, "!!!"},
      {{0x4E9C, 0x1B}, "\x1B$B\x30\x21\x1B(B!"},
      {{0xA5, 0x1B}, "\x1B(J\x5C!\x1B(B"},
      {{0xFF71, 0x30A2}, "\x1B$B\x25\x22\x25\x22\x1B(B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    encoding::Encoder encoder(Encoding::iso_2022_jp);
    std::string out;
    for (const char32_t code_point : c.code_points) {
      if (!encoder.put(code_point, out)) {
        const bool shift = code_point == 0x0E || code_point == 0x0F || code_point == 0x1B;
        EXPECT_EQ(encoder.error_code_point(), shift ? 0xFFFD : code_point);
        out += '!';
      }
    }
    encoder.finish(out);
    EXPECT_EQ(out, c.bytes);
    // finish() leaves the initial state: the same encoder writes ASCII as it is.
    out.clear();
    encoder.put('a', out);
    EXPECT_EQ(out, "a");
  }
}

TEST(Encode, WritesWhatAnEncodingCannotHoldAsADecimalReference) {
  using enum Encoding;
  struct Case {
    Encoding encoding;
    std::string text;
    std::string bytes;
  };
  const Case cases[] = {
      {windows_1252, "caf\xC3\xA9 \xE2\x82\xAC\xE2\x98\x83", "caf\xE9 \x80&#9731;"},
      {shift_jis, "\xC3\xA9\xE2\x82\xAC\xE2\x98\x83", "&#233;&#8364;&#9731;"},
      {shift_jis, "\xC2\xA5\xEF\xBD\xB1\xE4\xBA\x9C", "\x5C\xB1\x88\x9F"},
      {gbk, "\xE2\x82\xAC\xF0\x9F\x98\x80", "\x80&#128512;"},
      {gb18030, "\xE2\x82\xAC\xF0\x9F\x98\x80", "\xA2\xE3\x94\x39\xFC\x36"},
      {iso_2022_jp, "\xE4\xBA\x9C\xC3\xA9", "\x1B$B\x30\x21\x1B(B&#233;"},
      {iso_2022_jp, "\xC2\xA5\xC3\xA9", "\x1B(J\x5C&#233;\x1B(B"},
      {iso_2022_jp,
       "a\x1B"
       "b",
       "a&#65533;b"},
      {iso_2022_jp, "\xE4\xBA\x9C", "\x1B$B\x30\x21\x1B(B"},
      {euc_kr, "\xEA\xB0\x82\xC3\xA9", "\x81\x41&#233;"},
      {x_user_defined, "\xEF\x9E\x80\xC2\x80", "\x80&#128;"},
      // Invalid UTF-8 is read as U+FFFD, one for each sequence the decoder would replace.
      {windows_1252, "a\xC3", "a&#65533;"},
      {windows_1252,
       "\xE2\x82"
       "a\xFF",
       "&#65533;a&#65533;"},
      {windows_1252, "\xED\xA0\x80", "&#65533;&#65533;&#65533;"},
      {utf_8,
       "\xE2\x82"
       "a",
       "\xEF\xBF\xBD"
       "a"},
      {utf_8, "a\xF0\x9F\x98\x80", "a\xF0\x9F\x98\x80"},
      {utf_16le, "\xC3\xA9", "\xC3\xA9"},
      {replacement, "\xC3", "\xEF\xBF\xBD"},
      {big5, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(encoding::name(c.encoding)) + " " + testing::PrintToString(c.text));
    EXPECT_EQ(encoding::encode(c.text, c.encoding), c.bytes);
  }
}

TEST(Encode, OutputEncodingIsUtf8ForTheEncodingsWithoutAnEncoder) {
  for (std::size_t e = 0; e < encoding::kEncodingCount; ++e) {
    const auto encoding = static_cast<Encoding>(e);
    const bool utf8_instead = encoding == Encoding::replacement || encoding == Encoding::utf_16be ||
                              encoding == Encoding::utf_16le;
    EXPECT_EQ(encoding::output_encoding(encoding), utf8_instead ? Encoding::utf_8 : encoding)
        << encoding::name(encoding);
  }
}

}  // namespace
