// The selector engine. Over the 10 MB listing page: its parse into the standard tree (the
// yardstick), then select_all with each selector over the parsed tree (each should take at
// most a fifth of the parse). Then trees that a quadratic path would make slow, each at two
// sizes four times apart (the larger should take about four times as long, at most five):
//
//   NestedDivs/N      N nested divs, each holding a <p>x</p> before the next div, matched with
//                     a chain of descendant combinators that fails at its leftmost compound,
//                     with div:has(p), with div:contains(x), and with `section` (no element
//                     matches: the cost of the walk itself, the yardstick of the others)
//   Siblings/N        N list items in one list: li:nth-last-child(2), li:nth-of-type(2n) and
//                     :is() nested 50 deep around li:nth-child(odd)
//
// Then the fields of objects as the selector mode matches them, over N articles in one body
// (at 2k to 64k, each size twice the last; four times the articles should take at most five
// times as long): one session for the page, `article` selected, then one field selected
// first from each article. What would make them quadratic: testing a field's subject on the
// article itself (never a candidate) indexes all its siblings for :nth-child(2),
// :nth-of-type(1) and :nth-child(2 of *); :has(em) p and :contains(sold) p ask their leftmost
// compound of the body, a scan of all the articles (none holds an em or the text) unless the
// session keeps the answer.

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_main.hpp"
#include "dom/node.hpp"
#include "html/tree_builder.hpp"
#include "listing_page.hpp"
#include "selectors/selector.hpp"

namespace {

const std::string& listing_page() { return bench::listing_page(10); }

struct ParsedPage {
  std::string text;
  dom::Document document;
};

const ParsedPage& parsed(const std::string& key, const std::string& text) {
  static std::map<std::string, std::unique_ptr<ParsedPage>> pages;
  std::unique_ptr<ParsedPage>& page = pages[key];
  if (!page) {
    page = std::make_unique<ParsedPage>();
    page->text = text;
    html::parse_document(page->text, page->document);
  }
  return *page;
}

selectors::SelectorList compiled(const std::string& text) {
  selectors::SyntaxError error;
  auto list = selectors::SelectorList::compile(text, error);
  if (!list) {
    std::fprintf(stderr, "%s: %s at %zu\n", text.c_str(), error.message.c_str(), error.position);
    std::abort();
  }
  return *list;
}

void select(benchmark::State& state, const ParsedPage& page, const std::string& selector) {
  const selectors::SelectorList list = compiled(selector);
  std::vector<const dom::Node*> found;
  for (auto _ : state) {
    found.clear();
    list.select_all(*page.document.document(), found);
    benchmark::DoNotOptimize(found.data());
  }
  state.counters["found"] = static_cast<double>(found.size());
}

void BM_ParseListingPage(benchmark::State& state) {
  const std::string& page = listing_page();
  for (auto _ : state) {
    dom::Document document;
    html::parse_document(page, document);
    benchmark::DoNotOptimize(document.document());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_ParseListingPage)->Unit(benchmark::kMillisecond);

const char* const kListingSelectors[] = {
    "div.css-19re50j p.css-svet6u",
    "a[href^=http]",
    "li:nth-child(2n+1)",
    "div:has(> p.css-svet6u)",
};

void BM_SelectListingPage(benchmark::State& state) {
  select(state, parsed("listing", listing_page()), kListingSelectors[state.range(0)]);
  state.SetLabel(kListingSelectors[state.range(0)]);
}
BENCHMARK(BM_SelectListingPage)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

std::string repeated(std::string_view piece, std::size_t count) {
  std::string out;
  out.reserve(piece.size() * count);
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

const ParsedPage& nested_divs(std::size_t n) {
  return parsed("nested" + std::to_string(n), repeated("<div><p>x</p>", n));
}
const ParsedPage& siblings(std::size_t n) {
  return parsed("siblings" + std::to_string(n), "<ul>" + repeated("<li>x</li>", n) + "</ul>");
}

std::string nested_is(int depth, const std::string& inner) {
  std::string out;
  for (int i = 0; i < depth; ++i) out += ":is(";
  out += inner;
  for (int i = 0; i < depth; ++i) out += ")";
  return out;
}

const std::string kNestedSelectors[] = {
    "section div div div div div div div div div p",
    "div:has(p)",
    "div:contains(x)",
    "section",
};
const std::string kSiblingSelectors[] = {
    "li:nth-last-child(2)",
    "li:nth-of-type(2n)",
    nested_is(50, "li:nth-child(odd)"),
};

template <int Selector>
void BM_NestedDivs(benchmark::State& state) {
  select(state, nested_divs(static_cast<std::size_t>(state.range(0))), kNestedSelectors[Selector]);
}
template <int Selector>
void BM_Siblings(benchmark::State& state) {
  select(state, siblings(static_cast<std::size_t>(state.range(0))), kSiblingSelectors[Selector]);
}

#define LINEAR(function, name, selector)                                              \
  BENCHMARK(function<selector>)->Name(#function "/" name)->Arg(25000)->Arg(100000)     \
      ->Unit(benchmark::kMillisecond);
LINEAR(BM_NestedDivs, "DescendantChain", 0)
LINEAR(BM_NestedDivs, "HasP", 1)
LINEAR(BM_NestedDivs, "ContainsX", 2)
LINEAR(BM_NestedDivs, "TypeOnly", 3)
LINEAR(BM_Siblings, "NthLastChild", 0)
LINEAR(BM_Siblings, "NthOfType", 1)
LINEAR(BM_Siblings, "NestedIs50", 2)

const ParsedPage& articles(std::size_t n) {
  const std::string article = "<article><h2>Item</h2><p>price</p><span>s</span></article>";
  return parsed("articles" + std::to_string(n), "<body>" + repeated(article, n));
}

const char* const kFieldSelectors[] = {
    ":nth-child(2)",
    ":nth-of-type(1)",
    ":nth-child(2 of *)",
    ":has(em) p",
    ":contains(sold) p",
};

template <int Field>
void BM_Fields(benchmark::State& state) {
  const ParsedPage& page = articles(static_cast<std::size_t>(state.range(0)));
  const selectors::SelectorList each = compiled("article");
  const selectors::SelectorList field = compiled(kFieldSelectors[Field]);
  std::vector<const dom::Node*> bases;
  std::size_t found = 0;
  for (auto _ : state) {
    selectors::MatchSession session;
    bases.clear();
    each.select_all(*page.document.document(), bases, session);
    found = 0;
    for (const dom::Node* base : bases) found += field.select_first(*base, session) != nullptr;
    benchmark::DoNotOptimize(found);
  }
  state.counters["found"] = static_cast<double>(found);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * bases.size()));
}

#define FIELDS(name, field)                                                                    \
  BENCHMARK(BM_Fields<field>)->Name("BM_Fields/" name)->Arg(2000)->Arg(4000)->Arg(8000)       \
      ->Arg(16000)->Arg(32000)->Arg(64000)->Unit(benchmark::kMillisecond);
FIELDS("NthChild", 0)
FIELDS("NthOfType", 1)
FIELDS("NthChildOf", 2)
FIELDS("HasLeftmost", 3)
FIELDS("ContainsLeftmost", 4)

}  // namespace

int main(int argc, char** argv) { return bench::run_benchmarks(argc, argv); }
