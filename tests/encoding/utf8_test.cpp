// The UTF-8 validity check, on both sides of its 64- and 16-byte blocks.
#include "encoding/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using encoding::Ending;
using encoding::is_valid_utf8;

TEST(Utf8, ChecksEachSequenceWhereverItFalls) {
  struct Case {
    std::string_view sequence;
    bool valid;
    bool valid_when_cut;  // with the last byte missing, under Ending::may_be_cut
  };
  const Case cases[] = {
      {"\xC2\x80", true, true},
      {"\xDF\xBF", true, true},
      {"\xE0\xA0\x80", true, true},
      {"\xED\x9F\xBF", true, true},
      {"\xEF\xBF\xBF", true, true},
      {"\xF0\x90\x80\x80", true, true},
      {"\xF4\x8F\xBF\xBF", true, true},
      {"\xC0\x80", false, false},
      {"\xC1\xBF", false, false},
      {"\xE0\x9F\xBF", false, false},      // overlong
      {"\xED\xA0\x80", false, false},      // a surrogate
      {"\xF4\x90\x80\x80", false, false},  // above U+10FFFF
      {"\xF5\x80\x80\x80", false, false},
      {"\x80", false, true},  // cut: nothing left
      {"\xFF", false, true},
      {"\xC2\x41", false, true},
  };
  for (const Case& c : cases) {
    for (const std::size_t before : {0, 1, 15, 16, 63, 64, 130}) {
      const std::string ascii(before, 'a');
      SCOPED_TRACE(testing::PrintToString(c.sequence) + " after " + std::to_string(before));
      EXPECT_EQ(is_valid_utf8(ascii + std::string(c.sequence) + ascii), c.valid);
      EXPECT_EQ(is_valid_utf8(ascii + std::string(c.sequence)), c.valid);
      const std::string cut = ascii + std::string(c.sequence.substr(0, c.sequence.size() - 1));
      EXPECT_EQ(is_valid_utf8(cut, Ending::may_be_cut), c.valid_when_cut);
      if (c.sequence.size() > 1) {
        EXPECT_FALSE(is_valid_utf8(cut, Ending::complete));
      }
    }
  }
  EXPECT_TRUE(is_valid_utf8(""));
}

}  // namespace
