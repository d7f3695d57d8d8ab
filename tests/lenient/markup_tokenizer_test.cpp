/*
 * Checks MarkupTokenizer by printing its token stream in a short form and comparing that with
 * expected text. token_dump() calls advance() and then reads current() until the end of input, and
 * check_all() runs it over a table of pages. Tests that need more than the printed form drive the
 * tokenizer themselves: the bytes of numeric references, the position at the end, and whether a
 * text views the page or a buffer. The last test looks up names in the named reference table
 * directly.
 */
#include "lenient/markup_tokenizer.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "lenient/named_references.hpp"

#include "quoted_bytes.hpp"

namespace lenient {
namespace {

using lenient_tests::quoted;

// One short form per token, separated by spaces, up to and without the end of input:
// t"text" w"space" c"comment" pi(name)"text" <tag> (start tag) <tag (with attributes)
// @name="value" > (tag end) </tag> cdata"text" &name; !"declaration" ERR
std::string token_dump(std::string_view page) {
  MarkupTokenizer tokenizer(page);
  std::string out;
  // The bound turns a tokenizer that never reaches the end into a failed comparison with a telling
  // suffix, instead of a test that hangs. A page in these tables must therefore give fewer than
  // 1000 tokens.
  for (int guard = 0; guard < 1000; ++guard) {
    tokenizer.advance();
    // Each token is copied into the dump before the next advance(), so the result does not depend
    // on how long its views stay valid.
    const Token& token = tokenizer.current();
    if (token.kind == TokenKind::end_of_input) return out;
    if (!out.empty()) out += ' ';
    switch (token.kind) {
      case TokenKind::character_data: out += "t" + quoted(token.text); break;
      case TokenKind::white_space: out += "w" + quoted(token.text); break;
      case TokenKind::comment: out += "c" + quoted(token.text); break;
      case TokenKind::processing_instruction:
        out += "pi(" + std::string(token.name) + ")" + quoted(token.text);
        break;
      case TokenKind::start_tag: out += "<" + std::string(token.name) + ">"; break;
      case TokenKind::start_tag_with_attributes: out += "<" + std::string(token.name); break;
      case TokenKind::attribute: out += "@" + std::string(token.name) + "=" + quoted(token.text); break;
      case TokenKind::tag_end: out += ">"; break;
      case TokenKind::end_tag: out += "</" + std::string(token.name) + ">"; break;
      case TokenKind::cdata_section: out += "cdata" + quoted(token.text); break;
      case TokenKind::named_reference: out += "&" + std::string(token.name) + ";"; break;
      case TokenKind::declaration: out += "!" + quoted(token.text); break;
      case TokenKind::error: out += "ERR"; break;
      // Not reached, since the end of input has already returned above; it is listed because the
      // switch has no default.
      case TokenKind::end_of_input: break;
    }
  }
  return out + " (no end of input)";
}

struct Case {
  std::string_view page;
  std::string_view tokens;
};

template <std::size_t N>
void check_all(const Case (&cases)[N]) {
  for (const Case& c : cases) {
    SCOPED_TRACE(quoted(c.page));
    EXPECT_EQ(token_dump(c.page), c.tokens);
  }
}

TEST(MarkupTokenizer, ReadsContentTokens) {
  using namespace std::string_view_literals;
  // Expected texts are raw strings, so an escape such as \x0C in them is four characters, just as
  // quoted() prints it. Tag names are not passed through quoted(), so their high bytes are spliced
  // in as real bytes. The processing instruction rows use a # delimiter because their text
  // contains a parenthesis followed by a quote, which would end a plain raw string. White space is
  // its own token only where a run starts with it: "a " stays one text, but the space after an
  // error becomes w" ".
  const Case cases[] = {
      {"", ""},
      {"hi there", R"(t"hi there")"},
      {"a < b", R"(t"a " t"<" ERR w" " t"b")"},
      {"<3", R"(t"<" ERR t"3")"},
      {"<=x", R"(t"<" ERR t"=x")"},
      {"x<", R"(t"x" t"<" ERR)"},
      {" \t\n x", R"(w" \t\n " t"x")"},
      {"\f x", R"(t"\x0C x")"},  // form feed is not white space
      {"<!DOCTYPE html><html>", R"(!"DOCTYPE html" <html>)"},
      {"<!x <y> z>after", R"(!"x <y> z" t"after")"},
      {"<![if IE]>x", R"(!"[if IE]" t"x")"},
      {"<!DOCTYPE", R"(!"DOCTYPE" ERR)"},
      {"<!-x>", R"(!"-x")"},
      {"<!-- c -->", R"(c" c ")"},
      {"<!---->", R"(c"")"},
      {"<!--a--->b", R"(c"a-" t"b")"},
      {"<!--a", R"(c"a" ERR)"},
      {"<![CDATA[x<y]]]>", R"(cdata"x<y]")"},
      {"<![CDATA[abc", R"(cdata"abc" ERR)"},
      {"<![cdata[x]]>", R"(!"[cdata[x]]")"},
      {"<?xml version='1.0'?>x", R"#(pi(xml)" version='1.0'" t"x")#"},
      {"<?php x", R"#(pi(php)" x" ERR)#"},
      {"<? x ?>", R"#(pi()" x " ERR)#"},
      {"</a >", R"(</a>)"},
      {"</A>", R"(</A>)"},
      {"</a x>", R"(</a> ERR t"x>")"},
      {"</>", R"(</> ERR)"},
      {"</3>", R"(</> ERR t"3>")"},
      {"<p>", R"(<p>)"},
      {"<a:b-c.d_e9>", R"(<a:b-c.d_e9>)"},
      {"<\xC3\xA4x>", R"(<)" "\xC3\xA4" R"(x>)"},
      {"<br/>", R"(<br> </br>)"},
      {"<div />x", R"(<div> </div> t"x")"},
      {"<a/x>", R"(<a> ERR t"x>")"},
      {"<p", R"(<p> ERR)"},
  };
  check_all(cases);
}

TEST(MarkupTokenizer, ReadsAttributes) {
  // A run of white space in a quoted value is held back as one pending space and written only when
  // more follows. So "  a   b  " becomes " a b": the leading run leaves one space and the trailing
  // run leaves none. Where no attribute name can be read, an attribute with an empty name comes
  // first and then the error, after which the rest of the tag is read as content.
  const Case cases[] = {
      {R"(<a href="/x" class='y'>)", R"(<a @href="/x" @class="y" >)"},
      {"<a\r\nb='1'\r>", R"(<a @b="1" >)"},
      {"<a b c=d>", R"(<a @b="" @c="d" >)"},
      {"<a b='1'c>", R"(<a @b="1" @c="" >)"},
      {"<a b>", R"(<a @b="" >)"},
      {"<a b/>", R"(<a @b="" ERR t"/>")"},  // no value directly before "/>"
      {"<a b />", R"(<a @b="" > </a>)"},
      {"<a b = 'x' >", R"(<a @b="x" >)"},
      {"<a b=>", R"(<a @b="" ERR t">")"},
      {"<a b='x", R"(<a @b="x" ERR)"},
      {"<a b", R"(<a @b="" ERR)"},
      {"<a b /c>", R"(<a @b="" ERR t"c>")"},
      {R"(<a b="1"="2">)", R"(<a @b="1" @="" ERR t"=\"2\">")"},
      {R"(<br class="a"/>)", R"(<br @class="a" > </br>)"},
      {"<img src=a.png/>", R"(<img @src="a.png/" >)"},
      {"<a b=x\ry>", R"(<a @b="x\ry" >)"},
      {"<a b=x`y>", R"(<a @b="x" @="" ERR t"`y>")"},  // no name at the backquote
      {"<a b=x&amp;y&lt;>", R"(<a @b="x&y<" >)"},
      {"<a b=&bogus;>", R"(<a @b="" >)"},
      {R"(<a b='say "hi"' c="it's">)", R"(<a @b="say \"hi\"" @c="it's" >)"},
      {"<p title='  a   b  '>", R"(<p @title=" a b" >)"},
      {"<p title=\" x\t\ny \">", R"(<p @title=" x y" >)"},
      {"<p title='a b'>", R"(<p @title="a b" >)"},
      {"<p title=' a'>", R"(<p @title=" a" >)"},
      {"<p title='a '>", R"(<p @title="a" >)"},
      {"<p title='a ", R"(<p @title="a" ERR)"},
      {"<p title='a&nbsp;b &amp; c'>", R"(<p @title="a\xC2\xA0b & c" >)"},
      {"<a t='&copy&#x20AC;&#65&AMP;'>", R"(<a @t="&copy\xE2\x82\xACA&" >)"},
      // The pending space is written before a reference, even one that writes nothing.
      {"<a t='a &bogus;b'>", R"(<a @t="a b" >)"},
      {"<a t='x & y' href='/z'>go</a>", R"(<a @t="x & y" ERR t"href='/z'>go" </a>)"},
  };
  check_all(cases);
}

TEST(MarkupTokenizer, ReadsCharacterReferencesInContent) {
  // Five lower-case names (amp, lt, gt, apos, quot) become text at once in content. Other names,
  // even AMP, come out as reference tokens for the consumer to resolve, whereas in an attribute
  // value the tokenizer resolves AMP itself. A name without its ";" stays as written, but a number
  // needs none. An upper-case X does not introduce hex digits, so the number has no digits and
  // X41; is left as text.
  const Case cases[] = {
      {"a &amp; b", R"(t"a " t"&" w" " t"b")"},
      {"&lt;&gt;&apos;&quot;", R"(t"<" t">" t"'" t"\"")"},
      {"&nbsp;&bogus;&frac12;&NBSP;&AMP;", R"(&nbsp; &bogus; &frac12; &NBSP; &AMP;)"},
      {"&copy and &#169", R"(t"&copy" w" " t"and " t"\xC2\xA9")"},
      {"&amp", R"(t"&amp")"},
      {"& x", R"(t"&" ERR w" " t"x")"},
      {"&", R"(t"&" ERR)"},
      {"&#X41;", R"(t"\0" t"X41;")"},
      {"&#x41;&#65;&#x4a", R"(t"A" t"A" t"J")"},
      // No digit: code point 0; the lower-case x and a ";" are consumed.
      {"&#x;&#;&#a", R"(t"\0" t"\0" t"\0" t"a")"},
      {"&#65x", R"(t"A" t"x")"},
  };
  check_all(cases);
}

TEST(MarkupTokenizer, WritesNumericReferencesAsUtf8) {
  struct Row {
    std::string_view reference;
    std::string_view bytes;
  };
  using namespace std::string_view_literals;
  // The rows sit on both sides of the points where the encoding gets longer. For 0x800 the bits
  // split 4-6-6 into 0, 0x20 and 0, which gives E0 A0 80. Values above the Unicode range continue
  // the same pattern with five and six bytes, up to 31 bits. The first row needs the sv suffix to
  // keep its single NUL byte.
  const Row rows[] = {
      {"&#0;", "\0"sv},
      {"&#127;", "\x7F"},
      {"&#128;", "\xC2\x80"},
      {"&#x7FF;", "\xDF\xBF"},
      {"&#x800;", "\xE0\xA0\x80"},
      {"&#xFFFF;", "\xEF\xBF\xBF"},
      {"&#x10000;", "\xF0\x90\x80\x80"},
      {"&#x1FFFFF;", "\xF7\xBF\xBF\xBF"},
      {"&#x200000;", "\xF8\x88\x80\x80\x80"},
      {"&#x3FFFFFF;", "\xFB\xBF\xBF\xBF\xBF"},
      {"&#x4000000;", "\xFC\x84\x80\x80\x80\x80"},
      {"&#2147483647;", "\xFD\xBF\xBF\xBF\xBF\xBF"},
      // Beyond 31 bits, and digit runs of any length, clamp to 0x7FFFFFFF.
      {"&#x80000000;", "\xFD\xBF\xBF\xBF\xBF\xBF"},
      {"&#99999999999999999999999999999999;", "\xFD\xBF\xBF\xBF\xBF\xBF"},
      {"&#xFFFFFFFFFFFFFFFFFFFFFFFF", "\xFD\xBF\xBF\xBF\xBF\xBF"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reference);
    // Each reference is tried in content and inside a quoted value, and both must give the same
    // bytes.
    for (bool in_value : {false, true}) {
      // Held in a named string, because token texts may view the page for as long as the tokenizer
      // is in use.
      const std::string page =
          in_value ? "<a v='" + std::string(row.reference) + "'>" : std::string(row.reference);
      MarkupTokenizer tokenizer(page);
      tokenizer.advance();
      if (in_value) {
        // In a value the first token is the opening of the tag, so the attribute is the second.
        tokenizer.advance();
        EXPECT_EQ(tokenizer.kind(), TokenKind::attribute);
      } else {
        EXPECT_EQ(tokenizer.kind(), TokenKind::character_data);
      }
      EXPECT_EQ(quoted(tokenizer.current().text), quoted(row.bytes));
      tokenizer.advance();
      // Shows that the whole reference was consumed: leftover digits or a leftover ";" would
      // appear as another token or change the attribute's text.
      EXPECT_EQ(tokenizer.kind(), in_value ? TokenKind::tag_end : TokenKind::end_of_input);
    }
  }
}

TEST(MarkupTokenizer, NormalisesLineBreaksInTakenText) {
  // A CR LF pair counts as one line break and a lone CR as another. In "a\r\r\nb" the first CR
  // stands alone and the second belongs to the pair, so two line feeds come out, not three.
  const Case cases[] = {
      {"text\r\nmore\rend\n", R"(t"text\nmore\nend\n")"},
      {"a\r\r\nb", R"(t"a\n\nb")"},
      {"\r\n\r \t\rx", R"(w"\n\n \t\n" t"x")"},
      {"<!-- a\r\nb\rc -->", R"(c" a\nb\nc ")"},
      {"<!--\r", R"(c"\n" ERR)"},
      {"<![CDATA[\r\n]]>", R"(cdata"\n")"},
      {"x\r<p>", R"(t"x\n" <p>)"},
      // An unquoted attribute value copies its CR.
      {"<a b=1\r\n>", R"(<a @b="1\r" >)"},
  };
  check_all(cases);
}

TEST(MarkupTokenizer, StopsAtTheFirstNulByte) {
  using namespace std::string_view_literals;
  // A NUL acts like the end of the page, so whatever is open at that point is reported as
  // unfinished, just as in a page cut off there. The sv suffix keeps the bytes after the NUL in
  // the view.
  const Case cases[] = {
      {"ab\0cd"sv, R"(t"ab")"},
      {"\0<p>"sv, ""},
      {"<p\0>"sv, R"(<p> ERR)"},
      {"<!--a\0-->"sv, R"(c"a" ERR)"},
      {"<a b='x\0'>"sv, R"(<a @b="x" ERR)"},
      {"<a b=x\0>"sv, R"(<a @b="x" @="" ERR)"},  // the in-tag state then meets the end: an empty attribute
      {"&#65\0;"sv, R"(t"A")"},
  };
  check_all(cases);
}

TEST(MarkupTokenizer, SkipsALeadingByteOrderMark) {
  // Only the full three-byte mark at the very start is dropped. A partial mark, or a full one
  // later in the page, is kept as text.
  const Case cases[] = {
      {"\xEF\xBB\xBFx", R"(t"x")"},
      {"\xEF\xBB\xBF", ""},
      {"x\xEF\xBB\xBF", R"(t"x\xEF\xBB\xBF")"},
      {"\xEF\xBBx", R"(t"\xEF\xBBx")"},
  };
  check_all(cases);
}

TEST(MarkupTokenizer, GivesEndOfInputAgainAfterTheEnd) {
  MarkupTokenizer tokenizer("<p");
  for (TokenKind expected : {TokenKind::start_tag, TokenKind::error, TokenKind::end_of_input,
                             TokenKind::end_of_input, TokenKind::end_of_input}) {
    tokenizer.advance();
    EXPECT_EQ(tokenizer.kind(), expected);
    // Both bytes are consumed by the first token, so the error takes nothing from the page, and
    // further calls at the end leave the position where it is.
    EXPECT_EQ(tokenizer.position(), 2u);
  }
}

// Texts that equal the page bytes view the page; only changed texts live in the buffer.
TEST(MarkupTokenizer, ViewsThePageForUnchangedText) {
  const std::string page = "<p class='a b'>x y\n<!-- c -->&#x20AC;<i t=' a  b'>\r\n";
  MarkupTokenizer tokenizer(page);
  std::string transient;
  // Checks both ends of the text, so a view that starts in the page but runs past it fails too.
  auto in_page = [&](std::string_view text) {
    return text.data() >= page.data() && text.data() + text.size() <= page.data() + page.size();
  };
  for (tokenizer.advance(); tokenizer.kind() != TokenKind::end_of_input; tokenizer.advance()) {
    const Token& token = tokenizer.current();
    if (token.text_is_transient) {
      transient += quoted(token.text);
    } else if (!token.text.empty()) {
      EXPECT_TRUE(in_page(token.text)) << quoted(token.text);
    }
  }
  // Three texts differ from their page bytes: the decoded reference, the value whose two spaces
  // became one, and the CR LF turned into a line feed. The class value "a b" and the text "x y\n"
  // match the page and so must not appear here.
  EXPECT_EQ(transient, R"("\xE2\x82\xAC"" a b""\n")");
}

TEST(NamedReferences, FindsNamesCaseSensitively) {
  struct Row {
    std::string_view name;
    std::string_view text;
  };
  // An unknown name gives an empty text. The ";" is not part of a name, so "nbsp;" is not found
  // although "nbsp" is.
  const Row rows[] = {
      {"AElig", "\xC3\x86"},  // first in byte order
      {"zwnj", "\xE2\x80\x8C"},  // last
      {"nbsp", "\xC2\xA0"},
      {"Auml", "\xC3\x84"},
      {"AMP", "&"},
      {"LT", "<"},
      {"hellip", "\xE2\x80\xA6"},
      {"Afr", "\xF0\x9D\x94\x84"},
      {"NBSP", ""},
      {"nbsp;", ""},
      {"bogus", ""},
      {"", ""},
      {"NotEqualTilde", ""},  // two code points: left out
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(find_named_reference(row.name), row.text);
  }
  // Pins the table size, so an entry lost or added by accident is noticed even if no row above
  // names it.
  EXPECT_EQ(named_reference_count(), 2032u);
}

}  // namespace
}  // namespace lenient
