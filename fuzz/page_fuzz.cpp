// Page text to tree, text form and extraction with the built-in Descriptor. Checks the tokens,
// the tree against them, both parse entry points against each other, the pass against its model
// and scrap's printed result against both (see page_checks.hpp for the bounds on the input).
#include <cstddef>
#include <cstdint>
#include <string>

#include "lenient/html_parser.hpp"
#include "fuzz_check.hpp"
#include "scrap/scrap_run.hpp"
#include "page_checks.hpp"
#include "records/built_in.hpp"
#include "records/text_forms.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view page = fuzz::as_text(data, size);
  if (!fuzz::page_within_limits(page)) return -1;
  const fuzz::ExpectedNodes expected = fuzz::check_tokens(page);
  lenient::Tree tree;
  const lenient::Node& root = lenient::parse_page(page, tree);
  const std::size_t depth = fuzz::check_tree(root, expected);

  const lenient::Document document = lenient::parse_page(std::string(page));
  FUZZ_CHECK(document.page() == page);
  FUZZ_CHECK(lenient::text_form(document.root()) == lenient::text_form(root));

  if (page.size() <= fuzz::kMaxExtractionPage && depth <= fuzz::kMaxExtractionDepth) {
    records::Entry entry;
    entry.desc.push_back(records::built_in_descriptor());
    const fuzz::ModelRun run = fuzz::check_extraction(entry, root);
    // The scrap run prints the Entry, the separator, the trace and the returned Entry.
    const fuzz::Printed printed = fuzz::printed_by(
        [&](std::FILE* out) { scrap_run::print_extraction(std::string(page), out); });
    const std::string head = records::text_form(entry) + "\n###########\n";
    const std::string tail = records::text_form(run.result) + "\n";
    FUZZ_CHECK(printed.size == head.size() + run.trace.size + tail.size());
    if (printed.size <= fuzz::kTraceCompared) FUZZ_CHECK(printed.kept == head + run.trace.kept + tail);
  }
  return 0;
}
