#include "extract/tree_dump.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "document_model/html_parser.hpp"
#include "document_model/node.hpp"
#include "dom/tree_dump.hpp"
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

// The page arrives decoded (page_encoding.hpp), its byte-order mark removed; the tree builder
// still replaces invalid UTF-8 and normalises line breaks.
std::string standard_dump(std::string_view page_bytes, const DumpOptions& options) {
  html::Options parse_options;
  parse_options.scripting = options.scripting;
  parse_options.decoded = true;
  dom::Document document;
  if (!options.fragment) {
    html::parse_document(page_bytes, document, parse_options);
    return dom::tree_dump(*document.document());
  }
  html::FragmentContext context;
  context.name_space = options.fragment->name_space;
  context.local_name = options.fragment->local_name;
  return dom::tree_dump(*html::parse_fragment(page_bytes, document, context, parse_options));
}

void begin_line(std::size_t depth, std::string& out) {
  out += "| ";
  out.append(2 * depth, ' ');
}

void append_lenient_line(const document_model::Node& node, std::size_t depth,
                         std::string& out) {
  using document_model::NodeKind;
  begin_line(depth, out);
  switch (node.kind()) {
    case NodeKind::element: {
      out += '<';
      out += node.tag();
      out += ">\n";
      const document_model::AttributeTable* table = node.attributes();
      if (table == nullptr) return;
      std::vector<std::pair<std::string_view, std::string_view>> pairs;
      pairs.reserve(table->count());
      table->for_each([&](std::string_view name, std::string_view value) {
        pairs.emplace_back(name, value);
      });
      std::sort(pairs.begin(), pairs.end());
      for (const auto& [name, value] : pairs) {
        begin_line(depth + 1, out);
        out += name;
        out += "=\"";
        out += value;
        out += "\"\n";
      }
      return;
    }
    case NodeKind::text:
    case NodeKind::verbatim_text:
      out += '"';
      out += node.text();
      out += "\"\n";
      return;
    case NodeKind::comment:
      out += "<!-- ";
      out += node.text();
      out += " -->\n";
      return;
    case NodeKind::cdata:
      out += "<![CDATA[";
      out += node.text();
      out += "]]>\n";
      return;
    case NodeKind::entity:
      out += '&';
      out += node.text();
      out += ";\n";
      return;
  }
}

// Depth-first with a stack of the next sibling to write at each level: no recursion on the
// depth of the page.
std::string lenient_dump(std::string_view page_bytes) {
  document_model::Tree tree;
  const document_model::Node& root = document_model::parse_page(page_bytes, tree);
  std::string out;
  std::vector<const document_model::Node*> next{&root};
  while (!next.empty()) {
    const document_model::Node* node = next.back();
    if (node == nullptr) {
      next.pop_back();
      continue;
    }
    next.back() = node->next_sibling();
    append_lenient_line(*node, next.size() - 1, out);
    if (const document_model::Node* child = node->first_child()) next.push_back(child);
  }
  return out;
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

std::string dump_tree(std::string_view page_bytes, const DumpOptions& options) {
  if (options.parser == Parser::lenient) return lenient_dump(page_bytes);
  return standard_dump(page_bytes, options);
}

}  // namespace extract
