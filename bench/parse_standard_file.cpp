// Parses a saved page once with the standard parser and reports its size, the node count, the
// time of the parse and how much the peak resident set grew during it, against the page size.
// The page is read first; the peak is then reset (or, where the kernel cannot, the current
// resident set is taken as the start), so the growth is the parse's own: the tree, the texts
// it copied and the parser's working memory.
// Usage: parse_standard_file PAGE
// Prints: "PAGE_BYTES bytes, NODES nodes, parse SECONDS s, MB/s, peak RSS growth KB (RATIO x page)"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "dom/node.hpp"
#include "html/tree_builder.hpp"
#include "listing_page.hpp"

namespace {

// A field of /proc/self/status in KB ("VmRSS", "VmHWM"), or -1.
long status_kilobytes(const char* field) {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  long value = -1;
  const std::size_t length = std::strlen(field);
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
      value = std::strtol(line + length + 1, nullptr, 10);
      break;
    }
  }
  std::fclose(status);
  return value;
}

// Sets the peak resident set back to the current one; false where the kernel does not allow it.
bool reset_peak() {
  std::FILE* file = std::fopen("/proc/self/clear_refs", "w");
  if (file == nullptr) return false;
  const bool written = std::fputs("5", file) >= 0;
  return std::fclose(file) == 0 && written;
}

// Nodes of the document tree (template contents aside), walked without recursion.
std::size_t count_nodes(const dom::Node* root) {
  std::size_t count = 0;
  const dom::Node* node = root;
  while (node != nullptr) {
    ++count;
    if (node->first_child() != nullptr) {
      node = node->first_child();
      continue;
    }
    while (node != root && node->next_sibling() == nullptr) node = node->parent();
    node = node == root ? nullptr : node->next_sibling();
  }
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: parse_standard_file PAGE\n");
    return 2;
  }
  std::string page = bench::read_page_file(argv[1]);
  const std::size_t size = page.size();

  reset_peak();
  const long before = status_kilobytes("VmRSS");
  const auto start = std::chrono::steady_clock::now();
  dom::Document document;
  html::parse_document(page, document);
  const auto stop = std::chrono::steady_clock::now();
  const long peak = status_kilobytes("VmHWM");
  const double seconds = std::chrono::duration<double>(stop - start).count();
  const long growth = peak - before;
  std::printf("%zu bytes, %zu nodes, parse %.6f s, %.1f MB/s, peak RSS growth %ld KB (%.2f x page)\n",
              size, count_nodes(document.document()), seconds, size / seconds / 1e6, growth,
              growth * 1024.0 / static_cast<double>(size));
  return 0;
}
