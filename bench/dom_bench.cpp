// Timings of the tree of the conforming parser: building a listing-like tree of about 100,000
// elements, its serialization, its dump and its gathered text, and the two merges whose cost
// must stay linear (many text appends into one node, many attributes added to one element).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dom/node.hpp"
#include "dom/serialization.hpp"
#include "dom/tree_dump.hpp"

namespace {

using dom::Attribute;
using dom::Document;
using dom::Namespace;
using dom::Node;

constexpr int kSections = 2000;
constexpr int kItemsPerSection = 10;

// Sections of items, each item a div with a classed p, a p with bold text, a comment and a
// link: 2000 * (1 + 10 * 5) + 3 = 102,003 elements.
struct Page {
  Document document;
  std::size_t elements = 0;

  Page() {
    Node* html = element("html", {});
    document.append_child(document.document(), html);
    Node* body = element("body", {});
    document.append_child(html, body);
    Node* root = element("div", {{"class", "page"}});
    document.append_child(body, root);
    for (int s = 0; s < kSections; ++s) {
      Node* section = element("div", {{"class", "css-19re50j wide"}});
      document.append_child(root, section);
      for (int i = 0; i < kItemsPerSection; ++i) {
        Node* item = element("div", {{"class", "item"}});
        document.append_child(section, item);
        Node* rooms = element("p", {{"class", "css-svet6u x"}});
        document.append_text(rooms, "3.5 rooms & balcony");
        Node* price = element("p", {});
        document.append_text(price, "CHF ");
        Node* bold = element("b", {});
        document.append_text(bold, "2'150.\u2013");
        document.append_child(price, bold);
        Node* link = element("a", {{"href", "/immobilien/objekt/12345678"}});
        document.append_text(link, "Details");
        document.append_child(item, rooms);
        document.append_child(item, price);
        document.append_child(item, document.create_comment(" listing "));
        document.append_child(item, link);
      }
    }
  }

  Node* element(std::string_view name, std::initializer_list<Attribute> attributes) {
    ++elements;
    return document.create_element(Namespace::html, name, tags::TagId::unknown, attributes);
  }
};

const Page& page() {
  static const Page built;
  return built;
}

void BM_BuildTree(benchmark::State& state) {
  for (auto _ : state) {
    Page built;
    benchmark::DoNotOptimize(built.document.document());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(page().elements));
}
BENCHMARK(BM_BuildTree)->Unit(benchmark::kMillisecond);

template <void (*Write)(const Node&, std::string&)>
void write_page(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out;
    Write(*page().document.document(), out);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}

void outer(const Node& node, std::string& out) { dom::append_outer_html(node, out); }
void BM_Serialize(benchmark::State& state) { write_page<outer>(state); }
BENCHMARK(BM_Serialize)->Unit(benchmark::kMillisecond);

void BM_TreeDump(benchmark::State& state) { write_page<dom::append_tree_dump>(state); }
BENCHMARK(BM_TreeDump)->Unit(benchmark::kMillisecond);

void BM_TextContent(benchmark::State& state) { write_page<dom::append_text_content>(state); }
BENCHMARK(BM_TextContent)->Unit(benchmark::kMillisecond);

// N one-byte texts from alternating places appended to one node: each append copies, into a
// buffer that doubles.
void BM_TextAppends(benchmark::State& state) {
  const std::string_view source = "ab";
  for (auto _ : state) {
    Document document;
    Node* p = document.create_element(Namespace::html, "p");
    for (std::int64_t i = 0; i < state.range(0); ++i) {
      document.append_text(p, source.substr(static_cast<std::size_t>(i % 2), 1));
    }
    benchmark::DoNotOptimize(p->first_child()->data().data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_TextAppends)->Range(1 << 16, 1 << 22)->Complexity(benchmark::oN);

// An element with N attributes receives N more names, half of them present already: what a
// second `body` tag with many attributes does.
void BM_AttributeMerge(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  std::vector<std::string> names;
  for (std::size_t i = 0; i < count * 3 / 2; ++i) names.push_back("a" + std::to_string(i));
  for (auto _ : state) {
    Document document;
    Node* body = document.create_element(Namespace::html, "body");
    for (std::size_t i = 0; i < count; ++i) document.append_attribute(body, {names[i], "v"});
    for (std::size_t i = count / 2; i < count * 3 / 2; ++i) {
      document.add_attribute_if_missing(body, {names[i], "w"});
    }
    benchmark::DoNotOptimize(body->attributes().data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_AttributeMerge)->Range(1 << 12, 1 << 16)->Complexity(benchmark::oN);

}  // namespace
