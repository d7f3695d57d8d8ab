#include "extract/page_parse.hpp"

#include <algorithm>

#include "lenient/html_parser.hpp"
#include "html/tree_builder.hpp"

namespace extract {
namespace {

bool is_name(std::string_view text) {
  if (text.empty()) return false;
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!letter(text[0])) return false;
  return std::all_of(text.begin(), text.end(),
                     [&](char c) { return letter(c) || (c >= '0' && c <= '9') || c == '-'; });
}

}  // namespace

std::optional<FragmentName> read_fragment_name(std::string_view text) {
  FragmentName name;
  if (text.starts_with("svg ")) {
    name.name_space = dom::Namespace::svg;
    text.remove_prefix(4);
  } else if (text.starts_with("math ")) {
    name.name_space = dom::Namespace::mathml;
    text.remove_prefix(5);
  }
  if (!is_name(text)) return std::nullopt;
  name.local_name = std::string(text);
  if (name.name_space == dom::Namespace::html) {
    for (char& c : name.local_name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return name;
}

PageTree::PageTree(std::string_view page, const ParseSettings& settings,
                   const ParseExtras& extras)
    : scripting_(settings.scripting ? dom::Scripting::enabled : dom::Scripting::disabled) {
  if (settings.parser == Parser::lenient) {
    lenient_root_ = &lenient::parse_page(page, lenient_);
    if (!extras.lenient_only) copy_lenient_tree(*lenient_root_, document_, document_.document());
    scope_ = document_.document();
    return;
  }
  html::Options options;
  options.scripting = settings.scripting;
  options.decoded = true;
  std::string_view text = page;
  if (extras.start_tag_offsets) {
    // The offsets count in the text the tree builder reads; it is made here, once, so that
    // they can be mapped to lines.
    input_ = std::make_unique<html::InputStream>(page, true);
    text = input_->text();
    options.element_offsets = &offsets_;
  }
  if (!settings.fragment) {
    html::parse_document(text, document_, options);
    scope_ = document_.document();
    return;
  }
  html::FragmentContext context;
  context.name_space = settings.fragment->name_space;
  context.local_name = settings.fragment->local_name;
  scope_ = html::parse_fragment(text, document_, context, options);
}

void copy_lenient_tree(const lenient::Node& root, dom::Document& document,
                       dom::Node* parent) {
  using lenient::NodeKind;
  // The parser's own root of several top-level nodes: its children go in its place.
  const bool unwrap = root.is_element() && root.tag() == "document" &&
                      root.attributes() == nullptr;
  // For each level: the next lenient node to copy and the dom node it goes into.
  struct Level {
    const lenient::Node* next;
    dom::Node* parent;
  };
  std::vector<Level> levels;
  levels.push_back({unwrap ? root.first_child() : &root, parent});
  std::vector<dom::Attribute> attributes;
  while (!levels.empty()) {
    Level& level = levels.back();
    const lenient::Node* node = level.next;
    if (node == nullptr || (!unwrap && levels.size() == 1 && node != &root)) {
      levels.pop_back();
      continue;
    }
    level.next = node->next_sibling();
    dom::Node* into = level.parent;
    switch (node->kind()) {
      case NodeKind::element: {
        attributes.clear();
        if (const lenient::AttributeTable* table = node->attributes()) {
          table->for_each([&](std::string_view name, std::string_view value) {
            attributes.push_back({name, value});
          });
        }
        dom::Node* element =
            document.create_element(dom::Namespace::html, node->tag(), tags::TagId::unknown, attributes);
        document.append_child(into, element);
        if (node->first_child() != nullptr) levels.push_back({node->first_child(), element});
        break;
      }
      case NodeKind::text:
      case NodeKind::verbatim_text:
      case NodeKind::entity:
        document.append_child(into, document.create_text(node->text()));
        break;
      case NodeKind::comment:
      case NodeKind::cdata:
        document.append_child(into, document.create_comment(node->text()));
        break;
    }
  }
}

}  // namespace extract
