#pragma once
// The links a crawl (--follow) takes from a page: the values of the elements its selectors
// match, in document order, resolved against the page's base the way a browser resolves them
// (the URL Standard's parser, the query encoded in the page's encoding), kept when they are
// http or https, without their fragment.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dom/node.hpp"
#include "extract/selection.hpp"
#include "selectors/selector.hpp"

namespace extract {

// One --follow SELECTOR: its matches' `attribute` (a trailing ::attr(NAME)), or when empty the
// href of the a, area and link elements among them.
struct FollowSelector {
  selectors::SelectorList selector;
  std::string attribute;
  std::string text;  // as given, for reports
};

// The links of the page below `scope`, in document order, each once per element matched by any
// of `follow`: resolved against the page's first <base href> (parsed against
// `document.address`) or `document.address`, the http and https ones only, as href without
// fragment. An element whose rel holds the token nofollow (ASCII case ignored) gives none
// unless `with_nofollow`. Duplicates are kept: the crawl decides. When given, `found` (one
// entry a selector) is set for each selector that matched an element with a link value.
std::vector<std::string> page_links(const std::vector<FollowSelector>& follow,
                                    const dom::Node& scope, const DocumentAddress& document,
                                    bool with_nofollow, std::vector<bool>* found = nullptr);

}  // namespace extract
