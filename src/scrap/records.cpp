#include "scrap/records.hpp"

#include <utility>

namespace scrap {

Descriptor::Descriptor(Descriptor&& other) noexcept
    : name(std::exchange(other.name, {})),
      html_tag(std::exchange(other.html_tag, {})),
      html_context_tag(std::exchange(other.html_context_tag, {})),
      html_context_attrs(std::exchange(other.html_context_attrs, {})),
      html_context_key(std::exchange(other.html_context_key, {})),
      contains_string(std::exchange(other.contains_string, {})),
      aattrs(std::exchange(other.aattrs, {})),
      attrs_key(std::exchange(other.attrs_key, {})),
      content(std::exchange(other.content, {})) {}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) {
    name = std::exchange(other.name, {});
    html_tag = std::exchange(other.html_tag, {});
    html_context_tag = std::exchange(other.html_context_tag, {});
    html_context_attrs = std::exchange(other.html_context_attrs, {});
    html_context_key = std::exchange(other.html_context_key, {});
    contains_string = std::exchange(other.contains_string, {});
    aattrs = std::exchange(other.aattrs, {});
    attrs_key = std::exchange(other.attrs_key, {});
    content = std::exchange(other.content, {});
  }
  return *this;
}

Entry::Entry(Entry&& other) noexcept : desc(std::exchange(other.desc, {})) {}

Entry& Entry::operator=(Entry&& other) noexcept {
  if (this != &other) desc = std::exchange(other.desc, {});
  return *this;
}

}  // namespace scrap
