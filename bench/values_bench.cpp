// Transforms. re()'s pattern over text that would make a backtracking matcher blow up, at two
// sizes four times apart (the larger should take about four times as long, at most five):
//
//   Re/NestedPlus/N       N bytes of "a" then "b", with (a+)+c: no match, found out in one pass
//   Re/NestedPlusAtEnd/N  the same with (a+)+$, which RE2 looks for from the end
//   Re/Alternatives/N     N bytes of words, with a pattern of 100 alternatives none of them is
//
// Then the fields of the 10 MB listing page as the selector mode writes them: six fields, and
// the same six with two of them transformed (int and number): within a tenth of each other.

#include <benchmark/benchmark.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_main.hpp"
#include "extract/page_parse.hpp"
#include "extract/selection.hpp"
#include "listing_page.hpp"
#include "pattern/pattern.hpp"
#include "values/transforms.hpp"

namespace {

values::Chain chain(const char* text) {
  values::TransformError error;
  std::optional<values::Chain> parsed = values::Chain::parse(text, error);
  if (!parsed) throw std::runtime_error(error.message);
  return *parsed;
}

// re() on the text in place: the step's pattern, as the transform runs it (the value's copy
// of a 10 MB text would be most of the time otherwise).
pattern::Pattern compiled_pattern(const std::string& text) {
  pattern::PatternError error;
  std::optional<pattern::Pattern> compiled = pattern::Pattern::compile(text, error);
  if (!compiled) throw std::runtime_error(error.message);
  return *compiled;
}

void run_re(benchmark::State& state, const pattern::Pattern& expression, const std::string& text) {
  for (auto _ : state) {
    std::optional<std::string> found = expression.first(text);
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void NestedPlus(benchmark::State& state) {
  const std::string text = std::string(static_cast<std::size_t>(state.range(0)), 'a') + "b";
  // Unanchored, so that the whole text is searched (with $ the match is looked for from the end).
  run_re(state, compiled_pattern("(a+)+c"), text);
}
BENCHMARK(NestedPlus)->Name("Re/NestedPlus")->Arg(2'500'000)->Arg(10'000'000)
    ->Unit(benchmark::kMillisecond);

void NestedPlusAtEnd(benchmark::State& state) {
  const std::string text = std::string(static_cast<std::size_t>(state.range(0)), 'a') + "b";
  run_re(state, compiled_pattern("(a+)+$"), text);
}
BENCHMARK(NestedPlusAtEnd)->Name("Re/NestedPlusAtEnd")->Arg(2'500'000)->Arg(10'000'000)
    ->Unit(benchmark::kMicrosecond);

void Alternatives(benchmark::State& state) {
  std::string pattern = "(";
  for (int i = 0; i < 100; ++i) {
    pattern += (i > 0 ? "|" : "") + std::string("word") + std::to_string(i) + "x";
  }
  pattern += ")";
  std::string text;
  for (std::size_t i = 0; text.size() < static_cast<std::size_t>(state.range(0)); ++i) {
    text += "word" + std::to_string(i % 97) + " ";
  }
  run_re(state, compiled_pattern(pattern), text);
}
BENCHMARK(Alternatives)->Name("Re/Alternatives")->Arg(2'500'000)->Arg(10'000'000)
    ->Unit(benchmark::kMillisecond);

selectors::SelectorList compiled(const char* text) {
  selectors::SyntaxError error;
  std::optional<selectors::SelectorList> list = selectors::SelectorList::compile(text, error);
  if (!list) throw std::runtime_error(error.message);
  return *list;
}

extract::FieldDefinition field(const char* name, const char* selector, bool array = false,
                               const char* transforms = nullptr,
                               extract::FieldValue value = extract::FieldValue::text) {
  extract::FieldDefinition definition;
  definition.name = name;
  definition.array = array;
  definition.selector = compiled(selector);
  definition.value = value;
  if (value == extract::FieldValue::attribute) definition.attribute = "class";
  if (transforms != nullptr) definition.transforms = chain(transforms);
  return definition;
}

void ListingFields(benchmark::State& state) {
  static const extract::PageTree tree(bench::listing_page(10), extract::ParseSettings{});
  const bool transformed = state.range(0) == 1;
  extract::SelectorOptions options;
  options.objects = true;
  options.each = compiled("div.css-19re50j");
  options.fields = {
      field("rooms", "div:nth-child(1) > p", false, transformed ? "int" : nullptr),
      field("area", "div:nth-child(2) > p"),
      field("rent", "div:nth-child(3) > p", false, transformed ? "number(',')" : nullptr),
      field("facts", "p", true),
      field("first", "p"),
      field("class", "div", false, nullptr, extract::FieldValue::attribute),
  };
  for (auto _ : state) {
    extract::PageOutput output =
        extract::page_output(options, extract::OutputForm::json_lines, tree, "page", false,
                             1'000'000);
    benchmark::DoNotOptimize(output);
  }
}
BENCHMARK(ListingFields)->ArgName("transformed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench::run_benchmarks(argc, argv); }
