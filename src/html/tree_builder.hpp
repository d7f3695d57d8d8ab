#pragma once
// Tree construction of standard HTML: the page's tokens, in the insertion modes, into a
// dom::Document. Parse errors are not reported; every input yields a tree.
//
// Texts: the tree views the page's bytes wherever a node's text is the page's text unchanged,
// so the page must outlive the Document; everything else is copied into the Document.
//
// Cost: one pass over the tokens; the stack of open elements and the list of active
// formatting elements are vectors, and no step recurses on the depth of the page.

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "dom/node.hpp"

namespace html {

struct Options {
  // Whether scripting is enabled: `noscript` is then raw text instead of markup.
  bool scripting = false;
  // The page was decoded by the caller, who removed its byte-order mark: a U+FEFF at its start
  // is text. Otherwise a UTF-8 byte-order mark there is dropped.
  bool decoded = false;
  // When set, each element made from a start tag is appended with the offset of the tag's "<"
  // in the parsed text, in the order the elements are made (for reports that name lines).
  std::vector<std::pair<const dom::Node*, std::size_t>>* element_offsets = nullptr;
};

// The element in whose place a fragment is parsed.
struct FragmentContext {
  dom::Namespace name_space = dom::Namespace::html;
  std::string_view local_name = "body";  // lower case for HTML elements
};

// Parses a whole page into `document`, whose document node must have no children yet.
void parse_document(std::string_view page, dom::Document& document, Options options = {});

// Parses a fragment as if it were the content of `context`; returns a new fragment node of
// `document` holding the result.
dom::Node* parse_fragment(std::string_view page, dom::Document& document,
                          const FragmentContext& context, Options options = {});

}  // namespace html
