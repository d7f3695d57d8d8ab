#pragma once
// The tree of a page in the line format of the tree-construction conformance tests
// (dom/tree_dump.hpp): what `scrap-extract --dump-tree` prints, and what the conformance test
// compares, so that both go through the same steps.
//
// The standard parser: the page, UTF-8 text (the command decodes a page in another encoding
// first, page_encoding.hpp), goes through html::InputStream, then is parsed as a document or,
// with a fragment context, as a fragment. The lenient parser (document_model): its root, as
// the record modes see it, in the same line format as far as it applies: `<tag>` for
// elements with their attributes sorted by name byte for byte, `"text"` for text,
// `<!-- comment -->`, `<![CDATA[text]]>` and `&name;` for an entity; no namespaces, no
// doctype, no merging of adjacent texts. When a page yields several top-level nodes the root
// is the parser's own `<document>` element holding them, and it is written like any other.

#include <optional>
#include <string>
#include <string_view>

#include "dom/node.hpp"

namespace extract {

enum class Parser { standard, lenient };

// The element in whose place a fragment is parsed.
struct FragmentName {
  dom::Namespace name_space = dom::Namespace::html;
  std::string local_name;  // lower case for an HTML element
};

struct DumpOptions {
  Parser parser = Parser::standard;
  std::optional<FragmentName> fragment;  // unset: a whole document (standard parser only)
  bool scripting = false;                // standard parser only
};

// A context as written on the command line and in the conformance tests: a tag name (ASCII
// letters, digits and '-', starting with a letter; lower-cased), or "svg NAME" / "math NAME"
// for a foreign element (NAME kept as written). Nothing for anything else.
std::optional<FragmentName> read_fragment_name(std::string_view text);

// The dump of `page_bytes`, each line ending with a line feed.
std::string dump_tree(std::string_view page_bytes, const DumpOptions& options);

}  // namespace extract
