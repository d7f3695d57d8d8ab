#include "extract/record_syntax.hpp"

#include <gtest/gtest.h>

#include "records/built_in.hpp"
#include "records/text_forms.hpp"

namespace {

using extract::InputError;
using extract::parse_record;
using records::Descriptor;

struct Fields {
  std::string name = {}, html_tag = {}, html_context_tag = {}, html_context_attrs = {},
              html_context_key = {}, contains_string = {}, aattrs = {}, attrs_key = {};
};

Descriptor descriptor(const Fields& f) {
  Descriptor d;
  d.name = f.name;
  d.html_tag = f.html_tag;
  d.html_context_tag = f.html_context_tag;
  d.html_context_attrs = f.html_context_attrs;
  d.html_context_key = f.html_context_key;
  d.contains_string = f.contains_string;
  d.aattrs = f.aattrs;
  d.attrs_key = f.attrs_key;
  return d;
}

TEST(RecordSyntax, EachFormFillsItsFields) {
  struct Case {
    std::string_view text;
    Fields fields;
  };
  const Case cases[] = {
      {"div p@href", {.html_tag = "p", .html_context_tag = "div", .aattrs = "href"}},
      {"div[class] a@href",
       {.html_tag = "a", .html_context_tag = "div", .html_context_attrs = "class",
        .aattrs = "href"}},
      {"div[class*=css-19re50j] p[class*=css-svet6u]",
       {.html_tag = "p", .html_context_tag = "div", .html_context_attrs = "class",
        .html_context_key = "css-19re50j", .aattrs = "class", .attrs_key = "css-svet6u"}},
      {"ul li:contains(Zimmer)",
       {.html_tag = "li", .html_context_tag = "ul", .contains_string = "Zimmer"}},
      {"ul li[data-id]:contains(m\xC2\xB2)",
       {.html_tag = "li", .html_context_tag = "ul", .contains_string = "m\xC2\xB2",
        .aattrs = "data-id"}},
      {"rooms=div p@title", {.name = "rooms", .html_tag = "p", .html_context_tag = "div",
                              .aattrs = "title"}},
      {"'two words'=div p@title",
       {.name = "two words", .html_tag = "p", .html_context_tag = "div", .aattrs = "title"}},
      // Blanks around and between the parts; a tab is a blank.
      {"  div \t p@id  ", {.html_tag = "p", .html_context_tag = "div", .aattrs = "id"}},
      // A bare value may hold : = * @; quotes hold blanks, brackets and escaped quotes.
      {"div[data-x*=a:b=c*d@e] a[href*=https://x.example/?q=1]",
       {.html_tag = "a", .html_context_tag = "div", .html_context_attrs = "data-x",
        .html_context_key = "a:b=c*d@e", .aattrs = "href",
        .attrs_key = "https://x.example/?q=1"}},
      {R"x(div[title*="a [b] (c)"] p:contains('it\'s "so"'))x",
       {.html_tag = "p", .html_context_tag = "div", .html_context_attrs = "title",
        .html_context_key = "a [b] (c)", .contains_string = "it's \"so\""}},
      {R"(div p:contains("back\\slash"))",
       {.html_tag = "p", .html_context_tag = "div", .contains_string = "back\\slash"}},
      // Tags and attribute names may be quoted too, and are kept as written.
      {R"("svg:g" "x:a"@"xlink:href")",
       {.html_tag = "x:a", .html_context_tag = "svg:g", .aattrs = "xlink:href"}},
      {"DIV P@ID", {.html_tag = "P", .html_context_tag = "DIV", .aattrs = "ID"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    extract::RecordSyntax record = parse_record(c.text);
    ASSERT_FALSE(record.error) << record.error->position << ": " << record.error->message;
    EXPECT_EQ(records::text_form(record.descriptor), records::text_form(descriptor(c.fields)));
  }
}

TEST(RecordSyntax, TheBuiltInRecordReadsAsItsSelector) {
  extract::RecordSyntax record =
      parse_record("test=div[class*=css-19re50j] p[class*=css-svet6u]");
  ASSERT_FALSE(record.error);
  EXPECT_EQ(record.descriptor, records::built_in_descriptor());
}

TEST(RecordSyntax, FaultsNameTheirPosition) {
  struct Case {
    std::string_view text;
    InputError error;
  };
  const Case cases[] = {
      {"", {1, "expected a tag"}},
      {"   ", {4, "expected a tag"}},
      {"div", {4, "expected an item after the context"}},
      {"div  ", {6, "expected an item after the context"}},
      {"=div p@x", {1, "expected a name before \"=\""}},
      {"n=", {3, "expected a tag"}},
      {"div[class p@x", {10, "expected \"]\" or \"*=\" after the attribute name"}},
      {"div[class=x] p@x", {10, "expected \"*=\": a value is matched by containment only"}},
      {"div[] p@x", {5, "expected an attribute name"}},
      {"div[class*=] p@x", {12, "expected a value"}},
      {"div[class*=x p@x", {13, "expected \"]\" after the value"}},
      {"div[class]p@x", {11, "expected a blank between the context and the item"}},
      {"div:contains(x) p@x", {4, "expected a blank between the context and the item"}},
      {"div p", {6,
                 "expected \"[ATTR*=KEY]\", \"@ATTR\" or \":contains(TEXT)\" after the item's tag"}},
      {"div p.note", {11,
                      "expected \"[ATTR*=KEY]\", \"@ATTR\" or \":contains(TEXT)\" after the "
                      "item's tag"}},
      {"div p[class]", {13,
                        "expected \":contains(TEXT)\" after the item's [ATTR] (TAG@ATTR takes "
                        "the attribute's value)"}},
      {"div p@", {7, "expected an attribute name"}},
      {"div p:has(x)", {6, "expected \":contains(\""}},
      {"div p:contains(x", {17, "expected \")\" after the value"}},
      {"div p:contains()", {16, "expected a value"}},
      {"div p:contains(\"\")", {16, "empty value"}},
      {"div p:contains(a b)", {17, "expected \")\" after the value"}},
      {"div p:contains(\"a b)", {16, "unterminated quoted text"}},
      {"div p:contains(\"a\\", {16, "unterminated quoted text"}},
      {"'' p@x", {1, "empty tag"}},
      {"div p[class*=x]:contains(y)", {16, "unexpected text after the item"}},
      {"div p@x a@y", {9, "unexpected text after the item"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    extract::RecordSyntax record = parse_record(c.text);
    ASSERT_TRUE(record.error);
    EXPECT_EQ(*record.error, c.error);
  }
}

}  // namespace
