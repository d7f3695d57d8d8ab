#pragma once
// The tree of a page in the line format of the tree-construction conformance tests
// (dom/tree_dump.hpp): what `scrap-extract --dump-tree` prints, and what the conformance test
// compares, so that both go through the same steps.
//
// The page is parsed as the selector mode parses it (page_parse.hpp). The standard parser's
// tree is written as the tests write it (dom/tree_dump.hpp); the lenient parser's root, as the
// record modes see it, in the same line format as far as it applies (lenient/tree_dump.hpp).

#include <string>
#include <string_view>

#include "extract/page_parse.hpp"

namespace extract {

// The dump of `page_bytes`, each line ending with a line feed.
std::string dump_tree(std::string_view page_bytes, const ParseSettings& settings);

}  // namespace extract
