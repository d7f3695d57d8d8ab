// Names and labels against the standard's encodings.json, and the label lookup's trimming and
// case rules.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "encoding/encoding.hpp"
#include "helpers/scratch_files.hpp"
#include "html/json.hpp"
#include "standard_data.hpp"

namespace {

using encoding::Encoding;
using encoding::from_label;
using namespace std::string_view_literals;

TEST(Labels, EveryNameAndLabelOfTheStandard) {
  const html_test::Json groups = html_test::parse_json(
      test_helpers::read_test_file(std::string(ENCODING_STANDARD_DIR) + "/encodings.json"));
  std::size_t count = 0;
  for (const html_test::Json& group : groups.array) {
    for (const html_test::Json& entry : group.find("encodings")->array) {
      ASSERT_LT(count, encoding::kEncodingCount);
      const auto expected = static_cast<Encoding>(count++);
      const std::string& name = entry.find("name")->string;
      EXPECT_EQ(encoding::name(expected), name);
      EXPECT_EQ(from_label(name), expected) << name;
      for (const html_test::Json& label : entry.find("labels")->array) {
        EXPECT_EQ(from_label(label.string), expected) << label.string;
        std::string upper = label.string;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(from_label("\t\n\f\r " + upper + " \r\f\n\t"), expected) << upper;
      }
    }
  }
  EXPECT_EQ(count, encoding::kEncodingCount);
}

TEST(Labels, LooksUpTrimmedLabelsIgnoringAsciiCase) {
  struct Case {
    std::string_view label;
    std::optional<Encoding> encoding;
  };
  const Case cases[] = {
      {"latin1", Encoding::windows_1252},
      {"iso-8859-1", Encoding::windows_1252},
      {"ascii", Encoding::windows_1252},
      {"US-ASCII", Encoding::windows_1252},
      {"sjis", Encoding::shift_jis},
      {"Shift_JIS", Encoding::shift_jis},
      {"utf-16", Encoding::utf_16le},
      {"iso-2022-kr", Encoding::replacement},
      {"x-user-defined", Encoding::x_user_defined},
      {" utf8\n", Encoding::utf_8},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"bogus", std::nullopt},
      {"utf 8", std::nullopt},          // white space inside
      {"utf-8\v", std::nullopt},        // vertical tab is not ASCII white space
      {"\xC2\xA0utf-8", std::nullopt},  // nor is U+00A0
      {"utf-8\0"sv, std::nullopt},
      {"UTF-8\xC4\xB0", std::nullopt},                             // no case folding beyond ASCII
      {"iso-8859-1iso-8859-1iso-8859-1iso-8859-1", std::nullopt},  // longer than any label
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(from_label(c.label), c.encoding);
  }
}

}  // namespace
