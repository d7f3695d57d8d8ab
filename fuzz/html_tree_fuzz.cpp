// Page bytes through the html tree builder, as a document or as a fragment. The first byte picks
// the scripting flag (bit 0) and the context (the rest: a document, or one of kContexts); the
// rest is the page. Checks that the tree's links agree both ways, that a document has one root
// element `html`, that HTML elements carry the id of their name, that template contents hang
// off their templates only, and that the dump can be written.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dom/node.hpp"
#include "dom/tree_dump.hpp"
#include "fuzz_check.hpp"
#include "html/tag_id.hpp"
#include "html/tree_builder.hpp"

namespace {

constexpr html::FragmentContext kContexts[] = {
    {dom::Namespace::html, "body"},     {dom::Namespace::html, "table"},
    {dom::Namespace::html, "tr"},       {dom::Namespace::html, "td"},
    {dom::Namespace::html, "select"},   {dom::Namespace::html, "template"},
    {dom::Namespace::html, "textarea"}, {dom::Namespace::html, "script"},
    {dom::Namespace::html, "html"},     {dom::Namespace::html, "colgroup"},
    {dom::Namespace::svg, "svg"},       {dom::Namespace::svg, "foreignObject"},
    {dom::Namespace::mathml, "math"},   {dom::Namespace::mathml, "mi"},
    {dom::Namespace::mathml, "annotation-xml"},
};

// Walks the subtree of `root` (and the contents of its templates) without recursion.
void check_tree(const dom::Node* root) {
  std::vector<const dom::Node*> pending{root};
  while (!pending.empty()) {
    const dom::Node* node = pending.back();
    pending.pop_back();
    if (node->is_element() && node->name_space() == dom::Namespace::html) {
      FUZZ_CHECK(node->tag_id() == static_cast<std::uint16_t>(html::tag_id(node->local_name())));
    }
    if (const dom::Node* content = node->template_content()) {
      FUZZ_CHECK(content->template_host() == node);
      FUZZ_CHECK(content->parent() == nullptr);
      pending.push_back(content);
    }
    const dom::Node* previous = nullptr;
    for (const dom::Node* child = node->first_child(); child != nullptr;
         child = child->next_sibling()) {
      FUZZ_CHECK(child->parent() == node);
      FUZZ_CHECK(child->previous_sibling() == previous);
      FUZZ_CHECK(child->kind() != dom::NodeKind::document &&
                 child->kind() != dom::NodeKind::fragment);
      previous = child;
      pending.push_back(child);
    }
    FUZZ_CHECK(node->last_child() == previous);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  html::Options options;
  options.scripting = (data[0] & 1) != 0;
  const std::size_t choice = data[0] >> 1;
  const std::string page(fuzz::as_text(data + 1, size - 1));
  dom::Document document;
  const dom::Node* root;
  if (choice == 0 || choice > std::size(kContexts)) {
    html::parse_document(page, document, options);
    root = document.document();
    std::size_t elements = 0;
    for (const dom::Node* child = root->first_child(); child != nullptr;
         child = child->next_sibling()) {
      if (child->is_element()) {
        ++elements;
        FUZZ_CHECK(child->is_html("html"));
      }
    }
    FUZZ_CHECK(elements == 1);
  } else {
    root = html::parse_fragment(page, document, kContexts[choice - 1], options);
    FUZZ_CHECK(root->kind() == dom::NodeKind::fragment);
  }
  check_tree(root);
  FUZZ_CHECK(!dom::tree_dump(*root).empty() || root->first_child() == nullptr);
  return 0;
}
