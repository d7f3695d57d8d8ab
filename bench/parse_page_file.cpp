// Parses a saved page once and reports its size, the node count, the time taken and the peak
// resident set of the process (page text included), for memory measurements.
// Usage: parse_page_file PAGE

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "lenient/html_parser.hpp"
#include "listing_page.hpp"

namespace {

std::size_t count_nodes(const lenient::Node& node) {
  std::size_t count = 1;
  for (const lenient::Node* child = node.first_child(); child != nullptr;
       child = child->next_sibling()) {
    count += count_nodes(*child);
  }
  return count;
}

long peak_kilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: parse_page_file PAGE\n");
    return 2;
  }
  std::string page = bench::read_page_file(argv[1]);
  const std::size_t size = page.size();
  const long before = peak_kilobytes();
  const auto start = std::chrono::steady_clock::now();
  const lenient::Document document = lenient::parse_page(std::move(page));
  const auto stop = std::chrono::steady_clock::now();
  const double seconds = std::chrono::duration<double>(stop - start).count();
  const long after = peak_kilobytes();
  std::printf("page %zu bytes, %zu nodes, %.1f ms, %.0f MB/s\n", size,
              count_nodes(document.root()), seconds * 1e3, size / seconds / 1e6);
  std::printf("peak resident %ld KB (%.2f x page; %ld KB before parsing)\n", after,
              after * 1024.0 / static_cast<double>(size), before);
  return 0;
}
