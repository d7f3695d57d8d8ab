#include "extract/output.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "lenient/html_parser.hpp"
#include "records/built_in.hpp"
#include "records/extraction.hpp"

namespace {

std::string json_string(std::string_view bytes) {
  std::string out;
  extract::append_json_string(out, bytes);
  return out;
}

struct StringCase {
  std::string name;
  std::string bytes;
  std::string json;
};

const std::vector<StringCase>& string_cases() {
  static const std::vector<StringCase> cases = {
      {"empty", "", R"("")"},
      {"plain ASCII", "3 rooms, 80 m2", R"("3 rooms, 80 m2")"},
      {"quote and backslash", "say \"hi\" \\o/", R"("say \"hi\" \\o/")"},
      {"short escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"other controls, NUL and DEL", std::string("\0\x01\x1b\x1f\x7f", 5),
       R"("\u0000\u0001\u001b\u001f\u007f")"},
      {"slash and apostrophe stay", "a/b 'c'", R"("a/b 'c'")"},
      {"UTF-8 of every length stays", "\x7F\xC2\xA0\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF",
       "\"\\u007f\xC2\xA0\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\""},
      {"Latin-1 bytes", "caf\xE9", R"("caf\udce9")"},
      {"lone continuation and bytes never in UTF-8", "\x80\xBF\xC0\xC1\xF5\xFF",
       R"("\udc80\udcbf\udcc0\udcc1\udcf5\udcff")"},
      {"overlong forms", "\xC0\xAF\xE0\x80\xAF\xF0\x80\x80\xAF",
       R"("\udcc0\udcaf\udce0\udc80\udcaf\udcf0\udc80\udc80\udcaf")"},
      {"encoded surrogate", "\xED\xA0\x80", R"("\udced\udca0\udc80")"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", R"("\udcf4\udc90\udc80\udc80")"},
      {"a sequence cut by the end or by ASCII", "\xE2\x82x\xE2\x82",
       R"("\udce2\udc82x\udce2\udc82")"},
      {"valid UTF-8 right after an invalid byte", "\xFF\xC3\xA9",
       "\"\\udcff\xC3\xA9\""},
  };
  return cases;
}

TEST(JsonString, EscapesWhatJsonNeedsAndMarksBytesThatAreNotUtf8) {
  for (const StringCase& c : string_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json_string(c.bytes), c.json);
  }
}

// A value given in three pieces, cut at every two points: each piece's bytes not taken go
// before the next, and the forms make the whole's.
TEST(JsonString, PiecesCutAnywhereMakeTheFormOfTheWhole) {
  for (const StringCase& c : string_cases()) {
    SCOPED_TRACE(c.name);
    const std::string& bytes = c.bytes;
    for (std::size_t first = 0; first <= bytes.size(); ++first) {
      for (std::size_t second = first; second <= bytes.size(); ++second) {
        std::string out = "\"";
        std::string piece = bytes.substr(0, first);
        for (const std::string_view next :
             {std::string_view(bytes).substr(first, second - first),
              std::string_view(bytes).substr(second)}) {
          const std::size_t taken = extract::append_json_piece(out, piece, false);
          ASSERT_LE(piece.size() - taken, 3u);
          piece = piece.substr(taken);
          piece += next;
        }
        EXPECT_EQ(extract::append_json_piece(out, piece, true), piece.size());
        out += '"';
        EXPECT_EQ(out, c.json) << "cut at " << first << " and " << second;
      }
    }
  }
}

records::Entry sample_entry() {
  records::Entry entry;
  entry.desc.push_back(records::built_in_descriptor());
  entry.desc[0].content = {"3 Zimmer", std::string("a\0b\nc", 5)};
  records::Descriptor links;
  links.name = "links";
  links.html_context_tag = "body";
  links.html_tag = "a";
  links.aattrs = "href";
  entry.desc.push_back(links);
  return entry;
}

TEST(Formats, WriteTheWholeEntry) {
  const records::Entry entry = sample_entry();
  EXPECT_EQ(extract::json_form(entry),
            "[\n"
            R"({"name": "test", "html_tag": "p", "html_context_tag": "div", )"
            R"("html_context_attrs": "class", "html_context_key": "css-19re50j", )"
            R"("contains_string": "", "aattrs": "class", "attrs_key": "css-svet6u", )"
            R"("content": ["3 Zimmer", "a\u0000b\nc"]},)"
            "\n"
            R"({"name": "links", "html_tag": "a", "html_context_tag": "body", )"
            R"("html_context_attrs": "", "html_context_key": "", "contains_string": "", )"
            R"("aattrs": "href", "attrs_key": "", "content": []})"
            "\n]\n");
  EXPECT_EQ(extract::json_form(records::Entry{}), "[]\n");
  EXPECT_EQ(extract::lines_form(entry), std::string("3 Zimmer\na\0b\nc\n", 15));
  EXPECT_EQ(extract::lines_form(records::Entry{}), "");
}

TEST(Formats, CountResultsAndBytes) {
  EXPECT_EQ(extract::totals(sample_entry()), (extract::Totals{2, 13}));
  EXPECT_EQ(extract::count_form({2, 13}), "2 results, 13 bytes\n");
  EXPECT_EQ(extract::count_form({1, 1}), "1 result, 1 byte\n");
  EXPECT_EQ(extract::count_form({0, 0}), "0 results, 0 bytes\n");
  EXPECT_EQ(extract::count_form({1, 0}), "1 result, 0 bytes\n");
}

// scrap-extract runs the pass without a trace unless asked: it must find exactly the same.
TEST(NullTrace, FindsWhatTheTracedPassFinds) {
  const std::string page =
      "<body><div class='css-19re50j'><div class='css-19re50j x'>"
      "<p class='css-svet6u'>inner</p><p id=7 class='no'>other</p></div>"
      "<p class='css-svet6u z'>outer &amp; more</p><p>bare</p></div>"
      "<div><a href='/a'>A</a><a>no href</a></div><div class=''><a href='/b'>B</a></div></body>";
  lenient::Document document = lenient::parse_page(page);
  records::Entry records;
  records.desc.push_back(records::built_in_descriptor());
  for (const auto& [context_attrs, context_key, aattrs, contains, key] :
       std::vector<std::array<std::string_view, 5>>{{"", "", "href", "", ""},
                                                    {"class", "", "class", "", ""},
                                                    {"class", "x", "", "er", ""},
                                                    {"id", "", "class", "", "no"},
                                                    {"class", "", "class", "o", "ignored"}}) {
    records::Descriptor d;
    d.html_context_tag = "div";
    d.html_tag = aattrs == "href" ? "a" : "p";
    d.html_context_attrs = context_attrs;
    d.html_context_key = context_key;
    d.aattrs = aattrs;
    d.contains_string = contains;
    d.attrs_key = key;
    records.desc.push_back(d);
  }
  records::Entry traced = records;
  char* bytes = nullptr;
  std::size_t size = 0;
  std::FILE* stream = open_memstream(&bytes, &size);
  const records::Entry traced_result = records::getEntryFromHtml(traced, document.root(), stream);
  std::fclose(stream);
  std::free(bytes);
  ASSERT_GT(size, 0u);

  records::Entry quiet = records;
  const records::Entry quiet_result = records::getEntryFromHtml(quiet, document.root(), nullptr);
  EXPECT_EQ(quiet, traced);
  EXPECT_EQ(quiet_result, traced_result);
  EXPECT_EQ(extract::totals(quiet).results, 15u);
}

}  // namespace
