// The tokenizer's interface to the tree builder: state switches with the last start tag, CDATA
// sections only in foreign content, duplicate attributes, the attribute-value rule of
// character references, tag ids, and texts that view the input.

#include "html/tokenizer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using html::State;
using html::TokenKind;

// "kind:name:data" for each token up to end of file, attributes as " name=value".
std::string describe(const html::Token& token) {
  switch (token.kind) {
    case TokenKind::characters: return "text:" + std::string(token.data);
    case TokenKind::comment: return "comment:" + std::string(token.data);
    case TokenKind::end_tag: return "end:" + std::string(token.name);
    case TokenKind::doctype: return "doctype:" + std::string(token.name);
    case TokenKind::end_of_file: return "eof";
    case TokenKind::start_tag: {
      std::string out = "start:" + std::string(token.name);
      for (const html::Attribute& a : token.attributes) {
        out += " " + std::string(a.name) + "=" + std::string(a.value);
      }
      return out + (token.self_closing ? " /" : "");
    }
  }
  return "?";
}

// Tokenizes `input`, switching to `text_state` after each start tag named `text_element`.
std::vector<std::string> tokens(std::string_view input, std::string_view text_element = "",
                                State text_state = State::data) {
  html::Tokenizer tokenizer(input);
  std::vector<std::string> out;
  while (true) {
    const html::Token& token = tokenizer.next();
    out.push_back(describe(token));
    if (token.kind == TokenKind::end_of_file) return out;
    if (token.kind == TokenKind::start_tag && token.name == text_element) {
      tokenizer.set_state(text_state);
    }
  }
}

using Tokens = std::vector<std::string>;

TEST(Tokenizer, TextStatesEndAtTheEndTagOfTheLastStartTag) {
  EXPECT_EQ(tokens("<title>a<b>&amp;</titlex></TITLE >c", "title", State::rcdata),
            (Tokens{"start:title", "text:a<b>&</titlex>", "end:title", "text:c", "eof"}));
  EXPECT_EQ(tokens("<style>a&amp;</style/>b", "style", State::rawtext),
            (Tokens{"start:style", "text:a&amp;", "end:style", "text:b", "eof"}));
  EXPECT_EQ(tokens("<script><!--<script></script>x--></script>y", "script", State::script_data),
            (Tokens{"start:script", "text:<!--<script></script>x-->", "end:script", "text:y",
                    "eof"}));
  EXPECT_EQ(tokens("<plaintext></plaintext>", "plaintext", State::plaintext),
            (Tokens{"start:plaintext", "text:</plaintext>", "eof"}));

  // A fragment's context element stands in for the last start tag.
  html::Tokenizer fragment("a</textarea>b");
  fragment.set_state(State::rcdata);
  fragment.set_last_start_tag("textarea");
  EXPECT_EQ(describe(fragment.next()), "text:a");
  EXPECT_EQ(describe(fragment.next()), "end:textarea");
  EXPECT_EQ(fragment.state(), State::data);
  EXPECT_EQ(describe(fragment.next()), "text:b");
}

TEST(Tokenizer, CdataSectionsOnlyInForeignContent) {
  EXPECT_EQ(tokens("<![CDATA[x<y]]>"), (Tokens{"comment:[CDATA[x<y]]", "eof"}));

  // The text before "<!" comes first, so the builder can say what the current node is after it.
  html::Tokenizer tokenizer("a<![CDATA[b]]]>c<![CDATA[d]]>");
  EXPECT_EQ(describe(tokenizer.next()), "text:a");
  tokenizer.set_foreign_content(true);
  EXPECT_EQ(describe(tokenizer.next()), "text:b]c");
  tokenizer.set_foreign_content(false);
  EXPECT_EQ(describe(tokenizer.next()), "comment:[CDATA[d]]");
  EXPECT_EQ(describe(tokenizer.next()), "eof");
  EXPECT_EQ(describe(tokenizer.next()), "eof");
}

TEST(Tokenizer, KeepsTheFirstOfDuplicateAttributesInSourceOrder) {
  EXPECT_EQ(tokens("<a x=1 Y=2 X=3 z y=4>"), (Tokens{"start:a x=1 y=2 z=", "eof"}));
  // Past the first few attributes duplicates are found by hash; the first value still wins.
  std::string page = "<p";
  std::string expected = "start:p";
  for (int i = 0; i < 300; ++i) {
    page += " n" + std::to_string(i % 100) + "=" + std::to_string(i);
    if (i < 100) expected += " n" + std::to_string(i) + "=" + std::to_string(i);
  }
  page += " N5=x n100=y>";
  expected += " n100=y";
  EXPECT_EQ(tokens(page), (Tokens{expected, "eof"}));
  // The next tag starts with an empty set.
  EXPECT_EQ(tokens(page + "<b n1=a n1=b n2=c>").at(1), "start:b n1=a n2=c");
}

TEST(Tokenizer, LegacyReferencesBeforeEqualsOrAlphanumericStayTextInAttributeValues) {
  const struct {
    std::string_view input;
    std::string_view value;  // of attribute v, or the text
  } cases[] = {
      {"<a v='&amp=1'>", "&amp=1"},  {"<a v='&ampx'>", "&ampx"},
      {"<a v='&amp1'>", "&amp1"},    {"<a v='&amp;x'>", "&x"},
      {"<a v='&amp x'>", "& x"},     {"<a v=&notin;x>", "\xE2\x88\x89x"},
      {"<a v='&notit;'>", "&notit;"}, {"<a v='&not'>", "\xC2\xAC"},
      {"<a v='&#x41;&#66&#x'>", "AB&#x"},
  };
  for (const auto& c : cases) {
    html::Tokenizer tokenizer(c.input);
    const html::Token& token = tokenizer.next();
    ASSERT_EQ(token.attributes.size(), 1u) << c.input;
    EXPECT_EQ(token.attributes[0].value, c.value) << c.input;
  }
  // In text the same names are decoded.
  EXPECT_EQ(tokens("&amp=1&ampx&notit;"), (Tokens{"text:&=1&x\xC2\xACit;", "eof"}));
}

TEST(Tokenizer, GivesTagIdsOnceAndViewsUnchangedText) {
  const std::string page = "<DIV class=x>text</Div><my-element></my-element>";
  html::Tokenizer tokenizer(page);
  const html::Token& start = tokenizer.next();
  EXPECT_EQ(start.tag, html::TagId::div);
  EXPECT_EQ(start.name, "div");
  EXPECT_GE(start.attributes[0].value.data(), page.data());
  EXPECT_LT(start.attributes[0].value.data(), page.data() + page.size());
  const html::Token& text = tokenizer.next();
  EXPECT_EQ(text.data.data(), page.data() + 13);
  EXPECT_EQ(tokenizer.next().tag, html::TagId::div);
  EXPECT_EQ(tokenizer.next().tag, html::TagId::unknown);
  EXPECT_EQ(tokenizer.next().name, "my-element");

  for (std::size_t id = 1; id < html::kTagIdCount; ++id) {
    const auto tag = static_cast<html::TagId>(id);
    EXPECT_EQ(html::tag_id(html::tag_name(tag)), tag) << html::tag_name(tag);
  }
  EXPECT_EQ(html::tag_id("templates"), html::TagId::unknown);
  EXPECT_EQ(html::tag_id("TABLE"), html::TagId::unknown);
  EXPECT_EQ(html::tag_id(""), html::TagId::unknown);
}

}  // namespace
