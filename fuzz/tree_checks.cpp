// The tree built from a page against what its tokens say, and the tree's own reads against the
// walk: attribute tables, gathered text, descendant search, and the text form read back.
#include <algorithm>
#include <unordered_set>

#include "fuzz_check.hpp"
#include "page_checks.hpp"
#include "support/failure.hpp"
#include "tree_walk.hpp"

namespace fuzz {
namespace {

using lenient::AttributeTable;
using lenient::Node;
using lenient::NodeKind;

bool is_void_tag(std::string_view tag) {
  static const std::unordered_set<std::string_view> kVoidTags = {
      "area", "base",    "basefont", "br",    "col",    "frame", "hr",
      "img",  "isindex", "link",     "meta",  "param",  "source", "wbr"};
  return kVoidTags.contains(tag);
}

// ---- the text form ----------------------------------------------------------------------------

struct Escape {
  std::string_view written;
  char byte;
};
constexpr Escape kEscapes[] = {
    {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};

enum class Escaping { text_body, attribute_value };

// Undoes the escapes of a text body or attribute value, checking that nothing is left bare that
// the table escapes.
std::string unescape(std::string_view written, Escaping escaping) {
  std::string bytes;
  for (std::size_t i = 0; i < written.size();) {
    const char byte = written[i];
    if (byte == '&') {
      const Escape* match = nullptr;
      for (const Escape& escape : kEscapes) {
        if (written.substr(i).starts_with(escape.written)) match = &escape;
      }
      FUZZ_CHECK(match != nullptr);
      FUZZ_CHECK(escaping == Escaping::text_body || match->byte != '\'');
      bytes += match->byte;
      i += match->written.size();
      continue;
    }
    FUZZ_CHECK(byte != '<' && byte != '>' && byte != '"');
    FUZZ_CHECK(escaping == Escaping::attribute_value || byte != '\'');
    bytes += byte;
    ++i;
  }
  return bytes;
}

void strip_layout(std::string_view text, std::string& out) {
  for (char byte : text) {
    if (byte != ' ' && byte != '\n') out += byte;
  }
}

// Reads the text form back: every "<tag" is closed in order or self-closed, the tags and their
// attributes come in the tree's pre-order, comments and CDATA sections in order, and the text
// between the markup, less the layout, is the tree's text. The line feeds and spaces are
// counted against the breaks the layout rules put in.
void check_text_form(const Walk& walk, std::string_view form) {
  std::string expected_text;
  std::vector<const Node*> markup;  // comments and CDATA sections
  std::size_t line_feeds = 0;
  std::size_t spaces = 0;
  for (const Walk::Entry& entry : walk.nodes) {
    const Node& node = *entry.node;
    switch (node.kind()) {
      case NodeKind::text:
      case NodeKind::verbatim_text:
        strip_layout(node.text(), expected_text);
        line_feeds += count_of(node.text(), '\n');
        spaces += count_of(node.text(), ' ');
        break;
      case NodeKind::comment:
        markup.push_back(&node);
        line_feeds += count_of(node.text(), '\n');
        spaces += count_of(node.text(), ' ') + 2;
        break;
      case NodeKind::cdata:
        markup.push_back(&node);
        line_feeds += count_of(node.text(), '\n');
        spaces += count_of(node.text(), ' ');
        break;
      case NodeKind::entity:
        break;
      case NodeKind::element: {
        if (entry.indent > 0 && !entry.follows_text) {
          line_feeds += entry.newline ? 1 : 0;
          spaces += entry.indent;
        }
        for (const auto& [name, value] : attributes_of(node)) {
          spaces += 1 + count_of(value, ' ');
          line_feeds += count_of(value, '\n');
        }
        if (node.first_child() == nullptr) {
          spaces += 1;  // " />"
        } else if (!is_inline(node)) {
          line_feeds += entry.newline ? 1 : 0;
          spaces += entry.indent;
        }
        break;
      }
    }
  }
  FUZZ_CHECK(count_of(form, '\n') == line_feeds);
  FUZZ_CHECK(count_of(form, ' ') == spaces);
  if (walk.nodes.front().node->is_element()) {
    FUZZ_CHECK(form.starts_with('<') && form.ends_with('>'));
  }

  std::string text;
  std::vector<std::string_view> open;
  std::size_t next_element = 0;
  std::size_t next_markup = 0;
  std::size_t i = 0;
  auto at = [&](std::string_view bytes) { return form.substr(i).starts_with(bytes); };
  while (i < form.size()) {
    const char byte = form[i];
    if (byte != '<') {
      const std::size_t stop = std::min(form.find('<', i), form.size());
      strip_layout(unescape(form.substr(i, stop - i), Escaping::text_body), text);
      i = stop;
      continue;
    }
    if (at("<!--")) {
      FUZZ_CHECK(at("<!-- "));
      const std::size_t close = form.find('>', i);
      FUZZ_CHECK(close != std::string_view::npos && close >= i + 8);
      FUZZ_CHECK(form.substr(close - 3, 3) == " --");
      FUZZ_CHECK(next_markup < markup.size() && markup[next_markup]->kind() == NodeKind::comment);
      const std::string body =
          unescape(form.substr(i + 5, close - 3 - (i + 5)), Escaping::text_body);
      FUZZ_CHECK(body == markup[next_markup++]->text());
      i = close + 1;
    } else if (at("<![CDATA[")) {
      const std::size_t close = form.find("]]>", i + 9);
      FUZZ_CHECK(close != std::string_view::npos);
      FUZZ_CHECK(next_markup < markup.size() && markup[next_markup]->kind() == NodeKind::cdata);
      FUZZ_CHECK(form.substr(i + 9, close - (i + 9)) == markup[next_markup++]->text());
      i = close + 3;
    } else if (at("</")) {
      const std::size_t close = form.find('>', i);
      FUZZ_CHECK(close != std::string_view::npos && !open.empty());
      FUZZ_CHECK(form.substr(i + 2, close - (i + 2)) == open.back());
      open.pop_back();
      i = close + 1;
    } else {
      FUZZ_CHECK(next_element < walk.elements.size());
      const Node& element = *walk.nodes[walk.elements[next_element++]].node;
      ++i;
      FUZZ_CHECK(at(element.tag()));
      i += element.tag().size();
      for (const auto& [name, value] : attributes_of(element)) {
        FUZZ_CHECK(at(" "));
        ++i;
        FUZZ_CHECK(at(name));
        i += name.size();
        FUZZ_CHECK(at("=\""));
        i += 2;
        const std::size_t quote = form.find('"', i);
        FUZZ_CHECK(quote != std::string_view::npos);
        FUZZ_CHECK(unescape(form.substr(i, quote - i), Escaping::attribute_value) == value);
        i = quote + 1;
      }
      if (at(" />")) {
        FUZZ_CHECK(element.first_child() == nullptr);
        i += 3;
      } else {
        FUZZ_CHECK(at(">") && element.first_child() != nullptr);
        ++i;
        open.push_back(element.tag());
      }
    }
  }
  FUZZ_CHECK(open.empty());
  FUZZ_CHECK(next_element == walk.elements.size());
  FUZZ_CHECK(next_markup == markup.size());
  FUZZ_CHECK(text == expected_text);
}

// The content nodes (pre-order) must be the content items with some white-space items left
// out. A white-space item and a later character-data item can hold the same text (a decoded
// "&#10;" after a line feed), so the match keeps every position it could have reached: after
// each node, the items from which the rest may go on, one per run of white-space items (a later
// start in the same run can do no more than the earliest).
void check_content_order(const Walk& walk, const std::vector<ExpectedNodes::Content>& items) {
  const std::size_t count = items.size();
  std::vector<std::size_t> next_kept(count + 1, count);  // first item at or after i not skippable
  for (std::size_t i = count; i-- > 0;) next_kept[i] = items[i].white_space ? next_kept[i + 1] : i;
  std::vector<std::size_t> starts = {0};
  for (const Walk::Entry& entry : walk.nodes) {
    const Node& node = *entry.node;
    if (node.is_element()) continue;
    auto matches = [&](std::size_t i) { return items[i].kind == node.kind() && items[i].text == node.text(); };
    std::vector<std::size_t> reached;
    for (std::size_t start : starts) {
      const std::size_t kept = next_kept[start];
      for (std::size_t i = start; i < kept; ++i) {
        if (matches(i)) {
          reached.push_back(i + 1);
          break;
        }
      }
      if (kept < count && matches(kept)) reached.push_back(kept + 1);
    }
    std::sort(reached.begin(), reached.end());
    starts.clear();
    for (std::size_t start : reached) {
      if (starts.empty() || next_kept[starts.back()] != next_kept[start]) starts.push_back(start);
    }
    FUZZ_CHECK(!starts.empty());
  }
  FUZZ_CHECK(std::any_of(starts.begin(), starts.end(),
                         [&](std::size_t start) { return next_kept[start] == count; }));
}

}  // namespace

std::size_t check_tree(const Node& root, const ExpectedNodes& expected) {
  const Walk walk = walk_tree(root);
  // The wrapper "document" is the one element that no start tag made.
  const bool wrapper = walk.elements.size() == expected.elements.size() + 1;
  FUZZ_CHECK(wrapper || walk.elements.size() == expected.elements.size());
  if (wrapper) {
    FUZZ_CHECK(root.is_element() && root.tag() == "document" && root.attributes() == nullptr &&
               root.child_count() != 1);
  }
  for (std::size_t k = wrapper ? 1 : 0; k < walk.elements.size(); ++k) {
    const Node& element = *walk.nodes[walk.elements[k]].node;
    const ExpectedNodes::Element& want = expected.elements[k - (wrapper ? 1 : 0)];
    FUZZ_CHECK(element.tag() == want.tag);
    FUZZ_CHECK((element.attributes() != nullptr) == want.has_table);
    if (is_void_tag(element.tag())) FUZZ_CHECK(element.first_child() == nullptr);
    const AttributeTable* table = element.attributes();
    if (table == nullptr) continue;
    const auto pairs = attributes_of(element);
    FUZZ_CHECK(pairs.size() == want.attributes.size() && table->count() == pairs.size());
    for (std::size_t a = 0; a < pairs.size(); ++a) {
      FUZZ_CHECK(pairs[a].first == want.attributes[a].first);
      FUZZ_CHECK(pairs[a].second == want.attributes[a].second);
      const std::string_view* found = table->find(pairs[a].first);
      FUZZ_CHECK(found != nullptr && *found == pairs[a].second && table->contains(pairs[a].first));
    }
    FUZZ_CHECK(table->capacity() == want.capacity);
    // Names never hold a control byte, so this one is always missing.
    FUZZ_CHECK(table->find("\x01") == nullptr && !table->contains("\x01"));
    if (k == (wrapper ? 1u : 0u)) {
      try {
        (void)table->value("\x01");
        FUZZ_CHECK(false);
      } catch (const support::Failure& failure) {
        FUZZ_CHECK(failure.message() == "key not found: \x01");
      }
    }
  }

  // Content nodes in order: the tokens' texts, less white space the builder skipped.
  for (const Walk::Entry& entry : walk.nodes) {
    const Node& node = *entry.node;
    FUZZ_CHECK(node.kind() == NodeKind::element || node.kind() == NodeKind::text ||
               node.kind() == NodeKind::comment || node.kind() == NodeKind::cdata);
  }
  check_content_order(walk, expected.content);

  // Gathered text of the root and of some elements spread over the tree.
  FUZZ_CHECK(lenient::gathered_text(root) == gathered_in(walk, 0));
  const std::size_t stride = std::max<std::size_t>(1, walk.elements.size() / 16);
  for (std::size_t k = 0; k < walk.elements.size(); k += stride) {
    const Node& element = *walk.nodes[walk.elements[k]].node;
    FUZZ_CHECK(lenient::gathered_text(element) == gathered_in(walk, walk.elements[k]));
  }

  // Descendant search from the root and from an inner element, for a few tags.
  std::vector<std::string_view> tags = {"p", "div"};
  if (!walk.elements.empty()) {
    for (std::size_t k : {std::size_t{0}, walk.elements.size() / 2, walk.elements.size() - 1}) {
      tags.push_back(walk.nodes[walk.elements[k]].node->tag());
    }
  }
  std::vector<std::uint32_t> starts = {0};
  if (walk.elements.size() > 1) starts.push_back(walk.elements[1]);
  for (std::uint32_t start : starts) {
    for (std::string_view tag : tags) {
      std::vector<const Node*> found;
      lenient::descendant_search(*walk.nodes[start].node, tag, found);
      const std::vector<std::uint32_t> model = search_in(walk, start, tag);
      FUZZ_CHECK(found.size() == model.size());
      for (std::size_t f = 0; f < found.size(); ++f) FUZZ_CHECK(found[f] == walk.nodes[model[f]].node);
    }
  }

  check_text_form(walk, lenient::text_form(root));
  return walk.depth;
}

}  // namespace fuzz
