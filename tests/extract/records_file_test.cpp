#include "extract/records_file.hpp"

#include <gtest/gtest.h>

#include "extract/output.hpp"
#include "records/built_in.hpp"

namespace {

using extract::parse_records_file;
using extract::RecordsFileError;

TEST(RecordsFile, ReadsEveryFieldOfEveryRecord) {
  extract::RecordsFile file = parse_records_file(R"( [
    {"name": "test", "html_tag": "p", "html_context_tag": "div",
     "html_context_attrs": "class", "html_context_key": "css-19re50j",
     "contains_string": "", "aattrs": "class", "attrs_key": "css-svet6u"},
    {"attrs_key": "k", "aattrs": "a", "contains_string": "c", "html_context_key": "hk",
     "html_context_attrs": "ha", "html_context_tag": "ht", "html_tag": "t", "name": "n"},
    {}
  ]
)");
  ASSERT_FALSE(file.error) << file.error->message;
  ASSERT_EQ(file.records.size(), 3u);
  EXPECT_EQ(file.records[0], records::built_in_descriptor());
  records::Descriptor second;
  second.name = "n";
  second.html_tag = "t";
  second.html_context_tag = "ht";
  second.html_context_attrs = "ha";
  second.html_context_key = "hk";
  second.contains_string = "c";
  second.aattrs = "a";
  second.attrs_key = "k";
  EXPECT_EQ(file.records[1], second);
  EXPECT_EQ(file.records[2], records::Descriptor{});
}

TEST(RecordsFile, DecodesStringsToBytes) {
  struct Case {
    std::string_view json;  // one string literal
    std::string bytes;
  };
  const Case cases[] = {
      {R"("plain")", "plain"},
      {R"("\" \\ \/ \b \f \n \r \t")", "\" \\ / \b \f \n \r \t"},
      {R"("\u0000\u001F\u007f")", std::string("\0\x1f\x7f", 3)},
      {R"("caf\u00e9 \u20AC")", "caf\xC3\xA9 \xE2\x82\xAC"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {"\"raw caf\xC3\xA9 \xF0\x9F\x98\x80\"", "raw caf\xC3\xA9 \xF0\x9F\x98\x80"},
      // A lone \udc80 to \udcff is the byte 0x80 to 0xff, as the JSON output writes them.
      {R"("\udcff\udc80x\udce9")", "\xFF\x80x\xE9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    extract::RecordsFile file =
        parse_records_file("[{\"contains_string\": " + std::string(c.json) + "}]");
    ASSERT_FALSE(file.error) << file.error->message;
    EXPECT_EQ(file.records.at(0).contains_string, c.bytes);
  }
}

TEST(RecordsFile, ReadsBackTheJsonOutput) {
  records::Entry entry;
  entry.desc.push_back(records::built_in_descriptor());
  records::Descriptor odd;
  const char name[] = "nul \0 and \xFF\xC3 \xC3\xA9 \x7F \"\\\n";
  odd.name = std::string(name, sizeof name - 1);
  odd.html_tag = "\xED\xA0\x80";  // an encoded surrogate is not UTF-8
  entry.desc.push_back(odd);
  std::string json = extract::json_form(entry);
  // The output is an array of records with content arrays; the reader takes no content.
  for (std::size_t at; (at = json.find(", \"content\": []")) != std::string::npos;) {
    json.erase(at, 15);
  }
  extract::RecordsFile file = parse_records_file(json);
  ASSERT_FALSE(file.error) << file.error->message << " in " << json;
  EXPECT_EQ(file.records, entry.desc);
}

TEST(RecordsFile, FaultsNameLineAndColumn) {
  struct Case {
    std::string_view json;
    RecordsFileError error;
  };
  const Case cases[] = {
      {"", {1, 1, "expected \"[\": the file holds an array of records"}},
      {"{\"name\": \"x\"}", {1, 1, "expected \"[\": the file holds an array of records"}},
      {"[]", {1, 2, "the array holds no record"}},
      {"[\n  \"div p@x\"\n]", {2, 3, "record 1: a record must be an object"}},
      {"[{},\n 7]", {2, 2, "record 2: a record must be an object"}},
      {"[{}, ]", {1, 6, "record 2: expected a record (an object)"}},
      {"[{} {}]", {1, 5, "expected \",\" or \"]\" after a record"}},
      {"[{}", {1, 4, "expected \",\" or \"]\" after a record"}},
      {"[{}] x", {1, 6, "unexpected text after the array"}},
      {"[{}][]", {1, 5, "unexpected text after the array"}},
      {"[{\"name\": \"a\",\n  \"tag\": \"p\"}]",
       {2, 3, "record 1: unknown field \"tag\""}},
      {"[{\"content\": []}]", {1, 3, "record 1: unknown field \"content\""}},
      {"[{\"name\": \"a\", \"name\": \"b\"}]",
       {1, 16, "record 1: field \"name\" given twice"}},
      {"[{\"html_tag\": 1}]", {1, 15, "record 1: field \"html_tag\" must be a string"}},
      {"[{\"html_tag\": null}]", {1, 15, "record 1: field \"html_tag\" must be a string"}},
      {"[{\"html_tag\": [\"p\"]}]",
       {1, 15, "record 1: field \"html_tag\" must be a string"}},
      {"[{\"html_tag\": }]", {1, 15, "record 1: expected a value"}},
      {"[{\"html_tag\" \"p\"}]", {1, 14, "record 1: expected \":\" after the field name"}},
      {"[{html_tag: \"p\"}]", {1, 3, "record 1: expected a field name in double quotes"}},
      {"[{'html_tag': \"p\"}]", {1, 3, "record 1: expected a field name in double quotes"}},
      {"[{\"html_tag\": \"p\",}]", {1, 19, "record 1: expected a field name in double quotes"}},
      {"[{\"html_tag\": \"p\" \"name\": \"x\"}]",
       {1, 19, "record 1: expected \",\" or \"}\" after a field"}},
      {"[{\"html_tag\": \"p}]", {1, 15, "record 1: unterminated string"}},
      {"[{\"html_tag\": \"a\tb\"}]",
       {1, 17, "record 1: raw control byte in a string (write it as an escape)"}},
      {"[{\"html_tag\": \"a\xFF\"}]", {1, 17, "record 1: invalid UTF-8 in a string"}},
      {"[{\"html_tag\": \"\xC0\xAF\"}]", {1, 16, "record 1: invalid UTF-8 in a string"}},
      {"[{\"html_tag\": \"\\x41\"}]", {1, 16, "record 1: invalid escape"}},
      {"[{\"html_tag\": \"\\u12\"}]", {1, 16, "record 1: invalid \\u escape"}},
      {"[{\"html_tag\": \"\\ud83d\"}]", {1, 16, "record 1: unpaired surrogate escape"}},
      {"[{\"html_tag\": \"\\ud83d\\u0041\"}]", {1, 16, "record 1: unpaired surrogate escape"}},
      {"[{\"html_tag\": \"\\ude00\"}]", {1, 16, "record 1: unpaired surrogate escape"}},
      {"[{\"html_tag\": \"\\udc7f\"}]", {1, 16, "record 1: unpaired surrogate escape"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    extract::RecordsFile file = parse_records_file(c.json);
    ASSERT_TRUE(file.error);
    EXPECT_EQ(*file.error, c.error);
    EXPECT_TRUE(file.records.empty());
  }
}

TEST(RecordsFile, AllowsAByteOrderMarkAndJsonWhiteSpace) {
  extract::RecordsFile file = parse_records_file("\xEF\xBB\xBF\r\n[\t{ \"html_tag\" : \"p\" } ]\n");
  ASSERT_FALSE(file.error) << file.error->message;
  ASSERT_EQ(file.records.size(), 1u);
  EXPECT_EQ(file.records[0].html_tag, "p");
}

}  // namespace
