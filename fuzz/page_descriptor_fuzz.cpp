// Page text to tree and extraction with Descriptors taken from the input. The input starts with
// up to four lines, one Descriptor each, ended by an empty line (without one, only the first
// line); the rest is the page. A line holds the fields separated by "|" in their declared order
// (name, html_tag, html_context_tag, html_context_attrs, html_context_key, contains_string,
// aattrs, attrs_key); further fields are strings already in `content`.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lenient/html_parser.hpp"
#include "fuzz_check.hpp"
#include "page_checks.hpp"

namespace {

constexpr std::size_t kMaxDescriptors = 4;

records::Descriptor descriptor_from(std::string_view line) {
  records::Descriptor d;
  std::string* fields[] = {&d.name, &d.html_tag, &d.html_context_tag, &d.html_context_attrs,
                           &d.html_context_key, &d.contains_string, &d.aattrs, &d.attrs_key};
  std::size_t index = 0;
  while (true) {
    const std::size_t bar = std::min(line.find('|'), line.size());
    const std::string_view field = line.substr(0, bar);
    if (index < std::size(fields)) {
      *fields[index] = field;
    } else {
      d.content.emplace_back(field);
    }
    ++index;
    if (bar == line.size()) return d;
    line.remove_prefix(bar + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  std::size_t header_end = input.find("\n\n");
  std::size_t page_start = header_end + 2;
  if (header_end == std::string_view::npos) {
    header_end = std::min(input.find('\n'), input.size());
    page_start = std::min(header_end + 1, input.size());
  }
  const std::string_view page = input.substr(page_start);
  if (!fuzz::page_within_limits(page) || page.size() > fuzz::kMaxExtractionPage) return -1;

  records::Entry entry;
  std::string_view header = input.substr(0, header_end);
  while (entry.desc.size() < kMaxDescriptors) {
    const std::size_t line_end = std::min(header.find('\n'), header.size());
    entry.desc.push_back(descriptor_from(header.substr(0, line_end)));
    if (line_end == header.size()) break;
    header.remove_prefix(line_end + 1);
  }

  const fuzz::ExpectedNodes expected = fuzz::check_tokens(page);
  lenient::Tree tree;
  const lenient::Node& root = lenient::parse_page(page, tree);
  if (fuzz::check_tree(root, expected) > fuzz::kMaxExtractionDepth) return -1;
  fuzz::check_extraction(entry, root);
  return 0;
}
