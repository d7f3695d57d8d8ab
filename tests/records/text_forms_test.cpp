#include "records/text_forms.hpp"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "records/built_in.hpp"

namespace {

using records::Descriptor;
using records::Entry;

TEST(DecimalForm, WritesPlainDigits) {
  const std::pair<std::int64_t, std::string_view> cases[] = {
      {0, "0"},
      {-1, "-1"},
      {42, "42"},
      {std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
  };
  for (const auto& [value, form] : cases) EXPECT_EQ(records::decimal_form(value), form);
}

TEST(QuotedForm, EscapesControlBytesQuotesAndBackslash) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", R"("")"},
      {"3 rooms", R"("3 rooms")"},
      {"say \"hi\"\tnow", R"("say \"hi\"\tnow")"},
      {"it's", R"("it\'s")"},
      {"a\\b", R"("a\\b")"},
      {"\x01\x7F", R"("\x01\x7F")"},
      {std::string_view("\0", 1), R"("\x00")"},
      {"\a\b\t\n\v\f\r\x1B", R"("\a\b\t\n\v\f\r\e")"},
      {"\x0E\x1A\x1C\x1F", R"("\x0E\x1A\x1C\x1F")"},
      {"caf\xC3\xA9 \xFF\x80", "\"caf\xC3\xA9 \xFF\x80\""},
      {" ~", R"(" ~")"},
  };
  for (const auto& [text, form] : cases) {
    SCOPED_TRACE(form);
    EXPECT_EQ(records::quoted_form(text), form);
  }
}

TEST(ListForm, SeparatesItemsWithCommaAndSpace) {
  EXPECT_EQ(records::list_form(std::vector<std::string>{}), "@[]");
  EXPECT_EQ(records::list_form(std::vector<std::string>{"one"}), R"(@["one"])");
  EXPECT_EQ(records::list_form(std::vector<std::string>{"3 rooms", "say \"hi\"\tnow", "it's",
                                                      "a\\b", "\x01\x7F", "caf\xC3\xA9"}),
            "@[\"3 rooms\", \"say \\\"hi\\\"\\tnow\", \"it\\'s\", \"a\\\\b\", \"\\x01\\x7F\", "
            "\"caf\xC3\xA9\"]");
  EXPECT_EQ(records::list_form(std::vector<const lenient::Node*>{nullptr}), "@[nil]");
}

TEST(RecordForms, BuiltInEntryBeforeAndAfterExtraction) {
  Entry entry;
  entry.desc.push_back(records::built_in_descriptor());
  EXPECT_EQ(records::text_form(entry),
            R"((desc: @[(name: "test", html_tag: "p", html_context_tag: "div", )"
            R"(html_context_attrs: "class", html_context_key: "css-19re50j", )"
            R"(contains_string: "", aattrs: "class", attrs_key: "css-svet6u", content: @[])]))");
  entry.desc[0].content.push_back("3 rooms");
  EXPECT_EQ(records::text_form(entry),
            R"((desc: @[(name: "test", html_tag: "p", html_context_tag: "div", )"
            R"(html_context_attrs: "class", html_context_key: "css-19re50j", )"
            R"(contains_string: "", aattrs: "class", attrs_key: "css-svet6u", )"
            R"(content: @["3 rooms"])]))");
}

TEST(RecordForms, EmptyRecordsAndSeveralDescriptors) {
  EXPECT_EQ(records::text_form(Entry{}), "(desc: @[])");
  const std::string empty_descriptor =
      R"((name: "", html_tag: "", html_context_tag: "", html_context_attrs: "", )"
      R"(html_context_key: "", contains_string: "", aattrs: "", attrs_key: "", content: @[]))";
  EXPECT_EQ(records::text_form(Descriptor{}), empty_descriptor);
  Entry two;
  two.desc.resize(2);
  two.desc[1].name = "line\nfeed";
  EXPECT_EQ(records::text_form(two),
            "(desc: @[" + empty_descriptor + ", (name: \"line\\nfeed\"" +
                empty_descriptor.substr(std::string_view(R"((name: "")").size()) + "])");
}

}  // namespace
