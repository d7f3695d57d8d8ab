// The selector mode's work on one page: the parse, the texts, every output form, the objects of
// fields, and the ordered pool that runs many sources.
#include "extract/selection.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lenient/node.hpp"
#include "extract/ordered_pool.hpp"
#include "extract/run_reports.hpp"
#include "extract/fields.hpp"
#include "helpers/expect_failure.hpp"

namespace {

using extract::OutputForm;
using extract::MatchOutput;
using extract::PageTree;
using extract::SelectorOptions;

selectors::SelectorList compiled(std::string_view text) {
  selectors::SyntaxError error;
  std::optional<selectors::SelectorList> list = selectors::SelectorList::compile(text, error);
  if (!list) throw std::runtime_error("does not compile: " + std::string(text));
  return *list;
}

std::string output_of(const SelectorOptions& options, OutputForm form, std::string_view page,
                      bool with_source = false, extract::ParseSettings parse = {}) {
  const PageTree tree(page, parse);
  return extract::page_output(options, form, tree, "page.html", with_source, 1000).bytes;
}

SelectorOptions plain(std::string_view selector) {
  SelectorOptions options;
  options.selector = compiled(selector);
  return options;
}

TEST(ElementText, CollapsesBlanksAndLeavesOutScriptsStylesAndTemplates) {
  struct Case {
    std::string_view page;
    std::string text;
  };
  const Case cases[] = {
      {"<p>plain</p>", "plain"},
      {"<p> \t\n a \r\n\f b  </p>", "a b"},
      {"<p>a<b>b</b><i> c </i>d</p>", "ab c d"},
      {"<p>x<script>var s</script><style>p{}</style><template>t</template>y</p>", "xy"},
      {"<p>  </p>", ""},
      // Only ASCII white space collapses: U+00A0 is text.
      {"<p>a\xC2\xA0 b</p>", "a\xC2\xA0 b"},
      {"<p><svg><style>s</style><text>in svg</text></svg></p>", "in svg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    EXPECT_EQ(output_of(plain("p"), OutputForm::lines, c.page), c.text + "\n");
  }
}

// A word ends at <br> and where a block, a list item or a table part starts and ends: words on
// either side are never glued, inline elements still join, and no space comes at the ends.
TEST(ElementText, EndsAWordAtBreaksAndBlocks) {
  const struct {
    std::string_view page;
    std::string text;
  } cases[] = {
      {"<div>para&amp;more<br>after break</div>", "para&more after break"},
      {"<div><p>one</p><p>two</p></div>", "one two"},
      {"<div><h2>Title</h2>text<ul><li>x<li>y</ul>end</div>", "Title text x y end"},
      {"<div><table><tr><td>a</td><td>b</td></tr><tr><th>c</th></tr></table></div>", "a b c"},
      {"<div>in<b>line</b><span>s</span> <br> <br>join</div>", "inlines join"},
      {"<div><br><p>inside</p><br></div>", "inside"},
      // Only HTML's elements: an svg section is no block.
      {"<div>a<svg><section>b</section></svg>c</div>", "abc"},
      {"<div>x<script>s</script>y</div>", "xy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    EXPECT_EQ(output_of(plain("body > div"), OutputForm::lines, c.page), c.text + "\n");
  }
}

// SELECTOR::text gives each child text node of a match, "SELECTOR *::text" every text node
// below one (its own too, each once however the matches nest), as they are: parsel's answers.
TEST(TextNodes, AreTheMatchesTextNodesAsTheyAre) {
  const std::string_view page =
      "<div class=q>lead <b>bold</b> tail<p>para</p></div><div class=q>two</div>"
      "<ul><li>a<ul><li>b</li></ul>c</li><li>  </li></ul>";
  const struct {
    std::string_view selector;
    MatchOutput output;
    std::string lines;
  } cases[] = {
      {"div.q", MatchOutput::text_nodes, "lead \n tail\ntwo\n"},
      {"div.q", MatchOutput::all_text_nodes, "lead \nbold\n tail\npara\ntwo\n"},
      {"li", MatchOutput::text_nodes, "a\nb\nc\n  \n"},
      {"li", MatchOutput::all_text_nodes, "a\nb\nc\n  \n"},
      {"b", MatchOutput::text_nodes, "bold\n"},
      {"p b", MatchOutput::text_nodes, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selector);
    SelectorOptions options = plain(c.selector);
    options.output = c.output;
    EXPECT_EQ(output_of(options, OutputForm::lines, page), c.lines);
  }
}

// --text-mode inner: the text as innerText gives it, a fixture for each rendering rule.
TEST(InnerText, RendersAsABrowserWithTheDefaultStyles) {
  const struct {
    std::string_view rule;
    std::string_view page;
    std::string text;
  } cases[] = {
      {"white space collapses, none at the ends", "<div>  a \n\t b  <b> c</b> </div>", "a b c"},
      {"<br> is a line break, spaces around it go", "<div>one <br> two<br></div>", "one\ntwo\n"},
      {"a block is a line of its own", "<div>a<div>b</div>c<h2>d</h2></div>", "a\nb\nc\nd"},
      {"a p has a blank line around it, the largest break wins",
       "<div><h1>T</h1><p>one</p><p>two</p>end</div>", "T\n\none\n\ntwo\n\nend"},
      {"list items on their own lines", "<div><ul><li>x</li><li>y <i>z</i></ul></div>", "x\ny z"},
      {"cells by TAB, rows by LF, over the table's sections",
       "<div><table><thead><tr><th>h1<th>h2</thead><tbody><tr><td>a<td>b</tbody></table></div>",
       "h1\th2\na\tb"},
      {"what is not rendered is left out",
       "<div>a<script>s</script><style>t</style><template>u</template><span hidden>v</span>"
       "<dialog>w</dialog><dialog open>x</dialog>b</div>",
       "a\nx\nb"},
      {"pre and textarea keep their white space",
       "<div><pre>  a\n   b</pre><textarea> c  d</textarea></div>", "  a\n   b\n c  d"},
      {"breaks at the ends go", "<div><p>only</p></div>", "only"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    SelectorOptions options = plain("body > div");
    options.inner_text = true;
    std::string expected;
    extract::append_json_string(expected, c.text);
    EXPECT_EQ(output_of(options, OutputForm::json_lines, c.page), expected + "\n");
  }
}

TEST(PageOutput, WritesEachForm) {
  const std::string_view page =
      "<ul><li id=a>one <b>1</b></li><li>two\nlines</li><li id='q\"'>caf\xE9</li></ul>";
  struct Case {
    std::string name;
    MatchOutput output;
    std::string attribute;
    OutputForm form;
    bool with_source;
    std::string bytes;
  };
  const Case cases[] = {
      {"text", MatchOutput::text, "", OutputForm::lines, false,
       "one 1\ntwo lines\ncaf\xEF\xBF\xBD\n"},
      {"raw keeps the line break", MatchOutput::raw, "", OutputForm::lines, false,
       "one 1\ntwo\nlines\ncaf\xEF\xBF\xBD\n"},
      {"NUL ends", MatchOutput::raw, "", OutputForm::nul_ended, false,
       std::string("one 1\0two\nlines\0caf\xEF\xBF\xBD\0", 23)},
      {"html", MatchOutput::html, "", OutputForm::lines, false,
       "<li id=\"a\">one <b>1</b></li>\n<li>two\nlines</li>\n<li id=\"q&quot;\">caf\xEF\xBF\xBD</li>\n"},
      {"attribute, elements without it skipped", MatchOutput::attribute, "id", OutputForm::lines,
       false, "a\nq\"\n"},
      {"attribute named in upper case", MatchOutput::attribute, "ID", OutputForm::lines,
       false, "a\nq\"\n"},
      {"source before each line", MatchOutput::attribute, "id", OutputForm::lines, true,
       "page.html:a\npage.html:q\"\n"},
      {"JSON array values", MatchOutput::raw, "", OutputForm::json_array, false,
       "\"one 1\",\n\"two\\nlines\",\n\"caf\xEF\xBF\xBD\""},
      {"JSON lines", MatchOutput::attribute, "id", OutputForm::json_lines, false,
       "\"a\"\n\"q\\\"\"\n"},
      {"JSON lines with the source", MatchOutput::attribute, "id", OutputForm::json_lines, true,
       "{\"source\": \"page.html\", \"value\": \"a\"}\n"
       "{\"source\": \"page.html\", \"value\": \"q\\\"\"}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SelectorOptions options = plain("li");
    options.output = c.output;
    options.attribute = c.attribute;
    EXPECT_EQ(output_of(options, c.form, page, c.with_source), c.bytes);
  }
  SelectorOptions count = plain("li, b");
  EXPECT_EQ(output_of(count, OutputForm::count, page), "4\n");
  EXPECT_EQ(output_of(count, OutputForm::count, page, true), "page.html:4\n");
}

// The lenient parser keeps bytes that are not UTF-8; the JSON writer escapes them.
TEST(PageOutput, TheLenientTreeIsCopiedForMatching) {
  extract::ParseSettings lenient;
  lenient.parser = extract::Parser::lenient;
  SelectorOptions options = plain("p");
  EXPECT_EQ(output_of(options, OutputForm::json_lines, "<p>caf\xE9</p>x<div><p a=1>two</p></div>",
                      false, lenient),
            "\"caf\\udce9\"\n\"two\"\n");
  options.output = MatchOutput::html;
  EXPECT_EQ(output_of(options, OutputForm::lines, "<div><p class=c>x<!--n--></p></div>", false,
                      lenient),
            "<p class=\"c\">x<!--n--></p>\n");
}

// A lenient tree as deep as memory allows is copied without recursion.
TEST(PageOutput, ADeepLenientTreeIsCopiedIteratively) {
  constexpr int kDepth = 200'000;
  lenient::Tree tree;
  lenient::Node* root = tree.create_element("div");
  lenient::Node* parent = root;
  for (int i = 0; i < kDepth; ++i) {
    lenient::Node* child = tree.create_element("div");
    tree.append_child(parent, child);
    parent = child;
  }
  tree.append_child(parent, tree.create_text("deep"));
  dom::Document document;
  extract::copy_lenient_tree(*root, document, document.document());
  int depth = 0;
  const dom::Node* node = document.document()->first_child();
  while (node != nullptr && node->is_element()) {
    ++depth;
    node = node->first_child();
  }
  EXPECT_EQ(depth, kDepth + 1);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->data(), "deep");
  EXPECT_EQ(extract::element_text(*document.document()->first_child()), "deep");
}

extract::FieldDefinition field(std::string name, std::string_view selector, bool array = false) {
  std::optional<extract::FieldTarget> target = extract::split_field_suffix(selector);
  if (!target) throw std::runtime_error("bad suffix");
  extract::FieldDefinition definition;
  definition.name = std::move(name);
  definition.array = array;
  definition.value = target->value;
  definition.attribute = std::string(target->attribute);
  if (!target->selector.empty()) definition.selector = compiled(target->selector);
  return definition;
}

// A field that finds nothing is null (an array field []), so every object has every field.
TEST(PageOutput, ObjectsKeepEveryFieldWhenOneIsMissing) {
  const std::string_view page =
      "<li><a href=/1>one</a><i>x</i><i>y</i></li><li>no link</li><li><a>bare</a></li>";
  SelectorOptions options;
  options.objects = true;
  options.each = compiled("li");
  options.fields = {field("name", "a"), field("url", "a::attr(href)"),
                    field("tags", "i", true), field("own", "::text"),
                    field("html", "i::html")};
  EXPECT_EQ(output_of(options, OutputForm::json_lines, page),
            "{\"name\": \"one\", \"url\": \"/1\", \"tags\": [\"x\", \"y\"], \"own\": \"one\", "
            "\"html\": \"<i>x</i>\"}\n"
            "{\"name\": null, \"url\": null, \"tags\": [], \"own\": \"no link\", \"html\": null}\n"
            "{\"name\": \"bare\", \"url\": null, \"tags\": [], \"own\": \"bare\", \"html\": null}\n");
  EXPECT_EQ(output_of(options, OutputForm::json_lines, page, true).rfind("{\"source\": \"page.html\", \"name\": \"one\", ", 0),
            0u);
  // Without --each, one object for the page; "the element itself" is its root element.
  options.each.reset();
  options.fields = {field("first", "li"), field("links", "a::attr(href)", true),
                    field("lang", "::attr(lang)")};
  EXPECT_EQ(output_of(options, OutputForm::json_array, "<html lang=en>" + std::string(page)),
            "{\"first\": \"onexy\", \"links\": [\"/1\"], \"lang\": \"en\"}");
}

// The fields of each object match from its element, also where their selectors look at its
// siblings and ancestors (positions, :has(), :contains(), :scope), which one object's fields
// learn about the page before the next object's.
TEST(PageOutput, FieldsMatchFromEachElement) {
  const std::string_view page =
      "<body><article><h2>A</h2><p class=x>1</p><p>2</p></article>"
      "<article><p>3</p><h2>B</h2></article><article class=x><h2>C</h2><p>4 c</p></article>";
  SelectorOptions options;
  options.objects = true;
  options.each = compiled("article");
  options.fields = {field("second", ":nth-child(2)"),
                    field("p", "p:nth-of-type(1)"),
                    field("of", ":nth-child(2 of p)"),
                    field("x", ".x p", true),
                    field("pp", "article:has(> p + p) p", true),
                    field("b", "article:contains(B) h2"),
                    field("last", ":scope > p:last-child"),
                    field("itself", "article:nth-child(2)")};
  EXPECT_EQ(output_of(options, OutputForm::json_lines, page),
            "{\"second\": \"1\", \"p\": \"1\", \"of\": \"2\", \"x\": [], "
            "\"pp\": [\"1\", \"2\"], \"b\": null, \"last\": \"2\", \"itself\": null}\n"
            "{\"second\": \"B\", \"p\": \"3\", \"of\": null, \"x\": [], \"pp\": [], "
            "\"b\": \"B\", \"last\": null, \"itself\": null}\n"
            "{\"second\": \"4 c\", \"p\": \"4 c\", \"of\": null, \"x\": [\"4 c\"], "
            "\"pp\": [], \"b\": null, \"last\": \"4 c\", \"itself\": null}\n");
}

TEST(FieldSuffix, IsTakenOffTheEnd) {
  struct Case {
    std::string_view text;
    std::string_view selector;
    extract::FieldValue value;
    std::string_view attribute;
  };
  using V = extract::FieldValue;
  const Case cases[] = {
      {"a", "a", V::text, ""},
      {"a::text", "a", V::text_nodes, ""},
      {"a *::text", "a", V::all_text_nodes, ""},
      {"*::text", "", V::all_text_nodes, ""},
      {"::text", "", V::all_text_nodes, ""},
      {"a*::text", "a*", V::text_nodes, ""},
      {"a::inner-text", "a", V::inner_text, ""},
      {"a ::html", "a", V::html, ""},
      {"a::attr(href)", "a", V::attribute, "href"},
      {"::attr(data-x)", "", V::attribute, "data-x"},
      {"a[title='::html'] b", "a[title='::html'] b", V::text, ""},
      {"a:is(b)", "a:is(b)", V::text, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<extract::FieldTarget> target = extract::split_field_suffix(c.text);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->selector, c.selector);
    EXPECT_EQ(target->value, c.value);
    EXPECT_EQ(target->attribute, c.attribute);
  }
  EXPECT_FALSE(extract::split_field_suffix("a::attr()"));
  EXPECT_FALSE(extract::split_field_suffix("a::attr(x y)"));
}

TEST(FieldsFile, ReadsEachAndTheFieldsInOrder) {
  extract::FieldsFile file = extract::parse_fields_file(
      "\xEF\xBB\xBF{\"fields\": {\"title\": \"h2\", \"links[]\": \"a::attr(href)\"},\n"
      " \"each\": \"article\"}");
  ASSERT_FALSE(file.error) << file.error->message;
  EXPECT_EQ(file.each, "article");
  EXPECT_EQ(file.fields, (std::vector<std::pair<std::string, std::string>>{
                             {"title", "h2"}, {"links[]", "a::attr(href)"}}));
  EXPECT_FALSE(extract::parse_fields_file(R"({"fields": {"a": "b"}})").each);
}

TEST(FieldsFile, NamesTheKeyAtFault) {
  struct Case {
    std::string_view text;
    extract::RecordsFileError error;
  };
  const Case cases[] = {
      {"[]", {1, 1, "expected \"{\": the file holds an object with the keys each and fields"}},
      {"{}", {1, 1, "missing key \"fields\""}},
      {"{\"each\": \"a\"}", {1, 1, "missing key \"fields\""}},
      {"{\"fields\": {\"a\": \"b\"}, \"Each\": \"x\"}",
       {1, 24, "unknown key \"Each\" (each, fields)"}},
      {"{\"each\": 1, \"fields\": {}}", {1, 10, "\"each\" must be a string (a selector)"}},
      {"{\"each\": \"a\", \"each\": \"b\"}", {1, 15, "key \"each\" given twice"}},
      {"{\"fields\": []}", {1, 12, "\"fields\" must be an object of names and selectors"}},
      {"{\"fields\": {}}", {1, 13, "\"fields\" holds no field"}},
      {"{\"fields\": {\n  \"t\": [\"h1\"]}}", {2, 8, "field \"t\" must be a string (a selector)"}},
      {"{\"fields\": {\"t\": \"a\", \"t\": \"b\"}}", {1, 23, "field \"t\" given twice"}},
      {"{\"fields\": {\"t\": \"a\"}} x", {1, 24, "unexpected text after the object"}},
      {"{\"fields\": {\"t\": \"a\\q\"}}", {1, 20, "invalid escape"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    extract::FieldsFile file = extract::parse_fields_file(c.text);
    ASSERT_TRUE(file.error);
    EXPECT_EQ(*file.error, c.error);
    EXPECT_TRUE(file.fields.empty());
  }
}

std::size_t no_weight(const std::string&) { return 0; }

// Results are handed on in index order whatever order the workers finish in, and no more
// indexes than the window allows are taken beyond the last one handed on.
TEST(OrderedPool, HandsResultsOnInOrderWithABoundedWindow) {
  constexpr std::size_t kCount = 300;
  for (const std::size_t jobs : {1u, 2u, 8u}) {
    SCOPED_TRACE(jobs);
    std::atomic<std::size_t> taken{0};
    std::atomic<std::size_t> handed{0};
    std::atomic<std::size_t> widest{0};
    std::vector<std::size_t> order;
    extract::run_in_order<std::string>(
        kCount, jobs, 1 << 20,
        [&](std::size_t index, std::size_t worker) {
          const std::size_t ahead = ++taken - handed.load();
          std::size_t seen = widest.load();
          while (ahead > seen && !widest.compare_exchange_weak(seen, ahead)) {
          }
          if (worker >= jobs) throw std::logic_error("worker out of range");
          // The first index is slow: every other worker runs ahead to the window's end.
          if (index == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
          if (index % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
          return std::to_string(index);
        },
        [&](std::size_t index, std::string& result) {
          EXPECT_EQ(result, std::to_string(index));
          order.push_back(index);
          ++handed;
        },
        no_weight);
    ASSERT_EQ(order.size(), kCount);
    for (std::size_t i = 0; i < kCount; ++i) EXPECT_EQ(order[i], i);
    EXPECT_LE(widest.load(), extract::kWindowPerJob * jobs + 1);
    if (jobs > 1) {
      EXPECT_GE(widest.load(), extract::kWindowPerJob * jobs / 2);
    }
  }
}

// Indexes added while results are handed on are taken in turn: a breadth-first walk of a tree
// whose children are learnt from each node's result comes out in the same order on any number
// of workers, and the run ends once the last node adds none.
TEST(OrderedPool, GrowsByTheIndexesItsResultsAdd) {
  // Node n has (7n + 3) % 4 children, numbered as they are discovered, up to 400 nodes.
  constexpr std::size_t kLimit = 400;
  std::vector<std::string> expected;
  for (const std::size_t jobs : {1u, 2u, 8u}) {
    SCOPED_TRACE(jobs);
    std::vector<std::size_t> parent_of{0};  // index -> parent index (the root its own)
    std::vector<std::string> order;
    std::function<void()> poke;
    extract::run_growing<std::string>(
        0, 1, jobs, 1 << 20,
        [&](std::size_t index, std::size_t) {
          if (index % 5 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
          return std::to_string(index);
        },
        [&](std::size_t index, std::string& result, const auto& grow) {
          order.push_back(result + "<" + std::to_string(parent_of[index]));
          const std::size_t children = std::min((7 * index + 3) % 4, kLimit - parent_of.size());
          for (std::size_t i = 0; i < children; ++i) parent_of.push_back(index);
          grow(children);
        },
        no_weight, [](std::size_t) noexcept {},
        // The workers take the last index they may: as far out of order as can be.
        [](std::size_t, std::span<const std::size_t> candidates, auto&) {
          return std::optional<std::size_t>(candidates.back());
        },
        poke);
    if (expected.empty()) expected = order;
    EXPECT_EQ(order, expected);
    EXPECT_EQ(order.size(), parent_of.size());
  }
  EXPECT_GT(expected.size(), 100u);
}

// A picking run's workers wait for the time the pick names, or for a poke: index 2 is only
// ready once index 5 was worked on (which pokes), each index divisible by 3 only from 2 ms
// after the start. Every result from the first index (2) still comes, in order.
TEST(OrderedPool, PickingWorkersWaitForTheirTimeOrAPoke) {
  const auto start = std::chrono::steady_clock::now();
  std::atomic<bool> open{false};
  std::function<void()> poke;
  std::vector<std::size_t> order;
  extract::run_growing<std::size_t>(
      2, 12, 3, 1 << 20,
      [&](std::size_t index, std::size_t) {
        if (index == 5) {
          open = true;
          poke();
        }
        return index;
      },
      [&](std::size_t index, std::size_t& result, const auto&) {
        EXPECT_EQ(result, index);
        order.push_back(index);
      },
      [](std::size_t) { return std::size_t{0}; }, [](std::size_t) noexcept {},
      [&](std::size_t, std::span<const std::size_t> candidates,
          std::chrono::steady_clock::time_point& ready_at) -> std::optional<std::size_t> {
        const auto now = std::chrono::steady_clock::now();
        for (const std::size_t index : candidates) {
          if (index == 2 && !open) continue;
          if (index % 3 == 0 && now < start + std::chrono::milliseconds(2)) {
            ready_at = std::min(ready_at, start + std::chrono::milliseconds(2));
            continue;
          }
          return index;
        }
        return std::nullopt;
      },
      poke);
  EXPECT_EQ(order, (std::vector<std::size_t>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  EXPECT_FALSE(poke);
}

// Once the results waiting hold more than the budget, only the one to be handed on next is
// taken.
TEST(OrderedPool, ABudgetBoundsTheBytesWaiting) {
  std::atomic<std::size_t> taken{0};
  std::atomic<std::size_t> handed{0};
  std::atomic<std::size_t> widest{0};
  extract::run_in_order<std::string>(
      200, 8, 3000,
      [&](std::size_t index, std::size_t) {
        const std::size_t ahead = ++taken - handed.load();
        std::size_t seen = widest.load();
        while (ahead > seen && !widest.compare_exchange_weak(seen, ahead)) {
        }
        if (index % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return std::string(1000, 'x');
      },
      [&](std::size_t, std::string&) { ++handed; },
      [](const std::string& result) { return result.size(); });
  EXPECT_EQ(handed.load(), 200u);
  // Four results fit the budget, then each worker may hold one more that it had taken.
  EXPECT_LE(widest.load(), 4u + 8u + 1u);
}

// A worker is told it is idle on its own thread before it waits for the window (the slow first
// index makes the others wait) and once it has nothing more to take, so that it can give back
// what another worker may wait for.
TEST(OrderedPool, AWorkerIsIdleBeforeItWaitsAndWhenItIsDone) {
  constexpr std::size_t kJobs = 4;
  std::mutex mutex;
  std::vector<std::vector<char>> events(kJobs);  // per worker: 'w' work, 'i' idle
  std::vector<std::thread::id> threads(kJobs);
  std::atomic<bool> wrong_thread{false};
  auto note = [&](std::size_t worker, char event) {
    const std::lock_guard lock(mutex);
    if (events[worker].empty()) threads[worker] = std::this_thread::get_id();
    if (threads[worker] != std::this_thread::get_id()) wrong_thread = true;
    events[worker].push_back(event);
  };
  extract::run_in_order<std::string>(
      400, kJobs, 1 << 20,
      [&](std::size_t index, std::size_t worker) {
        note(worker, 'w');
        if (index == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return std::string();
      },
      [](std::size_t, std::string&) {}, no_weight,
      [&](std::size_t worker) noexcept { note(worker, 'i'); });
  EXPECT_FALSE(wrong_thread.load());
  std::size_t waits = 0;  // idle calls followed by more work
  for (const std::vector<char>& worker : events) {
    ASSERT_FALSE(worker.empty());
    EXPECT_EQ(worker.back(), 'i');
    for (std::size_t i = 0; i + 1 < worker.size(); ++i) {
      if (worker[i] == 'i' && worker[i + 1] == 'w') ++waits;
    }
  }
  EXPECT_GE(waits, 1u);
}

TEST(OrderedPool, AFailingEmitStopsTheRun) {
  std::atomic<std::size_t> worked{0};
  EXPECT_THROW(extract::run_in_order<int>(
                   100'000, 4, 1 << 20,
                   [&](std::size_t index, std::size_t) {
                     ++worked;
                     return static_cast<int>(index);
                   },
                   [](std::size_t index, int&) {
                     if (index == 3) throw std::runtime_error("write failed");
                   },
                   [](int) { return std::size_t{0}; }),
               std::runtime_error);
  EXPECT_LE(worked.load(), 4 + extract::kWindowPerJob * 4);
}

// Side jobs pushed by `emit` run on the pool's own workers, each once, while emit waits for
// them; even after every index was taken (the last ones), the workers are still there for them.
TEST(OrderedPool, SideJobsRunOnThePoolsWorkersWhileEmitWaits) {
  for (const std::size_t count : {std::size_t{3}, std::size_t{40}}) {
    SCOPED_TRACE(count);
    constexpr std::size_t kJobs = 4;
    constexpr std::size_t kSideJobs = 200;
    extract::SideJobs side;
    std::mutex mutex;
    std::condition_variable changed;
    std::set<std::thread::id> pool_threads;
    std::set<std::thread::id> side_threads;
    std::vector<int> runs(kSideJobs * 2, 0);
    std::size_t done = 0;
    bool wrong_worker = false;
    auto push_and_wait = [&](std::size_t first) {
      for (std::size_t i = first; i < first + kSideJobs; ++i) {
        side.push([&, i](std::size_t worker) {
          const std::lock_guard lock(mutex);
          wrong_worker = wrong_worker || worker >= kJobs;
          side_threads.insert(std::this_thread::get_id());
          ++runs[i];
          ++done;
          changed.notify_all();
        });
      }
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return done == first + kSideJobs; });
    };
    extract::run_in_order<int>(
        count, kJobs, 1 << 20,
        [](std::size_t index, std::size_t) { return static_cast<int>(index); },
        [&](std::size_t index, int&) {
          if (index == 1) push_and_wait(0);
          if (index == count - 1) push_and_wait(kSideJobs);
        },
        [](int) { return std::size_t{0}; },
        [&](std::size_t) noexcept {
          const std::lock_guard lock(mutex);
          pool_threads.insert(std::this_thread::get_id());
        },
        &side);
    EXPECT_FALSE(wrong_worker);
    EXPECT_EQ(runs, std::vector<int>(kSideJobs * 2, 1));
    // Every worker says it is idle once it is done, so the pool's threads are all known: all
    // `kJobs` of them, even for fewer sources, since side jobs may come.
    EXPECT_EQ(pool_threads.size(), kJobs);
    EXPECT_FALSE(side_threads.empty());
    for (const std::thread::id& thread : side_threads) EXPECT_TRUE(pool_threads.contains(thread));
  }
}

TEST(SourceFailure, IsOneLineNamingTheSource) {
  using support::FailureKind;
  struct Case {
    std::string_view source;
    support::Failure failure;
    std::string line;
  };
  const Case cases[] = {
      {"a.html", {FailureKind::OSError, "No such file or directory", "cannot read a.html"},
       "scrap-extract: a.html: No such file or directory\n"},
      {"-", {FailureKind::IOError, "larger than --max-size (1 KiB)", "cannot read standard input"},
       "scrap-extract: -: larger than --max-size (1 KiB)\n"},
      {"b.html", {FailureKind::OSError, "Input/output error", "cannot read a.html"},
       "scrap-extract: b.html: Input/output error (cannot read a.html)\n"},
      {"http://h/", {FailureKind::HttpRequestError, "404 Not Found"},
       "scrap-extract: http://h/: 404 Not Found\n"},
      {"http://h/", {FailureKind::OSError, "Name or service not known", "no address for h"},
       "scrap-extract: http://h/: Name or service not known (no address for h)\n"},
      // Text that names "cannot read" itself is text, not information.
      {"a.html", {FailureKind::ValueError, "two lines\nAdditional info: cannot read a.html"},
       "scrap-extract: a.html: two lines (Additional info: cannot read a.html)\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(extract::source_failure_line(c.source, c.failure), c.line);
  }
  // The message of a failure with information is its text and an "Additional info" line.
  EXPECT_EQ(cases[0].failure.message(), "No such file or directory\nAdditional info: cannot read a.html");
  EXPECT_EQ(support::Failure(FailureKind::OSError, "", "only info").message(), "Additional info: only info");
  EXPECT_EQ(support::Failure(FailureKind::OSError, "line\n", "info").message(), "line\nAdditional info: info");
}

// --html stopped where its output reaches what it may hold goes on with write_rest, chunk by
// chunk, to the bytes written whole: in every form, stopped in the first match, in the middle
// of one and after several. The matches nest, repeating each other's text (with escapes, and
// UTF-8 that JSON keeps), so that the output is many chunks.
TEST(PageOutput, HtmlStoppedAtWhatItHoldsGoesOnToTheSameBytes) {
  std::string page;
  for (int i = 0; i < 300; ++i) {
    page += "<div class='\"" + std::to_string(i) + "'>caf\xC3\xA9 \xF0\x9F\x98\x80 a&b<br>";
  }
  const PageTree tree(page, {});
  SelectorOptions options = plain("div");
  options.output = MatchOutput::html;
  const extract::RecordKeys keys{"<urn:uuid:1>", "2024-01-01T00:00:00Z"};
  const extract::CrawlKeys crawled{2, "http://example.test/"};
  struct Case {
    OutputForm form;
    bool with_source;
    const extract::RecordKeys* record;
    const extract::CrawlKeys* crawl;
  };
  const Case cases[] = {
      {OutputForm::lines, false, nullptr, nullptr},
      {OutputForm::lines, true, nullptr, nullptr},
      {OutputForm::nul_ended, false, nullptr, nullptr},
      {OutputForm::json_array, false, nullptr, nullptr},
      {OutputForm::json_lines, true, nullptr, nullptr},
      {OutputForm::json_array, true, &keys, nullptr},
      {OutputForm::json_lines, true, nullptr, &crawled},
  };
  for (const Case& c : cases) {
    const std::string whole = extract::page_output(options, c.form, tree, "page.html",
                                                   c.with_source, 1000, {}, c.record, c.crawl)
                                  .bytes;
    ASSERT_GT(whole.size(), 8 * extract::kOutputChunk);
    for (const std::size_t hold : {std::size_t{1}, std::size_t{5000}, std::size_t{200'000}}) {
      SCOPED_TRACE(testing::Message() << static_cast<int>(c.form) << " " << c.with_source << " "
                                      << (c.record != nullptr) << " " << (c.crawl != nullptr)
                                      << " " << hold);
      extract::PageOutput part = extract::page_output(
          options, c.form, tree, "page.html", c.with_source, 1000, {}, c.record, c.crawl, hold);
      EXPECT_EQ(part.values, 300u);
      // Past `hold` by a node at most, or in JSON by a piece of the value escaped.
      EXPECT_LT(part.bytes.size(), hold + std::min(hold, extract::kOutputChunk) + 100);
      ASSERT_TRUE(part.has_rest());
      std::string written = part.bytes;
      part.bytes.clear();
      std::size_t chunks = 0;
      extract::write_rest(c.form, tree, "page.html", c.with_source, c.record, c.crawl, part,
                          [&](std::string& bytes) {
                            EXPECT_GE(bytes.size(), extract::kOutputChunk);
                            EXPECT_LT(bytes.size(), 2 * extract::kOutputChunk);
                            written += bytes;
                            bytes.clear();
                            ++chunks;
                          });
      EXPECT_FALSE(part.has_rest());
      EXPECT_GT(chunks, 4u);
      EXPECT_LT(part.bytes.size(), 2 * extract::kOutputChunk);
      written += part.bytes;
      EXPECT_EQ(written, whole);
    }
  }
}

// --html fails before it writes anything, however little it may hold.
TEST(PageOutput, MoreResultsThanTheCapFail) {
  const PageTree tree("<p>1<p>2<p>3", {});
  for (const MatchOutput output : {MatchOutput::text, MatchOutput::html}) {
    for (const bool count : {false, true}) {
      SelectorOptions options = plain("p");
      options.output = output;
      const OutputForm form = count ? OutputForm::count : OutputForm::lines;
      EXPECT_NO_THROW(extract::page_output(options, form, tree, "s", false, 3));
      test_helpers::expect_failure(
          [&] {
            extract::page_output(options, form, tree, "s", false, 2, {}, nullptr, nullptr, 1);
          },
          support::FailureKind::ValueError, "more than 2 results (--max-results)");
    }
  }
}

// Selectors beyond type selectors, once the engine has them; skipped while it does not.
TEST(SelectorEngineFeatures, FieldsAndMatchesWithClassesAndCombinators) {
  selectors::SyntaxError error;
  if (!selectors::SelectorList::compile(".x", error)) {
    GTEST_SKIP() << "the selector engine has no class selectors yet";
  }
  const std::string_view page =
      "<div class='card'><h2 class=t>One</h2><a href=/1>x</a></div>"
      "<div class='card'><h2>Two</h2></div><p class=t>out</p>";
  EXPECT_EQ(output_of(plain("div.card > h2"), OutputForm::lines, page), "One\nTwo\n");
  EXPECT_EQ(output_of(plain(".t"), OutputForm::lines, page), "One\nout\n");
  SelectorOptions options;
  options.objects = true;
  options.each = compiled(".card");
  options.fields = {field("title", "h2.t"), field("link", ":scope > a::attr(href)")};
  EXPECT_EQ(output_of(options, OutputForm::json_lines, page),
            "{\"title\": \"One\", \"link\": \"/1\"}\n{\"title\": null, \"link\": null}\n");
}

}  // namespace
