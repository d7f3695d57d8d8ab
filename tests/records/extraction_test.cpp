#include "records/extraction.hpp"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <utility>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "records/built_in.hpp"
#include "records/text_forms.hpp"

namespace {

using lenient::Node;
using lenient::Tree;
using records::Descriptor;
using records::Entry;

// A tree described inline: elements with attributes and children, and text nodes.
struct Spec {
  std::string_view tag;  // empty: a text node holding `text`
  std::vector<std::pair<std::string_view, std::string_view>> attributes;
  std::vector<Spec> children;
  std::string_view text;
  bool has_table = false;
};

Spec element(std::string_view tag, std::vector<std::pair<std::string_view, std::string_view>> attrs,
             std::vector<Spec> children = {}) {
  bool has_table = !attrs.empty();
  return Spec{tag, std::move(attrs), std::move(children), {}, has_table};
}
Spec element(std::string_view tag, std::vector<Spec> children = {}) {
  return Spec{tag, {}, std::move(children), {}, false};
}
Spec text(std::string_view t) { return Spec{{}, {}, {}, t, false}; }

Node* build(Tree& tree, const Spec& spec) {
  if (spec.tag.empty()) return tree.create_text(spec.text);
  Node* node = tree.create_element(spec.tag);
  if (spec.has_table) {
    auto* table = tree.attach_attribute_table(node);
    for (const auto& [name, value] : spec.attributes) table->store(name, value);
  }
  for (const Spec& child : spec.children) tree.append_child(node, build(tree, child));
  return node;
}

struct PassResult {
  std::string trace;
  Entry returned;
};

PassResult run_pass(Entry& entry, const Node& root) {
  char* bytes = nullptr;
  std::size_t size = 0;
  std::FILE* stream = open_memstream(&bytes, &size);
  PassResult run;
  run.returned = records::getEntryFromHtml(entry, root, stream);
  std::fclose(stream);
  run.trace.assign(bytes, size);
  std::free(bytes);
  return run;
}

// The counting form of the pass: the texts as the sink received them, with their Descriptor.
struct SinkResult {
  std::string trace;
  std::vector<std::pair<std::size_t, std::string>> found;
};

SinkResult run_sink_pass(const Entry& entry, const Node& root) {
  char* bytes = nullptr;
  std::size_t size = 0;
  std::FILE* stream = open_memstream(&bytes, &size);
  SinkResult run;
  records::getEntryFromHtml(entry, root, stream, [&](std::size_t descriptor, std::string&& text) {
    run.found.emplace_back(descriptor, std::move(text));
  });
  std::fclose(stream);
  run.trace.assign(bytes, size);
  std::free(bytes);
  return run;
}

Descriptor built_in() { return records::built_in_descriptor(); }

std::string line1(std::size_t index, const Descriptor& d) {
  return "descriptor " + std::to_string(index) + " content: " + records::text_form(d) + "\n";
}

TEST(Extraction, TracesEveryDecisionOfTheBuiltInRecord) {
  Tree tree;
  Node* root = build(
      tree,
      element("document",
              {element("div", {{"class", "css-19re50j wide"}},
                       {element("p", {{"class", "css-svet6u x"}}, {text("3 rooms")}),
                        element("p"), element("p", {{"class", "other"}})}),
               element("div", {text("plain")}), element("div", {{"id", "z"}}),
               element("div", {{"class", "other"}})}));
  Entry entry;
  entry.desc.push_back(built_in());
  const std::string before = line1(0, entry.desc[0]);
  PassResult run = run_pass(entry, *root);
  EXPECT_EQ(run.trace, before +
                           "4\n"
                           "3\n"
                           "c.attrs[key]: css-19re50j wide\n"
                           "context_key_ MATCH\n"
                           "1\n"
                           "no attributes on this tag\n"
                           "0\n"
                           "c.attrs does not have the key: class\n"
                           "0\n"
                           "c.attrs[key]: other\n"
                           "key does NOT match\n"
                           "----------CONTEXT RESULT\n"
                           "@[<div class=\"css-19re50j wide\">\n"
                           "  <p class=\"css-svet6u x\">3 rooms</p>\n"
                           "  <p />\n"
                           "  <p class=\"other\" />\n"
                           "</div>]\n"
                           "found key [class] in : <p class=\"css-svet6u x\">3 rooms</p>\n"
                           "value: css-svet6u x\n"
                           "KEY_MATCH\n"
                           "found key [class] in : <p class=\"other\" />\n"
                           "value: other\n");
  EXPECT_EQ(entry.desc[0].content, std::vector<std::string>{"3 rooms"});
  EXPECT_EQ(run.returned, entry);
  // The result shares nothing with the caller's Entry.
  run.returned.desc[0].content.push_back("x");
  EXPECT_EQ(entry.desc[0].content.size(), 1u);
}

TEST(Extraction, EmptyEntryPrintsNothing) {
  Tree tree;
  Entry entry;
  PassResult run = run_pass(entry, *build(tree, element("div")));
  EXPECT_EQ(run.trace, "");
  EXPECT_TRUE(run.returned.desc.empty());
}

TEST(Extraction, RootThatIsNotAnElementHasNoCandidates) {
  Tree tree;
  Entry entry;
  entry.desc.push_back(built_in());
  const std::string before = line1(0, entry.desc[0]);
  PassResult run = run_pass(entry, *tree.create_text("only text"));
  EXPECT_EQ(run.trace, before + "0\n----------CONTEXT RESULT\n@[]\n");
}

// Cases of the context and item stages: a Descriptor, a tree, the trace after line 1, and the
// content afterwards.
TEST(Extraction, ContextAndItemRules) {
  struct Case {
    std::string_view name;
    Descriptor descriptor;
    Spec tree;
    std::string trace;
    std::vector<std::string> content;
  };
  auto with = [](auto change) {
    Descriptor d = built_in();
    change(d);
    return d;
  };
  const Spec one_item = element(
      "document", {element("div", {{"class", "k"}},
                           {element("p", {{"class", "css-svet6u"}, {"id", "i"}}, {text("t")})})});
  const std::string one_context = "----------CONTEXT RESULT\n@[<div class=\"k\">\n"
                                  "  <p class=\"css-svet6u\" id=\"i\">t</p>\n</div>]\n";
  const std::string found_item = "found key [class] in : <p class=\"css-svet6u\" id=\"i\">t</p>\n"
                                 "value: css-svet6u\n";
  std::vector<Case> cases = {
      {"context attrs empty: every div is a context, no candidate lines",
       with([](Descriptor& d) {
         d.html_context_attrs = "";
         d.html_context_key = "ignored";
         d.aattrs = "";
       }),
       element("document", {element("div"), element("span", {element("div")})}),
       "----------CONTEXT RESULT\n@[<div />, <div />]\n",
       {}},
      {"context key empty: any value of the attribute selects, no match line",
       with([](Descriptor& d) { d.html_context_key = ""; }),
       element("document", {element("div", {{"class", "anything"}})}),
       "1\n0\nc.attrs[key]: anything\n----------CONTEXT RESULT\n@[<div class=\"anything\" />]\n",
       {}},
      {"the key test is a case-sensitive substring test",
       with([](Descriptor& d) { d.aattrs = ""; }),
       element("document", {element("div", {{"class", "a-css-19re50jx"}}),
                            element("div", {{"class", "CSS-19RE50J"}})}),
       "2\n0\nc.attrs[key]: a-css-19re50jx\ncontext_key_ MATCH\n0\n"
       "c.attrs[key]: CSS-19RE50J\nkey does NOT match\n"
       "----------CONTEXT RESULT\n@[<div class=\"a-css-19re50jx\" />]\n",
       {}},
      {"the root is never a candidate; a context is never its own item, nested ones are",
       with([](Descriptor& d) {
         d.html_context_attrs = "";
         d.html_tag = "div";
         d.aattrs = "";
         d.contains_string = "x";
       }),
       element("div", {element("div", {element("div", {text("x")})})}),
       "----------CONTEXT RESULT\n@[<div>\n  <div>x</div>\n</div>, <div>x</div>]\n"
       " string(innerText): x\nPATTERN MATCH\n",
       {"x"}},
      {"nested contexts find an item once for each",
       with([](Descriptor& d) {
         d.html_context_attrs = "";
         d.aattrs = "";
         d.contains_string = "in";
       }),
       element("document", {element("div", {element("div", {element("p", {text("in")})})})}),
       "----------CONTEXT RESULT\n@[<div>\n  <div>\n    <p>in</p>\n  </div>\n</div>, "
       "<div>\n  <p>in</p>\n</div>]\n"
       " string(innerText): in\nPATTERN MATCH\n string(innerText): in\nPATTERN MATCH\n",
       {"in", "in"}},
      {"row 1: no attribute name and no text test takes nothing and prints nothing",
       with([](Descriptor& d) {
         d.html_context_key = "k";
         d.aattrs = "";
         d.attrs_key = "anything";
       }),
       one_item, "1\n1\nc.attrs[key]: k\ncontext_key_ MATCH\n" + one_context, {}},
      {"row 2: text test without attribute name, failed then passed",
       with([](Descriptor& d) {
         d.html_context_key = "k";
         d.aattrs = "";
         d.contains_string = "t";
       }),
       one_item,
       "1\n1\nc.attrs[key]: k\ncontext_key_ MATCH\n" + one_context +
           " string(innerText): t\nPATTERN MATCH\n",
       {"t"}},
      {"row 3: item without the attribute is skipped silently",
       with([](Descriptor& d) {
         d.html_context_key = "k";
         d.aattrs = "title";
       }),
       one_item, "1\n1\nc.attrs[key]: k\ncontext_key_ MATCH\n" + one_context, {}},
      {"row 4: attribute and text test; attrs_key is not read",
       with([](Descriptor& d) {
         d.html_context_key = "k";
         d.contains_string = "t";
         d.attrs_key = "no such value";
       }),
       one_item,
       "1\n1\nc.attrs[key]: k\ncontext_key_ MATCH\n" + one_context + found_item +
           " and string(innerText): t\nATTRS MATCH\n",
       {"t"}},
      {"row 4: failed text test prints no match line",
       with([](Descriptor& d) {
         d.html_context_key = "k";
         d.contains_string = "zz";
       }),
       one_item,
       "1\n1\nc.attrs[key]: k\ncontext_key_ MATCH\n" + one_context + found_item +
           " and string(innerText): t\n",
       {}},
      {"row 5: attribute value test takes the gathered text",
       with([](Descriptor& d) { d.html_context_key = "k"; }), one_item,
       "1\n1\nc.attrs[key]: k\ncontext_key_ MATCH\n" + one_context + found_item + "KEY_MATCH\n",
       {"t"}},
      {"row 6: no key takes the attribute value itself",
       with([](Descriptor& d) {
         d.html_context_key = "k";
         d.aattrs = "id";
         d.attrs_key = "";
       }),
       one_item,
       "1\n1\nc.attrs[key]: k\ncontext_key_ MATCH\n" + one_context +
           "found key [id] in : <p class=\"css-svet6u\" id=\"i\">t</p>\nvalue: i\n",
       {"i"}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tree tree;
    Entry entry;
    entry.desc.push_back(c.descriptor);
    const Node& root = *build(tree, c.tree);
    const Entry untouched = entry;
    // The counting form traces the same and hands over the same texts, keeping none.
    SinkResult counted = run_sink_pass(entry, root);
    EXPECT_EQ(counted.trace, line1(0, c.descriptor) + c.trace);
    std::vector<std::pair<std::size_t, std::string>> expected;
    for (const std::string& t : c.content) expected.emplace_back(0, t);
    EXPECT_EQ(counted.found, expected);
    EXPECT_EQ(entry, untouched);
    PassResult run = run_pass(entry, root);
    EXPECT_EQ(run.trace, line1(0, c.descriptor) + c.trace);
    EXPECT_EQ(entry.desc[0].content, c.content);
    EXPECT_EQ(run.returned, entry);
  }
}

TEST(Extraction, FindingsFollowExistingContentAndEveryDescriptorGetsItsTurn) {
  Tree tree;
  Node* root = build(tree, element("document", {element("div", {{"class", "css-19re50j"}},
                                                        {element("p", {{"class", "css-svet6u"}},
                                                                 {text("a"), text("b")})})}));
  Entry entry;
  entry.desc.push_back(built_in());
  entry.desc[0].content = {"earlier"};
  Descriptor second = built_in();
  second.html_context_tag = "p";
  entry.desc.push_back(second);
  PassResult run = run_pass(entry, *root);
  EXPECT_EQ(entry.desc[0].content, (std::vector<std::string>{"earlier", "ab"}));
  EXPECT_TRUE(entry.desc[1].content.empty());
  EXPECT_NE(run.trace.find("descriptor 1 content: " + records::text_form(second) + "\n1\n2\n"
                           "c.attrs[key]: css-svet6u\nkey does NOT match\n"
                           "----------CONTEXT RESULT\n@[]\n"),
            std::string::npos)
      << run.trace;
  // The counting form hands each text over with its Descriptor's position; a sink that raises
  // ends the pass at once.
  Entry fresh;
  fresh.desc = {built_in(), built_in()};
  EXPECT_EQ(run_sink_pass(fresh, *root).found,
            (std::vector<std::pair<std::size_t, std::string>>{{0, "ab"}, {1, "ab"}}));
  int calls = 0;
  EXPECT_THROW(records::getEntryFromHtml(fresh, *root, nullptr,
                                       [&](std::size_t, std::string&&) {
                                         ++calls;
                                         throw std::runtime_error("stop");
                                       }),
               std::runtime_error);
  EXPECT_EQ(calls, 1);
  // A second pass over the same Entry appends the same findings again.
  run_pass(entry, *root);
  EXPECT_EQ(entry.desc[0].content, (std::vector<std::string>{"earlier", "ab", "ab"}));
}

}  // namespace
