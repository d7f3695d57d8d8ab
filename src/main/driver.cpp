#include "main/driver.hpp"

#include "document_model/html_parser.hpp"
#include "scrap/extraction.hpp"
#include "scrap/text_forms.hpp"
#include "support/console.hpp"

namespace driver {

std::string target_address() {
  std::string address = "https://";
  address += kTargetHost;
  address += kTargetPath;
  address += '?';
  address += kTargetQuery;
  return address;
}

scrap::Descriptor built_in_descriptor() {
  scrap::Descriptor d;
  d.name = "test";
  d.html_tag = "p";
  d.html_context_tag = "div";
  d.html_context_attrs = "class";
  d.html_context_key = "css-19re50j";
  d.aattrs = "class";
  d.attrs_key = "css-svet6u";
  return d;
}

void print_extraction(std::string page, std::FILE* out) {
  document_model::Document document = document_model::parse_page(std::move(page));
  scrap::Entry entry;
  entry.desc.push_back(built_in_descriptor());
  support::write_line(out, {scrap::text_form(entry)});
  support::write_line(out, {"###########"});
  scrap::Entry result = scrap::getEntryFromHtml(entry, document.root(), out);
  support::write_line(out, {scrap::text_form(result)});
}

}  // namespace driver
