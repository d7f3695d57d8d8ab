#pragma once
// The HTML tree builder: turns page text into an element tree in one forward pass over the
// tokens of the markup tokenizer.
//
// It is lenient and simple: it adds no implied elements, knows no raw-text elements (script and
// style content is read as markup), keeps white-space text, and repairs malformed markup by
// fixed rules (void tags, an implicit-close table, stray end tags dropped). Malformed input
// never fails the parse. Tags are stored in lower case (ASCII letters only), attribute names as
// written; end tags match open elements ignoring ASCII case.
//
// An end tag that does not match the innermost open element ends it and is used up by it; end
// tags and white space after it are skipped up to that element's own end tag, and the first
// other token is left for the enclosing element (it is not lost).
//
// Reading the content of an element holds one `support::Frame`, so a page nested deeper than the
// guard on nested calls allows ends the process through the guard, never the machine stack.

#include <memory>
#include <string>
#include <string_view>

#include "lenient/node.hpp"

namespace lenient {

// A parsed page: the page text in storage that never moves (the tree's texts view it), the
// tree, and its root. Movable; the root stays valid across a move.
class Document {
 public:
  // Parses `page` (see parse_page).
  explicit Document(std::string page);

  const Node& root() const noexcept { return *root_; }
  std::string_view page() const noexcept { return *page_; }
  const Tree& tree() const noexcept { return tree_; }

 private:
  std::unique_ptr<const std::string> page_;
  Tree tree_;
  const Node* root_;
};

// Parses the page text. The root is the single top-level node when the page yields exactly
// one (usually the html element, but it may be a text, comment or CDATA node); otherwise it is
// an element "document" without attribute table holding the top-level nodes in order (so an
// empty page gives an empty "document"). A leading xml processing instruction and a document
// type declaration after it give nothing.
Document parse_page(std::string page);

// The same into `tree`, whose nodes view `page`: the page text must outlive the tree.
const Node& parse_page(std::string_view page, Tree& tree);

}  // namespace lenient
