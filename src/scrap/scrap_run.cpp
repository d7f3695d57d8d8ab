#include "scrap/scrap_run.hpp"

#include "lenient/html_parser.hpp"
#include "records/built_in.hpp"
#include "records/extraction.hpp"
#include "records/text_forms.hpp"
#include "support/console.hpp"

namespace scrap_run {

void print_extraction(std::string page, std::FILE* out) {
  lenient::Document document = lenient::parse_page(std::move(page));
  records::Entry entry;
  entry.desc.push_back(records::built_in_descriptor());
  support::write_line(out, {records::text_form(entry)});
  support::write_line(out, {"###########"});
  records::Entry result = records::getEntryFromHtml(entry, document.root(), out);
  support::write_line(out, {records::text_form(result)});
}

}  // namespace scrap_run
