// The selector engine over one small parsed page: tables of selectors with the elements they
// must find (by id, in tree order), the case rules of HTML and quirks mode, An+B, `:scope`
// below a subtree, template contents, a session's calls beside fresh ones from every scope,
// and the faults of invalid and unsupported selectors with their positions.

#include "selectors/selector.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "dom/node.hpp"
#include "html/tree_builder.hpp"
#include "selectors/outline.hpp"

namespace selectors {

void PrintTo(const SyntaxError& error, std::ostream* out) {
  *out << error.position << ": " << error.message;
}

namespace {

constexpr std::string_view kPage = R"(<!DOCTYPE html>
<html id="html" lang="en">
<head><title id="title">T</title></head>
<body id="body">
<div id="d1" class="card Main">
  <p id="p1" class="x y">one <b id="b1">two</b> three</p>
  <p id="p2" lang="de-DE-1996">zwei</p>
  <span id="s1"> </span>
  <p id="p3"><!-- only a comment --></p>
</div>
<ul id="list"><li id="l1" class="x">a</li><li id="l2">b</li><li id="l3" class="x">c</li><li
  id="l4" class="x">d</li><li id="l5">e</li></ul>
<a id="a1" href="http://x.test/" rel="NoFollow" hreflang="en-US">link</a>
<a id="a2">no link</a>
<map><area id="ar" href="/"></map>
<link id="lk" href="/s.css">
<form id="f">
  <input id="i1" type="checkbox" checked>
  <input id="i2" type="RADIO" checked required>
  <input id="i3" type="text" required>
  <input id="i4" type="hidden" required>
  <input id="i5" disabled>
  <select id="sel" required><option id="o1" selected>1</option><optgroup id="og"
    disabled><option id="o2">2</option></optgroup></select>
  <fieldset id="fs" disabled><legend id="lg"><input id="i6"></legend><input id="i7"><fieldset
    id="fs2"><button id="bt"></button></fieldset></fieldset>
  <textarea id="ta"></textarea>
</form>
<svg id="svg" viewBox="0 0 1 1" xml:lang="fr"><foreignObject id="fo"><div
  id="fd"></div></foreignObject><rect id="r" class="Main" type="Foo"/></svg>
<template id="tpl"><p id="tp" class="card">in template</p></template>
<section id="sec" xml:lang="fr"><h2 id="h">Titre</h2><p id="sp" lang="">vide</p></section>
<i id="123" class="&#xE9;t&#xE9;" title='a"b'></i><i id="&#0;" class="zero"></i>
</body></html>)";

// The id of each element (its name when it has none), joined by spaces.
std::string ids(const std::vector<const dom::Node*>& nodes) {
  std::string out;
  for (const dom::Node* node : nodes) {
    if (!out.empty()) out += ' ';
    const dom::Attribute* id = node->find_attribute("id");
    out += id != nullptr ? id->value : node->local_name();
  }
  return out;
}

class Page {
 public:
  explicit Page(std::string_view page) : text_(page) { html::parse_document(text_, document_); }

  const dom::Node& root() const { return *document_.document(); }

  // What `selector` finds below `scope` (the document by default); a compile fault reads
  // "error N: message".
  std::string select(std::string_view selector, const dom::Node* scope = nullptr) const {
    SyntaxError error;
    const auto list = SelectorList::compile(selector, error);
    if (!list) return "error " + std::to_string(error.position) + ": " + error.message;
    std::vector<const dom::Node*> found;
    const dom::Node& from = scope != nullptr ? *scope : root();
    list->select_all(from, found);
    // Every result also answers matches(), and select_first finds the first.
    for (const dom::Node* node : found) EXPECT_TRUE(list->matches(*node, &from)) << selector;
    EXPECT_EQ(list->select_first(from), found.empty() ? nullptr : found.front()) << selector;
    return ids(found);
  }

  const dom::Node* by_id(std::string_view id) const {
    for (const dom::Node* node = &root(); node != nullptr;
         node = dom::next_in_tree_order(node, &root())) {
      const dom::Attribute* attribute = node->find_attribute("id");
      if (attribute != nullptr && attribute->value == id) return node;
    }
    return nullptr;
  }

 private:
  std::string text_;
  dom::Document document_;
};

const Page& page() {
  static const Page instance(kPage);
  return instance;
}

struct Case {
  std::string_view selector;
  std::string_view found;
};

void expect_cases(const Page& on, std::initializer_list<Case> cases) {
  for (const Case& c : cases) EXPECT_EQ(on.select(c.selector), c.found) << c.selector;
}

TEST(Selectors, TypeIdAndClass) {
  expect_cases(page(), {
      {"b", "b1"},
      {"B", "b1"},
      {"DiV#d1", "d1"},
      {"#d1 > *", "p1 p2 s1 p3"},
      {"#p1", "p1"},
      {"#P1", ""},
      {".x", "p1 l1 l3 l4"},
      {".x.y", "p1"},
      {".main", ""},
      {".Main", "d1 r"},
      {"p.card, .card", "d1"},
      {"li.x#l3", "l3"},
      // foreign elements compare their names exactly
      {"svg", "svg"},
      {"SVG", ""},
      {"foreignObject", "fo"},
      {"foreignobject", ""},
      {"svg > *", "fo r"},
      {"*|rect", "r"},
      {"|rect", ""},
  });
}

TEST(Selectors, EscapesAndNonAscii) {
  expect_cases(page(), {
      {"#\\31 23", "123"},
      {"#\\31\\32\\33", "123"},
      {".\\E9t\\E9", "123"},
      {".\xC3\xA9t\xC3\xA9", "123"},
      {"[title=\"a\\\"b\"]", "123"},
      {"[title='a\"b']", "123"},
      {"[title=\"a\\\n\\\"b\"]", "123"},
      {"#\\0", "\xEF\xBF\xBD"},
      {"#\\110000", "\xEF\xBF\xBD"},
      {"#\\D800", "\xEF\xBF\xBD"},
      {".\\7A ero", "\xEF\xBF\xBD"},
      {"b/* a comment */#b1", "b1"},
  });
}

TEST(Selectors, Attributes) {
  expect_cases(page(), {
      {"[hreflang]", "a1"},
      {"[HREFLANG]", "a1"},
      {"a[href]", "a1"},
      {"[href=\"http://x.test/\"]", "a1"},
      {"[href^=http]", "a1"},
      {"[href$=\".css\"]", "lk"},
      {"[href*=\"x.te\"]", "a1"},
      {"[class~=y]", "p1"},
      {"[class~=\"x y\"]", ""},
      {"[hreflang|=en]", "a1"},
      {"[hreflang|=en-US]", "a1"},
      {"[hreflang|=e]", ""},
      {"[lang=\"\"]", "sp"},
      {"[lang|=\"\"]", "sp"},
      // empty values that match nothing
      {"[class~=\"\"]", ""},
      {"[class^=\"\"]", ""},
      {"[class$=\"\"]", ""},
      {"[class*=\"\"]", ""},
      // values: case-sensitive unless listed by the HTML standard or flagged
      {"[href^=HTTP]", ""},
      {"[href^=HTTP i]", "a1"},
      {"[href^=HTTP I]", "a1"},
      {"a[rel=nofollow]", "a1"},
      {"a[rel=nofollow s]", ""},
      {"[hreflang=EN-us]", "a1"},
      {"input[type=radio]", "i2"},
      {"input[type=\"radio\" s]", ""},
      {"[type=foo]", ""},
      {"[type=foo i]", "r"},
      // names: exact on foreign elements
      {"[viewBox]", "svg"},
      {"[viewbox]", ""},
      {"[ *|viewBox ]", "svg"},
      {"[|viewBox]", "svg"},
      // xml:lang is an attribute in the XML namespace on svg, a plain one on section
      {"[lang]", "html p2 sp"},
      {"[*|lang]", "html p2 svg sp"},
  });
}

TEST(Selectors, Combinators) {
  expect_cases(page(), {
      {"#d1 > p", "p1 p2 p3"},
      {"#d1>p", "p1 p2 p3"},
      {"#p1 + p", "p2"},
      {"#p1 ~ *", "p2 s1 p3"},
      {"#p1~p", "p2 p3"},
      {"div p b", "b1"},
      {"body div p b", "b1"},
      {"html > p", ""},
      {"ul li + li + li", "l3 l4 l5"},
      {"li ~ li ~ li ~ li ~ li ~ li", ""},
      {"form fieldset fieldset button", "bt"},
      {"svg div", "fd"},
      {"section b", ""},
      {"div > p ~ span", "s1"},
  });
}

TEST(Selectors, StructuralPseudoClasses) {
  expect_cases(page(), {
      {":root", "html"},
      {"#d1 :empty", "p3"},
      {"#d1 > :first-child", "p1"},
      {"#d1 > :last-child", "p3"},
      {"li:only-child", ""},
      {"#d1 > :only-child, b:only-child", "b1"},
      {"#d1 > :first-of-type", "p1 s1"},
      {"#d1 > :last-of-type", "s1 p3"},
      {"#d1 > :only-of-type", "s1"},
      {"li:nth-child(2)", "l2"},
      {"li:nth-last-child(2)", "l4"},
      {"#d1 > :nth-of-type(2)", "p2"},
      {"#d1 > :nth-last-of-type(1)", "s1 p3"},
      {"li:nth-child(2 of .x)", "l3"},
      {"li:nth-last-child(1 of .x)", "l4"},
      {"li:nth-child(odd of :not(.x))", "l2"},
      {"li:nth-child(even of li)", "l2 l4"},
      {":nth-child(1 of #l2)", "l2"},
  });
}

// :empty as browsers match it: only comments may be there; white space is text. A template's
// contents are not its children.
TEST(Selectors, EmptyAsBrowsersMatchIt) {
  const Page empty(
      "<div id=a></div><div id=b> </div><div id=c><!--x--></div><div id=d><!--x--> <!--y--></div>"
      "<div id=e><br id=f></div><div id=g>\n</div><template id=t><p>x</p></template>");
  expect_cases(empty, {
      {"div:empty", "a c"},
      {"div:not(:empty)", "b d e g"},
      {"br:empty, template:empty", "f t"},
      {":empty + div", "b d"},
  });
}

// The An+B forms over five list items.
TEST(Selectors, AnPlusB) {
  const struct {
    std::string_view an_plus_b;
    std::string_view found;
  } cases[] = {
      {"odd", "l1 l3 l5"},
      {"EVEN", "l2 l4"},
      {"3", "l3"},
      {"+5", "l5"},
      {"-1", ""},
      {"0n+0", ""},
      {"n", "l1 l2 l3 l4 l5"},
      {"N", "l1 l2 l3 l4 l5"},
      {"+n", "l1 l2 l3 l4 l5"},
      {"-n+3", "l1 l2 l3"},
      {"-n-1", ""},
      {"2n", "l2 l4"},
      {"2n+1", "l1 l3 l5"},
      {" 2n + 1 ", "l1 l3 l5"},
      {"2n +1", "l1 l3 l5"},
      {"2n- 1", "l1 l3 l5"},
      {"2n-1", "l1 l3 l5"},
      {"3n-1", "l2 l5"},
      {"-2n+ 5", "l1 l3 l5"},
      {"+n-2", "l1 l2 l3 l4 l5"},
      {"n- 4", "l1 l2 l3 l4 l5"},
      {"-n- 0", ""},
      {"0n+4", "l4"},
      {"-0n+2", "l2"},
      {"99999999999n+1", "l1"},
      {"2n/**/+1", "l1 l3 l5"},
  };
  for (const auto& c : cases) {
    const std::string selector = "li:nth-child(" + std::string(c.an_plus_b) + ")";
    EXPECT_EQ(page().select(selector), c.found) << selector;
  }
  const std::string_view invalid[] = {"- n", "+ n", "2n + -1", "2n - +1", "n-", "n+", "1.5",
                                      "2.0n", "+-n", "--n", "n-a", "2n 1", "3n-2n", "odd 1",
                                      "n - - 1", "2 n", "10%", ""};
  for (const std::string_view an_plus_b : invalid) {
    const std::string selector = "li:nth-child(" + std::string(an_plus_b) + ")";
    EXPECT_EQ(page().select(selector).rfind("error ", 0), 0u) << selector;
  }
}

TEST(Selectors, LogicalPseudoClasses) {
  expect_cases(page(), {
      {"#d1 > :not(p)", "s1"},
      {"#d1 > :not(p, span)", ""},
      {"li:not(.x):not(#l5)", "l2"},
      {":is(#p1, #l2)", "p1 l2"},
      {":where(ul) > li:first-child", "l1"},
      {"#d1 :is(p b)", "b1"},
      {"li:is(:nth-child(1), :nth-child(5))", "l1 l5"},
      {"div:has(> span)", "d1"},
      {"div:has(b)", "d1"},
      {"p:has(+ span)", "p2"},
      {"p:has(~ p)", "p1 p2"},
      {":has(> #b1)", "p1"},
      {"#d1:has(p b)", "d1"},
      {"#d1:has(> p > b)", "d1"},
      {"#d1:has(> b)", ""},
      {"section:has(h2 + p)", "sec"},
      {"section:has(h2 ~ p:empty)", ""},
      {"li:has(+ li + li + li + li)", "l1"},
      {":has(#tp)", ""},
      {"form > :has(:disabled)", "sel fs"},
      {"li:has(~ li.x):not(.x)", "l2"},
      {"ul:has(li:nth-child(5))", "list"},
      {":is(:is(:is(:is(b))))", "b1"},
      {"p:not(:has(b))", "p2 p3 sp"},
      {"fieldset:has(fieldset:has(button))", "fs"},
  });
}

TEST(Selectors, HtmlPseudoClasses) {
  expect_cases(page(), {
      {":link", "a1 ar"},
      {":any-link", "a1 ar"},
      {":checked", "i1 i2 o1"},
      {":disabled", "i5 og o2 fs i7 fs2 bt"},
      {":enabled", "i1 i2 i3 i4 sel o1 i6 ta"},
      {":required", "i2 i3 sel"},
      {":optional", "i1 i5 i6 i7 ta"},
  });
}

// An option is disabled by its nearest optgroup, also through other elements, unless a
// select, option or datalist comes first; options and optgroups also by their select.
TEST(Selectors, DisabledOptions) {
  const Page options(
      "<select id=s1><option id=a disabled><optgroup id=g1 disabled><div><option id=b></div>"
      "</optgroup><option id=c><datalist><option id=d></datalist></select>"
      "<select id=s2 disabled><optgroup id=g2><option id=e></optgroup></select>"
      "<fieldset id=fs disabled><select id=s3><option id=f></select></fieldset>"
      "<optgroup id=g3 disabled><option id=h></optgroup><div><option id=i></div>");
  expect_cases(options, {
      {":disabled", "a g1 b s2 g2 e fs s3 f g3 h"},
      {"option:enabled", "c d i"},
  });
}

// The options that parsing leaves selected: in a select without `multiple` the last one with
// `selected`, or else, in a drop-down box, the first one not disabled; with `multiple` each
// with `selected`. The list of options takes options below other elements and in one
// optgroup, but not in a datalist or in an optgroup inside another; an option outside any list
// is selected by its attribute alone.
TEST(Selectors, SelectedOptions) {
  const Page selects(
      "<select><option selected id=a><option selected id=b></select>"
      "<select><option id=c><option id=d></select>"
      "<select><option id=e disabled><optgroup disabled><option id=f></optgroup><option id=g>"
      "</select>"
      "<select><option id=h disabled selected><option id=i></select>"
      "<select id=sj><option disabled id=j><option disabled id=k></select>"
      "<select multiple><option selected id=l><option id=m><option selected id=n></select>"
      "<select multiple id=so><option id=o></select>"
      "<select size=3><option id=p><option selected id=q><option selected id=r></select>"
      "<select size=2 id=ss><option id=s></select>"
      "<select size=' +1px'><option id=t></select><select size=0><option id=u></select>"
      "<select size=-1><option id=v></select><select multiple size=1 id=sw><option id=w></select>"
      "<select id=se></select><select><optgroup><option id=x></optgroup><option id=y></select>"
      "<select><div><span><option id=z></span></div></select>"
      "<select><datalist><option id=dl></datalist><option id=ok><option></select>"
      "<datalist><option selected id=in-list></datalist><option selected id=alone>");
  expect_cases(selects, {
      {"option:checked", "b c g h l n r t u v x z ok in-list alone"},
      {"select:not(:has(:checked))", "sj so ss sw se"},
  });
}

// In a radio button group (one name, one form owner, one tree) the last button with `checked`
// is checked; the form owner is the form the `form` attribute names, if that is a form, or else
// the nearest ancestor form. A group with no button checked is indeterminate. In template
// contents (not in the document) the `form` attribute does not count.
TEST(Selectors, RadioButtonGroups) {
  const Page radios(
      "<form id=f1><input type=radio name=a id=r1 checked><input type=radio name=a id=r2 checked>"
      "<input type=radio name=A id=r3><input type=radio name=b id=r4>"
      "<input type=radio name=c id=r5 form=f2 checked></form>"
      "<form id=f2><input type=radio name=a id=r6 checked><input type=radio name=c id=r7 checked>"
      "</form><input type=radio name=a id=r8 checked><input type=radio name=a id=r9 form=no checked>"
      "<div id=d><input type=RADIO name=a id=r10 form=d></div>"
      "<input type=radio id=r11><input type=radio id=r12 name='' checked>"
      "<input type=radio name=z id=r13><input type=radio name=z id=r14>"
      "<input type=checkbox checked id=c1><input type=checkbox id=c2><input id=t checked>"
      "<progress id=p1></progress><progress id=p2 value=0.5></progress>"
      "<template id=tp><form id=tf></form><input type=radio name=a id=t1 checked>"
      "<input type=radio name=a id=t2 form=tf checked></template>");
  expect_cases(radios, {
      {":checked", "r2 r6 r7 r9 r12 c1"},
      {":indeterminate", "r3 r4 r11 r13 r14 p1"},
  });
  const dom::Node* content = radios.by_id("tp")->template_content();
  ASSERT_NE(content, nullptr);
  EXPECT_EQ(radios.select(":checked", content), "t2");
}

// :default: options with `selected`, checkboxes and radio buttons with `checked`, and each
// form's default button, its first submit button in tree order (a button whose type is submit,
// or missing without a command and outside a select; a submit or image input), disabled or
// not, wherever the `form` attribute puts it.
TEST(Selectors, DefaultButtonsAndChoices) {
  const Page defaults(
      "<form id=f1><button id=b0 type=button></button><button id=b1 type=reset></button>"
      "<input type=submit id=b2 disabled><button id=b3></button></form>"
      "<form id=f2><input type=image id=b4 form=f3><button id=b5 commandfor=x></button>"
      "<button id=b6 type=SUBMIT command=--x></button></form>"
      "<form id=f3><button id=b7></button></form><button id=b8></button>"
      "<form id=f4><select><button id=b9></button><option></select><button id=b10></button>"
      "</form><input type=checkbox checked id=c1><input type=radio checked id=r1>"
      "<input type=radio checked name=n id=r2><input type=radio checked name=n id=r3>"
      "<select><option id=o1 selected><option id=o2 selected></select><select><option id=o3>"
      "</select>");
  expect_cases(defaults, {
      {":default", "b2 b4 b6 b10 c1 r1 r2 r3 o1 o2"},
      {":default:checked", "c1 r1 r3 o2"},
  });
}

// :read-write: inputs of the types that take `readonly` and text areas, without it and not
// disabled (a fieldset's first legend does not disable), and editing hosts and the elements
// editable below them, foreign ones too. :read-only: every other HTML element.
TEST(Selectors, ReadWriteAndReadOnly) {
  const Page fields(
      "<form><input id=i1><input id=i2 readonly><input id=i3 disabled><input id=i4 type=checkbox>"
      "<input id=i5 type=number><input id=i6 type=color><textarea id=t1></textarea>"
      "<textarea id=t2 readonly></textarea><fieldset disabled><input id=i7><textarea id=t3>"
      "</textarea><legend><input id=i8></legend></fieldset></form>"
      "<div id=e1 contenteditable><p id=e2>x<span id=e3 contenteditable=false><b id=e4>y</b>"
      "</span><i id=e5 contenteditable=TRUE></i><input id=i9 readonly><svg id=sv></svg></p></div>"
      "<div id=e6 contenteditable=plaintext-only></div><div id=e7 contenteditable=bogus></div>"
      "<div id=e8 contenteditable=false></div><svg><text id=st contenteditable=true></text></svg>");
  expect_cases(fields, {
      {":read-write", "i1 i5 t1 i8 e1 e2 e5 sv e6"},
      {"[id]:read-only", "i2 i3 i4 i6 t2 i7 t3 e3 e4 i9 e7 e8"},
  });
}

// A placeholder (empty or with line breaks too) is shown while the value is empty: the value
// attribute as the type's sanitization leaves it, a text area's text (the parser drops one line
// break after its start tag). Only on inputs of the types that take a placeholder.
TEST(Selectors, PlaceholderShown) {
  const Page fields(
      "<input id=a placeholder=x><input id=b placeholder=x value=v><input id=c placeholder=x "
      "value=''><input id=d placeholder><input id=e placeholder='1&#10;2' value='&#10;&#13;'>"
      "<input id=f type=url placeholder=x value='  '><input id=g type=email placeholder=x "
      "value=' , '><input id=h type=number placeholder=x value=abc><input id=i type=number "
      "placeholder=x value=1e5><input id=j type=number placeholder=x value=' 1'>"
      "<input id=k placeholder=x value=' '><input id=l type=date placeholder=x>"
      "<input id=m type=checkbox placeholder=x><input id=n>"
      "<textarea id=t1 placeholder=x></textarea><textarea id=t2 placeholder=x> </textarea>"
      "<textarea id=t3 placeholder=x>\n</textarea><textarea id=t4 placeholder=x>\n\n</textarea>"
      "<textarea id=t5></textarea><input id=o type=PASSWORD placeholder=x value='&#13;'>"
      "<input id=p type=number placeholder=x value=1.><input id=q type=number placeholder=x "
      "value=-.5E+3>");
  expect_cases(fields, {
      {":placeholder-shown", "a c d e f h j t1 t3 o p"},
  });
}

// `required` applies to selects, text areas and inputs but of the button, hidden, range and
// color types: the others are neither required nor optional.
TEST(Selectors, RequiredAndOptional) {
  const Page controls(
      "<input id=a required><input id=b><input id=c type=SUBMIT required><input id=d type=range>"
      "<input id=e type=checkbox required><input id=f type=hidden><input id=g type=x required>"
      "<select id=h required></select><textarea id=i></textarea><button id=j required></button>");
  expect_cases(controls, {
      {":required", "a e g h"},
      {":optional", "b i"},
      {"input:not(:required, :optional)", "c d f"},
  });
}

TEST(Selectors, Language) {
  expect_cases(page(), {
      {"p:lang(de)", "p2"},
      {"p:lang(DE-de)", "p2"},
      {"p:lang(de-1996)", "p2"},
      {"p:lang(\"*-DE\")", "p2"},
      {"p:lang(de-DE-1996-x)", ""},
      {"p:lang(d)", ""},
      {"b:lang(en)", "b1"},
      {"b:lang(fr, \"en\")", "b1"},
      {":lang(fr)", "svg fo fd r"},
      {"#sec *:lang(en)", "h"},
      {"#sp:lang(en)", ""},
  });
}

TEST(Selectors, Contains) {
  expect_cases(page(), {
      {"p:contains(two)", "p1"},
      {":contains(\"two three\")", "html body d1 p1"},
      {"p:contains(\"one two three\")", "p1"},
      {"p:contains(\"ne tw\")", "p1"},
      {"b:contains(one)", ""},
      {"p:contains(Two)", ""},
      {":contains(\"in template\")", ""},
      {"p:contains(\"\")", "p1 p2 p3 sp"},
      {"li:contains(c), li:contains(\"a\")", "l1 l3"},
      {"ul:contains(abcde)", "list"},
      {"ul:contains(abcdef)", ""},
  });
}

// Text split over many nested elements: a match can span any number of element boundaries.
TEST(Selectors, ContainsAcrossNestedElements) {
  const Page nested(
      "<div id=a>xy<i id=b>z<b id=c>w</b></i><i id=d>uv<b id=e>123456789</b>tt</i>q</div>");
  EXPECT_EQ(nested.select(":contains(yzwu)"), "html body a");
  EXPECT_EQ(nested.select(":contains(\"89tt\")"), "html body a d");
  EXPECT_EQ(nested.select(":contains(\"uv123456789ttq\")"), "html body a");
  EXPECT_EQ(nested.select(":contains(\"v1234\")"), "html body a d");
  EXPECT_EQ(nested.select(":contains(\"wuv2\")"), "");
}

TEST(Selectors, ScopeAndSubtrees) {
  const dom::Node* d1 = page().by_id("d1");
  ASSERT_NE(d1, nullptr);
  EXPECT_EQ(page().select(":scope"), "html");
  EXPECT_EQ(page().select(":scope > body > div > p"), "p1 p2 p3");
  EXPECT_EQ(page().select(":scope > p", d1), "p1 p2 p3");
  EXPECT_EQ(page().select(":scope", d1), "");
  EXPECT_EQ(page().select("p", d1), "p1 p2 p3");
  // the other compounds may match above the scope
  EXPECT_EQ(page().select("body p > b", d1), "b1");
  EXPECT_EQ(page().select(":scope ~ ul > li", d1), "");
  EXPECT_EQ(page().select(":has(> :scope) p", d1), "p1 p2 p3");
  EXPECT_EQ(page().select(":scope:has(b) b", d1), "b1");

  SyntaxError error;
  const auto scope = SelectorList::compile(":scope", error);
  ASSERT_TRUE(scope);
  EXPECT_TRUE(scope->matches(*page().by_id("html")));
  EXPECT_TRUE(scope->matches(*d1, d1));
  EXPECT_FALSE(scope->matches(*d1));
}

TEST(Selectors, TemplateContentsAreNotCandidates) {
  EXPECT_EQ(page().select(".card"), "d1");
  EXPECT_EQ(page().select("template p, template *"), "");
  EXPECT_EQ(page().select("template"), "tpl");
  // below the content fragment itself they are
  const dom::Node* content = page().by_id("tpl")->template_content();
  ASSERT_NE(content, nullptr);
  EXPECT_EQ(page().select(".card", content), "tp");
  EXPECT_EQ(page().select("template p", content), "");
}

TEST(Selectors, DocumentOrderWithoutDuplicates) {
  expect_cases(page(), {
      {"#l5, li:nth-child(odd), li, #l2", "l1 l2 l3 l4 l5"},
      {"b, p, b", "p1 b1 p2 p3 sp"},
      {"#b1, #p1 *, p > b", "b1"},
  });
}

TEST(Selectors, QuirksModeIdsAndClasses) {
  const Page quirks("<p id=Q class='Foo Bar' title=Foo>x</p>");
  const Page standard("<!DOCTYPE html><p id=Q class='Foo Bar' title=Foo>x</p>");
  const Case cases[] = {{"#q", "Q"}, {".foo", "Q"}, {".BAR.foo", "Q"}, {"[class~=foo]", ""},
                        {"[title=foo]", ""}, {"#Q.Foo", "Q"}};
  for (const Case& c : cases) {
    EXPECT_EQ(quirks.select(c.selector), c.found) << c.selector;
    EXPECT_EQ(standard.select(c.selector), c.selector == "#Q.Foo" ? "Q" : "") << c.selector;
  }
}

// One session serves calls from every scope of a tree, in tree order and then backwards, the
// selectors taking turns as the fields of an object do: each call must find what a call
// without the session finds, and both what matches() says of each element below the scope, a
// path of its own (right to left from the candidate). What one call leaves in the session
// would show in a later call it does not fit: a memo that depends on the scope, the state of
// the walk, the quirks mode.
void expect_session_as_fresh_calls(const Page& on, std::initializer_list<std::string_view> texts) {
  std::vector<SelectorList> lists;
  for (const std::string_view text : texts) {
    SyntaxError error;
    const auto list = SelectorList::compile(text, error);
    ASSERT_TRUE(list) << text;
    lists.push_back(*list);
  }
  std::vector<const dom::Node*> scopes;
  for (const dom::Node* node = &on.root(); node != nullptr;
       node = dom::next_in_tree_order(node, &on.root())) {
    if (node->kind() == dom::NodeKind::document || node->is_element()) scopes.push_back(node);
    if (node->template_content() != nullptr) scopes.push_back(node->template_content());
  }
  const std::vector<const dom::Node*> forward = scopes;
  scopes.insert(scopes.end(), forward.rbegin(), forward.rend());
  MatchSession session;
  for (const dom::Node* scope : scopes) {
    for (const SelectorList& list : lists) {
      std::vector<const dom::Node*> below, fresh, kept;
      for (const dom::Node* node = dom::next_in_tree_order(scope, scope); node != nullptr;
           node = dom::next_in_tree_order(node, scope)) {
        if (!node->is_element()) continue;
        const bool matches = list.matches(*node, scope);
        EXPECT_EQ(list.matches(*node, scope, session), matches) << list.text();
        if (matches) below.push_back(node);
      }
      list.select_all(*scope, fresh);
      list.select_all(*scope, kept, session);
      const std::string where = std::string(list.text()) + " below " + ids({scope});
      EXPECT_EQ(ids(fresh), ids(below)) << where;
      EXPECT_EQ(ids(kept), ids(below)) << where;
      EXPECT_EQ(list.select_first(*scope, session), below.empty() ? nullptr : below.front())
          << where;
    }
  }
}

TEST(Selectors, SessionAnswersAsFreshCalls) {
  expect_session_as_fresh_calls(
      page(), {":nth-child(2)", "li:nth-last-of-type(2)", ":nth-child(2 of .x)",
               ":nth-last-child(odd of p, li) *", ":nth-child(1 of :nth-last-child(even of li, p))",
               ":first-of-type b", "div > :only-of-type", ":nth-child(2) > :nth-child(1)",
               ":has(b) p", ":has(> .x) *", "div :has(+ p)",
               ":has(~ ul) ~ *", ":contains(two)", "p:contains(\"e t\")", ":contains(c) > li",
               ":lang(de)", ":lang(fr) *", ":not(:nth-child(odd)) > *", "li + li", "p ~ :not(p)",
               "body > * > p, ul li:last-child", "div p b, :is(form, svg) :disabled",
               ":scope > p", ":scope ~ * li", ":has(:scope) b", ":not(:scope) > :nth-child(1)"});
  const Page quirks(
      "<div id=D class=Box><p id=Q class='Foo Bar'>x</p><p class=foo>y</p></div><div class=box>"
      "<p id=q>z</p></div>");
  expect_session_as_fresh_calls(
      quirks, {".foo", "#q ~ .BAR", ".box > :nth-child(1 of .FOO)", ":has(> #Q) p",
               ".BOX:contains(z) *", ":scope.box p"});
  const Page nested(
      "<div id=a>xy<i id=b>z<b id=c>w</b></i><i id=d>uv<b id=e>123456789</b>tt</i>q</div>");
  expect_session_as_fresh_calls(
      nested, {":contains(yzwu) *", ":contains(\"89tt\") b", ":contains(\"v1234\")",
               ":has(:contains(wuv)) *", ":not(:contains(\"9t\")) b", ":has(b:contains(w)) *"});
  // Form states are learned per select and per tree (template contents are a tree of their
  // own), whichever call asks first.
  const Page forms(
      "<form id=f><select id=s><option id=o1><optgroup id=g disabled><option id=o2 selected>"
      "</optgroup></select><input type=radio name=r id=r1 checked><input type=radio name=r id=r2>"
      "<button id=b></button><input id=t placeholder=x></form><div contenteditable id=e><p id=p>"
      "x</p></div><input type=radio name=r id=r3 form=f checked><template id=tp><input "
      "type=radio name=r id=t1 checked><input type=radio name=r id=t2 checked><select><option "
      "id=to></select></template>");
  expect_session_as_fresh_calls(
      forms, {":checked", ":default", ":indeterminate", ":read-write", "form :read-only",
              ":placeholder-shown", "option:disabled", "select:has(:checked) option",
              ":scope :checked", ":checked ~ *"});
}

// Invalid selectors: one fault each, at its byte offset, naming what was expected.
TEST(Selectors, SyntaxErrors) {
  const struct {
    std::string_view selector;
    std::size_t position;
    std::string_view message;
  } cases[] = {
      {"", 0, "expected a selector"},
      {"   ", 3, "expected a selector"},
      {"a,", 2, "expected a selector after ','"},
      {"a, ,b", 3, "expected a selector after ','"},
      {",a", 0, "expected a selector before ','"},
      {"> a", 0, "expected a selector before '>'"},
      {"a >", 3, "expected a selector after '>'"},
      {"a > > b", 4, "expected a selector after '>'"},
      {"a ~ + b", 4, "expected a selector after '~'"},
      {".", 1, "expected a name after '.'"},
      {"a. b", 2, "expected a name after '.'"},
      {".1a", 1, "expected a name after '.'"},
      {"#", 1, "expected a name after '#'"},
      {"#1a", 1, "expected a name after '#'"},
      {"[", 1, "expected an attribute name after '['"},
      {"[=a]", 1, "expected an attribute name after '['"},
      {"[a", 2, "expected ']'"},
      {"[a b]", 3, "expected ']'"},
      {"[a=b c]", 5, "unknown attribute selector flag 'c' (expected 'i' or 's')"},
      {"[a=b i s]", 7, "expected ']'"},
      {"[a=]", 3, "expected a value after '='"},
      {"[a^=1]", 4, "expected a value after '^='"},
      {"[a~b]", 3, "expected '=' after '~'"},
      {"[a=\"b]", 3, "unterminated string"},
      {"[a=\"b\nc\"]", 3, "unterminated string"},
      {"a:foo", 1, "unknown pseudo-class ':foo'"},
      {"a:foo(x)", 1, "unknown pseudo-class ':foo()'"},
      {":", 1, "expected a pseudo-class name after ':'"},
      {":root()", 0, "':root' takes no argument"},
      {":not", 0, "expected '(' after ':not'"},
      {":not()", 5, "expected a selector after ':not('"},
      {":is(a", 5, "expected ')'"},
      {":is(a b c !)", 10, "expected ')'"},
      {":has()", 5, "expected a selector after ':has('"},
      {":has(>)", 6, "expected a selector after '>'"},
      {":has(a,)", 7, "expected a selector after ','"},
      {":nth-child()", 11, "expected An+B after ':nth-child('"},
      {":nth-child(- n)", 11, "invalid An+B in ':nth-child()'"},
      {":nth-child(2n+1 of)", 18, "expected a selector after 'of'"},
      {":nth-child(2n+1 foo)", 16, "expected 'of' or ')'"},
      {":nth-of-type(2n of a)", 16, "expected ')'"},
      {":lang()", 6, "expected a string or an identifier after ':lang('"},
      {":lang(en,)", 9, "expected a string or an identifier after ','"},
      {":contains()", 10, "expected a string or an identifier after ':contains('"},
      {":contains(a b)", 12, "expected ')'"},
      {"a)", 1, "unexpected ')'"},
      {"a b 1", 4, "unexpected '1'"},
      {"a{}", 1, "unexpected '{'"},
      {"@media", 0, "expected a selector"},
  };
  for (const auto& c : cases) {
    SyntaxError error;
    EXPECT_FALSE(SelectorList::compile(c.selector, error)) << c.selector;
    EXPECT_EQ(error, (SyntaxError{c.position, std::string(c.message)})) << c.selector;
  }
}

// Valid but not supported here: refused by name, never matching nothing in silence.
TEST(Selectors, UnsupportedFeatures) {
  const struct {
    std::string_view selector;
    std::size_t position;
    std::string_view message;
  } cases[] = {
      {"a:hover", 1, "':hover' is not supported: it depends on user interaction"},
      {":FOCUS", 0, "':FOCUS' is not supported: it depends on user interaction"},
      {"a:visited", 1, "':visited' is not supported: it depends on the browsing history"},
      {":target", 0, "':target' is not supported: it depends on the address of the document"},
      {":nth-col(1)", 0, "':nth-col()' is not supported: it depends on the columns of a table or grid"},
      {":dir(ltr)", 0, "':dir()' is not supported: it depends on the direction of the text"},
      {"p::before", 1, "pseudo-elements are not supported: '::before'"},
      {"p::attr(href)", 1, "pseudo-elements are not supported: '::attr()'"},
      {"p:first-line", 1, "pseudo-elements are not supported: ':first-line'"},
      {"::", 0, "pseudo-elements are not supported: '::'"},
      {"svg|rect", 0, "namespace prefixes are not supported: 'svg|'"},
      {"[xlink|href]", 1, "namespace prefixes are not supported: 'xlink|'"},
      {"col || td", 4, "the column combinator '||' is not supported"},
      {"||td", 0, "the column combinator '||' is not supported"},
  };
  for (const auto& c : cases) {
    SyntaxError error;
    EXPECT_FALSE(SelectorList::compile(c.selector, error)) << c.selector;
    EXPECT_EQ(error, (SyntaxError{c.position, std::string(c.message)})) << c.selector;
  }
}

TEST(Selectors, NestingIsBounded) {
  std::string deep;
  for (int i = 0; i < 64; ++i) deep += ":is(";
  deep += "b";
  for (int i = 0; i < 64; ++i) deep += ")";
  EXPECT_EQ(page().select(deep), "b1");
  EXPECT_EQ(page().select(":not(" + deep + ")"),
            "error 257: selectors nested deeper than 64 levels");

  std::string chain = "b";
  for (int i = 0; i < 600; ++i) chain = "* " + chain;
  EXPECT_EQ(page().select(chain).rfind("error ", 0), 0u);
}

TEST(Selectors, CompiledFormCanBeInspected) {
  SyntaxError error;
  const auto list = SelectorList::compile("div > p.x, :is(a b)", error);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->text(), "div > p.x, :is(a b)");
  std::vector<std::string_view> compounds;
  for (std::size_t i = 0; i < list->compound_count(); ++i) compounds.push_back(list->compound_text(i));
  EXPECT_EQ(compounds, (std::vector<std::string_view>{"p.x", "div", "b", "a", ":is(a b)"}));
}

// The outline: each top-level complex selector left to right, with the combinators between
// its compounds and their parts; nested lists stay inside their compound's text.
TEST(Selectors, OutlineShowsTheStructure) {
  SyntaxError error;
  const auto list = SelectorList::compile(
      "UL#m.a.b > li:first-child + * ~ [data-X^='v' i]:not(.z), *", error);
  ASSERT_TRUE(list);
  const Outline outline = list->outline();
  ASSERT_EQ(outline.complexes.size(), 2u);
  const OutlineComplex& first = outline.complexes[0];
  EXPECT_EQ(first.text, "UL#m.a.b > li:first-child + * ~ [data-X^='v' i]:not(.z)");
  ASSERT_EQ(first.compounds.size(), 4u);
  std::vector<std::string> texts;
  std::vector<OutlineCombinator> combinators;
  for (const OutlineCompound& compound : first.compounds) {
    texts.push_back(compound.text);
    combinators.push_back(compound.combinator);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"UL#m.a.b", "li:first-child", "*",
                                             "[data-X^='v' i]:not(.z)"}));
  EXPECT_EQ(combinators,
            (std::vector<OutlineCombinator>{OutlineCombinator::none, OutlineCombinator::child,
                                            OutlineCombinator::next_sibling,
                                            OutlineCombinator::subsequent_sibling}));
  const OutlineCompound& head = first.compounds[0];
  EXPECT_EQ(head.type, "ul");
  EXPECT_EQ(head.ids, std::vector<std::string>{"m"});
  EXPECT_EQ(head.classes, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(first.compounds[1].pseudo_classes, 1u);
  EXPECT_EQ(first.compounds[2].type, "");
  const OutlineCompound& last = first.compounds[3];
  ASSERT_EQ(last.attributes.size(), 1u);
  EXPECT_EQ(last.attributes[0].name, "data-X");
  EXPECT_EQ(last.attributes[0].op, OutlineAttribute::Operator::prefix);
  EXPECT_EQ(last.attributes[0].value, "v");
  EXPECT_TRUE(last.attributes[0].case_insensitive);
  EXPECT_TRUE(last.classes.empty());  // .z is inside :not()
  EXPECT_EQ(last.pseudo_classes, 1u);
  EXPECT_EQ(outline.complexes[1].compounds.size(), 1u);
  EXPECT_EQ(combinator_text(OutlineCombinator::child), " > ");
}

}  // namespace
}  // namespace selectors
