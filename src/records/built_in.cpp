#include "records/built_in.hpp"

namespace records {

std::string target_address() {
  std::string address = "https://";
  address += kTargetHost;
  address += kTargetPath;
  address += '?';
  address += kTargetQuery;
  return address;
}

Descriptor built_in_descriptor() {
  Descriptor d;
  d.name = "test";
  d.html_tag = "p";
  d.html_context_tag = "div";
  d.html_context_attrs = "class";
  d.html_context_key = "css-19re50j";
  d.aattrs = "class";
  d.attrs_key = "css-svet6u";
  return d;
}

}  // namespace records
