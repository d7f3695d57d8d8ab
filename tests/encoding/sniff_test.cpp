// Sniffing a page's encoding: the html5lib encoding tests through the prescan, the order of the
// sources, the prescan's edge cases and the charset of a Content-Type value.
#include "encoding/sniff.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "helpers/scratch_files.hpp"
#include "standard_data.hpp"

namespace {

using encoding::Encoding;
using encoding::Reason;

struct Html5libCase {
  std::string data;
  std::string label;
};

// The cases of an encoding .dat file: "#data", the page up to the line before "#encoding", then
// the label on the next line.
std::vector<Html5libCase> read_html5lib_cases(const std::string& file) {
  const std::string text =
      test_helpers::read_test_file(std::string(HTML5LIB_TESTS_DIR) + "/encoding/" + file);
  std::vector<Html5libCase> cases;
  std::size_t at = 0;
  while ((at = text.find("#data\n", at)) != std::string::npos) {
    const std::size_t data = at + 6;
    const std::size_t marker = text.find("\n#encoding\n", data);
    if (marker == std::string::npos) break;
    const std::size_t label = marker + 11;
    const std::size_t label_end = text.find('\n', label);
    cases.push_back({text.substr(data, marker - data), text.substr(label, label_end - label)});
    at = label;
  }
  return cases;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

TEST(Sniff, Html5libEncodingTests) {
  std::size_t count = 0;
  for (const char* file : {"tests1.dat", "test-yahoo-jp.dat"}) {
    for (const Html5libCase& c : read_html5lib_cases(file)) {
      ++count;
      SCOPED_TRACE(std::string(file) + ": " + c.data.substr(0, 120));
      const std::optional<Encoding> expected = encoding::from_label(c.label);
      ASSERT_TRUE(expected) << c.label;
      const encoding::Sniffed sniffed = encoding::sniff(c.data);
      const std::size_t meta = lower(c.data).find("<meta");
      if (meta != std::string::npos && meta >= encoding::kPrescanLength) {
        // Declared past the prescan's bytes, where only a browser's tree builder sees it (and
        // restarts the parse): the prescan finds it once it may read that far.
        EXPECT_TRUE(sniffed.reason == Reason::utf_8 || sniffed.reason == Reason::default_);
        EXPECT_EQ(encoding::prescan(c.data, c.data.size()), expected);
      } else if (*expected == Encoding::windows_1252) {
        // These declare windows-1252 or nothing: reading them as UTF-8, the pages being valid
        // UTF-8, is as right.
        EXPECT_TRUE(sniffed.encoding == Encoding::windows_1252 || sniffed.reason == Reason::utf_8 ||
                    sniffed.reason == Reason::default_)
            << encoding::name(sniffed.encoding) << " " << encoding::reason_name(sniffed.reason);
      } else {
        EXPECT_EQ(sniffed.encoding, *expected) << encoding::name(sniffed.encoding);
      }
    }
  }
  EXPECT_EQ(count, 60u);
}

TEST(Sniff, ByteOrderMarkThenOptionThenHttpThenMetaThenContent) {
  using enum Encoding;
  const std::string meta = "<meta charset=iso-8859-2>caf\xC3\xA9";
  struct Case {
    std::string bytes;
    encoding::Hints hints;
    Encoding encoding;
    Reason reason;
    std::size_t bom_length;
  };
  const Case cases[] = {
      {"\xEF\xBB\xBF" + meta, {euc_kr, shift_jis}, utf_8, Reason::bom, 3},
      {"\xFE\xFF" + meta, {euc_kr, shift_jis}, utf_16be, Reason::bom, 2},
      {"\xFF\xFE" + meta, {std::nullopt, shift_jis}, utf_16le, Reason::bom, 2},
      {meta, {euc_kr, shift_jis}, euc_kr, Reason::option, 0},
      {meta, {std::nullopt, shift_jis}, shift_jis, Reason::http, 0},
      {meta, {}, iso_8859_2, Reason::meta, 0},
      {"<meta charset=utf-16be>", {}, utf_8, Reason::meta, 0},
      {"<meta charset=x-user-defined>", {}, windows_1252, Reason::meta, 0},
      {"caf\xC3\xA9", {}, utf_8, Reason::utf_8, 0},
      {"caf\xC3", {}, utf_8, Reason::utf_8, 0},  // cut off by the end of the bytes
      {"\xEF\xBB", {}, utf_8, Reason::utf_8, 0},
      {"", {}, utf_8, Reason::utf_8, 0},
      {"caf\xE9 cr\xE8me", {}, windows_1252, Reason::default_, 0},
      {"<meta charset=bogus>caf\xE9 au lait", {}, windows_1252, Reason::default_, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    const encoding::Sniffed sniffed = encoding::sniff(c.bytes, c.hints);
    EXPECT_EQ(encoding::name(sniffed.encoding), encoding::name(c.encoding));
    EXPECT_EQ(sniffed.reason, c.reason);
    EXPECT_EQ(sniffed.bom_length, c.bom_length);
  }
  EXPECT_EQ(encoding::reason_name(Reason::bom), "bom");
  EXPECT_EQ(encoding::reason_name(Reason::option), "option");
  EXPECT_EQ(encoding::reason_name(Reason::http), "http");
  EXPECT_EQ(encoding::reason_name(Reason::meta), "meta");
  EXPECT_EQ(encoding::reason_name(Reason::utf_8), "utf-8");
  EXPECT_EQ(encoding::reason_name(Reason::default_), "default");
}

TEST(Prescan, AttributesCommentsAndTheEndOfTheBytes) {
  using enum Encoding;
  struct Case {
    std::string bytes;
    std::optional<Encoding> encoding;
  };
  const std::string padding(1000, ' ');
  const Case cases[] = {
      {"<META CHARSET=GBK>", gbk},
      {"<meta/charset=gbk>", gbk},
      {"<meta charset = 'gbk'>", gbk},
      {"<meta http-equiv=Content-Type content=\"text/html;charset='gbk'\">", gbk},
      {"<meta http-equiv=content-type content=\"charsetx; charset = gbk ;\">", gbk},
      {"<meta http-equiv=content-type content=\"charset=\">", std::nullopt},
      {"<meta http-equiv=content-type content=\"charset='gbk\">", std::nullopt},
      {"<meta content=\"charset=gbk\" charset=big5 http-equiv=content-type>", big5},
      {"<meta charset=bogus content=\"charset=gbk\" http-equiv=content-type>", std::nullopt},
      {"<meta charset=gbk charset=big5>", gbk},  // the first of a name counts
      {"<meta http-equiv=content-type http-equiv=x content=\"charset=gbk\">", gbk},
      {"<meta http-equiv=x http-equiv=content-type content=\"charset=gbk\">", std::nullopt},
      {"<meta content=\"charset=gbk\" content=\"charset=big5\" http-equiv=content-type>", gbk},
      {"<meta name=charset content=gbk><meta charset=big5>", big5},
      {"<!--><meta charset=gbk>", gbk},
      {"<!-- --!><meta charset=gbk> -->", std::nullopt},
      {"<!-- <meta charset=gbk>", std::nullopt},
      {"<?xml encoding=\"gbk\"?><meta charset=big5>", big5},
      {"</p charset=gbk><meta charset=big5>", big5},
      {"<x-y a=\"<meta charset=gbk>\"><meta charset=big5>", big5},
      {"<p title='>'><meta charset=big5>", big5},  // the quoted '>' does not end the tag
      {"< meta charset=gbk>", std::nullopt},
      {"<meta charset=gbk", std::nullopt},  // cut off at the end
      {"<meta charset=\"gbk", std::nullopt},
      {padding + "<meta charset=gbk>", gbk},
      {padding + "<!-- .................. --><meta charset=gbk>", std::nullopt},  // past 1024
      {padding + "<meta charset=\"big5\" x=\"" + std::string(30, 'x') + "\">", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes.substr(c.bytes.find_first_not_of(' '))));
    const std::optional<Encoding> found = encoding::prescan(c.bytes);
    EXPECT_EQ(found ? encoding::name(*found) : "none",
              c.encoding ? encoding::name(*c.encoding) : "none");
  }
}

TEST(ContentType, CharsetOfTheLastMimeType) {
  using enum Encoding;
  struct Case {
    std::string_view value;
    std::optional<Encoding> encoding;
  };
  const Case cases[] = {
      {"text/html; charset=Shift_JIS", shift_jis},
      {"text/html;charset=\"utf-8\"", utf_8},
      {"TEXT/HTML; CHARSET=latin1", windows_1252},
      {"text/html; charset=\"utf\\-8\"; x=y", utf_8},
      {"text/html; charset=\"gbk\"junk", gbk},
      {" text/html ; charset=gbk ", gbk},
      {"text/html; charset=utf-8; charset=gbk", utf_8},
      {"text/html; foo; charset=gbk", gbk},
      {"text/html; charset =gbk", std::nullopt},  // the name is "charset "
      {"text/html; charset=", std::nullopt},
      {"text/html; charset=\"\"", std::nullopt},
      {"text/html; charset=bogus", std::nullopt},
      {"text/html", std::nullopt},
      {"", std::nullopt},
      {"text; charset=gbk", std::nullopt},
      {"text/ html; charset=gbk", std::nullopt},
      {"text/html, text/html; charset=gbk", gbk},
      {"text/html; charset=gbk, text/html", gbk},  // same essence: its charset stays
      {"text/html; charset=gbk, text/plain", std::nullopt},
      {"text/html; charset=gbk, */*", gbk},                     // */* is skipped
      {"text/html; charset=\"a,b\", text/html", std::nullopt},  // the comma is quoted
      {"text/html; charset=\"gbk,x\"", std::nullopt},
      {"x/y; charset=big5, bad, text/plain; charset=gbk", gbk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const std::optional<Encoding> found = encoding::charset_from_content_type(c.value);
    EXPECT_EQ(found ? encoding::name(*found) : "none",
              c.encoding ? encoding::name(*c.encoding) : "none");
  }
}

}  // namespace
