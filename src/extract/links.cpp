#include "extract/links.hpp"

#include <filesystem>
#include <system_error>

#include "scan/ascii.hpp"

namespace extract {
namespace {

void append_resolved(std::string& out, const url::Url* base, encoding::Encoding encoding,
                     std::string_view reference) {
  if (std::optional<url::Url> resolved = url::parse(reference, base, encoding)) {
    out += resolved->href();
  } else {
    out += reference;
  }
}

// The candidates of a srcset as the HTML standard splits them: separators (white space and
// commas), a URL up to white space (trailing commas end the candidate and are not part of it),
// then descriptors up to a comma outside parentheses. Everything but the URLs is copied.
std::string absolute_candidates(std::string_view value, const url::Url* base,
                                encoding::Encoding encoding) {
  std::string out;
  out.reserve(value.size() + 64);
  std::size_t i = 0;
  const std::size_t n = value.size();
  while (i < n) {
    std::size_t start = i;
    while (i < n && (scan::is_ascii_whitespace(value[i]) || value[i] == ',')) ++i;
    out.append(value, start, i - start);
    if (i == n) break;
    const std::size_t url_start = i;
    while (i < n && !scan::is_ascii_whitespace(value[i])) ++i;
    std::size_t url_end = i;
    while (value[url_end - 1] == ',') --url_end;  // the first byte is no comma
    append_resolved(out, base, encoding, value.substr(url_start, url_end - url_start));
    out.append(value, url_end, i - url_end);
    if (url_end != i) continue;
    start = i;
    bool in_parentheses = false;
    while (i < n) {
      const char c = value[i++];
      if (in_parentheses) {
        in_parentheses = c != ')';
      } else if (c == '(') {
        in_parentheses = true;
      } else if (c == ',') {
        break;
      }
    }
    out.append(value, start, i - start);
  }
  return out;
}

}  // namespace

UrlAttribute url_attribute(std::string_view name) noexcept {
  static constexpr std::string_view kSingle[] = {
      "href",       "src",     "action",  "formaction", "cite",     "data",    "poster",
      "background", "longdesc", "usemap", "codebase",   "manifest", "icon"};
  for (std::string_view single : kSingle) {
    if (scan::equals_ignoring_ascii_case(name, single)) return UrlAttribute::single;
  }
  if (scan::equals_ignoring_ascii_case(name, "srcset") ||
      scan::equals_ignoring_ascii_case(name, "imagesrcset")) {
    return UrlAttribute::candidates;
  }
  return UrlAttribute::none;
}

std::string absolute_value(std::string_view name, std::string_view value, const url::Url* base,
                           encoding::Encoding encoding) {
  switch (url_attribute(name)) {
    case UrlAttribute::none: break;
    case UrlAttribute::single: {
      std::string out;
      append_resolved(out, base, encoding, value);
      return out;
    }
    case UrlAttribute::candidates: return absolute_candidates(value, base, encoding);
  }
  return std::string(value);
}

std::optional<url::Url> choose_base(std::string_view document_address,
                                    std::optional<std::string_view> base_href,
                                    std::optional<std::string_view> option_base,
                                    encoding::Encoding encoding) {
  if (option_base) return url::parse(*option_base);
  std::optional<url::Url> document = url::parse(document_address);
  if (base_href) {
    // The HTML standard's frozen base URL: the href parsed against the document's address.
    if (std::optional<url::Url> base = url::parse(*base_href, document ? &*document : nullptr,
                                                  encoding)) {
      return base;
    }
  }
  return document;
}

std::optional<std::string_view> first_base_href(const dom::Node& scope) {
  const dom::Node* node = scope.first_child();
  while (node != nullptr) {
    if (node->is_element() && node->name_space() == dom::Namespace::html &&
        node->local_name() == "base") {
      if (const dom::Attribute* href = node->find_attribute("href")) return href->value;
    }
    if (node->first_child() != nullptr) {
      node = node->first_child();
      continue;
    }
    while (node != &scope && node->next_sibling() == nullptr) node = node->parent();
    node = node == &scope ? nullptr : node->next_sibling();
  }
  return std::nullopt;
}

std::string file_address(const std::string& path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  const std::string text = error ? path : absolute.lexically_normal().string();
  static constexpr std::string_view kKept = "-._~/!$&'()*+,;=:@";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        kKept.find(c) != std::string_view::npos) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

}  // namespace extract
