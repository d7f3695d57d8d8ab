// Timings of the element tree: the read operations over a listing-like tree of about 100,000
// elements, and attribute tables from 1 to 100 names and under colliding names.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lenient/node.hpp"
#include "helpers/colliding_names.hpp"

namespace {

using lenient::AttributeTable;
using lenient::Node;
using lenient::Tree;

constexpr int kSections = 2000;
constexpr int kItemsPerSection = 10;

// A page of listings: sections of items, each item a div with a classed p, a p with bold text,
// a link and a comment. 2000 * (1 + 10 * 5) + 1 = 102,001 elements.
struct Page {
  Tree tree;
  Node* root = nullptr;
  std::size_t elements = 0;

  Page() {
    root = element("div", "class", "page");
    for (int s = 0; s < kSections; ++s) {
      Node* section = element("div", "class", "css-19re50j wide");
      tree.append_child(root, section);
      for (int i = 0; i < kItemsPerSection; ++i) {
        Node* item = element("div", "class", "item");
        tree.append_child(section, item);
        Node* rooms = element("p", "class", "css-svet6u x");
        tree.append_child(rooms, tree.create_text("3.5 rooms & balcony"));
        Node* price = element("p", "", "");
        tree.append_child(price, tree.create_text("CHF "));
        Node* bold = element("b", "", "");
        tree.append_child(bold, tree.create_text("2'150.\u2013"));
        tree.append_child(price, bold);
        Node* link = element("a", "href", "/immobilien/objekt/12345678");
        tree.append_child(link, tree.create_text("Details"));
        tree.append_child(item, rooms);
        tree.append_child(item, price);
        tree.append_child(item, tree.create_comment(" listing "));
        tree.append_child(item, link);
      }
    }
  }

  Node* element(std::string_view tag, std::string_view name, std::string_view value) {
    Node* node = tree.create_element(tag);
    if (!name.empty()) tree.attach_attribute_table(node)->store(name, value);
    ++elements;
    return node;
  }
};

const Page& page() {
  static const Page instance;
  return instance;
}

void BM_BuildTree(benchmark::State& state) {
  for (auto _ : state) {
    Page built;
    benchmark::DoNotOptimize(built.root);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(page().elements));
}
BENCHMARK(BM_BuildTree)->Unit(benchmark::kMillisecond);

void BM_DescendantSearch(benchmark::State& state) {
  const Page& p = page();
  std::size_t found = 0;
  for (auto _ : state) {
    std::vector<const Node*> result;
    lenient::descendant_search(*p.root, "p", result);
    found = result.size();
    benchmark::DoNotOptimize(result.data());
  }
  state.counters["found"] = static_cast<double>(found);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(p.elements));
}
BENCHMARK(BM_DescendantSearch)->Unit(benchmark::kMillisecond);

void BM_GatheredText(benchmark::State& state) {
  const Page& p = page();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = lenient::gathered_text(*p.root);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_GatheredText)->Unit(benchmark::kMillisecond);

void BM_TextForm(benchmark::State& state) {
  const Page& p = page();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string form = lenient::text_form(*p.root);
    bytes = form.size();
    benchmark::DoNotOptimize(form.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_TextForm)->Unit(benchmark::kMillisecond);

std::vector<std::string> attribute_names(std::size_t count) {
  std::vector<std::string> names = {"class", "id",   "href", "src",    "alt",   "title", "style",
                                    "type",  "name", "rel",  "target", "width", "height"};
  names.resize(std::min(names.size(), count));
  for (std::size_t i = names.size(); i < count; ++i) names.push_back("data-" + std::to_string(i));
  return names;
}

// 64 tables of N names each per iteration: store every name, then look every name up.
void BM_AttributeTableStoreLookup(benchmark::State& state) {
  constexpr int kTables = 64;
  const std::vector<std::string> names = attribute_names(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    Tree tree;
    std::size_t hits = 0;
    for (int t = 0; t < kTables; ++t) {
      AttributeTable* table = tree.attach_attribute_table(tree.create_element("div"));
      for (const std::string& name : names) table->store(name, name);
      table->settle();
      for (const std::string& name : names) hits += table->contains(name);
    }
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(state.iterations() * kTables * state.range(0));
}
BENCHMARK(BM_AttributeTableStoreLookup)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Arg(5)
    ->Arg(10)
    ->Arg(20)
    ->Arg(43)
    ->Arg(44)
    ->Arg(100);

using test_helpers::name_with_hash;

// One table of 100,000 names; with range(0) = 1, every fifth shares one home slot up to
// 131072 slots. The two figures should stay close.
void BM_AttributeTableLarge(benchmark::State& state) {
  const bool colliding = state.range(0) != 0;
  std::vector<std::string> names;
  for (std::uint32_t i = 0; names.size() < 100000; ++i) {
    names.push_back(colliding && i % 5 == 0 ? name_with_hash(((i / 5) << 17) | 0x1A2B3u)
                                            : "attribute-" + std::to_string(i));
  }
  for (auto _ : state) {
    Tree tree;
    AttributeTable* table = tree.attach_attribute_table(tree.create_element("div"));
    for (const std::string& name : names) table->store(name, name);
    table->settle();
    std::size_t hits = 0;
    for (const std::string& name : names) hits += table->contains(name);
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(names.size()));
  state.SetLabel(colliding ? "20% colliding" : "distinct homes");
}
BENCHMARK(BM_AttributeTableLarge)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
