// The standard parse (input stream, tokenizer and tree builder into a dom::Document) next to
// the lenient parse, in bytes per second, over the 10 MB listing page and the saved real page;
// the input stream alone and the tokenizer alone on the same pages show where the time goes.
// Then pages that a quadratic path would make slow, each at two sizes four times apart (the
// larger should take about four times as long as the smaller, at most five):
//
//   UnclosedB/N, UnclosedA/N     N times "<b>x" or "<a>x": formatting elements left open
//   BThenP/N                     N times "<b><p>": each p closes the one before around a b
//   DivThenEndP/N                N nested divs, each followed by a "</p>" that makes a p
//   FosterParentedText/N         N cells in one row, each followed by text outside the cell
//   NestedTables/N               N tables each inside a cell of the one before
//   NestedSelects/N              N times "<select>"
//   NestedTemplates/N            N nested templates
//   SvgForeignObject/N           N times "<svg><foreignObject>": namespaces alternating deep
//   NestedDivs/N                 N nested divs

#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "bench_main.hpp"
#include "lenient/html_parser.hpp"
#include "dom/node.hpp"
#include "html/input_stream.hpp"
#include "html/tokenizer.hpp"
#include "html/tree_builder.hpp"
#include "listing_page.hpp"

namespace {

void parse_standard(benchmark::State& state, const std::string& page) {
  for (auto _ : state) {
    dom::Document document;
    html::parse_document(page, document);
    benchmark::DoNotOptimize(document.document());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}

void parse_lenient(benchmark::State& state, const std::string& page) {
  for (auto _ : state) {
    lenient::Tree tree;
    benchmark::DoNotOptimize(&lenient::parse_page(page, tree));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}

void input_stream(benchmark::State& state, const std::string& page) {
  for (auto _ : state) {
    const html::InputStream input(page);
    benchmark::DoNotOptimize(input.text().data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}

void tokenize(benchmark::State& state, const std::string& page) {
  for (auto _ : state) {
    const html::InputStream input(page);
    html::Tokenizer tokenizer(input.text());
    std::size_t tokens = 0;
    while (tokenizer.next().kind != html::TokenKind::end_of_file) ++tokens;
    benchmark::DoNotOptimize(tokens);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}

const std::string& real_page() {
  static const std::string page = bench::read_page_file(HTML_BENCH_PAGE);
  return page;
}

const std::string& listing_page() { return bench::listing_page(10); }

void BM_StandardListingPage(benchmark::State& state) { parse_standard(state, listing_page()); }
void BM_LenientListingPage(benchmark::State& state) { parse_lenient(state, listing_page()); }
void BM_InputStreamListingPage(benchmark::State& state) { input_stream(state, listing_page()); }
void BM_TokenizeListingPage(benchmark::State& state) { tokenize(state, listing_page()); }
void BM_StandardRealPage(benchmark::State& state) { parse_standard(state, real_page()); }
void BM_LenientRealPage(benchmark::State& state) { parse_lenient(state, real_page()); }
void BM_InputStreamRealPage(benchmark::State& state) { input_stream(state, real_page()); }
void BM_TokenizeRealPage(benchmark::State& state) { tokenize(state, real_page()); }
BENCHMARK(BM_StandardListingPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LenientListingPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InputStreamListingPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TokenizeListingPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StandardRealPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LenientRealPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InputStreamRealPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TokenizeRealPage)->Unit(benchmark::kMillisecond);

std::string repeated(std::string_view piece, std::size_t count) {
  std::string out;
  out.reserve(piece.size() * count);
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

enum Adversarial {
  kUnclosedB,
  kUnclosedA,
  kBThenP,
  kDivThenEndP,
  kFosterParentedText,
  kNestedTables,
  kNestedSelects,
  kNestedTemplates,
  kSvgForeignObject,
  kNestedDivs
};

const std::string& adversarial_page(int kind, std::size_t n) {
  static std::map<std::pair<int, std::size_t>, std::string> pages;
  std::string& page = pages[{kind, n}];
  if (!page.empty()) return page;
  switch (kind) {
    case kUnclosedB: page = repeated("<b>x", n); break;
    case kUnclosedA: page = repeated("<a>x", n); break;
    case kBThenP: page = repeated("<b><p>", n); break;
    case kDivThenEndP: page = repeated("<div></p>", n); break;
    case kFosterParentedText: page = "<table><tr>" + repeated("<td>x</td>y", n); break;
    case kNestedTables: page = repeated("<table><tr><td>", n); break;
    case kNestedSelects: page = repeated("<select>", n); break;
    case kNestedTemplates: page = repeated("<template>", n); break;
    case kSvgForeignObject: page = repeated("<svg><foreignObject>", n); break;
    case kNestedDivs: page = repeated("<div>", n); break;
  }
  return page;
}

template <int Kind>
void BM_Standard(benchmark::State& state) {
  parse_standard(state, adversarial_page(Kind, static_cast<std::size_t>(state.range(0))));
}

#define STANDARD_ADVERSARIAL(name, kind, large)                                        \
  BENCHMARK(BM_Standard<kind>)->Name("BM_Standard" name)->Arg((large) / 4)->Arg(large) \
      ->Unit(benchmark::kMillisecond);
STANDARD_ADVERSARIAL("UnclosedB", kUnclosedB, 100000)
STANDARD_ADVERSARIAL("UnclosedA", kUnclosedA, 100000)
STANDARD_ADVERSARIAL("BThenP", kBThenP, 100000)
STANDARD_ADVERSARIAL("DivThenEndP", kDivThenEndP, 100000)
STANDARD_ADVERSARIAL("FosterParentedText", kFosterParentedText, 100000)
STANDARD_ADVERSARIAL("NestedTables", kNestedTables, 100000)
STANDARD_ADVERSARIAL("NestedSelects", kNestedSelects, 100000)
STANDARD_ADVERSARIAL("NestedTemplates", kNestedTemplates, 100000)
STANDARD_ADVERSARIAL("SvgForeignObject", kSvgForeignObject, 100000)
STANDARD_ADVERSARIAL("NestedDivs", kNestedDivs, 1000000)

}  // namespace

int main(int argc, char** argv) { return bench::run_benchmarks(argc, argv); }
