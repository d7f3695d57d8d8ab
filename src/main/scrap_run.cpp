#include "main/scrap_run.hpp"

#include "document_model/html_parser.hpp"
#include "scrap/built_in.hpp"
#include "scrap/extraction.hpp"
#include "scrap/text_forms.hpp"
#include "support/console.hpp"

namespace scrap_run {

void print_extraction(std::string page, std::FILE* out) {
  document_model::Document document = document_model::parse_page(std::move(page));
  scrap::Entry entry;
  entry.desc.push_back(scrap::built_in_descriptor());
  support::write_line(out, {scrap::text_form(entry)});
  support::write_line(out, {"###########"});
  scrap::Entry result = scrap::getEntryFromHtml(entry, document.root(), out);
  support::write_line(out, {scrap::text_form(result)});
}

}  // namespace scrap_run
