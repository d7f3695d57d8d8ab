#include "extract/follow_links.hpp"

#include "encoding/decoder.hpp"
#include "encoding/utf8.hpp"
#include "extract/links.hpp"
#include "scan/ascii.hpp"
#include "url/url.hpp"

namespace extract {
namespace {

// Whether the element's rel, a set of space-separated tokens, holds nofollow.
bool is_nofollow(const dom::Node& element) {
  const dom::Attribute* rel = find_named_attribute(element, "rel");
  if (rel == nullptr) return false;
  const std::string_view value = rel->value;
  std::size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() && scan::is_ascii_whitespace(value[i])) ++i;
    const std::size_t start = i;
    while (i < value.size() && !scan::is_ascii_whitespace(value[i])) ++i;
    if (scan::equals_ignoring_ascii_case(value.substr(start, i - start), "nofollow")) return true;
  }
  return false;
}

// The link value of a match of `follow`, or null.
const dom::Attribute* link_value(const FollowSelector& follow, const dom::Node& element) {
  if (!follow.attribute.empty()) return find_named_attribute(element, follow.attribute);
  if (element.name_space() != dom::Namespace::html) return nullptr;
  const std::string_view name = element.local_name();
  if (name != "a" && name != "area" && name != "link") return nullptr;
  return element.find_attribute("href");
}

}  // namespace

std::vector<std::string> page_links(const std::vector<FollowSelector>& follow,
                                    const dom::Node& scope, const DocumentAddress& document,
                                    bool with_nofollow, std::vector<bool>* found) {
  std::vector<std::string> links;
  if (found != nullptr) found->assign(follow.size(), false);
  const std::optional<url::Url> base =
      choose_base(document.address, first_base_href(scope), std::nullopt, document.encoding);
  const url::Url* base_url = base ? &*base : nullptr;
  selectors::MatchSession session;
  // One walk in tree order, each element tried against each selector, so that the links come
  // in document order whatever selectors found them.
  const dom::Node* node = scope.first_child();
  while (node != nullptr) {
    if (node->is_element()) {
      for (std::size_t i = 0; i < follow.size(); ++i) {
        const FollowSelector& selector = follow[i];
        if (!selector.selector.matches(*node, nullptr, session)) continue;
        const dom::Attribute* value = link_value(selector, *node);
        if (value == nullptr) continue;
        if (found != nullptr) (*found)[i] = true;
        if (!with_nofollow && is_nofollow(*node)) break;
        std::optional<url::Url> link;
        if (document.raw_values && encoding::needs_decoding(document.encoding) &&
            !encoding::is_valid_utf8(value->value)) {
          link = url::parse(encoding::decode(value->value, document.encoding), base_url,
                            document.encoding);
        } else {
          link = url::parse(value->value, base_url, document.encoding);
        }
        if (link && (link->scheme == "http" || link->scheme == "https")) {
          links.push_back(link->href(true));
        }
        break;
      }
    }
    if (node->first_child() != nullptr) {
      node = node->first_child();
      continue;
    }
    while (node != &scope && node->next_sibling() == nullptr) node = node->parent();
    node = node == &scope ? nullptr : node->next_sibling();
  }
  return links;
}

}  // namespace extract
