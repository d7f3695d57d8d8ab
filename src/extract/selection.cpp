#include "extract/selection.hpp"

#include <algorithm>
#include <limits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lenient/attribute_table.hpp"
#include "encoding/decoder.hpp"
#include "encoding/utf8.hpp"
#include "extract/links.hpp"
#include "extract/output.hpp"
#include "support/failure.hpp"

namespace extract {
namespace {

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Elements whose contents are not text a reader sees.
bool hides_text(const dom::Node& element) {
  const std::string_view name = element.local_name();
  return name == "script" || name == "style" || name == "template";
}

// The HTML elements that end a word where they start and end: <br>, and those a browser's
// default style sheet lays out as blocks, list items or table parts, so that their texts are
// never glued together.
bool separates_words(const dom::Node& element) {
  static constexpr std::string_view kNames[] = {
      "address", "article",  "aside",   "blockquote", "body",    "br",       "caption",
      "center",  "dd",       "details", "dialog",     "dir",     "div",      "dl",
      "dt",      "fieldset", "figcaption", "figure",  "footer",  "form",     "h1",
      "h2",      "h3",       "h4",      "h5",         "h6",      "header",   "hgroup",
      "hr",      "html",     "legend",  "li",         "listing", "main",     "menu",
      "nav",     "ol",       "p",       "plaintext",  "pre",     "search",   "section",
      "summary", "table",    "tbody",   "td",         "tfoot",   "th",       "thead",
      "tr",      "ul",       "xmp"};
  if (element.name_space() != dom::Namespace::html) return false;
  const std::string_view name = element.local_name();
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

// The base of a page's URLs for --absolute, found when a URL-valued attribute first asks.
class LinkBase {
 public:
  LinkBase(const SelectorOptions& options, const dom::Node& scope,
           const DocumentAddress& document)
      : options_(options), scope_(scope), document_(document) {}

  bool absolute() const noexcept { return options_.absolute; }

  // `value` of the URL-valued attribute `name` resolved as --absolute asks.
  std::string resolve(std::string_view name, std::string_view value) {
    if (!chosen_) {
      std::optional<std::string_view> option;
      if (options_.base) option = *options_.base;
      // --base wins: the page's <base> is then not looked for.
      base_ = choose_base(document_.address, option ? std::nullopt : first_base_href(scope_),
                          option, document_.encoding);
      chosen_ = true;
    }
    const url::Url* base = base_ ? &*base_ : nullptr;
    if (document_.raw_values && encoding::needs_decoding(document_.encoding) &&
        !encoding::is_valid_utf8(value)) {
      return absolute_value(name, encoding::decode(value, document_.encoding), base,
                            document_.encoding);
    }
    return absolute_value(name, value, base, document_.encoding);
  }

 private:
  const SelectorOptions& options_;
  const dom::Node& scope_;
  const DocumentAddress& document_;
  bool chosen_ = false;
  std::optional<url::Url> base_;  // none: only absolute URLs resolve
};

// The value one match gives, or nothing (an attribute it does not carry).
std::optional<std::string> value_of(const dom::Node& element, FieldValue value,
                                    std::string_view attribute, dom::Scripting scripting,
                                    LinkBase& links, bool inner = false) {
  switch (value) {
    case FieldValue::text: return inner ? inner_text(element) : element_text(element);
    case FieldValue::inner_text: return inner_text(element);
    case FieldValue::text_nodes: {  // the first child text node (an array field takes all)
      for (const dom::Node& child : dom::children(element)) {
        if (child.is_text()) return std::string(child.data());
      }
      return std::nullopt;
    }
    case FieldValue::all_text_nodes: {  // the first text node below
      for (const dom::Node* node = dom::next_in_tree_order(&element, &element); node != nullptr;
           node = dom::next_in_tree_order(node, &element)) {
        if (node->is_text()) return std::string(node->data());
      }
      return std::nullopt;
    }
    case FieldValue::html: return dom::outer_html(element, scripting);
    case FieldValue::attribute: {
      const dom::Attribute* found = find_named_attribute(element, attribute);
      if (found == nullptr) return std::nullopt;
      if (links.absolute() && url_attribute(attribute) != UrlAttribute::none) {
        return links.resolve(attribute, found->value);
      }
      return std::string(found->value);
    }
  }
  return std::nullopt;
}

std::optional<std::string> match_value(const SelectorOptions& options, const dom::Node& element,
                                       dom::Scripting scripting, LinkBase& links) {
  switch (options.output) {
    case MatchOutput::text:
      return options.inner_text ? inner_text(element) : element_text(element);
    case MatchOutput::raw: return dom::text_content(element);
    case MatchOutput::html: return dom::outer_html(element, scripting);
    case MatchOutput::attribute:
      return value_of(element, FieldValue::attribute, options.attribute, scripting, links);
    case MatchOutput::text_nodes:
    case MatchOutput::all_text_nodes: return std::string(element.data());  // a text node
  }
  return std::nullopt;
}

// The node after `node`'s subtree in tree order within `root`; null at the end.
const dom::Node* after_subtree(const dom::Node* node, const dom::Node* root) {
  while (node != root && node->next_sibling() == nullptr) node = node->parent();
  return node == root ? nullptr : node->next_sibling();
}

// The text nodes below `matches` (elements below or at `scope`, in tree order), each once, in
// tree order: one walk, the subtree of each outermost match taken whole.
std::vector<const dom::Node*> all_text_nodes(const dom::Node& scope,
                                             const std::vector<const dom::Node*>& matches) {
  std::vector<const dom::Node*> texts;
  std::size_t next = 0;
  while (next < matches.size()) {
    const dom::Node* match = matches[next++];
    const dom::Node* end = after_subtree(match, &scope);
    for (const dom::Node* node = match; node != end;
         node = dom::next_in_tree_order(node, &scope)) {
      if (next < matches.size() && matches[next] == node) ++next;  // a match inside it
      if (node->is_text()) texts.push_back(node);
    }
  }
  return texts;
}

// The text nodes that are children of `matches` (elements below `scope`), in tree order.
std::vector<const dom::Node*> child_text_nodes(const dom::Node& scope,
                                               const std::vector<const dom::Node*>& matches) {
  std::vector<const dom::Node*> texts;
  if (matches.size() == 1) {
    for (const dom::Node& child : dom::children(*matches.front())) {
      if (child.is_text()) texts.push_back(&child);
    }
    return texts;
  }
  const std::unordered_set<const dom::Node*> matched(matches.begin(), matches.end());
  for (const dom::Node* node = dom::next_in_tree_order(&scope, &scope); node != nullptr;
       node = dom::next_in_tree_order(node, &scope)) {
    if (node->is_text() && matched.contains(node->parent())) texts.push_back(node);
  }
  return texts;
}

// The first element child of a document or fragment: "the element itself" of a field when the
// object stands for a whole source.
const dom::Node* first_element(const dom::Node& scope) {
  for (const dom::Node& child : dom::children(scope)) {
    if (child.is_element()) return &child;
  }
  return nullptr;
}

// A transformed value as JSON: texts as the output writes them, numbers as they are.
void append_value_json(std::string& out, const values::Value& value) {
  switch (value.kind) {
    case values::Value::Kind::null: out += "null"; return;
    case values::Value::Kind::number: out += value.text; return;
    case values::Value::Kind::text: append_json_string(out, value.text); return;
    case values::Value::Kind::array:
      out += '[';
      for (std::size_t i = 0; i < value.items.size(); ++i) {
        if (i > 0) out += ", ";
        append_value_json(out, value.items[i]);
      }
      out += ']';
      return;
  }
}

bool is_empty_value(const values::Value& value) {
  return value.is_null() ||
         (value.kind == values::Value::Kind::array && value.items.empty());
}

void append_field_value(std::string& out, const std::optional<std::string>& value) {
  if (value) {
    append_json_string(out, *value);
  } else {
    out += "null";
  }
}

// The members that name a result's source: "source", then those of `record` and `crawl`.
void append_source_members(std::string& out, std::string_view source, const RecordKeys* record,
                           const CrawlKeys* crawl) {
  out += "\"source\": ";
  append_json_string(out, source);
  if (record != nullptr) {
    out += ", \"record\": ";
    append_json_string(out, record->record);
    out += ", \"date\": ";
    append_json_string(out, record->date);
  }
  if (crawl != nullptr) {
    out += ", \"depth\": ";
    out += std::to_string(crawl->depth);
    out += ", \"referrer\": ";
    if (crawl->referrer) {
      append_json_string(out, *crawl->referrer);
    } else {
      out += "null";
    }
  }
}

// One object: {"source": ..., "NAME": value, ...}; `base` is the element (or the scope). The
// fields match through the page's `session`.
bool append_object(std::string& out, const SelectorOptions& options, const dom::Node& base,
                   bool base_is_element, dom::Scripting scripting, std::string_view source,
                   bool with_source, const RecordKeys* record, const CrawlKeys* crawl,
                   LinkBase& links, selectors::MatchSession& session) {
  bool any = false;
  out += '{';
  bool first = true;
  auto begin_member = [&](std::string_view name) {
    if (!first) out += ", ";
    first = false;
    append_json_string(out, name);
    out += ": ";
  };
  if (with_source) {
    append_source_members(out, source, record, crawl);
    first = false;
  }
  std::vector<const dom::Node*> found;
  for (const FieldDefinition& field : options.fields) {
    begin_member(field.name);
    found.clear();
    if (!field.selector) {
      const dom::Node* self = base_is_element ? &base : first_element(base);
      if (self != nullptr) found.push_back(self);
    } else if (field.array) {
      field.selector->select_all(base, found, session);
    } else if (const dom::Node* match = field.selector->select_first(base, session)) {
      found.push_back(match);
    }
    if (field.transforms) {
      // The field's value as a text (or null), or an array of texts, through its transforms.
      values::Value value;
      if (field.array) {
        value.kind = values::Value::Kind::array;
        if (field.value == FieldValue::text_nodes || field.value == FieldValue::all_text_nodes) {
          for (const dom::Node* text : field.value == FieldValue::text_nodes
                                           ? child_text_nodes(base, found)
                                           : all_text_nodes(base, found)) {
            value.items.push_back(values::Value::of_text(std::string(text->data())));
          }
        } else {
          for (const dom::Node* element : found) {
            std::optional<std::string> text = value_of(*element, field.value, field.attribute,
                                                       scripting, links, options.inner_text);
            if (text) value.items.push_back(values::Value::of_text(std::move(*text)));
          }
        }
      } else if (!found.empty()) {
        std::optional<std::string> text = value_of(*found[0], field.value, field.attribute,
                                                   scripting, links, options.inner_text);
        if (text) value = values::Value::of_text(std::move(*text));
      }
      value = field.transforms->apply(std::move(value));
      any = any || !is_empty_value(value);
      append_value_json(out, value);
    } else if (field.array && (field.value == FieldValue::text_nodes ||
                               field.value == FieldValue::all_text_nodes)) {
      out += '[';
      bool first_value = true;
      for (const dom::Node* text : field.value == FieldValue::text_nodes
                                       ? child_text_nodes(base, found)
                                       : all_text_nodes(base, found)) {
        if (!first_value) out += ", ";
        first_value = false;
        append_json_string(out, text->data());
        any = true;
      }
      out += ']';
    } else if (field.array) {
      out += '[';
      bool first_value = true;
      for (const dom::Node* element : found) {
        std::optional<std::string> value = value_of(*element, field.value, field.attribute,
                                                    scripting, links, options.inner_text);
        if (!value) continue;
        if (!first_value) out += ", ";
        first_value = false;
        append_json_string(out, *value);
        any = true;
      }
      out += ']';
    } else {
      std::optional<std::string> value;
      if (!found.empty()) {
        value = value_of(*found[0], field.value, field.attribute, scripting, links,
                         options.inner_text);
      }
      any = any || value.has_value();
      append_field_value(out, value);
    }
  }
  out += '}';
  return any;
}

// What comes before a match's value: "SOURCE:" in the text forms; in JSON, with the source,
// {"source": ..., then the record's and the crawl's keys when given, then "value": .
void append_value_head(std::string& out, OutputForm form, std::string_view source,
                       bool with_source, const RecordKeys* record, const CrawlKeys* crawl) {
  if (!with_source) return;
  if (!is_json(form)) {
    out += source;
    out += ':';
    return;
  }
  out += '{';
  append_source_members(out, source, record, crawl);
  out += ", \"value\": ";
}

void append_value_tail(std::string& out, OutputForm form, bool with_source) {
  if (is_json(form) && with_source) out += '}';
}

// Where a match's HTML goes while it is written: into the page's output `out` as it is, or in
// JSON into `raw` first, escaped into `out` a piece at a time. At a pause where `out` holds
// `hold` bytes or more, the walk ends; else `out` goes to `hand_on` (when given) once it holds
// kOutputChunk bytes.
class MatchHtml final : public dom::TextSink {
 public:
  MatchHtml(std::string& out, const OutputHandOn* hand_on, std::size_t hold)
      : TextSink(out, hand_on != nullptr ? std::min(kOutputChunk, hold) : hold),
        out_(out), hand_on_(hand_on), hold_(hold) {}
  MatchHtml(std::string& raw, std::string& out, const OutputHandOn* hand_on, std::size_t hold)
      : TextSink(raw, std::min(kOutputChunk, hold)), out_(out), hand_on_(hand_on), hold_(hold),
        json_(true) {}

  // Whether the walk was ended, with `out` full.
  bool ended() const noexcept { return ended_; }

  // The rest of the match's HTML into `out`.
  void finish() {
    if (!json_) return;
    append_json_piece(out_, text(), true);
    text().clear();
  }

 private:
  bool take() override {
    if (json_) {
      std::string& raw = text();
      raw.erase(0, append_json_piece(out_, raw, false));
    }
    if (out_.size() >= hold_) {
      ended_ = true;
      return false;
    }
    if (hand_on_ != nullptr && out_.size() >= kOutputChunk) (*hand_on_)(out_);
    return true;
  }

  std::string& out_;
  const OutputHandOn* hand_on_;
  std::size_t hold_;
  bool json_ = false;
  bool ended_ = false;
};

// The HTML of `matches` from `first` on into `result.bytes`, framed and headed as page_output
// frames and heads values; with `hand_on`, the bytes go to it as MatchHtml hands them on.
// Once they hold `hold` bytes, the writing stops: the match in progress is taken back out (so
// a finite `hold` comes without `hand_on`). Returns the first match not written.
std::size_t write_html_matches(OutputForm form, const PageTree& page, std::string_view source,
                               bool with_source, const RecordKeys* record, const CrawlKeys* crawl,
                               const std::vector<const dom::Node*>& matches, std::size_t first,
                               PageOutput& result, const OutputHandOn* hand_on,
                               std::size_t hold) {
  std::string& out = result.bytes;
  PageForm framing(form, out, first);
  std::string raw;  // a JSON value's HTML not yet escaped
  for (std::size_t at = first; at < matches.size(); ++at) {
    const std::size_t start = out.size();
    framing.begin();
    append_value_head(out, form, source, with_source, record, crawl);
    bool ended = false;
    if (!is_json(form)) {
      MatchHtml sink(out, hand_on, hold);
      dom::write_outer_html(*matches[at], sink, page.scripting());
      ended = sink.ended();
    } else {
      out += '"';
      MatchHtml sink(raw, out, hand_on, hold);
      dom::write_outer_html(*matches[at], sink, page.scripting());
      ended = sink.ended();
      sink.finish();
      out += '"';
    }
    if (ended) {
      out.resize(start);
      return at;
    }
    append_value_tail(out, form, with_source);
    framing.end();
    if (out.size() >= hold) return at + 1;
    if (hand_on != nullptr && out.size() >= kOutputChunk) (*hand_on)(out);
  }
  return matches.size();
}

}  // namespace

namespace {

// The elements a browser's default style sheet does not render.
bool is_unrendered(const dom::Node& element) {
  static constexpr std::string_view kNames[] = {
      "area", "base", "datalist", "head", "link", "meta", "noembed", "noframes",
      "param", "rp", "script", "style", "template", "title"};
  if (element.name_space() != dom::Namespace::html) return false;
  const std::string_view name = element.local_name();
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames) ||
         element.find_attribute("hidden") != nullptr ||
         (name == "dialog" && element.find_attribute("open") == nullptr);
}

// Whether white space is kept as it is (white-space: pre in the default style sheet).
bool keeps_white_space(const dom::Node& element) {
  if (element.name_space() != dom::Namespace::html) return false;
  const std::string_view name = element.local_name();
  return name == "pre" || name == "textarea" || name == "listing" || name == "xmp" ||
         name == "plaintext";
}

bool is_cell(const dom::Node& node) { return node.is_html("td") || node.is_html("th"); }

// Whether a table row has another row after it in its table (in its section or a later one).
bool has_later_row(const dom::Node& row) {
  for (const dom::Node* next = row.next_sibling(); next != nullptr; next = next->next_sibling()) {
    if (next->is_html("tr")) return true;
  }
  const dom::Node* section = row.parent();
  if (section == nullptr || section->is_html("table")) return false;
  for (const dom::Node* next = section->next_sibling(); next != nullptr;
       next = next->next_sibling()) {
    for (const dom::Node& child : dom::children(*next)) {
      if (child.is_html("tr")) return true;
    }
  }
  return false;
}

// The text of an element as a browser's innerText gives it with the default style sheet: the
// rendered text's pieces, and between them required line breaks (one around a block, two
// around a p), of which a run keeps its largest and none stays at either end.
class InnerText {
 public:
  explicit InnerText(std::string& out) : out_(out), start_(out.size()) {}

  void text(std::string_view data, bool keep_white_space) {
    for (const char c : data) {
      if (keep_white_space) {
        literal(std::string_view(&c, 1));
      } else if (is_ascii_space(c)) {
        space_ = !line_start_;
      } else {
        flush();
        if (space_) out_ += ' ';
        space_ = false;
        out_ += c;
        line_start_ = false;
      }
    }
  }
  // A string that is no line break count (the LF of <br>, a cell's TAB).
  void literal(std::string_view text) {
    flush();
    if (text != "\n" && space_) out_ += ' ';
    space_ = false;
    out_ += text;
    line_start_ = text == "\n";
  }
  void required_breaks(std::size_t count) {
    breaks_ = std::max(breaks_, count);
    space_ = false;
  }

 private:
  void flush() {
    if (breaks_ > 0 && out_.size() != start_) {
      out_.append(breaks_, '\n');
      line_start_ = true;
    }
    breaks_ = 0;
  }

  std::string& out_;
  const std::size_t start_;
  std::size_t breaks_ = 0;  // the required line breaks before the next piece
  bool space_ = false;      // collapsed white space before the next piece
  bool line_start_ = true;
};

// Where an element starts and where it ends, for the rendered text.
void enter(const dom::Node& element, InnerText& text) {
  if (element.is_html("p")) {
    text.required_breaks(2);
  } else if (separates_words(element) && !element.is_html("br") && !is_cell(element) &&
             !element.is_html("tr") && !element.is_html("tbody") &&
             !element.is_html("thead") && !element.is_html("tfoot")) {
    text.required_breaks(1);
  }
  if (element.is_html("br")) text.literal("\n");
}

void leave(const dom::Node& element, InnerText& text) {
  if (is_cell(element)) {
    for (const dom::Node* next = element.next_sibling(); next != nullptr;
         next = next->next_sibling()) {
      if (is_cell(*next)) {
        text.literal("\t");
        break;
      }
    }
  } else if (element.is_html("tr")) {
    if (has_later_row(element)) text.literal("\n");
  } else {
    enter(element, text);  // the same breaks after as before, without a second <br>
  }
}

}  // namespace

void append_inner_text(const dom::Node& element, std::string& out) {
  InnerText text(out);
  std::size_t kept = 0;  // open elements that keep white space
  const dom::Node* node = element.first_child();
  while (node != nullptr) {
    if (node->is_text()) text.text(node->data(), kept > 0);
    if (node->is_element() && !is_unrendered(*node)) {
      enter(*node, text);
      if (keeps_white_space(*node)) ++kept;
      if (node->first_child() != nullptr) {
        node = node->first_child();
        continue;
      }
      if (keeps_white_space(*node)) --kept;
      if (!node->is_html("br")) leave(*node, text);
    }
    while (node != &element && node->next_sibling() == nullptr) {
      node = node->parent();
      if (node == &element) break;
      if (keeps_white_space(*node)) --kept;
      leave(*node, text);
    }
    node = node == &element ? nullptr : node->next_sibling();
  }
}

std::string inner_text(const dom::Node& element) {
  std::string out;
  append_inner_text(element, out);
  return out;
}

void append_element_text(const dom::Node& element, std::string& out) {
  const std::size_t start = out.size();
  bool space = false;  // white space, or a word's end, since the last byte written
  const dom::Node* node = element.first_child();
  while (node != nullptr) {
    if (node->is_text()) {
      for (char c : node->data()) {
        if (is_ascii_space(c)) {
          space = true;
          continue;
        }
        if (space && out.size() != start) out += ' ';
        space = false;
        out += c;
      }
    }
    if (node->is_element()) {
      if (separates_words(*node)) space = true;  // where it starts
      if (!hides_text(*node) && node->first_child() != nullptr) {
        node = node->first_child();
        continue;
      }
    }
    while (node != &element && node->next_sibling() == nullptr) {
      node = node->parent();
      if (node != &element && separates_words(*node)) space = true;  // where it ends
    }
    node = node == &element ? nullptr : node->next_sibling();
  }
}

std::string element_text(const dom::Node& element) {
  std::string out;
  append_element_text(element, out);
  return out;
}

const dom::Attribute* find_named_attribute(const dom::Node& element, std::string_view name) {
  if (const dom::Attribute* found = element.find_attribute(name)) return found;
  if (element.name_space() != dom::Namespace::html) return nullptr;
  std::string lower(name);
  bool changed = false;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
      changed = true;
    }
  }
  return changed ? element.find_attribute(lower) : nullptr;
}

PageOutput page_output(const SelectorOptions& options, OutputForm form, const PageTree& page,
                       std::string_view source, bool with_source, std::uint64_t max_results,
                       const DocumentAddress& document, const RecordKeys* record,
                       const CrawlKeys* crawl, std::size_t hold) {
  PageOutput result;
  std::string& out = result.bytes;
  PageForm framing(form, out);
  auto count_one = [&] {
    if (result.values == max_results) {
      support::raise(support::FailureKind::ValueError,
                     "more than " + std::to_string(max_results) + " results (--max-results)");
    }
    ++result.values;
  };
  // --count: one line; the cap holds as it does for the values.
  auto write_count = [&](std::size_t count) {
    if (count > max_results) {
      result.values = max_results;
      count_one();
    }
    result.values = 1;
    if (with_source) {
      out += source;
      out += ':';
    }
    out += std::to_string(count);
    out += '\n';
  };
  std::vector<const dom::Node*> matches;
  const dom::Node& scope = page.scope();
  LinkBase links(options, scope, document);
  if (options.objects) {
    // The fields of all objects match over the one tree: what one learns (sibling positions,
    // :has() and :contains() answers, the states of the ancestors) serves the next, so that a
    // field that looks beyond its element (at its siblings, in an ancestor's subtree) does not
    // pay for that walk again at each object.
    selectors::MatchSession session;
    if (options.each) {
      options.each->select_all(scope, matches, session);
    } else {
      matches.push_back(&scope);
    }
    result.matched = options.each && !matches.empty();
    if (form == OutputForm::count) {
      write_count(options.each ? matches.size() : 1);
      return result;
    }
    for (const dom::Node* base : matches) {
      count_one();
      framing.begin();
      const bool any = append_object(out, options, *base, options.each.has_value(),
                                     page.scripting(), source, with_source, record, crawl,
                                     links, session);
      result.matched = result.matched || any;
      framing.end();
    }
    return result;
  }
  options.selector->select_all(scope, matches);
  // SELECTOR::text: the values are the matches' child text nodes, or every text node below.
  if (options.output == MatchOutput::text_nodes) matches = child_text_nodes(scope, matches);
  if (options.output == MatchOutput::all_text_nodes) matches = all_text_nodes(scope, matches);
  if (form == OutputForm::count) {
    result.matched = !matches.empty();
    write_count(matches.size());
    return result;
  }
  if (options.output == MatchOutput::html) {
    // Every match gives a value: the cap is known to hold before anything is written.
    if (matches.size() > max_results) {
      result.values = max_results;
      count_one();
    }
    result.values = matches.size();
    result.matched = !matches.empty();
    const std::size_t next = write_html_matches(form, page, source, with_source, record, crawl,
                                                matches, 0, result, nullptr, hold);
    if (next < matches.size()) {
      result.matches = std::move(matches);
      result.next_match = next;
    }
    return result;
  }
  // One value written: a text, or a transform's number (as JSON writes it either way).
  const auto write_value = [&](std::string_view value, bool number) {
    count_one();
    result.matched = true;
    framing.begin();
    append_value_head(out, form, source, with_source, record, crawl);
    if (is_json(form) && !number) {
      append_json_string(out, value);
    } else {
      out += value;
    }
    append_value_tail(out, form, with_source);
    framing.end();
  };
  for (const dom::Node* element : matches) {
    std::optional<std::string> value = match_value(options, *element, page.scripting(), links);
    if (!value) continue;
    if (!options.transforms) {
      write_value(*value, false);
      continue;
    }
    // Through the transforms: null gives nothing, an array each of its values.
    const values::Value changed = options.transforms->apply(values::Value::of_text(*value));
    const auto write_scalar = [&](const values::Value& scalar) {
      if (scalar.is_null()) return;
      write_value(scalar.text, scalar.kind == values::Value::Kind::number);
    };
    if (changed.kind == values::Value::Kind::array) {
      for (const values::Value& item : changed.items) write_scalar(item);
    } else {
      write_scalar(changed);
    }
  }
  return result;
}

void write_rest(OutputForm form, const PageTree& page, std::string_view source,
                bool with_source, const RecordKeys* record, const CrawlKeys* crawl,
                PageOutput& output, const OutputHandOn& hand_on) {
  output.next_match = write_html_matches(form, page, source, with_source, record, crawl,
                                         output.matches, output.next_match, output, &hand_on,
                                         std::numeric_limits<std::size_t>::max());
}

}  // namespace extract
