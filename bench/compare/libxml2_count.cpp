// The built-in record's extraction with libxml2's HTML parser: every div whose class contains
// css-19re50j, beneath it every p whose class contains css-svet6u, the texts of their
// descendants concatenated. Nested matches count again, as in scrap. The parser gets the
// options a user after speed would pick: recover, no messages, no network, compact text nodes,
// and no limit on the size of a text node (a large page holds a large script).
// Usage: libxml2_count PAGE

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <string>

#include "page_file.hpp"

namespace {

std::string_view as_view(const xmlChar* text) {
  return text == nullptr ? std::string_view() : reinterpret_cast<const char*>(text);
}

bool has_name(const xmlNode* node, std::string_view name) {
  return node->type == XML_ELEMENT_NODE && as_view(node->name) == name;
}

bool class_contains(const xmlNode* node, std::string_view part) {
  for (const xmlAttr* attribute = node->properties; attribute != nullptr;
       attribute = attribute->next) {
    if (as_view(attribute->name) != "class") continue;
    std::string value;
    for (const xmlNode* piece = attribute->children; piece != nullptr; piece = piece->next) {
      value += as_view(piece->content);
    }
    return compare::contains(value, part);
  }
  return false;
}

void gather_text(const xmlNode* node, std::string& out) {
  for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
    if (child->type == XML_TEXT_NODE) {
      out += as_view(child->content);
    } else if (child->type == XML_ELEMENT_NODE) {
      gather_text(child, out);
    }
  }
}

template <typename Found>
void search(const xmlNode* node, std::string_view name, Found&& found) {
  for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
    if (child->type != XML_ELEMENT_NODE) continue;
    if (has_name(child, name)) found(child);
    search(child, name, found);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string page =
      compare::read_file(compare::page_argument(argc, argv, "libxml2_count"));
  const compare::Stopwatch clock;
  const int options = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                      HTML_PARSE_NONET | HTML_PARSE_COMPACT | XML_PARSE_HUGE;
  htmlDocPtr document =
      htmlReadMemory(page.data(), static_cast<int>(page.size()), nullptr, "UTF-8", options);
  compare::Totals totals;
  std::string text;
  if (document != nullptr) {
    search(reinterpret_cast<const xmlNode*>(document), "div", [&](const xmlNode* context) {
      if (!class_contains(context, compare::kContextClass)) return;
      search(context, "p", [&](const xmlNode* item) {
        if (!class_contains(item, compare::kItemClass)) return;
        text.clear();
        gather_text(item, text);
        totals.add(text);
      });
    });
    xmlFreeDoc(document);
  }
  xmlCleanupParser();
  return compare::report(totals, clock.seconds(), page.size());
}
