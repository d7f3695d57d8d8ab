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

#include "dom/text_sink.hpp"
#include "extract/page_parse.hpp"
#include "extract/page_source.hpp"

namespace extract {

// The dump of `page_bytes`, each line ending with a line feed, written to `sink` as it is
// produced. The lenient parser's dump is made whole first (a tree past its depth limit gives
// none) and written in one piece.
void dump_tree(std::string_view page_bytes, const ParseSettings& settings, dom::TextSink& sink);
std::string dump_tree(std::string_view page_bytes, const ParseSettings& settings);

// The dump written to standard output as it is produced, in chunks of kOutputChunk bytes, with
// `guard` checked before each: what was read from a file that shrank is never written, but the
// chunks before it were. Raises what write_output and the guard raise.
void write_tree_dump(std::string_view page_bytes, const ParseSettings& settings,
                     const ShrinkGuard& guard);

}  // namespace extract
