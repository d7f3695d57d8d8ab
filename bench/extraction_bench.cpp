// The work of `scrap-extract --count` in-process, over generated listing pages and over pages
// named on the command line: the extraction pass alone, parse and extraction together, the
// tree's read operations on a parsed page, the trace written to /dev/null, and a memchr scan
// of the page for "<" as the physical reference that the other rates are read against.
//
// Usage: extraction_bench [--page=PATH]... [benchmark flags]
// Each --page adds the memchr scan and the parse and extraction of that file.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench_main.hpp"
#include "lenient/html_parser.hpp"
#include "listing_page.hpp"
#include "records/built_in.hpp"
#include "records/extraction.hpp"

namespace {

using bench::listing_page;

// A parsed listing page, kept for the benchmarks that only read the tree.
const lenient::Document& parsed_listing_page(std::size_t megabytes) {
  static std::unique_ptr<lenient::Document> documents[101];
  auto& document = documents[megabytes];
  if (!document) {
    document = std::make_unique<lenient::Document>(
        lenient::parse_page(listing_page(megabytes)));
  }
  return *document;
}

records::Entry built_in_entry() {
  records::Entry entry;
  entry.desc.push_back(records::built_in_descriptor());
  return entry;
}

void set_results(benchmark::State& state, const records::Entry& entry, std::size_t page_size) {
  std::size_t bytes = 0;
  for (const std::string& text : entry.desc.front().content) bytes += text.size();
  state.counters["results"] = static_cast<double>(entry.desc.front().content.size());
  state.counters["result_bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page_size));
}

std::size_t count_less_than(std::string_view page) {
  std::size_t count = 0;
  const char* at = page.data();
  const char* const end = at + page.size();
  while ((at = static_cast<const char*>(std::memchr(at, '<', end - at))) != nullptr) {
    ++count;
    ++at;
  }
  return count;
}

void memchr_scan(benchmark::State& state, std::string_view page) {
  std::size_t count = 0;
  for (auto _ : state) {
    count = count_less_than(page);
    benchmark::DoNotOptimize(count);
  }
  state.counters["found"] = static_cast<double>(count);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}

void parse_and_extract(benchmark::State& state, std::string_view page) {
  records::Entry entry;
  for (auto _ : state) {
    lenient::Tree tree;
    const lenient::Node& root = lenient::parse_page(page, tree);
    entry = built_in_entry();
    benchmark::DoNotOptimize(records::getEntryFromHtml(entry, root, nullptr));
  }
  set_results(state, entry, page.size());
}

void BM_MemchrScan(benchmark::State& state) {
  memchr_scan(state, listing_page(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_MemchrScan)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_ParseAndExtract(benchmark::State& state) {
  parse_and_extract(state, listing_page(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_ParseAndExtract)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

// The pass over a parsed page, without its trace (as --count runs it).
void BM_Extraction(benchmark::State& state) {
  const lenient::Document& document =
      parsed_listing_page(static_cast<std::size_t>(state.range(0)));
  records::Entry entry;
  for (auto _ : state) {
    entry = built_in_entry();
    benchmark::DoNotOptimize(records::getEntryFromHtml(entry, document.root(), nullptr));
  }
  set_results(state, entry, document.page().size());
}
BENCHMARK(BM_Extraction)->Arg(10)->Unit(benchmark::kMillisecond);

// A stream that counts what is written to it and keeps nothing.
std::FILE* open_counting_sink(std::size_t& bytes) {
  cookie_io_functions_t functions{};
  functions.write = [](void* cookie, const char*, std::size_t size) -> ssize_t {
    *static_cast<std::size_t*>(cookie) += size;
    return static_cast<ssize_t>(size);
  };
  return fopencookie(&bytes, "w", functions);
}

// The pass with its trace written to a sink: candidate lines, attribute values, the text forms
// of the chosen contexts.
void BM_ExtractionTrace(benchmark::State& state) {
  const lenient::Document& document =
      parsed_listing_page(static_cast<std::size_t>(state.range(0)));
  std::size_t trace_bytes = 0;
  std::FILE* sink = open_counting_sink(trace_bytes);
  std::setvbuf(sink, nullptr, _IOFBF, 64 * 1024);
  records::Entry entry;
  for (auto _ : state) {
    entry = built_in_entry();
    benchmark::DoNotOptimize(records::getEntryFromHtml(entry, document.root(), sink));
  }
  std::fclose(sink);
  state.counters["trace_bytes_per_pass"] =
      static_cast<double>(trace_bytes) / static_cast<double>(state.iterations());
  set_results(state, entry, document.page().size());
}
BENCHMARK(BM_ExtractionTrace)->Arg(1)->Unit(benchmark::kMillisecond);

// The tree's read operations over the whole parsed page.
void BM_DescendantSearchPage(benchmark::State& state) {
  const lenient::Document& document = parsed_listing_page(10);
  std::vector<const lenient::Node*> found;
  for (auto _ : state) {
    found.clear();
    lenient::descendant_search(document.root(), "div", found);
    benchmark::DoNotOptimize(found.data());
  }
  state.counters["found"] = static_cast<double>(found.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document.page().size()));
}
BENCHMARK(BM_DescendantSearchPage)->Unit(benchmark::kMillisecond);

void BM_GatheredTextPage(benchmark::State& state) {
  const lenient::Document& document = parsed_listing_page(10);
  std::string text;
  for (auto _ : state) {
    text.clear();
    lenient::append_gathered_text(document.root(), text);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_GatheredTextPage)->Unit(benchmark::kMillisecond);

void BM_TextFormPage(benchmark::State& state) {
  const lenient::Document& document = parsed_listing_page(10);
  std::string form;
  for (auto _ : state) {
    form.clear();
    lenient::append_text_form(document.root(), form);
    benchmark::DoNotOptimize(form.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * form.size()));
}
BENCHMARK(BM_TextFormPage)->Unit(benchmark::kMillisecond);

std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::perror(path.c_str());
    std::exit(2);
  }
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Takes the --page arguments out of the command line and registers their benchmarks.
void register_page_files(int& argc, char** argv) {
  static std::vector<std::unique_ptr<std::string>> pages;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (!argument.starts_with("--page=")) {
      argv[kept++] = argv[i];
      continue;
    }
    const std::string path(argument.substr(7));
    pages.push_back(std::make_unique<std::string>(read_file(path)));
    const std::string_view page = *pages.back();
    const std::string name = path.substr(path.find_last_of('/') + 1);
    benchmark::RegisterBenchmark(("BM_MemchrScanFile/" + name).c_str(), memchr_scan, page)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_ParseAndExtractFile/" + name).c_str(), parse_and_extract,
                                 page)
        ->Unit(benchmark::kMillisecond);
  }
  argc = kept;
}

}  // namespace

int main(int argc, char** argv) {
  register_page_files(argc, argv);
  return bench::run_benchmarks(argc, argv);
}
