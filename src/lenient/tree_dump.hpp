#pragma once
// The lenient tree in the line format of the tree-construction tests, as far as it applies:
// `<tag>` for elements with their attributes sorted by name byte for byte, `"text"` for text,
// `<!-- comment -->`, `<![CDATA[text]]>` and `&name;` for an entity; no namespaces, no
// doctype, no merging of adjacent texts. When a page yields several top-level nodes the root
// is the parser's own `<document>` element holding them, and it is written like any other.

#include <string>

#include "lenient/node.hpp"

namespace lenient {

// The dump of the tree below and including `root`, each line ending with a line feed.
std::string tree_dump(const Node& root);

}  // namespace lenient
