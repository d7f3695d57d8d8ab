// The html tokenizer (input stream plus tokens) next to the lenient markup tokenizer, in bytes
// per second: over the 10 MB listing page and the saved real page, and over pages that a
// quadratic path would make slow, each at two sizes four times apart (the larger should take
// about four times as long as the smaller, at most five).
//
//   LessThanAmpersand/N        N bytes of "<&"
//   AmpersandAmp/N             N bytes of "&amp" without ";"
//   UnclosedComments/N         N bytes of "<!--" and no end
//   UnfinishedAttributes/N     N bytes of "<a b=" repeated
//   RepeatedAttributes/N       one tag with N attributes, every other one repeating a name
//   EndTagOpens/N              N times "</" followed by letters

#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "bench_main.hpp"
#include "lenient/markup_tokenizer.hpp"
#include "html/input_stream.hpp"
#include "html/tokenizer.hpp"
#include "listing_page.hpp"

namespace {

void tokenize_html(benchmark::State& state, const std::string& page) {
  for (auto _ : state) {
    const html::InputStream input(page);
    html::Tokenizer tokenizer(input.text());
    std::size_t tokens = 0;
    while (tokenizer.next().kind != html::TokenKind::end_of_file) ++tokens;
    benchmark::DoNotOptimize(tokens);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}

void tokenize_lenient(benchmark::State& state, const std::string& page) {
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

const std::string& real_page() {
  static const std::string page = bench::read_page_file(HTML_BENCH_PAGE);
  return page;
}

std::string repeated(std::string_view piece, std::size_t bytes) {
  std::string out;
  out.reserve(bytes + piece.size());
  while (out.size() < bytes) out += piece;
  return out;
}

enum Adversarial {
  kLessThanAmpersand,
  kAmpersandAmp,
  kUnclosedComments,
  kUnfinishedAttributes,
  kRepeatedAttributes,
  kEndTagOpens
};

const std::string& adversarial_page(int kind, std::size_t n) {
  static std::map<std::pair<int, std::size_t>, std::string> pages;
  std::string& page = pages[{kind, n}];
  if (!page.empty()) return page;
  switch (kind) {
    case kLessThanAmpersand: page = repeated("<&", n); break;
    case kAmpersandAmp: page = repeated("&amp", n); break;
    case kUnclosedComments: page = repeated("<!--", n); break;
    case kUnfinishedAttributes: page = repeated("<a b=", n); break;
    case kRepeatedAttributes:
      page = "<p";
      for (std::size_t i = 0; i < n; ++i) {
        page += " name" + std::to_string(i % 2 == 0 ? i : i - 1) + "=v";
      }
      page += ">";
      break;
    case kEndTagOpens:
      for (std::size_t i = 0; i < n; ++i) page += "</abc";
      break;
  }
  return page;
}

void BM_HtmlListingPage(benchmark::State& state) {
  tokenize_html(state, bench::listing_page(10));
}
void BM_LenientListingPage(benchmark::State& state) {
  tokenize_lenient(state, bench::listing_page(10));
}
void BM_HtmlRealPage(benchmark::State& state) { tokenize_html(state, real_page()); }
void BM_LenientRealPage(benchmark::State& state) { tokenize_lenient(state, real_page()); }
BENCHMARK(BM_HtmlListingPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LenientListingPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HtmlRealPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LenientRealPage)->Unit(benchmark::kMillisecond);

template <int Kind>
void BM_Html(benchmark::State& state) {
  tokenize_html(state, adversarial_page(Kind, static_cast<std::size_t>(state.range(0))));
}
template <int Kind>
void BM_Lenient(benchmark::State& state) {
  tokenize_lenient(state, adversarial_page(Kind, static_cast<std::size_t>(state.range(0))));
}

constexpr std::int64_t kMegabytes = 10 << 20;
#define HTML_ADVERSARIAL(name, kind, large)                                              \
  BENCHMARK(BM_Html<kind>)->Name("BM_Html" name)->Arg((large) / 4)->Arg(large)            \
      ->Unit(benchmark::kMillisecond);                                                     \
  BENCHMARK(BM_Lenient<kind>)->Name("BM_Lenient" name)->Arg((large) / 4)->Arg(large)      \
      ->Unit(benchmark::kMillisecond);
HTML_ADVERSARIAL("LessThanAmpersand", kLessThanAmpersand, kMegabytes)
HTML_ADVERSARIAL("AmpersandAmp", kAmpersandAmp, kMegabytes)
HTML_ADVERSARIAL("UnclosedComments", kUnclosedComments, kMegabytes)
HTML_ADVERSARIAL("UnfinishedAttributes", kUnfinishedAttributes, kMegabytes)
HTML_ADVERSARIAL("RepeatedAttributes", kRepeatedAttributes, 100000)
HTML_ADVERSARIAL("EndTagOpens", kEndTagOpens, 100000)

}  // namespace

int main(int argc, char** argv) { return bench::run_benchmarks(argc, argv); }
