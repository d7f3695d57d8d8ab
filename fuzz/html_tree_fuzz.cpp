// Page bytes through the html tree builder, as a document or as a fragment. The first byte picks
// the scripting flag (bit 0) and the context (the rest: a document, or one of kContexts); the
// rest is the page. Checks that the tree's links agree both ways, that a document has one root
// element `html`, that HTML elements carry the id of their name, that template contents hang
// off their templates only, and that the dump can be written.
//
// Round trip: the tree is serialized (a document: the document's children; a fragment: its
// children, written as the context element's children are) and the result is parsed again in
// the same way (document, or fragment in the same context; same scripting flag), read as a
// page like the input; both trees must give the same dump. Skipped, each found in the first
// tree (or, for the U+FEFF, in the serialization), are the trees that the HTML standard's
// serialization does not give back, or that the parser builds from markup its own
// serialization would not reproduce:
// - `plaintext`: nothing ends it, so the end tags written after it become its text;
// - a DOCTYPE with a public or system identifier: the DOCTYPE line keeps the name only;
// - a text beginning with a line feed as the first child of `pre`, `listing` or `textarea`:
//   the serializer adds no line feed, and the parser drops the first one after the start tag;
// - a carriage return in a text or an attribute value (from `&#13;`): written as it is, the
//   input stream makes it a line feed;
// - a serialization that begins with U+FEFF: read as a page, it is the byte-order mark;
// - a comment whose text the standard's comment syntax excludes (begins with `>` or `->`,
//   holds `-->` or `--!>`): none comes from the tokenizer, so this only guards the comparison;
// - a `script` whose text leaves the tokenizer in the double-escaped state (`<!--` then
//   `<script`, ended by the end of the page): its written end tag only leaves that state;
// - a `form` inside a `form` outside a template (the standard's own example,
//   `<form><div></form><form>`);
// - an `a` inside an `a` with no formatting marker (td, th, caption, applet, object, marquee)
//   between: the inner start tag runs the adoption agency;
// - an element whose start tag closes an ancestor: a `p`-closing element (`table` unless the
//   serialization's DOCTYPE gives quirks mode) with a `p` in button scope, a heading in a
//   heading, `li` in `li`, `dd`/`dt` in `dd`/`dt` (no special element between other than
//   address, div and p), `button`, `nobr` or `select`/`input` with the same (a `select`) in
//   scope, `option`/`optgroup` and ruby text elements in an element their start tag ends;
//   foster parenting and the adoption agency put elements there (`<h1><table><h1>`);
// - an element that its start tag would not give in its place: an HTML element inside a
//   foreign element other than an integration point (at the top of a fragment in a foreign
//   context: one whose start tag does not break out of foreign content), a foreign element
//   other than `svg` and `math` inside HTML, a foreign element of another namespace than its
//   foreign parent's; foster parenting moves elements out of foreign content this way;
// - elements other than `noframes` after a `frameset`: white space after `</html>` reconstructs
//   the formatting elements left open in the body that the frameset replaced, and their start
//   tags after `</frameset>` are ignored;
// - an `input` in a fragment in a `select` context other than in a table: the table insertion
//   mode inserts a hidden input wherever the current node is (inside fostered content too),
//   but outside a table the start tag is ignored in that context.
// SCRAP_FUZZ_STATS counts the inputs that reach the comparison (see Stats).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dom/node.hpp"
#include "dom/serialization.hpp"
#include "dom/tree_dump.hpp"
#include "fuzz_check.hpp"
#include "html/tree_builder.hpp"
#include "tags/tag_id.hpp"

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
      FUZZ_CHECK(node->tag_id() == tags::tag_id(node->local_name()));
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

// Why a tree is known not to round-trip; `none` when it is compared.
enum class Skip : std::uint8_t {
  none,
  plaintext,
  doctype,
  leading_line_feed,
  carriage_return,
  byte_order_mark,
  comment,
  script_double_escape,
  form_in_form,
  a_in_a,
  closed_by_start_tag,
  foreign_content,
  after_frameset,
  input_in_select,
  count
};

constexpr const char* kSkipNames[] = {
    "compared",             "plaintext",            "doctype",              "leading line feed",
    "carriage return",      "byte-order mark",      "comment",              "script double escape",
    "form in form",         "a in a",               "closed by start tag",  "foreign content",
    "after frameset",       "input in select",
};
static_assert(std::size(kSkipNames) == static_cast<std::size_t>(Skip::count));

// With SCRAP_FUZZ_STATS set, how many inputs reached the comparison and why the others did not,
// written at exit. With SCRAP_FUZZ_STATS=all the skipped inputs are compared too (without
// failing), to count for each rule the skipped trees that would have matched all the same.
struct Stats {
  std::size_t counts[static_cast<std::size_t>(Skip::count)] = {};
  std::size_t matched[static_cast<std::size_t>(Skip::count)] = {};
  const char* setting = std::getenv("SCRAP_FUZZ_STATS");
  bool compare_skipped = setting != nullptr && std::string_view(setting) == "all";
  ~Stats() {
    if (setting == nullptr) return;
    std::size_t total = 0;
    for (const std::size_t count : counts) total += count;
    std::fprintf(stderr, "round trip: %zu inputs\n", total);
    for (std::size_t i = 0; i < std::size(counts); ++i) {
      std::fprintf(stderr, "  %-22s %zu (%.1f%%)", kSkipNames[i], counts[i],
                   total == 0 ? 0.0 : 100.0 * static_cast<double>(counts[i]) / total);
      if (compare_skipped && i != 0) std::fprintf(stderr, ", %zu would match", matched[i]);
      std::fputc('\n', stderr);
    }
  }
};
Stats stats;

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

bool comment_round_trips(std::string_view text) {
  return !text.starts_with(">") && !text.starts_with("->") &&
         text.find("-->") == std::string_view::npos &&
         text.find("--!>") == std::string_view::npos;
}

bool ends_tag_name(std::string_view text, std::size_t at) {
  return at < text.size() &&
         std::string_view("\t\n\f\r />").find(text[at]) != std::string_view::npos;
}

// Whether the tokenizer, reading a script's text in the script data states, is left in the
// double-escaped state at its end (`<!--` then `<script` without `</script` or `-->`).
bool ends_double_escaped(std::string_view text) {
  enum class State : std::uint8_t { data, escaped, double_escaped } state = State::data;
  std::size_t dashes = 0;  // the dashes just before, in the escaped states
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (state == State::data) {
      if (text.substr(i).starts_with("<!--")) {
        state = State::escaped;
        dashes = 2;
        i += 3;
      }
      continue;
    }
    if (c == '-') {
      ++dashes;
      continue;
    }
    const bool closes = c == '>' && dashes >= 2;
    dashes = 0;
    if (closes) {
      state = State::data;
    } else if (c == '<' && state == State::escaped &&
               starts_with_ignoring_case(text.substr(i + 1), "script") &&
               ends_tag_name(text, i + 7)) {
      state = State::double_escaped;
      i += 7;
    } else if (c == '<' && state == State::double_escaped &&
               text.substr(i + 1).starts_with("/") &&
               starts_with_ignoring_case(text.substr(i + 2), "script") &&
               ends_tag_name(text, i + 8)) {
      state = State::escaped;
      i += 8;
    }
  }
  return state == State::double_escaped;
}

// What the parser makes of a start tag inside an element: HTML, foreign (in the element's
// namespace), or either as the integration points decide (HTML for most start tags).
enum class Place : std::uint8_t { html, integration, text_integration, foreign };

bool equals_ignoring_case(std::string_view text, std::string_view lower) {
  return text.size() == lower.size() && starts_with_ignoring_case(text, lower);
}

Place place_in(dom::Namespace name_space, std::string_view name,
               std::span<const dom::Attribute> attributes) {
  switch (name_space) {
    case dom::Namespace::html: return Place::html;
    case dom::Namespace::svg:
      return name == "foreignObject" || name == "desc" || name == "title" ? Place::integration
                                                                          : Place::foreign;
    case dom::Namespace::mathml:
      if (name == "mi" || name == "mo" || name == "mn" || name == "ms" || name == "mtext") {
        return Place::text_integration;
      }
      if (name == "annotation-xml") {
        for (const dom::Attribute& attribute : attributes) {
          if (attribute.name == "encoding" &&
              attribute.name_space == dom::AttributeNamespace::none) {
            return equals_ignoring_case(attribute.value, "text/html") ||
                           equals_ignoring_case(attribute.value, "application/xhtml+xml")
                       ? Place::integration
                       : Place::foreign;
          }
        }
      }
      return Place::foreign;
  }
  return Place::html;
}

// The HTML start tags that end foreign content.
bool breaks_out(const dom::Node* element) {
  static constexpr std::string_view kNames[] = {
      "b", "big", "blockquote", "body", "br", "center", "code", "dd", "div", "dl", "dt", "em",
      "embed", "h1", "h2", "h3", "h4", "h5", "h6", "head", "hr", "i", "img", "li", "listing",
      "menu", "meta", "nobr", "ol", "p", "pre", "ruby", "s", "small", "span", "strong", "strike",
      "sub", "sup", "table", "tt", "u", "ul", "var"};
  const std::string_view name = element->local_name();
  if (std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames)) return true;
  if (name != "font") return false;
  return std::any_of(element->attributes().begin(), element->attributes().end(),
                     [](const dom::Attribute& a) {
                       return a.name == "color" || a.name == "face" || a.name == "size";
                     });
}

// Whether the parser, reading the element's markup where it stands, would make an element of
// another namespace or break out of foreign content there (`parent` is the place the parent
// gives, `parent_name` the parent's local name in `parent_space`; `top` for a child of a
// fragment).
bool changes_namespace(const dom::Node* element, Place parent, dom::Namespace parent_space,
                       std::string_view parent_name, bool top) {
  const dom::Namespace name_space = element->name_space();
  const std::string_view name = element->local_name();
  const bool foreign_root = (name_space == dom::Namespace::svg && name == "svg") ||
                            (name_space == dom::Namespace::mathml && name == "math");
  switch (parent) {
    case Place::html:
    case Place::integration: return name_space != dom::Namespace::html && !foreign_root;
    case Place::text_integration:
      if (name == "mglyph" || name == "malignmark") return name_space != dom::Namespace::mathml;
      return name_space != dom::Namespace::html && !foreign_root;
    case Place::foreign:
      if (name_space == dom::Namespace::html) return !(top && breaks_out(element));
      if (parent_space == dom::Namespace::mathml && parent_name == "annotation-xml" &&
          name_space == dom::Namespace::svg && name == "svg") {
        return false;
      }
      return name_space != parent_space;
  }
  return false;
}

// What the ancestors of a node hold, as far as the skip rules look.
struct Within {
  bool form = false;
  bool a = false;
  // Open elements in scope (`p`: in button scope) that some start tags close.
  bool p = false;
  bool button = false;
  bool nobr = false;
  bool select = false;
  bool ruby = false;
  // An `li` (a `dd` or `dt`) with no special element between, other than address, div and p.
  bool li = false;
  bool dd = false;
  // What the parent (for a child of the fragment, the context) gives its children, and its
  // namespace and local name.
  Place place = Place::html;
  dom::Namespace space = dom::Namespace::html;
  std::string_view name;
  bool top = false;  // a child of the fragment
};

using tags::TagId;

bool is(const dom::Node* node, TagId tag) {
  return node->is_element() && node->name_space() == dom::Namespace::html &&
         node->tag_id() == tag;
}

bool is_one_of(const dom::Node* node, std::initializer_list<TagId> ids) {
  if (!node->is_element() || node->name_space() != dom::Namespace::html) return false;
  return std::find(ids.begin(), ids.end(), node->tag_id()) != ids.end();
}

bool is_heading(const dom::Node* node) {
  return is_one_of(node, {TagId::h1, TagId::h2, TagId::h3, TagId::h4, TagId::h5, TagId::h6});
}

// The elements that end the default scope (also for the foreign ones: the integration points).
bool ends_scope(const dom::Node* node) {
  if (node->name_space() != dom::Namespace::html) {
    return place_in(node->name_space(), node->local_name(), {}) != Place::foreign ||
           (node->name_space() == dom::Namespace::mathml &&
            node->local_name() == "annotation-xml");
  }
  return is_one_of(node, {TagId::applet, TagId::caption, TagId::html, TagId::table, TagId::td,
                          TagId::th, TagId::marquee, TagId::object, TagId::template_});
}

bool is_special(const dom::Node* node) {
  if (node->name_space() != dom::Namespace::html) return ends_scope(node);
  return is_heading(node) ||
         is_one_of(node, {TagId::address, TagId::applet, TagId::area, TagId::article,
                          TagId::aside, TagId::base, TagId::basefont, TagId::bgsound,
                          TagId::blockquote, TagId::body, TagId::br, TagId::button,
                          TagId::caption, TagId::center, TagId::col, TagId::colgroup, TagId::dd,
                          TagId::details, TagId::dir, TagId::div, TagId::dl, TagId::dt,
                          TagId::embed, TagId::fieldset, TagId::figcaption, TagId::figure,
                          TagId::footer, TagId::form, TagId::frame, TagId::frameset,
                          TagId::head, TagId::header, TagId::hgroup, TagId::hr, TagId::html,
                          TagId::iframe, TagId::img, TagId::input, TagId::keygen, TagId::li,
                          TagId::link, TagId::listing, TagId::main, TagId::marquee, TagId::menu,
                          TagId::meta, TagId::nav, TagId::noembed, TagId::noframes,
                          TagId::noscript, TagId::object, TagId::ol, TagId::p, TagId::param,
                          TagId::plaintext, TagId::pre, TagId::script, TagId::search,
                          TagId::section, TagId::select, TagId::source, TagId::style,
                          TagId::summary, TagId::table, TagId::tbody, TagId::td,
                          TagId::template_, TagId::textarea, TagId::tfoot, TagId::th,
                          TagId::thead, TagId::title, TagId::tr, TagId::track, TagId::ul,
                          TagId::wbr, TagId::xmp});
}

// The start tags that close a `p` in button scope.
bool closes_p(const dom::Node* node, bool quirks) {
  return is_heading(node) || (is(node, TagId::table) && !quirks) ||
         is_one_of(node, {TagId::address, TagId::article, TagId::aside, TagId::blockquote,
                          TagId::center, TagId::details, TagId::dialog, TagId::dir, TagId::div,
                          TagId::dl, TagId::fieldset, TagId::figcaption, TagId::figure,
                          TagId::footer, TagId::header, TagId::hgroup, TagId::main, TagId::menu,
                          TagId::nav, TagId::ol, TagId::p, TagId::search, TagId::section,
                          TagId::summary, TagId::ul, TagId::pre, TagId::listing, TagId::form,
                          TagId::li, TagId::dd, TagId::dt, TagId::plaintext, TagId::hr,
                          TagId::xmp});
}

// The elements that generating implied end tags closes.
bool ends_implied(const dom::Node* node) {
  return is_one_of(node, {TagId::dd, TagId::dt, TagId::li, TagId::optgroup, TagId::option,
                          TagId::p, TagId::rb, TagId::rp, TagId::rt, TagId::rtc});
}

// Whether the start tag of `element` (an HTML element), read inside its parent, closes the
// parent or an ancestor: the tree builder could not have put it there from its own markup.
bool closed_by_start_tag(const dom::Node* element, const Within& within, bool quirks) {
  const dom::Node* parent = element->parent();
  const bool in_element = parent != nullptr && parent->is_element();
  if (within.p && closes_p(element, quirks)) return true;
  if (is_heading(element) && in_element && is_heading(parent)) return true;
  if (is(element, TagId::li)) return within.li;
  if (is_one_of(element, {TagId::dd, TagId::dt})) return within.dd;
  if (is(element, TagId::button)) return within.button;
  if (is(element, TagId::nobr)) return within.nobr;
  if (is_one_of(element, {TagId::select, TagId::input})) return within.select;
  if (is_one_of(element, {TagId::option, TagId::optgroup}) && in_element) {
    if (within.select) {
      return ends_implied(parent) && !(is(element, TagId::option) && is(parent, TagId::optgroup));
    }
    return is(parent, TagId::option);
  }
  if (is_one_of(element, {TagId::rb, TagId::rtc, TagId::rp, TagId::rt}) && within.ruby &&
      in_element) {
    return ends_implied(parent) &&
           !(is_one_of(element, {TagId::rp, TagId::rt}) && is(parent, TagId::rtc));
  }
  return false;
}

// Elements other than `noframes` after the `frameset` of `html`: white space after `</html>`
// reconstructs the formatting elements left open in the body that the frameset replaced.
bool has_elements_after_frameset(const dom::Node* html) {
  bool frameset = false;
  for (const dom::Node* child = html->first_child(); child != nullptr;
       child = child->next_sibling()) {
    if (frameset && child->is_element() && !is(child, TagId::noframes)) return true;
    frameset = frameset || is(child, TagId::frameset);
  }
  return false;
}

// The quirks mode that the DOCTYPE line of the serialization gives a document.
dom::QuirksMode written_quirks_mode(const dom::Node* document) {
  for (const dom::Node* child = document->first_child(); child != nullptr;
       child = child->next_sibling()) {
    if (child->kind() == dom::NodeKind::doctype) {
      return child->doctype_name() == "html" ? dom::QuirksMode::no_quirks
                                             : dom::QuirksMode::quirks;
    }
    if (child->is_element()) break;
  }
  return dom::QuirksMode::quirks;
}

// The first construct of the tree that is known not to round-trip, in one pass without
// recursion.
Skip known_not_to_round_trip(const dom::Node* root, const html::FragmentContext* context) {
  // Of the tree that the serialization gives: a `table` closes a `p` unless in quirks mode.
  const bool quirks = root->kind() == dom::NodeKind::document &&
                      written_quirks_mode(root) == dom::QuirksMode::quirks;
  const bool select_context = context != nullptr &&
                              context->name_space == dom::Namespace::html &&
                              context->local_name == "select";
  Within start;
  if (context != nullptr) {
    start.place = place_in(context->name_space, context->local_name, {});
    start.space = context->name_space;
    start.name = context->local_name;
    start.top = true;
  }
  std::vector<std::pair<const dom::Node*, Within>> pending{{root, start}};
  while (!pending.empty()) {
    const auto [node, within] = pending.back();
    pending.pop_back();
    Within inside = within;
    switch (node->kind()) {
      case dom::NodeKind::doctype:
        if (!node->public_id().value_or("").empty() || !node->system_id().value_or("").empty()) {
          return Skip::doctype;
        }
        break;
      case dom::NodeKind::text:
        if (node->data().find('\r') != std::string_view::npos) return Skip::carriage_return;
        break;
      case dom::NodeKind::comment:
        if (!comment_round_trips(node->data())) return Skip::comment;
        break;
      case dom::NodeKind::element:
        for (const dom::Attribute& attribute : node->attributes()) {
          if (attribute.value.find('\r') != std::string_view::npos) return Skip::carriage_return;
        }
        if (changes_namespace(node, within.place, within.space, within.name, within.top)) {
          return Skip::foreign_content;
        }
        inside.place = place_in(node->name_space(), node->local_name(), node->attributes());
        inside.space = node->name_space();
        inside.name = node->local_name();
        inside.top = false;
        if (node->name_space() == dom::Namespace::html &&
            closed_by_start_tag(node, within, quirks)) {
          return Skip::closed_by_start_tag;
        }
        if (ends_scope(node)) {
          inside.p = inside.button = inside.nobr = inside.select = inside.ruby = false;
        }
        if (is_special(node) && !is_one_of(node, {TagId::address, TagId::div, TagId::p})) {
          inside.li = inside.dd = false;
        }
        if (is(node, TagId::button)) inside.p = false;
        if (node->name_space() != dom::Namespace::html) break;
        switch (node->tag_id()) {
          case TagId::p: inside.p = true; break;
          case TagId::button: inside.button = true; break;
          case TagId::nobr: inside.nobr = true; break;
          case TagId::select: inside.select = true; break;
          case TagId::ruby: inside.ruby = true; break;
          case TagId::li: inside.li = true; break;
          case TagId::dd:
          case TagId::dt: inside.dd = true; break;
          default: break;
        }
        if (is(node, TagId::plaintext)) return Skip::plaintext;
        if (select_context && is(node, TagId::input) &&
            !is_one_of(node->parent(),
                       {TagId::table, TagId::tbody, TagId::thead, TagId::tfoot, TagId::tr})) {
          return Skip::input_in_select;
        }
        if (is(node, TagId::html) && has_elements_after_frameset(node)) {
          return Skip::after_frameset;
        }
        if (is(node, TagId::pre) || is(node, TagId::listing) ||
            is(node, TagId::textarea)) {
          const dom::Node* first = node->first_child();
          if (first != nullptr && first->is_text() && first->data().starts_with("\n")) {
            return Skip::leading_line_feed;
          }
        }
        if (is(node, TagId::script) && node->first_child() != nullptr &&
            ends_double_escaped(node->first_child()->data())) {
          return Skip::script_double_escape;
        }
        if (is(node, TagId::form)) {
          if (within.form) return Skip::form_in_form;
          inside.form = true;
        }
        if (is(node, TagId::a)) {
          if (within.a) return Skip::a_in_a;
          inside.a = true;
        }
        // Formatting markers: the list of active formatting elements starts anew inside.
        if (is(node, TagId::td) || is(node, TagId::th) ||
            is(node, TagId::caption) || is(node, TagId::applet) ||
            is(node, TagId::object) || is(node, TagId::marquee)) {
          inside.a = false;
        }
        break;
      default: break;
    }
    if (const dom::Node* content = node->template_content()) {
      pending.push_back({content, Within{}});
    }
    for (const dom::Node* child = node->first_child(); child != nullptr;
         child = child->next_sibling()) {
      pending.push_back({child, inside});
    }
  }
  return Skip::none;
}

void count(Skip skip) { ++stats.counts[static_cast<std::size_t>(skip)]; }

void check_round_trip(dom::Document& document, dom::Node* root, const std::string& dump,
                      std::size_t choice, const html::Options& options) {
  Skip skip = known_not_to_round_trip(
      root, root->kind() == dom::NodeKind::fragment ? &kContexts[choice - 1] : nullptr);
  if (skip != Skip::none && !stats.compare_skipped) return count(skip);
  const dom::Scripting scripting =
      options.scripting ? dom::Scripting::enabled : dom::Scripting::disabled;
  const bool fragment = root->kind() == dom::NodeKind::fragment;
  std::string written;
  if (!fragment) {
    written = dom::inner_html(*root, scripting);
  } else {
    // The children go into an element like the context, whose raw-text rules they follow.
    const html::FragmentContext& context = kContexts[choice - 1];
    dom::Node* element = document.create_element(
        context.name_space, context.local_name,
        context.name_space == dom::Namespace::html
            ? tags::tag_id(context.local_name)
            : tags::TagId::unknown);
    dom::Node* content = element->template_content();
    document.move_children(root, content != nullptr ? content : element);
    written = dom::inner_html(*element, scripting);
  }
  if (skip == Skip::none && written.starts_with("\xEF\xBB\xBF")) skip = Skip::byte_order_mark;
  if (skip == Skip::byte_order_mark && !stats.compare_skipped) return count(skip);
  count(skip);
  dom::Document again;
  const dom::Node* reparsed;
  if (!fragment) {
    html::parse_document(written, again, options);
    reparsed = again.document();
  } else {
    reparsed = html::parse_fragment(written, again, kContexts[choice - 1], options);
  }
  const std::string dump_again = dom::tree_dump(*reparsed);
  if (skip != Skip::none) {
    if (dump_again == dump) ++stats.matched[static_cast<std::size_t>(skip)];
    return;
  }
  if (dump_again != dump) {
    std::fprintf(stderr, "serialization:\n%s\nfirst tree:\n%s\nreparsed:\n%s", written.c_str(),
                 dump.c_str(), dump_again.c_str());
  }
  FUZZ_CHECK(dump_again == dump);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  html::Options options;
  options.scripting = (data[0] & 1) != 0;
  const std::size_t choice = data[0] >> 1;
  const std::string page(fuzz::as_text(data + 1, size - 1));
  dom::Document document;
  dom::Node* root;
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
  const std::string dump = dom::tree_dump(*root);
  FUZZ_CHECK(!dump.empty() || root->first_child() == nullptr);
  check_round_trip(document, root, dump, choice, options);
  return 0;
}
