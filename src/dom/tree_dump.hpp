#pragma once
// The tree written in the line format of the tree-construction conformance tests, which they
// compare and `--dump-tree` prints: one line per node, "| " and two spaces per level;
// `<name>` (`<svg name>`, `<math name>`) for elements, with their attributes sorted by name
// on the lines below (`name="value"`, `xlink href="..."` for namespaced ones); `"text"`;
// `<!-- comment -->`; `<!DOCTYPE name>`, or `<!DOCTYPE name "public" "system">` when either
// identifier is non-empty; and `content` above the content of a template. Each line ends
// with a line feed.

#include <string>

#include "dom/node.hpp"
#include "dom/text_sink.hpp"

namespace dom {

// For the document or a fragment, its children at the top level; for any other node, the node.
// The sink's pauses fall between the lines of two nodes; the walk ends where one says so.
void write_tree_dump(const Node& node, TextSink& sink);
void append_tree_dump(const Node& node, std::string& out);
std::string tree_dump(const Node& node);

}  // namespace dom
