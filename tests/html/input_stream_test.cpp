#include "html/input_stream.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(InputStream, ValidTextWithoutCarriageReturnIsThePageItself) {
  const std::string page = "<p>caf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x82\xAC</p>\n";
  const html::InputStream stream(page);
  EXPECT_FALSE(stream.copied());
  EXPECT_EQ(stream.text().data(), page.data());
  EXPECT_EQ(stream.text(), page);
}

TEST(InputStream, DecodesAsTheUtf8DecoderDoes) {
  const std::string r = "\xEF\xBF\xBD";
  const struct {
    std::string page;
    std::string text;
  } cases[] = {
      {"a\r\nb\rc\r\r\nd\r", "a\nb\nc\n\nd\n"},
      {"\xEF\xBB\xBFx", "x"},                                  // byte-order mark dropped
      {"x\xEF\xBB\xBF", "x\xEF\xBB\xBF"},                      // only at the start
      {"\xC3", r},                                             // truncated at the end
      {"\xE2\x82" "A", r + "A"},                               // maximal prefix: one U+FFFD
      {"\xF0\x90\x80", r},
      {"\xF0\x90\x80\xE2\x82\xAC", r + "\xE2\x82\xAC"},
      {"\xED\xA0\x80", r + r + r},                             // surrogate: lead, then strays
      {"\xC0\xAF", r + r},                                     // overlong lead
      {"\xE0\x80\x80", r + r + r},
      {"\xF4\x90\x80\x80", r + r + r + r},                     // above U+10FFFF
      {"\xF5\x80", r + r},
      {"\x80\xBF", r + r},                                     // stray continuation bytes
      {"\xC3\r\n\xA9", r + "\n" + r},
      {"\xF4\x8F\xBF\xBF\xEF\xBF\xBF", "\xF4\x8F\xBF\xBF\xEF\xBF\xBF"},  // noncharacters stay
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    const html::InputStream stream(c.page);
    EXPECT_EQ(stream.text(), c.text) << testing::PrintToString(c.page);
  }
}

TEST(InputStream, LineBreakNormalisationKeepsOtherBytes) {
  EXPECT_EQ(html::normalize_line_breaks("\xED\xA0\x80\r\n\r\xFF"), "\xED\xA0\x80\n\n\xFF");
}

}  // namespace
