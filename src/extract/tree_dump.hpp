#pragma once
// The tree of a page in the line format of the tree-construction conformance tests
// (dom/tree_dump.hpp): what `scrap-extract --dump-tree` prints, and what the conformance test
// compares, so that both go through the same steps.
//
// The page is parsed as the selector mode parses it (page_parse.hpp). The standard parser's
// tree is written as the tests write it. The lenient parser (lenient): its root, as
// the record modes see it, in the same line format as far as it applies: `<tag>` for
// elements with their attributes sorted by name byte for byte, `"text"` for text,
// `<!-- comment -->`, `<![CDATA[text]]>` and `&name;` for an entity; no namespaces, no
// doctype, no merging of adjacent texts. When a page yields several top-level nodes the root
// is the parser's own `<document>` element holding them, and it is written like any other.

#include <string>
#include <string_view>

#include "extract/page_parse.hpp"

namespace extract {

// The dump of `page_bytes`, each line ending with a line feed.
std::string dump_tree(std::string_view page_bytes, const ParseSettings& settings);

}  // namespace extract
