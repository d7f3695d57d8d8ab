// The decoders against every entry of the standard's index tables (read from
// tests/data/encoding-standard at test time), their error cases, and input cut into pieces.
#include "encoding/decoder.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "standard_data.hpp"

namespace {

using encoding::Encoding;
using encoding_test::read_index;
using encoding_test::utf8;

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (const int value : values) out.push_back(static_cast<char>(value));
  return out;
}

// Decodes each entry's bytes on their own; reports the first few that differ.
void expect_entries(
    Encoding encoding, std::string_view index,
    const std::function<std::string(std::uint32_t pointer)>& encode,
    const std::function<bool(std::uint32_t pointer)>& reachable = [](std::uint32_t) {
      return true;
    }) {
  SCOPED_TRACE(std::string(encoding::name(encoding)) + " with index " + std::string(index));
  int mismatches = 0;
  std::size_t decoded = 0;
  for (const auto& [pointer, code_point] : read_index(index)) {
    if (!reachable(pointer)) continue;
    ++decoded;
    const std::string input = encode(pointer);
    const std::string text = encoding::decode(input, encoding);
    if (text != utf8({code_point}) && ++mismatches <= 5) {
      ADD_FAILURE() << "pointer " << pointer << ": got " << testing::PrintToString(text)
                    << ", want U+" << std::hex << code_point;
    }
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_GT(decoded, 0u);
}

TEST(Decoder, SingleByteEncodingsFollowTheirIndex) {
  for (auto e = static_cast<int>(Encoding::ibm866); e <= static_cast<int>(Encoding::x_mac_cyrillic);
       ++e) {
    const auto encoding = static_cast<Encoding>(e);
    std::string index(encoding::name(encoding));
    for (char& c : index) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (encoding == Encoding::iso_8859_8_i) index = "iso-8859-8";
    SCOPED_TRACE(index);
    std::vector<std::uint32_t> expected(128, 0xFFFD);
    for (const auto& [pointer, code_point] : read_index(index)) expected.at(pointer) = code_point;
    for (int byte = 0; byte < 256; ++byte) {
      const std::uint32_t code_point =
          byte < 0x80 ? static_cast<std::uint32_t>(byte) : expected[byte - 0x80];
      EXPECT_EQ(encoding::decode(bytes({byte}), encoding), utf8({code_point})) << "byte " << byte;
    }
  }
}

TEST(Decoder, MultiByteEncodingsDecodeEveryIndexEntry) {
  const auto euc = [](std::uint32_t pointer) {
    return bytes({static_cast<int>(pointer / 94 + 0xA1), static_cast<int>(pointer % 94 + 0xA1)});
  };
  const auto in_euc_rows = [](std::uint32_t pointer) { return pointer < 94 * 94; };
  expect_entries(Encoding::shift_jis, "jis0208", [](std::uint32_t pointer) {
    const std::uint32_t lead = pointer / 188;
    const std::uint32_t trail = pointer % 188;
    return bytes({static_cast<int>(lead + (lead < 0x1F ? 0x81 : 0xC1)),
                  static_cast<int>(trail + (trail < 0x3F ? 0x40 : 0x41))});
  });
  expect_entries(Encoding::euc_jp, "jis0208", euc, in_euc_rows);
  expect_entries(Encoding::euc_jp, "jis0212",
                 [&](std::uint32_t pointer) { return "\x8F" + euc(pointer); });
  expect_entries(
      Encoding::iso_2022_jp, "jis0208",
      [](std::uint32_t pointer) {
        return "\x1B$B" + bytes({static_cast<int>(pointer / 94 + 0x21),
                                 static_cast<int>(pointer % 94 + 0x21)});
      },
      in_euc_rows);
  expect_entries(Encoding::euc_kr, "euc-kr", [](std::uint32_t pointer) {
    return bytes({static_cast<int>(pointer / 190 + 0x81), static_cast<int>(pointer % 190 + 0x41)});
  });
  const auto gb = [](std::uint32_t pointer) {
    const std::uint32_t trail = pointer % 190;
    return bytes({static_cast<int>(pointer / 190 + 0x81),
                  static_cast<int>(trail + (trail < 0x3F ? 0x40 : 0x41))});
  };
  expect_entries(Encoding::gb18030, "gb18030", gb);
  expect_entries(Encoding::gbk, "gb18030", gb);
  expect_entries(Encoding::big5, "big5", [](std::uint32_t pointer) {
    const std::uint32_t trail = pointer % 157;
    return bytes({static_cast<int>(pointer / 157 + 0x81),
                  static_cast<int>(trail + (trail < 0x3F ? 0x40 : 0x62))});
  });
}

std::string gb18030_four_bytes(std::uint32_t pointer) {
  return bytes(
      {static_cast<int>(pointer / 12600 + 0x81), static_cast<int>(pointer / 1260 % 10 + 0x30),
       static_cast<int>(pointer / 10 % 126 + 0x81), static_cast<int>(pointer % 10 + 0x30)});
}

TEST(Decoder, Gb18030FourByteRangesStartAndEndWhereTheIndexSays) {
  const auto ranges = read_index("gb18030-ranges");
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const auto [pointer, code_point] = ranges[i];
    SCOPED_TRACE(pointer);
    EXPECT_EQ(encoding::decode(gb18030_four_bytes(pointer), Encoding::gb18030), utf8({code_point}));
    // The range runs to the next one's start, the last two to their limits.
    const std::uint32_t last = i + 1 < ranges.size() ? ranges[i + 1].first - 1 : 1237575;
    if (last == 188999) continue;  // the hole between the BMP ranges and plane 1
    const std::uint32_t last_code_point = last == 7457 ? 0xE7C7 : code_point + last - pointer;
    EXPECT_EQ(encoding::decode(gb18030_four_bytes(last), Encoding::gb18030),
              utf8({last_code_point}));
  }
  for (const std::uint32_t unmapped : {39420u, 188999u, 1237576u}) {
    EXPECT_EQ(encoding::decode(gb18030_four_bytes(unmapped), Encoding::gb18030), FFFD) << unmapped;
  }
}

struct Case {
  Encoding encoding;
  std::string input;
  std::string text;
};

// Errors and the bytes given back after them, the sequences outside the indexes, and the end of
// the input inside a sequence.
const std::vector<Case>& error_cases() {
  using enum Encoding;
  static const std::vector<Case> cases = {
      {utf_8, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {utf_8,
       "\xEF\xBB\xBF"
       "a",
       "\xEF\xBB\xBF"
       "a"},
      {utf_8, "\xC3", FFFD},
      {utf_8,
       "\xC3"
       "A",
       FFFD "A"},
      {utf_8, "\xE0\x80\x80", FFFD FFFD FFFD},
      {utf_8, "\xED\xA0\x80", FFFD FFFD FFFD},
      {utf_8,
       "\xF0\x9F\x98"
       "A",
       FFFD "A"},
      {utf_8, "\xF4\x90\x80\x80", FFFD FFFD FFFD FFFD},
      {utf_8, "\xC0\xAF\xFF", FFFD FFFD FFFD},
      {windows_1252, "caf\xE9 \x80\x81", "caf\xC3\xA9 \xE2\x82\xAC\xC2\x81"},
      {shift_jis, "\x80\xA1\xDF", "\xC2\x80" + utf8({0xFF61, 0xFF9F})},
      {shift_jis, "\x81", FFFD},
      {shift_jis, "\x81\x20", FFFD " "},
      {shift_jis, "\x81\x7F", FFFD "\x7F"},
      {shift_jis, "\x81\xAD", FFFD},  // pointer 108: not in the index
      {shift_jis,
       "\x81\xFD"
       "a",
       FFFD "a"},
      {shift_jis, "\xA0\xFD\xFE\xFF", FFFD FFFD FFFD FFFD},
      {shift_jis, "\xF0\x40\xF9\xFC", utf8({0xE000, 0xE757})},  // the user-defined area
      {euc_jp, "\x8E\xA1\x8E\xDF", utf8({0xFF61, 0xFF9F})},
      {euc_jp, "\x8E\xE0", FFFD},
      {euc_jp,
       "\x8E"
       "A",
       FFFD "A"},
      {euc_jp,
       "\x8F\xA1"
       "A",
       FFFD "A"},
      {euc_jp, "\x8F\xA1\x20\xB0\xA1", FFFD " " + utf8({0x4E9C})},  // jis0212 only for one pair
      {euc_jp, "\x8F", FFFD},
      {euc_jp, "\x8F\xA1", FFFD},
      {euc_jp, "\xA2\xAF", FFFD},
      {euc_jp, "\x80\xFF", FFFD FFFD},
      {iso_2022_jp, "a\x1B(J\x5C\x7E", "a" + utf8({0xA5, 0x203E})},
      {iso_2022_jp, "\x1B(I\x21\x5F\x60", utf8({0xFF61, 0xFF9F}) + FFFD},
      {iso_2022_jp, "\x1B$B\x30\x21\x1B(Bz", utf8({0x4E9C}) + "z"},
      {iso_2022_jp, "\x1B$B", ""},
      {iso_2022_jp, "\x1B$B\x1B(B", FFFD},  // two escapes with nothing between
      {iso_2022_jp, "\x1B(B\x1B(Bx", FFFD "x"},
      {iso_2022_jp, "\x1B$@\x30", FFFD},
      {iso_2022_jp, "\x1B$B\x30\x1B(Bz", FFFD "z"},
      {iso_2022_jp, "\x1B$B\x30\x0A", FFFD},  // a bad trail byte is consumed
      {iso_2022_jp, "\x1B$B\x7F\x80", FFFD FFFD},
      {iso_2022_jp, "\x1B", FFFD},
      {iso_2022_jp, "\x1B$", FFFD "$"},
      {iso_2022_jp,
       "\x1B"
       "A",
       FFFD "A"},
      {iso_2022_jp, "\x1B(X", FFFD "(X"},
      {iso_2022_jp, "\x1B(J\x1B(X\x5C", FFFD "(X" + utf8({0xA5})},  // back to the state before
      {iso_2022_jp, "\x0E\x0F\x80", FFFD FFFD FFFD},
      {gb18030, "\x80\xFF", utf8({0x20AC}) + FFFD},
      {gb18030, "\x81", FFFD},
      {gb18030, "\x81\x30", FFFD},
      {gb18030, "\x81\x30\x81", FFFD},
      {gb18030, "\x81\x30\x81\x30", utf8({0x80})},
      {gb18030, "\x81\x35\xF4\x37", utf8({0xE7C7})},
      {gb18030, "\x81\x30\x20", FFFD "0 "},
      {gb18030, "\x81\x30\x81\x20", FFFD "0" FFFD " "},
      {gb18030, "\x81\x7F", FFFD "\x7F"},
      {gb18030, "\x81\xFF", FFFD},
      {gbk, "\x81\x30\x81\x30", utf8({0x80})},
      {big5, "\x88\x62\x88\x64\x88\xA3\x88\xA5",
       utf8({0xCA, 0x304, 0xCA, 0x30C, 0xEA, 0x304, 0xEA, 0x30C})},
      {big5, "\x81\x40", FFFD "@"},  // pointer 0: not in the index
      {big5, "\xA1\x7F", FFFD "\x7F"},
      {big5, "\xFE\xFF", FFFD},
      {big5, "\x80\xFF", FFFD FFFD},
      {big5, "\xA1", FFFD},
      {euc_kr, "\x81\x41", utf8({0xAC02})},
      {euc_kr, "\x81\x40", FFFD "@"},
      {euc_kr, "\xA1\xFF", FFFD},
      {euc_kr, "\x80\xFF", FFFD FFFD},
      {euc_kr, "\xA1", FFFD},
      {utf_16le, std::string("a\0\x3D\xD8\x00\xDE", 6), "a" + utf8({0x1F600})},
      {utf_16le, std::string("\0\xD8", 2), FFFD},
      {utf_16le,
       std::string("\0\xD8"
                   "A\0",
                   4),
       FFFD "A"},
      {utf_16le, std::string("\0\xD8\0", 3), FFFD},
      {utf_16le, std::string("\0\xDC", 2), FFFD},
      {utf_16le, "A", FFFD},
      {utf_16le, std::string("\0\xD8\0\xD8\0\xDC", 6), FFFD + utf8({0x10000})},
      {utf_16be, std::string("\0a\xD8\x3D\xDE\x00", 6), "a" + utf8({0x1F600})},
      {utf_16be, std::string("\xD8\0\0A", 4), FFFD "A"},
      {utf_16be, std::string("\xDC\0", 2), FFFD},
      {replacement, "", ""},
      {replacement, "abc", FFFD},
      {x_user_defined, "a\x80\xFF", "a" + utf8({0xF780, 0xF7FF})},
  };
  return cases;
}

TEST(Decoder, ErrorsGiveReplacementCharactersAndBytesBack) {
  for (const Case& c : error_cases()) {
    SCOPED_TRACE(std::string(encoding::name(c.encoding)) + " " + testing::PrintToString(c.input));
    EXPECT_EQ(encoding::decode(c.input, c.encoding), c.text);
  }
}

TEST(Decoder, InputInPiecesDecodesAsAWhole) {
  for (const Case& c : error_cases()) {
    SCOPED_TRACE(std::string(encoding::name(c.encoding)) + " " + testing::PrintToString(c.input));
    for (std::size_t cut = 0; cut <= c.input.size(); ++cut) {
      encoding::Decoder decoder(c.encoding);
      std::string text;
      decoder.decode(std::string_view(c.input).substr(0, cut), text);
      decoder.decode(std::string_view(c.input).substr(cut), text);
      decoder.finish(text);
      EXPECT_EQ(text, c.text) << "cut at " << cut;
    }
    encoding::Decoder decoder(c.encoding);
    std::string text;
    for (const char byte : c.input) decoder.decode(std::string_view(&byte, 1), text);
    decoder.finish(text);
    EXPECT_EQ(text, c.text) << "one byte at a time";
  }
}

TEST(Decoder, FinishReturnsToTheInitialState) {
  encoding::Decoder decoder(Encoding::iso_2022_jp);
  std::string text;
  decoder.decode("\x1B$B\x30", text);
  decoder.finish(text);
  decoder.decode("\x30\x21", text);
  decoder.finish(text);
  EXPECT_EQ(text, FFFD "0!");
}

}  // namespace
