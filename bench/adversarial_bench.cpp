// Pages that a quadratic path would make slow, each at two sizes four times apart; parsing and
// extracting the larger should take about four times as long as the smaller (at most five).
// Every page holds one context div and one item p, so the extraction pass looks names up in
// the tables the page built.
//
//   StrayEndTags/N          a div holding N end tags that no element takes, then its text
//   ManyAttributes/N        one div with N distinct attributes
//   CollidingAttributes/N   one div with N attribute names that all share one home slot, at
//                           every capacity up to 131072 slots
//   LessThanAmpersand/N     N bytes of "<&": a text byte and an error token each
//
// The ratio of each pair is printed by tools/compare.sh.

#include <benchmark/benchmark.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>

#include "bench_main.hpp"
#include "lenient/hash.hpp"
#include "lenient/html_parser.hpp"
#include "lenient/node.hpp"
#include "helpers/colliding_names.hpp"
#include "records/built_in.hpp"
#include "records/extraction.hpp"

namespace {

// The root is an element around the context div, so that the pass's search (which never
// returns the element it starts from) finds the div.
constexpr std::string_view kBody = "<body><div";
constexpr std::string_view kContext = " class=css-19re50j><p class=css-svet6u>x</p>";
constexpr std::string_view kEnd = "</div></body>";

std::string repeated(std::string_view piece, std::size_t count) {
  std::string out;
  out.reserve(piece.size() * count);
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

bool is_name_byte(unsigned char byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
         (byte >= '0' && byte <= '9') || byte == '_' || byte == ':' || byte == '.' ||
         byte == '-' || byte >= 0x80;
}

// A 12-byte attribute name: `prefix` (8 name bytes, starting with a letter) and 4 bytes that
// make its hash `hash`, or an empty string when those bytes cannot stand in a name.
std::string name_with_hash(std::string_view prefix, std::uint32_t hash) {
  std::string name = test_helpers::name_with_hash(hash, prefix);
  for (std::size_t i = prefix.size(); i < name.size(); ++i) {
    if (!is_name_byte(static_cast<unsigned char>(name[i]))) return {};
  }
  return name;
}

// "n" and seven base-36 digits of `number`.
std::string name_prefix(std::uint32_t number) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string prefix = "n0000000";
  for (int i = 7; i > 0 && number > 0; --i, number /= 36) prefix[i] = kDigits[number % 36];
  return prefix;
}

std::string stray_end_tags(std::size_t count) {
  return std::string(kBody) + std::string(kContext) + repeated("</a>", count) +
         std::string(kEnd);
}

// The context div with more attributes before its class.
std::string with_attributes(std::string_view attributes) {
  std::string page(kBody);
  page += attributes;
  page += kContext;
  page += kEnd;
  return page;
}

std::string many_attributes(std::size_t count) {
  std::string attributes;
  for (std::size_t i = 0; i < count; ++i) {
    attributes += " a";
    attributes += std::to_string(i);
    attributes += "=v";
  }
  return with_attributes(attributes);
}

constexpr std::uint32_t kSharedSlotBits = 17;  // one home slot up to 131072 slots
constexpr std::uint32_t kSharedSlot = 0x0A2B3;

std::string colliding_attributes(std::size_t count) {
  std::string attributes;
  std::uint32_t high = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string name;
    while (name.empty()) {
      name = name_with_hash(name_prefix(i), (++high << kSharedSlotBits) | kSharedSlot);
    }
    attributes += ' ';
    attributes += name;
    attributes += "=v";
  }
  return with_attributes(attributes);
}

std::string less_than_ampersand(std::size_t bytes) {
  return with_attributes("") + repeated("<&", bytes / 2);
}

const std::string& page(int kind, std::size_t size) {
  static std::map<std::pair<int, std::size_t>, std::string> pages;
  std::string& page = pages[{kind, size}];
  if (page.empty()) {
    switch (kind) {
      case 0: page = stray_end_tags(size); break;
      case 1: page = many_attributes(size); break;
      case 2: page = colliding_attributes(size); break;
      default: page = less_than_ampersand(size); break;
    }
  }
  return page;
}

void parse_and_extract(benchmark::State& state, int kind) {
  const std::string& text = page(kind, static_cast<std::size_t>(state.range(0)));
  std::size_t results = 0;
  for (auto _ : state) {
    lenient::Tree tree;
    const lenient::Node& root = lenient::parse_page(text, tree);
    records::Entry entry;
    entry.desc.push_back(records::built_in_descriptor());
    results = records::getEntryFromHtml(entry, root, nullptr).desc.front().content.size();
  }
  // One result proves that the page's last element was reached and its table searched.
  state.counters["results"] = static_cast<double>(results);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// A warm-up run first: a single timed iteration of a large page would otherwise also measure
// the kernel handing out the pages of its first tree.
constexpr double kWarmUpSeconds = 0.2;

void BM_StrayEndTags(benchmark::State& state) { parse_and_extract(state, 0); }
BENCHMARK(BM_StrayEndTags)
    ->Arg(100'000)
    ->Arg(400'000)
    ->MinWarmUpTime(kWarmUpSeconds)
    ->Unit(benchmark::kMillisecond);

void BM_ManyAttributes(benchmark::State& state) { parse_and_extract(state, 1); }
BENCHMARK(BM_ManyAttributes)
    ->Arg(25'000)
    ->Arg(100'000)
    ->MinWarmUpTime(kWarmUpSeconds)
    ->Unit(benchmark::kMillisecond);

void BM_CollidingAttributes(benchmark::State& state) { parse_and_extract(state, 2); }
BENCHMARK(BM_CollidingAttributes)
    ->Arg(20'000)
    ->Arg(80'000)
    ->MinWarmUpTime(kWarmUpSeconds)
    ->Unit(benchmark::kMillisecond);

void BM_LessThanAmpersand(benchmark::State& state) { parse_and_extract(state, 3); }
BENCHMARK(BM_LessThanAmpersand)
    ->Arg(2'621'440)
    ->Arg(10'485'760)
    ->MinWarmUpTime(kWarmUpSeconds)
    ->Unit(benchmark::kMillisecond);

// The home slot of every colliding name, checked once: a generator that drifted would make
// the case measure nothing.
bool colliding_names_share_a_slot() {
  const std::string& text = page(2, 20'000);
  lenient::Tree tree;
  const lenient::Node& root = lenient::parse_page(text, tree);
  const lenient::Node* div = root.first_child();
  if (div == nullptr || div->attributes() == nullptr) return false;
  bool shared = true;
  div->attributes()->for_each([&](std::string_view name, std::string_view) {
    if (name != "class" &&
        (lenient::murmur3_32(name) & ((1u << kSharedSlotBits) - 1)) != kSharedSlot) {
      shared = false;
    }
  });
  return shared && div->attributes()->count() == 20'001;
}

}  // namespace

int main(int argc, char** argv) {
  if (!colliding_names_share_a_slot()) {
    std::fprintf(stderr, "adversarial_bench: the colliding names do not share a home slot\n");
    return 1;
  }
  return bench::run_benchmarks(argc, argv);
}
