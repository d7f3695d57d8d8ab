#include "page_checks.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <unordered_set>

#include "document_model/markup_tokenizer.hpp"
#include "document_model/named_references.hpp"
#include "fuzz_check.hpp"
#include "helpers/linear_probing_table.hpp"
#include "scrap/extraction.hpp"
#include "scrap/text_forms.hpp"
#include "support/failure.hpp"

namespace fuzz {
namespace {

using document_model::AttributeTable;
using document_model::Node;
using document_model::NodeKind;
using document_model::TokenKind;
using test_helpers::LinearProbingTable;

bool is_name_start(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || byte == '_' ||
         byte == ':' || byte >= 0x80;
}

bool is_name_byte(unsigned char byte) {
  return is_name_start(byte) || (byte >= '0' && byte <= '9') || byte == '.' || byte == '-';
}

bool is_name(std::string_view text) {
  if (text.empty()) return true;
  if (!is_name_start(static_cast<unsigned char>(text.front()))) return false;
  return std::all_of(text.begin(), text.end(),
                     [](char byte) { return is_name_byte(static_cast<unsigned char>(byte)); });
}

std::string lower_ascii(std::string_view text) {
  std::string lowered(text);
  for (char& byte : lowered) {
    if (byte >= 'A' && byte <= 'Z') byte = static_cast<char>(byte - 'A' + 'a');
  }
  return lowered;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool is_void_tag(std::string_view tag) {
  static const std::unordered_set<std::string_view> kVoidTags = {
      "area", "base",    "basefont", "br",    "col",    "frame", "hr",
      "img",  "isindex", "link",     "meta",  "param",  "source", "wbr"};
  return kVoidTags.contains(tag);
}

bool inside(std::string_view part, std::string_view whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

// ---- the tree in pre-order, with what the text form passes down to each node -----------------

struct Walk {
  struct Entry {
    const Node* node;
    std::uint32_t end;  // one past the last node of its subtree
    std::uint32_t indent;
    bool newline;
    bool follows_text;
  };
  std::vector<Entry> nodes;
  std::vector<std::uint32_t> elements;  // positions in `nodes`
  std::size_t depth = 0;                // element nesting
};

bool is_text_like(NodeKind kind) { return kind == NodeKind::text || kind == NodeKind::verbatim_text; }

bool is_inline(const Node& element) {
  for (const Node* child = element.first_child(); child != nullptr; child = child->next_sibling()) {
    if (is_text_like(child->kind()) || child->kind() == NodeKind::entity) return true;
  }
  return false;
}

Walk walk_tree(const Node& root) {
  Walk walk;
  struct Open {
    std::uint32_t position;
    const Node* next_child;
    bool child_follows_text;
    bool is_inline;
  };
  std::vector<Open> open;
  std::size_t open_elements = 0;
  auto visit = [&](const Node& node, std::uint32_t indent, bool newline, bool follows_text) {
    const auto position = static_cast<std::uint32_t>(walk.nodes.size());
    walk.nodes.push_back({&node, 0, indent, newline, follows_text});
    if (!node.is_element()) {
      FUZZ_CHECK(node.child_count() == 0 && node.first_child() == nullptr);
      walk.nodes.back().end = position + 1;
      return;
    }
    walk.elements.push_back(position);
    ++open_elements;
    walk.depth = std::max(walk.depth, open_elements);
    open.push_back({position, node.first_child(), false, is_inline(node)});
  };
  visit(root, 0, true, false);
  while (!open.empty()) {
    Open& top = open.back();
    const Walk::Entry parent = walk.nodes[top.position];
    if (top.next_child == nullptr) {
      std::size_t children = 0;
      for (const Node* c = parent.node->first_child(); c != nullptr; c = c->next_sibling()) {
        ++children;
      }
      FUZZ_CHECK(children == parent.node->child_count());
      walk.nodes[top.position].end = static_cast<std::uint32_t>(walk.nodes.size());
      open.pop_back();
      --open_elements;
      continue;
    }
    const Node& child = *top.next_child;
    top.next_child = child.next_sibling();
    const bool follows = top.child_follows_text;
    top.child_follows_text = is_text_like(child.kind());
    const bool parent_inline = top.is_inline;
    visit(child, parent_inline ? parent.indent : parent.indent + 2,
          parent.newline && !parent_inline, follows);
  }
  return walk;
}

std::vector<std::pair<std::string_view, std::string_view>> attributes_of(const Node& element) {
  std::vector<std::pair<std::string_view, std::string_view>> pairs;
  if (const AttributeTable* table = element.attributes()) {
    table->for_each([&](std::string_view name, std::string_view value) {
      pairs.emplace_back(name, value);
    });
  }
  return pairs;
}

std::string gathered_in(const Walk& walk, std::uint32_t position) {
  std::string text;
  for (std::uint32_t i = position; i < walk.nodes[position].end; ++i) {
    const Node& node = *walk.nodes[i].node;
    if (node.kind() == NodeKind::text || node.kind() == NodeKind::entity) text += node.text();
  }
  return text;
}

// Elements beneath the node at `position` (never itself) whose tag is `tag`, in pre-order.
std::vector<std::uint32_t> search_in(const Walk& walk, std::uint32_t position,
                                     std::string_view tag) {
  std::vector<std::uint32_t> found;
  if (!walk.nodes[position].node->is_element()) return found;
  for (std::uint32_t i = position + 1; i < walk.nodes[position].end; ++i) {
    const Node& node = *walk.nodes[i].node;
    if (node.is_element() && node.tag() == tag) found.push_back(i);
  }
  return found;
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

std::size_t count_of(std::string_view text, char byte) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), byte));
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

// ---- quoted forms -----------------------------------------------------------------------------

// Reads a quoted form back, checking that it is the canonical one: no raw control byte, quote,
// apostrophe or backslash, and \xHH only for bytes without a two-byte escape.
std::string unquote(std::string_view quoted) {
  FUZZ_CHECK(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"');
  constexpr std::string_view kNamed = "abtnvfre\"'\\";
  constexpr std::string_view kNamedBytes = "\a\b\t\n\v\f\r\x1b\"'\\";
  std::string bytes;
  for (std::size_t i = 1; i + 1 < quoted.size();) {
    const auto byte = static_cast<unsigned char>(quoted[i]);
    if (byte != '\\') {
      FUZZ_CHECK(byte >= 0x20 && byte != 0x7F && byte != '"' && byte != '\'');
      bytes += static_cast<char>(byte);
      ++i;
      continue;
    }
    FUZZ_CHECK(i + 2 < quoted.size());
    const char kind = quoted[i + 1];
    if (const std::size_t named = kNamed.find(kind); named != std::string_view::npos) {
      bytes += kNamedBytes[named];
      i += 2;
      continue;
    }
    FUZZ_CHECK(kind == 'x' && i + 4 < quoted.size());
    auto hex = [](char digit) {
      FUZZ_CHECK((digit >= '0' && digit <= '9') || (digit >= 'A' && digit <= 'F'));
      return digit <= '9' ? digit - '0' : digit - 'A' + 10;
    };
    const char value = static_cast<char>(hex(quoted[i + 2]) * 16 + hex(quoted[i + 3]));
    FUZZ_CHECK(kNamedBytes.find(value) == std::string_view::npos);
    FUZZ_CHECK(static_cast<unsigned char>(value) < 0x20 || value == 0x7F);
    bytes += value;
    i += 4;
  }
  return bytes;
}

void check_quoted_forms(const scrap::Entry& entry) {
  for (const scrap::Descriptor& d : entry.desc) {
    for (const std::string* field : {&d.name, &d.html_tag, &d.html_context_tag,
                                     &d.html_context_attrs, &d.html_context_key,
                                     &d.contains_string, &d.aattrs, &d.attrs_key}) {
      FUZZ_CHECK(unquote(scrap::quoted_form(*field)) == *field);
    }
    for (const std::string& item : d.content) {
      FUZZ_CHECK(unquote(scrap::quoted_form(item)) == item);
    }
  }
}

// ---- the extraction pass ----------------------------------------------------------------------

// Keeps the first kTraceCompared bytes of what it is given and counts the rest.
class BoundedText {
 public:
  void add(std::string_view bytes) {
    total_ += bytes.size();
    if (kept_.size() < kTraceCompared) {
      kept_.append(bytes.substr(0, std::min(bytes.size(), kTraceCompared - kept_.size())));
    }
  }
  void line(std::initializer_list<std::string_view> pieces) {
    for (std::string_view piece : pieces) add(piece);
    add("\n");
  }
  void clear() {
    kept_.clear();
    total_ = 0;
  }
  const std::string& kept() const { return kept_; }
  std::size_t total() const { return total_; }

 private:
  std::string kept_;
  std::size_t total_ = 0;
};

// A stdio stream over a BoundedText, so the pass writes its console lines into memory.
class TraceSink {
 public:
  TraceSink() {
    cookie_io_functions_t io{};
    io.write = [](void* cookie, const char* data, std::size_t size) -> ssize_t {
      static_cast<BoundedText*>(cookie)->add({data, size});
      return static_cast<ssize_t>(size);
    };
    file_ = fopencookie(&text_, "w", io);
    FUZZ_CHECK(file_ != nullptr);
  }
  std::FILE* file() const { return file_; }
  BoundedText& text() {
    std::fflush(file_);
    return text_;
  }

 private:
  BoundedText text_;
  std::FILE* file_;
};

std::optional<std::string_view> lookup(const Node& element, std::string_view name) {
  for (const auto& [stored, value] : attributes_of(element)) {
    if (stored == name) return value;
  }
  return std::nullopt;
}

// The pass as its rules read, over the walk: the findings and the trace it must print.
scrap::Entry model_pass(scrap::Entry entry, const Walk& walk, BoundedText& trace) {
  for (std::size_t i = 0; i < entry.desc.size(); ++i) {
    scrap::Descriptor& d = entry.desc[i];
    trace.line({"descriptor ", std::to_string(i), " content: ", scrap::text_form(d)});
    std::vector<std::uint32_t> contexts;
    if (d.html_context_attrs.empty()) {
      contexts = search_in(walk, 0, d.html_context_tag);
    } else {
      const std::vector<std::uint32_t> candidates = search_in(walk, 0, d.html_context_tag);
      trace.line({std::to_string(candidates.size())});
      for (std::uint32_t candidate : candidates) {
        const Node& c = *walk.nodes[candidate].node;
        std::size_t children = 0;
        for (const Node* child = c.first_child(); child; child = child->next_sibling()) {
          ++children;
        }
        trace.line({std::to_string(children)});
        if (c.attributes() == nullptr) {
          trace.line({"no attributes on this tag"});
          continue;
        }
        const std::optional<std::string_view> value = lookup(c, d.html_context_attrs);
        if (!value) {
          trace.line({"c.attrs does not have the key: ", d.html_context_attrs});
          continue;
        }
        trace.line({"c.attrs[key]: ", *value});
        if (d.html_context_key.empty()) {
          contexts.push_back(candidate);
        } else if (contains(*value, d.html_context_key)) {
          contexts.push_back(candidate);
          trace.line({"context_key_ MATCH"});
        } else {
          trace.line({"key does NOT match"});
        }
      }
    }
    trace.line({"----------CONTEXT RESULT"});
    std::vector<const Node*> context_nodes;
    for (std::uint32_t context : contexts) context_nodes.push_back(walk.nodes[context].node);
    trace.line({scrap::list_form(context_nodes)});
    for (std::uint32_t context : contexts) {
      for (std::uint32_t item : search_in(walk, context, d.html_tag)) {
        const Node& e = *walk.nodes[item].node;
        if (d.aattrs.empty()) {
          if (d.contains_string.empty()) continue;
          std::string text = gathered_in(walk, item);
          trace.line({" string(innerText): ", text});
          if (contains(text, d.contains_string)) {
            trace.line({"PATTERN MATCH"});
            d.content.push_back(std::move(text));
          }
          continue;
        }
        const std::optional<std::string_view> value = lookup(e, d.aattrs);
        if (!value) continue;
        trace.line({"found key [", d.aattrs, "] in : ", document_model::text_form(e)});
        trace.line({"value: ", *value});
        if (!d.contains_string.empty()) {
          std::string text = gathered_in(walk, item);
          trace.line({" and string(innerText): ", text});
          if (contains(text, d.contains_string)) {
            trace.line({"ATTRS MATCH"});
            d.content.push_back(std::move(text));
          }
        } else if (!d.attrs_key.empty()) {
          if (contains(*value, d.attrs_key)) {
            trace.line({"KEY_MATCH"});
            d.content.push_back(gathered_in(walk, item));
          }
        } else {
          d.content.emplace_back(*value);
        }
      }
    }
  }
  return entry;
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

// ---- a plain tokenizer, read off the rules, run in step with the real one --------------------

class ReferenceTokenizer {
 public:
  struct Token {
    TokenKind kind;
    std::string name;
    std::string text;
  };

  explicit ReferenceTokenizer(std::string_view page)
      : page_(page.substr(0, std::min(page.find('\0'), page.size()))),
        pos_(page.starts_with("\xEF\xBB\xBF") ? 3 : 0) {}

  std::size_t position() const { return pos_; }

  Token next() {
    switch (state_) {
      case State::end_tag_pending:
        state_ = State::normal;
        return {TokenKind::end_tag, open_tag_, ""};
      case State::error_pending:
        state_ = State::normal;
        return {TokenKind::error, "", ""};
      case State::in_tag:
        return in_tag();
      case State::normal:
        break;
    }
    if (pos_ == page_.size()) return {TokenKind::end_of_input, "", ""};
    const char c = page_[pos_];
    if (is_space(c)) {
      const std::size_t start = pos_;
      while (pos_ < page_.size() && is_space(page_[pos_])) ++pos_;
      return {TokenKind::white_space, "", normalised(page_.substr(start, pos_ - start))};
    }
    if (c == '&') return content_reference();
    if (c != '<') {
      const std::size_t start = pos_;
      pos_ = std::min(page_.find_first_of("<&", pos_), page_.size());
      return {TokenKind::character_data, "", normalised(page_.substr(start, pos_ - start))};
    }
    const char after = peek(pos_ + 1);
    if (after == '/') {
      pos_ += 2;
      Token token{TokenKind::end_tag, std::string(read_name()), ""};
      if (token.name.empty()) fail();
      skip_space();
      if (peek(pos_) == '>') {
        ++pos_;
      } else {
        fail();
      }
      return token;
    }
    if (after == '?') {
      pos_ += 2;
      Token token{TokenKind::processing_instruction, std::string(read_name()), ""};
      if (token.name.empty()) fail();
      const std::size_t close = page_.find("?>", pos_);
      if (close == std::string_view::npos) {
        token.text = page_.substr(pos_);
        pos_ = page_.size();
        fail();
      } else {
        token.text = page_.substr(pos_, close - pos_);
        pos_ = close + 2;
      }
      return token;
    }
    if (page_.substr(pos_).starts_with("<![CDATA[")) {
      pos_ += 9;
      return {TokenKind::cdata_section, "", terminated("]]>")};
    }
    if (page_.substr(pos_).starts_with("<!--")) {
      pos_ += 4;
      return {TokenKind::comment, "", terminated("-->")};
    }
    if (after == '!') {
      pos_ += 2;
      const std::size_t start = pos_;
      std::size_t depth = 0;
      while (true) {
        const std::size_t at = page_.find_first_of("<>", pos_);
        if (at == std::string_view::npos) {
          pos_ = page_.size();
          fail();
          return {TokenKind::declaration, "", std::string(page_.substr(start))};
        }
        pos_ = at + 1;
        if (page_[at] == '<') {
          ++depth;
        } else if (depth > 0) {
          --depth;
        } else {
          return {TokenKind::declaration, "", std::string(page_.substr(start, at - start))};
        }
      }
    }
    ++pos_;
    const std::string_view name = read_name();
    if (name.empty()) {
      fail();
      return {TokenKind::character_data, "", "<"};
    }
    skip_space();
    if (is_name_start(static_cast<unsigned char>(peek(pos_)))) {
      open_tag_ = name;
      state_ = State::in_tag;
      return {TokenKind::start_tag_with_attributes, std::string(name), ""};
    }
    if (peek(pos_) == '/') {
      ++pos_;
      if (peek(pos_) == '>') {
        ++pos_;
        open_tag_ = name;
        state_ = State::end_tag_pending;
      } else {
        fail();
      }
    } else if (peek(pos_) == '>') {
      ++pos_;
    } else {
      fail();
    }
    return {TokenKind::start_tag, std::string(name), ""};
  }

 private:
  enum class State { normal, in_tag, end_tag_pending, error_pending };

  static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  char peek(std::size_t at) const { return at < page_.size() ? page_[at] : '\0'; }
  void fail() { state_ = State::error_pending; }
  void skip_space() {
    while (pos_ < page_.size() && is_space(page_[pos_])) ++pos_;
  }
  std::string_view read_name() {
    const std::size_t start = pos_;
    if (pos_ < page_.size() && is_name_start(static_cast<unsigned char>(page_[pos_]))) {
      while (pos_ < page_.size() && is_name_byte(static_cast<unsigned char>(page_[pos_]))) ++pos_;
    }
    return page_.substr(start, pos_ - start);
  }

  static std::string normalised(std::string_view bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] != '\r') {
        out += bytes[i];
        continue;
      }
      out += '\n';
      if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    }
    return out;
  }

  std::string terminated(std::string_view terminator) {
    const std::size_t close = page_.find(terminator, pos_);
    std::string_view body;
    if (close == std::string_view::npos) {
      body = page_.substr(pos_);
      pos_ = page_.size();
      fail();
    } else {
      body = page_.substr(pos_, close - pos_);
      pos_ = close + terminator.size();
    }
    return normalised(body);
  }

  static std::string utf8(std::uint64_t code_point) {
    if (code_point < 0x80) return std::string(1, static_cast<char>(code_point));
    const int length = code_point < 0x800       ? 2
                       : code_point < 0x10000   ? 3
                       : code_point < 0x200000  ? 4
                       : code_point < 0x4000000 ? 5
                                                : 6;
    std::string out(length, '\0');
    for (int i = length - 1; i > 0; --i) {
      out[i] = static_cast<char>(0x80 | (code_point & 0x3F));
      code_point >>= 6;
    }
    const unsigned lead = 0xFF00u >> length;  // 2: 0xC0, 3: 0xE0 ... 6: 0xFC
    out[0] = static_cast<char>((lead & 0xFF) | code_point);
    return out;
  }

  // At "&#": the digits, clamped to 0x7FFFFFFF, and an optional ";".
  std::string numeric_reference() {
    pos_ += 2;
    std::uint64_t value = 0;
    auto add = [&](std::uint64_t base, std::uint64_t digit) {
      value = std::min<std::uint64_t>(value * base + digit, 0x80000000u);
    };
    if (peek(pos_) == 'x') {
      ++pos_;
      while (std::isxdigit(static_cast<unsigned char>(peek(pos_)))) {
        const char d = peek(pos_++);
        add(16, d <= '9' ? d - '0' : (d | 0x20) - 'a' + 10);
      }
    } else {
      while (peek(pos_) >= '0' && peek(pos_) <= '9') add(10, peek(pos_++) - '0');
    }
    if (peek(pos_) == ';') ++pos_;
    return utf8(std::min<std::uint64_t>(value, 0x7FFFFFFF));
  }

  const char* fixed_reference() {
    static constexpr std::pair<std::string_view, const char*> kFixed[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}, {"&apos;", "'"}, {"&quot;", "\""}};
    for (const auto& [spelling, text] : kFixed) {
      if (page_.substr(pos_).starts_with(spelling)) {
        pos_ += spelling.size();
        return text;
      }
    }
    return nullptr;
  }

  Token content_reference() {
    if (peek(pos_ + 1) == '#') return {TokenKind::character_data, "", numeric_reference()};
    if (const char* text = fixed_reference()) return {TokenKind::character_data, "", text};
    ++pos_;
    const std::string_view name = read_name();
    if (name.empty()) {
      fail();
      return {TokenKind::character_data, "", "&"};
    }
    if (peek(pos_) == ';') {
      ++pos_;
      return {TokenKind::named_reference, std::string(name), ""};
    }
    return {TokenKind::character_data, "", "&" + std::string(name)};
  }

  std::string value_reference() {
    if (peek(pos_ + 1) == '#') return numeric_reference();
    if (const char* text = fixed_reference()) return text;
    ++pos_;
    const std::string_view name = read_name();
    if (name.empty()) {
      fail();
      return "&";
    }
    if (peek(pos_) == ';') {
      ++pos_;
      return std::string(document_model::find_named_reference(name));
    }
    return "&" + std::string(name);
  }

  Token in_tag() {
    const char c = peek(pos_);
    if (c == '>') {
      ++pos_;
      state_ = State::normal;
      return {TokenKind::tag_end, "", ""};
    }
    if (c == '/') {
      ++pos_;
      if (peek(pos_) == '>') {
        ++pos_;
        state_ = State::end_tag_pending;
        return {TokenKind::tag_end, "", ""};
      }
      state_ = State::normal;
      return {TokenKind::error, "", ""};
    }
    Token token{TokenKind::attribute, std::string(read_name()), ""};
    if (token.name.empty()) {
      fail();
      return token;
    }
    const std::size_t before_space = pos_;
    skip_space();
    if (peek(pos_) != '=') {
      if (peek(pos_) != '>' && pos_ == before_space) fail();
      return token;
    }
    ++pos_;
    skip_space();
    const char quote = peek(pos_);
    if (quote == '"' || quote == '\'') {
      ++pos_;
      bool pending_space = false;
      while (true) {
        if (pos_ == page_.size()) {
          fail();
          break;
        }
        const char byte = page_[pos_];
        if (byte == quote) {
          ++pos_;
          break;
        }
        if (is_space(byte)) {
          pending_space = true;
          ++pos_;
          continue;
        }
        if (pending_space) token.text += ' ';
        pending_space = false;
        if (byte == '&') {
          token.text += value_reference();
        } else {
          token.text += byte;
          ++pos_;
        }
      }
    } else {
      const std::size_t start = pos_;
      constexpr std::string_view kStops("\t\n\f \"'<=>`&", 11);
      while (true) {
        while (pos_ < page_.size() && kStops.find(page_[pos_]) == std::string_view::npos) {
          token.text += page_[pos_++];
        }
        if (peek(pos_) != '&') break;
        token.text += value_reference();
      }
      if (pos_ == start) fail();
    }
    skip_space();
    return token;
  }

  std::string_view page_;
  std::size_t pos_;
  State state_ = State::normal;
  std::string open_tag_;
};

}  // namespace

bool page_within_limits(std::string_view page) noexcept {
  return page.size() <= kMaxPage && count_of(page, '<') <= kMaxOpenings;
}

ExpectedNodes check_tokens(std::string_view page) {
  ExpectedNodes expected;
  const std::size_t end = std::min(page.find('\0'), page.size());
  const std::size_t start = page.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  document_model::MarkupTokenizer tokenizer(page);
  ReferenceTokenizer reference(page);
  FUZZ_CHECK(tokenizer.position() == start && reference.position() == start);

  std::optional<LinearProbingTable> table;  // of the start tag whose attributes are being read
  auto finish_table = [&] {
    if (!table) return;
    expected.elements.back().attributes = table->in_slot_order();
    expected.elements.back().capacity = table->capacity();
    table.reset();
  };
  std::size_t last = start;
  std::size_t standing = 0;  // tokens in a row that consumed nothing
  const std::size_t most_tokens = 3 * (page.size() + 2);
  for (std::size_t tokens = 1;; ++tokens) {
    tokenizer.advance();
    FUZZ_CHECK(tokens <= most_tokens);
    const document_model::Token& token = tokenizer.current();
    const std::size_t position = tokenizer.position();
    const ReferenceTokenizer::Token want = reference.next();
    FUZZ_CHECK(token.kind == want.kind && token.name == want.name && token.text == want.text);
    FUZZ_CHECK(position == reference.position());
    FUZZ_CHECK(position >= last && position <= end);
    standing = position == last ? standing + 1 : 0;
    last = position;
    if (token.kind == TokenKind::end_of_input) {
      FUZZ_CHECK(position == end);
      break;
    }
    // Only an error, the end tag of a self-closing tag and an attribute without a name may
    // consume nothing, and never more than two in a row (an attribute, then its error).
    FUZZ_CHECK(standing == 0 || token.kind == TokenKind::error ||
               token.kind == TokenKind::end_tag || token.kind == TokenKind::attribute);
    FUZZ_CHECK(standing <= 2);
    FUZZ_CHECK(is_name(token.name));
    FUZZ_CHECK(token.name.empty() || inside(token.name, page.substr(0, end)));
    if (token.kind != TokenKind::attribute) finish_table();
    switch (token.kind) {
      case TokenKind::start_tag:
      case TokenKind::start_tag_with_attributes:
        FUZZ_CHECK(!token.name.empty());
        expected.elements.push_back({lower_ascii(token.name), false, 64, {}});
        if (token.kind == TokenKind::start_tag_with_attributes) {
          expected.elements.back().has_table = true;
          table.emplace();
        }
        break;
      case TokenKind::attribute:
        FUZZ_CHECK(table.has_value());
        table->store(token.name, token.text);
        break;
      case TokenKind::white_space:
      case TokenKind::character_data:
        FUZZ_CHECK(!token.text.empty());
        expected.content.push_back(
            {NodeKind::text, std::string(token.text), token.kind == TokenKind::white_space});
        break;
      case TokenKind::named_reference: {
        const std::string_view text = document_model::find_named_reference(token.name);
        if (!text.empty()) expected.content.push_back({NodeKind::text, std::string(text), false});
        break;
      }
      case TokenKind::comment:
        expected.content.push_back({NodeKind::comment, std::string(token.text), false});
        break;
      case TokenKind::cdata_section:
        expected.content.push_back({NodeKind::cdata, std::string(token.text), false});
        break;
      default:
        break;
    }
  }
  finish_table();
  for (int again = 0; again < 2; ++again) {
    tokenizer.advance();
    FUZZ_CHECK(tokenizer.kind() == TokenKind::end_of_input && tokenizer.position() == end);
  }
  return expected;
}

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
  FUZZ_CHECK(document_model::gathered_text(root) == gathered_in(walk, 0));
  const std::size_t stride = std::max<std::size_t>(1, walk.elements.size() / 16);
  for (std::size_t k = 0; k < walk.elements.size(); k += stride) {
    const Node& element = *walk.nodes[walk.elements[k]].node;
    FUZZ_CHECK(document_model::gathered_text(element) == gathered_in(walk, walk.elements[k]));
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
      document_model::descendant_search(*walk.nodes[start].node, tag, found);
      const std::vector<std::uint32_t> model = search_in(walk, start, tag);
      FUZZ_CHECK(found.size() == model.size());
      for (std::size_t f = 0; f < found.size(); ++f) FUZZ_CHECK(found[f] == walk.nodes[model[f]].node);
    }
  }

  check_text_form(walk, document_model::text_form(root));
  return walk.depth;
}

Printed printed_by(const std::function<void(std::FILE*)>& print) {
  static TraceSink sink;
  sink.text().clear();
  print(sink.file());
  const BoundedText& text = sink.text();
  return {text.kept(), text.total()};
}

ModelRun check_extraction(const scrap::Entry& entry, const Node& root) {
  static TraceSink sink;
  const Walk walk = walk_tree(root);
  BoundedText model_trace;
  const scrap::Entry model = model_pass(entry, walk, model_trace);

  scrap::Entry traced = entry;
  sink.text().clear();
  const scrap::Entry traced_result = scrap::getEntryFromHtml(traced, root, sink.file());
  scrap::Entry silent = entry;
  const scrap::Entry silent_result = scrap::getEntryFromHtml(silent, root, nullptr);

  FUZZ_CHECK(traced == model);
  FUZZ_CHECK(traced_result == traced);
  FUZZ_CHECK(silent == model);
  FUZZ_CHECK(silent_result == silent);
  const BoundedText& trace = sink.text();
  FUZZ_CHECK(trace.total() == model_trace.total());
  FUZZ_CHECK(trace.kept() == model_trace.kept());
  check_quoted_forms(model);
  return {model, {model_trace.kept(), model_trace.total()}};
}

}  // namespace fuzz
