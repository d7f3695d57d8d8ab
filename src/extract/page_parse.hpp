#pragma once
// A page parsed for matching: the one way the selector mode, --explain and --dump-tree parse a
// page, with the settings they share (the parser, a fragment context, scripting).
//
// The standard parser reads the page as UTF-8 text whose byte-order mark was removed by the
// decoding (page_encoding.hpp; a second U+FEFF is text); the tree builder still replaces
// invalid UTF-8 and normalises line breaks. It parses a document or, with a fragment context,
// a fragment. The lenient parser (lenient) reads the bytes as they are; its tree is
// copied into a dom::Document (elements in the HTML namespace, texts and entities as text,
// comments and CDATA sections as comments; its own <document> root, which holds several
// top-level nodes, left out so that they become the document's children).

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lenient/node.hpp"
#include "dom/node.hpp"
#include "dom/serialization.hpp"
#include "html/input_stream.hpp"

namespace extract {

enum class Parser { standard, lenient };

// The element in whose place a fragment is parsed.
struct FragmentName {
  dom::Namespace name_space = dom::Namespace::html;
  std::string local_name;  // lower case for an HTML element
};

// How the pages of a run are parsed.
struct ParseSettings {
  Parser parser = Parser::standard;
  std::optional<FragmentName> fragment;  // unset: a whole document (standard parser only)
  bool scripting = false;                // standard parser only
};

// A context as written on the command line and in the conformance tests: a tag name (ASCII
// letters, digits and '-', starting with a letter; lower-cased), or "svg NAME" / "math NAME"
// for a foreign element (NAME kept as written). Nothing for anything else.
std::optional<FragmentName> read_fragment_name(std::string_view text);

// What a PageTree keeps besides its tree.
struct ParseExtras {
  // The standard parser: the text parsed and the offset in it of each element's start tag
  // (for reports that name lines).
  bool start_tag_offsets = false;
  // The lenient parser: its own tree only, not copied into a document (scope() is then not
  // to be used).
  bool lenient_only = false;
};

class PageTree {
 public:
  // The page must outlive the tree.
  PageTree(std::string_view page, const ParseSettings& settings, const ParseExtras& extras = {});
  PageTree(const PageTree&) = delete;
  PageTree& operator=(const PageTree&) = delete;

  // The node the selectors match below: the document, or the fragment.
  const dom::Node& scope() const noexcept { return *scope_; }
  dom::Scripting scripting() const noexcept { return scripting_; }
  // The lenient parser's root; null with the standard parser.
  const lenient::Node* lenient_root() const noexcept { return lenient_root_; }

  // With start_tag_offsets: the text the offsets count in (empty otherwise), and each element
  // made from a start tag with the offset of its "<", in the order the elements were made.
  std::string_view parsed_text() const noexcept {
    return input_ ? input_->text() : std::string_view();
  }
  const std::vector<std::pair<const dom::Node*, std::size_t>>& start_tag_offsets() const noexcept {
    return offsets_;
  }

 private:
  lenient::Tree lenient_;
  const lenient::Node* lenient_root_ = nullptr;
  dom::Document document_;
  const dom::Node* scope_ = nullptr;
  dom::Scripting scripting_ = dom::Scripting::disabled;
  std::unique_ptr<html::InputStream> input_;
  std::vector<std::pair<const dom::Node*, std::size_t>> offsets_;
};

// Copies the lenient tree below `root` into `document` under `parent`, in one iterative walk.
void copy_lenient_tree(const lenient::Node& root, dom::Document& document,
                       dom::Node* parent);

}  // namespace extract
