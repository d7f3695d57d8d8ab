// The markup tokenizer alone and tokenizer plus tree builder, over generated listing pages and
// over adversarial pages, in bytes per second.

#include <benchmark/benchmark.h>

#include <string>

#include "bench_main.hpp"
#include "lenient/html_parser.hpp"
#include "lenient/markup_tokenizer.hpp"
#include "listing_page.hpp"

namespace {

using bench::listing_page;

void tokenize(benchmark::State& state, const std::string& page) {
  for (auto _ : state) {
    lenient::MarkupTokenizer tokenizer(page);
    std::size_t tokens = 0;
    for (tokenizer.advance(); tokenizer.kind() != lenient::TokenKind::end_of_input;
         tokenizer.advance()) {
      ++tokens;
    }
    benchmark::DoNotOptimize(tokens);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}

void parse(benchmark::State& state, const std::string& page) {
  for (auto _ : state) {
    lenient::Tree tree;
    benchmark::DoNotOptimize(&lenient::parse_page(page, tree));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}

void BM_TokenizeListingPage(benchmark::State& state) {
  tokenize(state, listing_page(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_TokenizeListingPage)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

void BM_ParseListingPage(benchmark::State& state) {
  parse(state, listing_page(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_ParseListingPage)->Arg(1)->Arg(10)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);

std::string repeated(std::string_view piece, std::size_t count) {
  std::string out;
  out.reserve(piece.size() * count);
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// Pages that a quadratic path would make slow; their bytes/s should stay in the same range.
void BM_ParseAdversarialPage(benchmark::State& state) {
  static const std::string pages[] = {
      "<div>" + repeated("</a>", 100000) + "x</div>",
      repeated("<p>x", 100000),
      "<ul>" + repeated("<li>x", 100000) + "</ul>",
      [] {
        std::string page = "<a";
        for (int i = 0; i < 100000; ++i) page += " n" + std::to_string(i) + "=v";
        return page + ">";
      }(),
      repeated("<&", 100000),
      "<table>" + repeated("<tr><td>x<td>y", 50000) + "</table>",
  };
  static const char* const labels[] = {"stray end tags", "unclosed p", "unclosed li",
                                       "100000 attributes", "< and &", "implicitly closed cells"};
  state.SetLabel(labels[state.range(0)]);
  parse(state, pages[state.range(0)]);
}
BENCHMARK(BM_ParseAdversarialPage)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench::run_benchmarks(argc, argv); }
