// The fragment serialization: a table of hand-built subtrees and the markup each gives, one
// group of rows per rule.

#include "dom/serialization.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "test_trees.hpp"

namespace dom {
namespace {

using testing::Builder;

struct Case {
  const char* rule;
  std::function<Node*(Builder&)> build;
  std::string_view outer;
  std::string_view inner;
  Scripting scripting = Scripting::disabled;
};

const Case kCases[] = {
    // void elements: no end tag, children not written; only in the HTML namespace
    {"void elements",
     [](Builder& b) {
       return b.element("div", {},
                        {b.element("br", {}, {b.text("lost")}), b.element("img", {{"src", "a"}}),
                         b.element("p", {}, {b.text("x")})});
     },
     R"(<div><br><img src="a"><p>x</p></div>)", R"(<br><img src="a"><p>x</p>)"},
    {"every void name",
     [](Builder& b) {
       Node* root = b.element("span");
       for (const char* name : {"area", "base", "basefont", "bgsound", "br", "col", "embed",
                                "frame", "hr", "img", "input", "keygen", "link", "meta", "param",
                                "source", "track", "wbr"}) {
         b.document.append_child(root, b.element(name));
       }
       return root;
     },
     "<span><area><base><basefont><bgsound><br><col><embed><frame><hr><img><input><keygen>"
     "<link><meta><param><source><track><wbr></span>",
     "<area><base><basefont><bgsound><br><col><embed><frame><hr><img><input><keygen><link>"
     "<meta><param><source><track><wbr>"},
    {"a void element's own inner form is empty",
     [](Builder& b) { return b.element("br", {}, {b.text("lost")}); }, "<br>", ""},
    {"void names outside the HTML namespace",
     [](Builder& b) {
       return b.element(Namespace::svg, "svg", {}, {b.element(Namespace::svg, "img")});
     },
     "<svg><img></img></svg>", "<img></img>"},
    {"a void-looking name that is not void",
     [](Builder& b) { return b.element("menuitem"); }, "<menuitem></menuitem>", ""},

    // raw text: the text children of these parents are written as they are
    {"raw-text parents",
     [](Builder& b) {
       Node* root = b.element("head");
       for (const char* name :
            {"style", "script", "xmp", "iframe", "noembed", "noframes", "plaintext"}) {
         b.document.append_child(root, b.element(name, {}, {b.text("a<b&c>\xC2\xA0")}));
       }
       return root;
     },
     "<head><style>a<b&c>\xC2\xA0</style><script>a<b&c>\xC2\xA0</script>"
     "<xmp>a<b&c>\xC2\xA0</xmp><iframe>a<b&c>\xC2\xA0</iframe><noembed>a<b&c>\xC2\xA0</noembed>"
     "<noframes>a<b&c>\xC2\xA0</noframes><plaintext>a<b&c>\xC2\xA0</plaintext></head>",
     "<style>a<b&c>\xC2\xA0</style><script>a<b&c>\xC2\xA0</script>"
     "<xmp>a<b&c>\xC2\xA0</xmp><iframe>a<b&c>\xC2\xA0</iframe><noembed>a<b&c>\xC2\xA0</noembed>"
     "<noframes>a<b&c>\xC2\xA0</noframes><plaintext>a<b&c>\xC2\xA0</plaintext>"},
    {"noscript with scripting enabled",
     [](Builder& b) { return b.element("noscript", {}, {b.text("<b>&")}); },
     "<noscript><b>&</noscript>", "<b>&", Scripting::enabled},
    {"noscript with scripting disabled",
     [](Builder& b) { return b.element("noscript", {}, {b.text("<b>&")}); },
     "<noscript>&lt;b&gt;&amp;</noscript>", "&lt;b&gt;&amp;"},
    {"only the direct text children of a raw-text parent",
     [](Builder& b) {
       return b.element("script", {}, {b.element("b", {}, {b.text("a&b")}), b.text("<&>")});
     },
     "<script><b>a&amp;b</b><&></script>", "<b>a&amp;b</b><&>"},
    {"a foreign script is escaped",
     [](Builder& b) { return b.element(Namespace::svg, "script", {}, {b.text("1<2")}); },
     "<script>1&lt;2</script>", "1&lt;2"},
    {"a text node on its own follows its parent",
     [](Builder& b) {
       Node* style = b.element("style", {}, {b.text("a>b")});
       return style->first_child();
     },
     "a>b", ""},

    // escaping in text and in attribute values
    {"escaping in text",
     [](Builder& b) {
       return b.element("p", {}, {b.text("a & b < c > d \xC2\xA0 \"q\" 'x' \xC2\xA9")});
     },
     "<p>a &amp; b &lt; c &gt; d &nbsp; \"q\" 'x' \xC2\xA9</p>",
     "a &amp; b &lt; c &gt; d &nbsp; \"q\" 'x' \xC2\xA9"},
    {"escaping in attribute values (< and > escaped too)",
     [](Builder& b) {
       return b.element("a", {{"title", "a&b\"c<d>e\xC2\xA0'f"}, {"empty", ""}});
     },
     R"(<a title="a&amp;b&quot;c&lt;d&gt;e&nbsp;'f" empty=""></a>)", ""},
    {"attributes in source order, names as stored",
     [](Builder& b) { return b.element("div", {{"z", "1"}, {"a", "2"}, {"data-X", "3"}}); },
     R"(<div z="1" a="2" data-X="3"></div>)", ""},

    // template contents
    {"a template writes its content",
     [](Builder& b) {
       Node* t = b.template_of({b.element("p", {}, {b.text("x")}), b.text("&")});
       b.document.append_child(t, b.element("not-content"));
       return b.element("div", {}, {t, b.text("after")});
     },
     "<div><template><p>x</p>&amp;</template>after</div>",
     "<template><p>x</p>&amp;</template>after"},
    {"templates nested in a template's content",
     [](Builder& b) {
       return b.template_of({b.template_of({b.element("i")}), b.template_of({}), b.text("t")});
     },
     "<template><template><i></i></template><template></template>t</template>",
     "<template><i></i></template><template></template>t"},

    // foreign elements and attribute prefixes
    {"SVG with adjusted names and prefixed attributes",
     [](Builder& b) {
       return b.element(
           Namespace::svg, "svg",
           {{"viewBox", "0 0 1 1"},
            {"xmlns", "http://www.w3.org/2000/svg", AttributeNamespace::xmlns},
            {"xlink", "http://www.w3.org/1999/xlink", AttributeNamespace::xmlns}},
           {b.element(Namespace::svg, "foreignObject", {},
                      {b.element("p", {}, {b.text("x")})}),
            b.element(Namespace::svg, "use",
                      {{"href", "#a", AttributeNamespace::xlink},
                       {"lang", "en", AttributeNamespace::xml},
                       {"xlink:title", "kept as it is"}})});
     },
     R"(<svg viewBox="0 0 1 1" xmlns="http://www.w3.org/2000/svg" )"
     R"(xmlns:xlink="http://www.w3.org/1999/xlink"><foreignObject><p>x</p></foreignObject>)"
     R"(<use xlink:href="#a" xml:lang="en" xlink:title="kept as it is"></use></svg>)",
     R"(<foreignObject><p>x</p></foreignObject>)"
     R"(<use xlink:href="#a" xml:lang="en" xlink:title="kept as it is"></use>)"},
    {"MathML",
     [](Builder& b) {
       return b.element(Namespace::mathml, "math", {{"definitionURL", "u"}},
                        {b.element(Namespace::mathml, "mi", {}, {b.text("x<y")})});
     },
     R"(<math definitionURL="u"><mi>x&lt;y</mi></math>)", "<mi>x&lt;y</mi>"},

    // comments and DOCTYPEs, inside a fragment
    {"comments and a DOCTYPE",
     [](Builder& b) {
       Node* fragment = b.document.create_fragment();
       b.document.append_child(fragment,
                               b.document.create_doctype("html", "-//W3C//DTD HTML 4.01//EN",
                                                         "http://www.w3.org/TR/html4/strict.dtd"));
       b.document.append_child(fragment, b.comment(" a -- <b> & "));
       b.document.append_child(fragment, b.document.create_doctype(std::nullopt, "", ""));
       b.document.append_child(fragment, b.comment(""));
       return fragment;
     },
     "<!DOCTYPE html><!-- a -- <b> & --><!DOCTYPE ><!---->",
     "<!DOCTYPE html><!-- a -- <b> & --><!DOCTYPE ><!---->"},

    // no newline is added after pre, textarea and listing start tags
    {"leading newlines stay single",
     [](Builder& b) {
       return b.element("div", {},
                        {b.element("pre", {}, {b.text("\nx")}),
                         b.element("textarea", {}, {b.text("\n")}),
                         b.element("listing", {}, {b.text("\n\ny")})});
     },
     "<div><pre>\nx</pre><textarea>\n</textarea><listing>\n\ny</listing></div>",
     "<pre>\nx</pre><textarea>\n</textarea><listing>\n\ny</listing>"},
};

TEST(DomSerialization, EachRule) {
  for (const Case& row : kCases) {
    SCOPED_TRACE(row.rule);
    Builder b;
    const Node* node = row.build(b);
    EXPECT_EQ(outer_html(*node, row.scripting), row.outer);
    EXPECT_EQ(inner_html(*node, row.scripting), row.inner);
    // The appending forms add to what the string holds.
    std::string out = "[";
    append_outer_html(*node, out, row.scripting);
    EXPECT_EQ(out, "[" + std::string(row.outer));
  }
}

TEST(DomSerialization, SubtreeOfALargerTreeStopsAtItsEnd) {
  Builder b;
  Node* inner = b.element("b", {}, {b.element("i", {}, {b.text("x")})});
  Node* root = b.element("div", {}, {b.text("before"), inner, b.text("after")});
  EXPECT_EQ(outer_html(*inner), "<b><i>x</i></b>");
  EXPECT_EQ(inner_html(*inner->first_child()), "x");
  Node* in_template = b.template_of({b.element("u", {}, {b.text("y")}), b.text("z")});
  b.document.append_child(root, in_template);
  EXPECT_EQ(outer_html(*in_template->template_content()->first_child()), "<u>y</u>");
  EXPECT_EQ(inner_html(*in_template->template_content()), "<u>y</u>z");
}

// A sink takes the markup after each tag and each childless node (not after the node's own end
// tag, which the caller sees written), and may end the walk at any of those.
TEST(DomSerialization, ASinkTakesTheMarkupATagAtATime) {
  Builder b;
  Node* root = b.element("div", {}, {b.text("a<"), b.element("br"),
                                     b.template_of({b.element("i", {}, {b.text("x")})})});
  std::string text;
  testing::PieceSink sink(text);
  write_outer_html(*root, sink);
  EXPECT_EQ(sink.pieces, (std::vector<std::string>{"<div>", "a&lt;", "<br>", "<template>", "<i>",
                                                   "x", "</i>", "</template>"}));
  EXPECT_EQ(text, "</div>");
  std::string ended;
  testing::PieceSink three(ended, 3);
  write_outer_html(*root, three);
  EXPECT_EQ(three.pieces.size(), 3u);
  EXPECT_EQ(ended, "<template>");
}

TEST(DomSerialization, DeepTreesAreWrittenWithoutRecursion) {
  Builder b;
  Document& d = b.document;
  Node* root = b.element("div");
  Node* at = root;
  constexpr int kDepth = 200000;
  for (int i = 1; i < kDepth; ++i) {
    Node* child = i % 1000 == 0 ? b.template_of({}) : b.element("i");
    d.append_child(at->template_content() != nullptr ? at->template_content() : at, child);
    at = child;
  }
  d.append_text(at->template_content() != nullptr ? at->template_content() : at, "&");
  const std::string html = outer_html(*root);
  EXPECT_TRUE(html.starts_with("<div><i><i>"));
  EXPECT_NE(html.find("&amp;</i></i>"), std::string::npos);
  EXPECT_TRUE(html.ends_with("</i></i></div>"));
  EXPECT_EQ(html.size(), 5 + 6 + 5 + (kDepth - 1 - 199) * 7 + 199 * 21);
}

}  // namespace
}  // namespace dom
