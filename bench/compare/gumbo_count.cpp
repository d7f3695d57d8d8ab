// The built-in record's extraction with the gumbo HTML5 parser: every div whose class contains
// css-19re50j, beneath it every p whose class contains css-svet6u, the texts of their
// descendants concatenated. Nested matches count again, as in scrap.
// Usage: gumbo_count [--parse-only] PAGE
// With --parse-only it parses the page and frees the tree, prints nothing on standard output
// and the time of the parse alone on standard error.

#include <gumbo.h>

#include <cstring>
#include <string>

#include "page_file.hpp"

namespace {

bool is_element(const GumboNode* node) {
  return node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE;
}

bool class_contains(const GumboNode* node, std::string_view part) {
  const GumboAttribute* attribute = gumbo_get_attribute(&node->v.element.attributes, "class");
  return attribute != nullptr && compare::contains(attribute->value, part);
}

void gather_text(const GumboNode* node, std::string& out) {
  if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE) {
    out += node->v.text.text;
    return;
  }
  if (!is_element(node)) return;
  const GumboVector& children = node->v.element.children;
  for (unsigned i = 0; i < children.length; ++i) {
    gather_text(static_cast<const GumboNode*>(children.data[i]), out);
  }
}

// Calls found(element) for every element beneath `node` with the tag, in document order.
template <typename Found>
void search(const GumboNode* node, GumboTag tag, Found&& found) {
  const GumboVector* children = nullptr;
  if (node->type == GUMBO_NODE_DOCUMENT) children = &node->v.document.children;
  if (is_element(node)) children = &node->v.element.children;
  if (children == nullptr) return;
  for (unsigned i = 0; i < children->length; ++i) {
    const auto* child = static_cast<const GumboNode*>(children->data[i]);
    if (!is_element(child)) continue;
    if (child->v.element.tag == tag) found(child);
    search(child, tag, found);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool parse_only = argc == 3 && std::strcmp(argv[1], "--parse-only") == 0;
  if (parse_only) {
    --argc;
    ++argv;
  }
  const std::string page = compare::read_file(compare::page_argument(argc, argv, "gumbo_count"));
  const compare::Stopwatch clock;
  GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, page.data(), page.size());
  if (parse_only) {
    gumbo_destroy_output(&kGumboDefaultOptions, output);
    return compare::report_parse(clock.seconds(), page.size());
  }
  compare::Totals totals;
  std::string text;
  search(output->document, GUMBO_TAG_DIV, [&](const GumboNode* context) {
    if (!class_contains(context, compare::kContextClass)) return;
    search(context, GUMBO_TAG_P, [&](const GumboNode* item) {
      if (!class_contains(item, compare::kItemClass)) return;
      text.clear();
      gather_text(item, text);
      totals.add(text);
    });
  });
  gumbo_destroy_output(&kGumboDefaultOptions, output);
  return compare::report(totals, clock.seconds(), page.size());
}
