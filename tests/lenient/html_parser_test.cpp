/*
 * Checks parse_page by printing the tree it builds as indented text and comparing that with an
 * expected dump. tree_dump() parses a page and hands the root to append_dump(), which walks the
 * nodes; two tables of page and dump pairs cover ordinary markup and the repair of broken markup.
 * Further tests look at attribute lookup, moved documents, a tree supplied by the caller and the
 * nesting limit. Large generated pages, one with attribute names built to collide in the hash
 * table, check that parsing finishes.
 */
#include "lenient/html_parser.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lenient/hash.hpp"
#include "quoted_bytes.hpp"

namespace lenient {
namespace {

using namespace std::string_view_literals;

using lenient_tests::quoted;

// One line per node, two spaces deeper per level: an element as its tag, with its attributes
// sorted by name in brackets when it has a table; a text node quoted; `comment "..."` and
// `cdata "..."`.
void append_dump(const Node& node, int depth, std::string& out) {
  // The break goes before a line, not after it, so a dump has no trailing newline. This needs an
  // empty string at the call for the root.
  if (!out.empty()) out += '\n';
  out.append(2 * depth, ' ');
  switch (node.kind()) {
    case NodeKind::element: {
      out += node.tag();
      // An element without a table prints no brackets at all, so a table that exists but is empty
      // would show up as "[]".
      if (const AttributeTable* table = node.attributes()) {
        std::vector<std::pair<std::string_view, std::string_view>> pairs;
        table->for_each([&](std::string_view name, std::string_view value) {
          pairs.emplace_back(name, value);
        });
        // Sorting keeps the dump independent of the order in which the table is visited. The
        // comparison is by byte, so an attribute B is printed before b.
        std::sort(pairs.begin(), pairs.end());
        out += '[';
        for (std::size_t i = 0; i < pairs.size(); ++i) {
          if (i > 0) out += ' ';
          out += std::string(pairs[i].first) + "=" + quoted(pairs[i].second);
        }
        out += ']';
      }
      // Recursion costs one call per tree level, which suits the shallow pages dumped here; the
      // deep page in NestsUpToTheGuard is walked with a loop instead.
      for (const Node* child = node.first_child(); child != nullptr;
           child = child->next_sibling()) {
        append_dump(*child, depth + 1, out);
      }
      return;
    }
    case NodeKind::text: out += quoted(node.text()); return;
    case NodeKind::comment: out += "comment " + quoted(node.text()); return;
    case NodeKind::cdata: out += "cdata " + quoted(node.text()); return;
    case NodeKind::verbatim_text: out += "verbatim " + quoted(node.text()); return;
    case NodeKind::entity: out += "entity " + quoted(node.text()); return;
  }
}

// The dump is completed while the document is still alive, because node texts can view its page;
// the returned string owns its bytes.
std::string tree_dump(std::string page) {
  const Document document = parse_page(std::move(page));
  std::string out;
  append_dump(document.root(), 0, out);
  return out;
}

struct Case {
  std::string_view page;
  std::string_view tree;
};

TEST(ParsePage, BuildsTheTreeOfEachPage) {
  // A page with one top-level node has that node as its root, and a page with several gets a
  // "document" element around them. So a single line break after the closing html tag is enough to
  // change the root from html to document.
  const Case cases[] = {
      {"<p>Hello</p>", R"(p
  "Hello")"},
      {"<p>a</p><p>b</p>", R"(document
  p
    "a"
  p
    "b")"},
      {"hi", R"("hi")"},
      {"<!DOCTYPE html><html></html>", "html"},
      {"<!DOCTYPE html><html></html>\n", R"(document
  html
  "\n")"},
      {"<DIV CLASS=Foo>", R"(div[CLASS="Foo"])"},
      {"<ul><li>one<li>two</li></ul>", R"(ul
  li
    "one"
  li
    "two")"},
      {"<p>a<p>b", R"(document
  p
    "a"
  p
    "b")"},
      {"<p>a<div>b</div>c</p>", R"(p
  "a"
  div
    "b"
  "c")"},
      {"<div><p>a</b></i></p>b</div>", R"(div
  p
    "a"
  "b")"},
      {"<div><p>a</div>", R"(div
  p
    "a")"},
      {"<br></br>", "br"},
      {"<br>x", R"(document
  br
  "x")"},
      {"<img src=a.png/>", R"(img[src="a.png/"])"},
      {"<div/>", "div"},
      {"<div><input name=q>text</div>", R"(div
  input[name="q"]
    "text")"},
      {"<script>if (a<b) x();</script>", R"(script
  "if (a"
  b
    ") x();")"},
      {"a < b", R"(document
  "a "
  "<"
  " "
  "b")"},
      {"<p title='a&nbsp;b &amp; c'>x &lt; y&hellip;&bogus;&#65;</p>",
       R"(p[title="a\xC2\xA0b & c"]
  "x "
  "<"
  " "
  "y"
  "\xE2\x80\xA6"
  "A")"},
      {"<p>&copy and &#169</p>", R"(p
  "&copy"
  " "
  "and "
  "\xC2\xA9")"},
      {"<p title='  a   b  '></p>", R"(p[title=" a b"])"},
      {"<a title='x & y' href='/z'>go</a>", R"(a[title="x & y"]
  "href='/z'>go")"},
      {"<p>&#X41;</p>", R"(p
  "\0"
  "X41;")"},
      {"<?php x ?><!-- c --><p></p>", R"(document
  comment " c "
  p)"},
      {"<!DOCTYPE html>\n"
       "<html lang='de'>\n"
       "<head><meta charset='utf-8'><title>A &amp; B</title></head>\n"
       "<body><div class='x'><p>Hi&nbsp;there</p></div></body>\n"
       "</html>\n",
       R"(document
  "\n"
  html[lang="de"]
    "\n"
    head
      meta[charset="utf-8"]
      title
        "A "
        "&"
        " "
        "B"
    "\n"
    body
      div[class="x"]
        p
          "Hi"
          "\xC2\xA0"
          "there"
    "\n"
  "\n")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(quoted(c.page));
    EXPECT_EQ(tree_dump(std::string(c.page)), c.tree);
  }
}

TEST(ParsePage, RepairsMarkupByItsRules) {
  // Pages that contain a NUL carry the sv suffix, since a view made from a plain literal would end
  // at that byte. Some literals are split after a hex escape because a following B or b would be
  // read as another hex digit.
  const Case cases[] = {
      // The root.
      {"", "document"},
      {"\0<p>"sv, "document"},
      {"&bogus;", "document"},
      {"<!-- only -->", R"(comment " only ")"},
      {"<![CDATA[x]]>", R"(cdata "x")"},
      {"<?xml version='1.0'?><!DOCTYPE html><html></html>", "html"},
      // Letter case: tags lowered (ASCII only), end tags matched ignoring case.
      {"<DIV>x</div><div>y</DIV>", R"(document
  div
    "x"
  div
    "y")"},
      {"<\xC3\x84" "B>x</\xC3\x84" "b>", R"()" "\xC3\x84" R"(b
  "x")"},
      // Implicit closes test only the innermost element, then the enclosing one.
      {"<table><tr><td>a<td>b<tr><th>c</table>", R"(table
  tr
    td
      "a"
    td
      "b"
  tr
    th
      "c")"},
      {"<li><div><li>x", R"(li
  div
    li
      "x")"},
      {"<dl><dt>a<dd>b<dt>c</dl>", R"(dl
  dt
    "a"
  dd
    "b"
  dt
    "c")"},
      {"<optgroup>x<option>a<optgroup>b", R"(document
  optgroup
    "x"
  option
    "a"
    optgroup
      "b")"},
      {"<p>a<input>b<li>c", R"(document
  p
    "a"
  input
    "b"
  li
    "c")"},
      // Stray end tags: skipped with the white space between them; the token that stops the
      // skipping goes to the enclosing element.
      {"<div><p>a</b> x</div>", R"(div
  p
    "a"
  "x")"},
      {"</a></b>x", R"("x")"},
      {"<div><p>a</b> </i></p>b</div>", R"(div
  p
    "a"
  "b")"},
      // Void tags take only their own end tag.
      {"<br></p>", "br"},
      {"<BR></br >x", R"(document
  br
  "x")"},
      {"<hr>x</hr>", R"(document
  hr
  "x")"},
      {"<embed>x", R"(embed
  "x")"},
      // Self-closing tags arrive as a start tag and its end tag.
      {"<p/>x", R"(document
  p
  "x")"},
      {"<span class='a' />x", R"(document
  span[class="a"]
  "x")"},
      // Attributes: a later value replaces the earlier one; names as written; an attribute
      // error ends the list and the rest of the tag becomes content.
      {"<a b=1 b=2 B=3>", R"(a[B="3" b="2"])"},
      {"<a b=\"1\"=\"2\">x</a>", R"(a[="" b="1"]
  "=\"2\">x")"},
      {"<a =x>y", R"(a
  "=x>y")"},
      {"<a b c='d &amp; e' f=&lt;g>", R"(a[b="" c="d & e" f="<g"])"},
      // Line breaks, byte-order mark, NUL.
      {"<p>a\r\nb\rc</p>\r\n", R"(document
  p
    "a\nb\nc"
  "\n")"},
      {"<!--a\r\nb-->", R"(comment "a\nb")"},
      {"\xEF\xBB\xBF<p>x</p>", R"(p
  "x")"},
      {"<p>a\0b</p>"sv, R"(p
  "a")"},
      {"<p title='a\0'>x</p>"sv, R"(p[title="a"])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(quoted(c.page));
    EXPECT_EQ(tree_dump(std::string(c.page)), c.tree);
  }
}

TEST(ParsePage, LooksUpAttributeNamesAsWritten) {
  const Document document = parse_page("<DIV CLASS=Foo>");
  const AttributeTable* table = document.root().attributes();
  // A fatal check, because the next lines dereference the table.
  ASSERT_NE(table, nullptr);
  EXPECT_FALSE(table->contains("class"));
  EXPECT_EQ(table->value("CLASS"), "Foo");
}

TEST(ParsePage, KeepsTheTreeValidAfterTheDocumentMoves) {
  // Short pages sit inside the string object itself; the document must not view a moved one.
  std::vector<Document> documents;
  // The vector grows without a reserve, so documents already stored have to change place several
  // times. The page gives both kinds of text: "ok" equals its page bytes, while the value "x&"
  // differs from them and has to be stored elsewhere.
  for (int i = 0; i < 20; ++i) documents.push_back(parse_page("<p a='x&amp;'>ok</p>"));
  for (const Document& document : documents) {
    std::string out;
    append_dump(document.root(), 0, out);
    EXPECT_EQ(out, "p[a=\"x&\"]\n  \"ok\"");
    EXPECT_EQ(document.page(), "<p a='x&amp;'>ok</p>");
  }
}

TEST(ParsePage, BuildsIntoAGivenTree) {
  // The page is a named string declared before the tree, so it outlives the nodes that view it.
  const std::string page = "<ul><li>a</ul>";
  Tree tree;
  const Node& root = parse_page(page, tree);
  std::string out;
  append_dump(root, 0, out);
  EXPECT_EQ(out, "ul\n  li\n    \"a\"");
  // EXPECT_EQ on two char pointers compares addresses, not characters. The tag must start at the
  // byte after the opening bracket, which a copied "ul" would not.
  EXPECT_EQ(root.tag().data(), page.data() + 1);  // unchanged texts view the page
}

// The count must not be negative, as it is multiplied into an unsigned size for the reserve.
std::string repeated(std::string_view piece, int count) {
  std::string out;
  out.reserve(piece.size() * count);
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

// Counts the node itself and everything below it. It recurses by depth, not by breadth, so 100000
// siblings are no strain on the stack.
std::size_t count_nodes(const Node& node) {
  std::size_t count = 1;
  for (const Node* child = node.first_child(); child != nullptr; child = child->next_sibling()) {
    count += count_nodes(*child);
  }
  return count;
}

TEST(ParsePage, NestsUpToTheGuard) {
  const Document document = parse_page(repeated("<div>", 1500) + "x");
  const Node* node = &document.root();
  int depth = 0;
  // The first div is itself the root, so it counts as level 1 and the walk ends at 1500. The "x"
  // in the page matters: it gives the innermost div a child, and without it the loop would follow
  // a null pointer.
  while (node->is_element()) {
    ++depth;
    node = node->first_child();
  }
  EXPECT_EQ(depth, 1500);
  EXPECT_EQ(node->text(), "x");
}

TEST(ParsePageDeathTest, EndsDeepNestingThroughTheGuard) {
  const std::string page = repeated("<div>", 100000);
  // The statement runs in a child process, which must exit with code 1 and print the message to
  // standard error. The test process itself carries on.
  EXPECT_EXIT(parse_page(page), testing::ExitedWithCode(1), "call depth limit exceeded");
}

// Names of 8 bytes whose MurmurHash3 values share their low 15 bits, so that they share one
// home slot at every capacity up to 32768: the first four bytes count, the last four are
// solved for by running the hash backwards.
std::vector<std::string> names_sharing_a_home_slot(int count, std::uint32_t slot) {
  // Inverse modulo 2^32 by Newton's iteration, for odd numbers only. An odd number is its own
  // inverse modulo 8, and each round doubles the correct low bits: 3, 6, 12, 24, 48. For 5 the
  // first round gives -115, and 5 * -115 = -575, which is 1 modulo 64.
  auto inverse = [](std::uint32_t odd) {
    std::uint32_t x = odd;
    for (int i = 0; i < 5; ++i) x *= 2 - odd * x;
    return x;
  };
  auto rotl = [](std::uint32_t x, int r) { return (x << r) | (x >> (32 - r)); };
  auto rotr = [](std::uint32_t x, int r) { return (x >> r) | (x << (32 - r)); };
  constexpr std::uint32_t c1 = 0xcc9e2d51, c2 = 0x1b873593;
  auto mix = [&](std::uint32_t k) { return rotl(k * c1, 15) * c2; };
  // Undoes mix in reverse order. Both constants are odd, so each multiplication can be reversed.
  auto unmix = [&](std::uint32_t m) { return rotr(m * inverse(c2), 15) * inverse(c1); };
  // Runs the hash's final mixing backwards. A shift by 16 undoes itself when applied again, but a
  // shift by 13 also needs the term for 26, because 26 is still below 32 bits.
  auto unfinal = [&](std::uint32_t h) {
    h ^= h >> 16;
    h *= inverse(0xc2b2ae35);
    h ^= (h >> 13) ^ (h >> 26);
    h *= inverse(0x85ebca6b);
    h ^= h >> 16;
    return h;
  };
  // Only bytes that can stand in an attribute name will do; others would end the name early and
  // spoil the collision.
  auto is_name_byte = [](unsigned char b) {
    return b >= 0x80 || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') ||
           (b >= '0' && b <= '9') || b == '_' || b == ':' || b == '.' || b == '-';
  };
  const std::string_view letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::vector<std::string> names;
  for (int n = 0; static_cast<int>(names.size()) < count; ++n) {
    std::string name = "a";
    // Writes n as three base-52 digits, lowest first, so each n gets its own prefix: 53 gives
    // "abba".
    for (int i = 0, rest = n; i < 3; ++i, rest /= 52) name += letters[rest % 52];
    std::uint32_t k1;
    std::memcpy(&k1, name.data(), 4);
    // The hash state after the first block. No seed appears here, as a seed of zero leaves the
    // first XOR without effect.
    const std::uint32_t after_first = rotl(mix(k1), 13) * 5 + 0xe6546b64;
    // The counter varies the upper 17 bits of the wanted hash while the low 15 stay equal to slot.
    // 194 of the 256 byte values are accepted, so about one try in three yields four usable bytes.
    for (std::uint32_t high = 0;; ++high) {
      // The 8 is the name length, which the hash mixes in just before its final steps. It has to
      // change if the names ever get longer or shorter.
      const std::uint32_t h = unfinal((high << 15) | slot) ^ 8;
      const std::uint32_t k2 = unmix(rotr((h - 0xe6546b64) * inverse(5), 13) ^ after_first);
      unsigned char bytes[4];
      std::memcpy(bytes, &k2, 4);
      if (std::all_of(bytes, bytes + 4, is_name_byte)) {
        names.push_back(name + std::string(reinterpret_cast<char*>(bytes), 4));
        break;
      }
    }
  }
  return names;
}

// Inputs that a careless builder or tokenizer handles in quadratic time or on the machine
// stack; each must simply complete with the expected shape.
TEST(ParsePage, CompletesAdversarialPages) {
  {
    const Document document = parse_page("<div>" + repeated("</a>", 100000) + "x</div>");
    EXPECT_EQ(count_nodes(document.root()), 3u);  // document, div, and "x" after the skipping
    const Document top = parse_page(repeated("</a>", 100000));
    EXPECT_EQ(count_nodes(top.root()), 1u);
  }
  // Each new tag implicitly closes the one before it, so the elements become siblings instead of
  // nesting: one document, 100000 elements and 100000 texts make 200001 nodes.
  for (std::string_view piece : {"<p>x"sv, "<li>x"sv, "<td>x"sv}) {
    SCOPED_TRACE(piece);
    const Document document = parse_page(repeated(piece, 100000));
    EXPECT_EQ(document.root().child_count(), 100000u);
    EXPECT_EQ(count_nodes(document.root()), 200001u);
  }
  {
    std::string page = "<a";
    for (int i = 0; i < 100000; ++i) page += " n" + std::to_string(i) + "=v";
    page += ">";
    const Document document = parse_page(std::move(page));
    // The names n0 to n99999 all differ, so none replaces another and the count equals the number
    // written.
    EXPECT_EQ(document.root().attributes()->count(), 100000u);
    EXPECT_EQ(document.root().attributes()->value("n99999"), "v");
  }
  {
    const std::vector<std::string> names = names_sharing_a_home_slot(20000, 0x1234);
    std::string page = "<a";
    for (const std::string& name : names) {
      // Confirms with the real hash that the names collide; otherwise the test could pass without
      // exercising a long run of collisions.
      ASSERT_EQ(murmur3_32(name) & 0x7FFF, 0x1234u) << name;
      page += " " + name + "=1";
    }
    page += ">";
    const Document document = parse_page(std::move(page));
    EXPECT_EQ(document.root().attributes()->count(), 20000u);
  }
  // Only the kind of the root is checked for these pieces; what matters is that the parse comes to
  // an end.
  for (std::string_view piece : {"<"sv, "&"sv, "<&"sv, "&<"sv, "</"sv, "<!"sv}) {
    SCOPED_TRACE(piece);
    const Document document = parse_page(repeated(piece, 100000));
    EXPECT_TRUE(document.root().is_element());
  }
}

}  // namespace
}  // namespace lenient
