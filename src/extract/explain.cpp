// --explain: the page parsed again with the start tags' offsets, then counts and near misses
// found by matching pieces of the selector (each compound alone, each suffix of a complex
// selector, single classes, ids and attribute tests, another combinator) with the selector
// engine, and by walks in tree order over the elements. Every walk is one forward pass over
// the elements below the scope; the number of them is bounded by the near misses reported.
#include "extract/explain.hpp"

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lenient/html_parser.hpp"
#include "extract/selection.hpp"
#include "html/input_stream.hpp"
#include "html/tree_builder.hpp"
#include "selectors/outline.hpp"

namespace extract {
namespace {

using selectors::OutlineAttribute;
using selectors::OutlineCombinator;
using selectors::OutlineCompound;
using selectors::SelectorList;

// Near misses reported for one selector at most: the report stays a screen.
constexpr std::size_t kMostFindings = 8;
// Close names shown for one class or id.
constexpr std::size_t kMostNames = 3;
// Tag names shown for a compound's classes or ids found on other elements.
constexpr std::size_t kMostTags = 3;
// Text (in characters) below which a page with a meta refresh or a form looks like a redirect
// or a consent page, and below which a page looks empty.
constexpr std::size_t kLittleText = 500;
constexpr std::size_t kNoText = 50;
// The longest start tag shown as an example, in bytes.
constexpr std::size_t kLongestTag = 72;

// These are the five bytes HTML counts as white space. The vertical tab is not among them, and
// unlike the C library's isspace the answer doesn't depend on the locale.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
// Folds ASCII letters only. Bytes from 0x80 up pass unchanged, so UTF-8 text stays well formed,
// but "É" and "é" stay different.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

// Compares byte by byte with ASCII folding and without allocating, so it suits tests made on every
// attribute of every element.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The result is a view into `text`, so it lives no longer than the bytes it was given. Text of
// white space alone gives an empty view.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// Whether `a` is within a typo of `b` (both lower case): at most one insertion, deletion,
// substitution or swap of two neighbours for names of 4 or 5 bytes, two for longer ones, none
// for shorter ones, where one edit reaches too many names (the optimal string alignment
// distance, computed only while it can stay within the bound).
bool within_a_typo(std::string_view a, std::string_view b) {
  // The shorter name decides here and the longer one picks the bound below: 4 against 6 bytes
  // passes this test and may differ by two edits.
  if (std::min(a.size(), b.size()) < 4) return false;
  const std::size_t most = std::max(a.size(), b.size()) <= 5 ? 1 : 2;
  // Each byte of difference in length costs at least one insertion or deletion, so a gap above the
  // bound settles the answer before any table is allocated.
  const std::size_t gap = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
  if (gap > most || a.empty() || b.empty()) return false;
  // Three rows of the distance table: the one before the last, the last, this one.
  std::vector<std::size_t> before(b.size() + 1), last(b.size() + 1), row(b.size() + 1);
  // Row 0 of the table: reaching the first j bytes of `b` from nothing takes j insertions.
  for (std::size_t j = 0; j <= b.size(); ++j) last[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    row[0] = i;
    std::size_t least = row[0];
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      // The three terms are a deletion from `a`, an insertion from `b`, and a substitution, which
      // is free when the bytes are equal.
      row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + cost});
      // A swap of neighbours looks two rows and two columns back. For "titel" against "title" the
      // last two bytes are crossed, so the distance is 1 where substitutions alone would give 2.
      // The guards on i and j keep the indices in range and keep `before` unread until it holds a
      // real row.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        row[j] = std::min(row[j], before[j - 2] + 1);
      }
      least = std::min(least, row[j]);
    }
    // The least value of a row never falls from one row to the next, swaps included, because a
    // swap costs no less than the substitution on the same diagonal one row earlier. Once it is
    // above the bound, no later cell can come back under it.
    if (least > most) return false;
    // The two swaps rotate the buffers: `before` takes the last row, `last` takes the row just
    // filled, and `row` gets the oldest buffer, whose cells are all overwritten in the next round.
    std::swap(before, last);
    std::swap(last, row);
  }
  return last[b.size()] <= most;
}

// Forms the plural by adding an "s", so only words with a regular plural may be passed. Zero takes
// the plural too: "0 elements".
std::string plural(std::size_t n, std::string_view word) {
  std::string out = std::to_string(n) + " " + std::string(word);
  if (n != 1) out += 's';
  return out;
}

// For messages only: quotes inside the text are not escaped. Text that will be compiled as a
// selector goes through append_css_string.
std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// "1 element has", "2 elements have".
std::string elements_have(std::size_t n) { return plural(n, "element") + (n == 1 ? " has" : " have"); }

// ---- CSS text for the pieces matched on their own

void append_hex_escape(std::string& out, unsigned char c) {
  constexpr char kDigits[] = "0123456789abcdef";
  out += '\\';
  if (c >= 16) out += kDigits[c >> 4];
  out += kDigits[c & 15];
  // The space ends the escape and is taken as part of it. Without it a following hex digit would
  // be read into the code: the class "1a" must become `\31 a`, since `\31a` names another
  // character.
  out += ' ';
}

// Writes a name so that the selector parser reads back the same name, whatever bytes the page or
// the user put in it. A class such as "md:flex" becomes `md\3a flex`; left as it is, the colon
// would start a pseudo-class.
void append_identifier(std::string& out, std::string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    // Bytes from 0x80 up belong to non-ASCII characters, which CSS allows in identifiers, so UTF-8
    // sequences are copied whole and not escaped byte by byte.
    bool plain = c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
                 c == '-' || (c >= '0' && c <= '9');
    // An identifier can't begin with a digit, nor with "-" and a digit: "2col" is written `\32
    // col` and "-1a" is written `-\31 a`. Digits further on stay plain.
    if (c >= '0' && c <= '9' && (i == 0 || (i == 1 && name[0] == '-'))) plain = false;
    // A single "-" is a delimiter in CSS and not an identifier, so it is escaped as well.
    if (c == '-' && name.size() == 1) plain = false;
    if (c == 0) plain = false;
    if (plain) {
      out += static_cast<char>(c);
    } else {
      append_hex_escape(out, c);
    }
  }
}

// Quotes and backslashes would end or change the string, and a raw line feed makes it invalid, so
// these and the other control characters are written as hex escapes: `a"b` becomes `"a\22 b"`.
void append_css_string(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\' || byte < 0x20 || byte == 0x7F) {
      append_hex_escape(out, byte);
    } else {
      out += c;
    }
  }
  out += '"';
}

std::string_view operator_text(OutlineAttribute::Operator op) {
  using Op = OutlineAttribute::Operator;
  switch (op) {
    case Op::exists: return "";
    case Op::equals: return "=";
    case Op::includes: return "~=";
    case Op::dash_match: return "|=";
    case Op::prefix: return "^=";
    case Op::suffix: return "$=";
    case Op::substring: return "*=";
  }
  return "";
}

// Rebuilds the test as CSS that can be compiled on its own, keeping the letter case flags so that
// the piece matches the same values as it does inside its compound. The form for people to read is
// attribute_shown.
std::string attribute_selector(const OutlineAttribute& attribute) {
  std::string out = "[";
  append_identifier(out, attribute.name);
  if (attribute.op != OutlineAttribute::Operator::exists) {
    out += operator_text(attribute.op);
    append_css_string(out, attribute.value);
    if (attribute.case_insensitive) out += " i";
    if (attribute.case_sensitive) out += " s";
  }
  out += ']';
  return out;
}

// The attribute test as a person reads it: [name], [name="value"].
std::string attribute_shown(const OutlineAttribute& attribute) {
  std::string out = "[" + attribute.name;
  if (attribute.op != OutlineAttribute::Operator::exists) {
    out += operator_text(attribute.op);
    out += quoted(attribute.value);
    if (attribute.case_insensitive) out += " i";
  }
  return out + "]";
}

// The syntax error is dropped on purpose: the text is a piece made here, not the user's input.
// When a piece doesn't compile, count_text counts it as 0, and `elsewhere` and `hidden` leave
// their check out.
std::optional<SelectorList> compile(std::string_view text) {
  selectors::SyntaxError error;
  return SelectorList::compile(text, error);
}

// Whether `value` passes the attribute operator against `asked`.
bool passes(OutlineAttribute::Operator op, std::string_view value, std::string_view asked) {
  using Op = OutlineAttribute::Operator;
  // The comparisons are exact in letter case. A caller that wants to ignore case passes both sides
  // already lowered, as close_attribute does.
  switch (op) {
    case Op::exists: return true;
    case Op::equals: return value == asked;
    case Op::includes: {
      if (asked.empty()) return false;
      std::size_t at = 0;
      while (at < value.size()) {
        while (at < value.size() && is_space(value[at])) ++at;
        std::size_t end = at;
        while (end < value.size() && !is_space(value[end])) ++end;
        // Whole tokens are compared, so asking for "nav" passes "main nav" but not "navbar". An
        // asked value with white space inside equals no token.
        if (end > at && value.substr(at, end - at) == asked) return true;
        at = end;
      }
      return false;
    }
    case Op::dash_match:
      // Passes the value itself or the value followed by "-": "en" passes "en" and "en-US" but not
      // "english". The size test comes first, so the byte after the prefix exists when it is read.
      return value == asked || (value.size() > asked.size() && value.starts_with(asked) &&
                                value[asked.size()] == '-');
    // An empty asked value is contained in every string, yet Selectors define these three
    // operators to match nothing then, hence the test for emptiness.
    case Op::prefix: return !asked.empty() && value.starts_with(asked);
    case Op::suffix: return !asked.empty() && value.ends_with(asked);
    case Op::substring: return !asked.empty() && value.find(asked) != std::string_view::npos;
  }
  return false;
}

// ---- the page, parsed again

// A tree below which the asked elements may hide from the selector mode.
enum class HiddenKind { template_contents, noscript, script };

// A tree to search and why it is out of the selector's reach. The node is not owned: it belongs to
// the page's tree or to the fragments kept by ExplainPage.
struct HiddenRoot {
  const dom::Node* root;
  HiddenKind kind;
};

// What the explanation needs to know of the page beyond its selector matches: source lines and the
// hidden trees. Everything is worked out on first demand and kept, so a page whose report needs no
// lines or hidden trees pays nothing for them. One object serves all Explainers of a page, which
// therefore share the parsed fragments.
class ExplainPage {
 public:
  // `tree` must have been parsed with its start tags' offsets (ParseExtras), and outlive this.
  explicit ExplainPage(const PageTree& tree)
      : tree_(tree), scripting_(tree.scripting() == dom::Scripting::enabled) {}
  // Not copyable, because the fragments' trees view strings held in `texts_`, and the caches are
  // keyed by node addresses; a copy would still refer to the first object's members.
  ExplainPage(const ExplainPage&) = delete;
  ExplainPage& operator=(const ExplainPage&) = delete;

  const dom::Node& scope() const noexcept { return tree_.scope(); }

  // The 1-based line of the element's start tag; 0 when unknown (an element the parser
  // implied, or the lenient parser's).
  std::size_t line(const dom::Node& element) {
    // Elements inside script or noscript markup come first: they belong to fragments parsed here
    // and are not in the page's own offsets.
    if (const auto found = fragment_lines_.find(&element); found != fragment_lines_.end()) {
      return found->second;
    }
    const auto& offsets = tree_.start_tag_offsets();
    if (offsets.empty()) return 0;
    // An empty map stands for "not built yet". That is enough because an empty offset list has
    // already returned above, so the map can't be empty after it is built.
    if (offset_of_.empty()) {
      offset_of_.reserve(offsets.size());
      for (const auto& [node, offset] : offsets) offset_of_.emplace(node, offset);
    }
    const auto found = offset_of_.find(&element);
    if (found == offset_of_.end()) return 0;
    return line_at(found->second);
  }

  // The trees below `scope` the selector mode does not search: template contents, and the
  // text of noscript (when read as text) and script elements parsed as markup.
  std::vector<HiddenRoot> hidden_roots(const dom::Node& scope) {
    // Walks the scope and then the contents of each template found, through a stack, so templates
    // nested in templates are reached without recursion. The trees parsed from scripts and
    // noscripts go straight into the result and are not walked for further hidden trees.
    std::vector<HiddenRoot> roots;
    std::vector<HiddenRoot> pending{{&scope, HiddenKind::template_contents}};
    while (!pending.empty()) {
      // A copy and not a reference: push_back below may move the vector's storage while `top` is
      // still in use.
      const HiddenRoot top = pending.back();
      pending.pop_back();
      // The scope only starts the walk. It is the part the selector did search, so it isn't
      // reported, and the kind it was given above has no meaning.
      if (top.root != &scope) roots.push_back(top);
      for (const dom::Node* node = dom::next_in_tree_order(top.root, top.root); node != nullptr;
           node = dom::next_in_tree_order(node, top.root)) {
        // The namespace test leaves out elements such as a script inside svg, which share a name
        // with HTML elements but are not treated as such here.
        if (!node->is_element() || node->name_space() != dom::Namespace::html) continue;
        if (const dom::Node* content = node->template_content()) {
          pending.push_back({content, HiddenKind::template_contents});
        } else if (node->local_name() == "script" || node->local_name() == "noscript") {
          const bool script = node->local_name() == "script";
          if (const dom::Node* fragment = markup_of(*node, script)) {
            roots.push_back({fragment, script ? HiddenKind::script : HiddenKind::noscript});
          }
        }
      }
    }
    return roots;
  }

 private:
  std::size_t line_at(std::size_t offset) {
    // The first start is 0 even for an empty text, so the vector is never empty once built and the
    // emptiness test is a sound sign of a first call.
    if (line_starts_.empty()) {
      const std::string_view text = tree_.parsed_text();
      line_starts_.push_back(0);
      for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') line_starts_.push_back(i + 1);
      }
    }
    return static_cast<std::size_t>(
        std::upper_bound(line_starts_.begin(), line_starts_.end(), offset) -
        line_starts_.begin());
  }

  // The element's text parsed as markup in a body, once; nullptr when it holds no tag. A
  // script's text is read with the escapes scripts write markup with undone (\" \' \/ and
  // \u003c-style code points), which keeps its line breaks where they were.
  const dom::Node* markup_of(const dom::Node& element, bool script) {
    if (const auto found = markup_.find(&element); found != markup_.end()) return found->second;
    std::string text;
    for (const dom::Node& child : dom::children(element)) {
      if (child.is_text()) text += child.data();
    }
    const dom::Node* fragment = nullptr;
    // Parsing is skipped for text that can't hold a tag. A script may have its markup written only
    // with code point escapes, with no literal "<" anywhere, so the start of such an escape counts
    // as well.
    if (text.find('<') != std::string::npos || (script && text.find("\\u003") != std::string::npos)) {
      // The fragment's tree views this string, so it must stay where it is. A deque keeps
      // references to its elements valid when more are added at the end; a vector would move the
      // strings.
      std::string& kept = texts_.emplace_back(script ? unescaped(text) : std::move(text));
      std::vector<std::pair<const dom::Node*, std::size_t>> offsets;
      html::Options options;
      options.scripting = scripting_;
      options.element_offsets = &offsets;
      html::FragmentContext context;
      fragment = html::parse_fragment(kept, fragments_, context, options);
      const std::size_t host_line = line(element);
      if (host_line != 0) {
        std::size_t at = 0;
        std::size_t lines = 0;
        for (const auto& [node, offset] : offsets) {  // in increasing offset order
          // `at` and `lines` carry on from one element to the next, so the text is scanned once in
          // all. This relies on the offsets increasing.
          for (; at < offset && at < kept.size(); ++at) lines += kept[at] == '\n';
          fragment_lines_.emplace(node, host_line + lines);
        }
      }
    }
    // A null fragment is stored too, so an element without markup has its text gathered and
    // searched only once.
    markup_.emplace(&element, fragment);
    return fragment;
  }

  // Turns markup held in a script's string literals into what the HTML parser can read: `<p
  // class=\"a\">x<\/p>` becomes `<p class="a">x</p>`. Other escapes are copied as they stand; `\n`
  // stays two characters, since turning it into a line feed would shift the line numbers.
  static std::string unescaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\\' && i + 1 < text.size()) {
        const char next = text[i + 1];
        if (next == '"' || next == '\'' || next == '/') {
          out += next;
          ++i;
          continue;
        }
        if (next == 'u' && i + 5 < text.size() && text.substr(i + 2, 2) == "00") {
          const std::string code = lowered(text.substr(i + 4, 2));
          const char* replacement = code == "3c" ? "<" : code == "3e" ? ">" : code == "22" ? "\""
                                    : code == "27" ? "'" : code == "26" ? "&" : nullptr;
          if (replacement != nullptr) {
            out += replacement;
            // Five here and one from the loop step past the six bytes of the escape.
            i += 5;
            continue;
          }
        }
      }
      out += text[i];
    }
    return out;
  }

  const PageTree& tree_;
  bool scripting_;
  // The tree's list of offsets as a map, built at the first lookup that needs it, as a search
  // through the list for each example would be slow.
  std::unordered_map<const dom::Node*, std::size_t> offset_of_;
  std::vector<std::size_t> line_starts_;
  // The markup of scripts and noscripts: their texts (viewed by the fragments' trees), the
  // fragments by element, and the lines of the elements in them.
  std::deque<std::string> texts_;
  // Owns the nodes of all fragments. It is declared after `texts_` and so destroyed before it,
  // which keeps the nodes from outliving the text they view.
  dom::Document fragments_;
  // A null value means the element was looked at and holds no markup, while a missing key means it
  // was not looked at yet.
  std::unordered_map<const dom::Node*, const dom::Node*> markup_;
  std::unordered_map<const dom::Node*, std::size_t> fragment_lines_;
};

// The element's start tag on one line: its attributes as written, white space as spaces,
// cut after kLongestTag bytes.
std::string start_tag(const dom::Node& element) {
  std::string out = "<";
  out += element.local_name();
  for (const dom::Attribute& attribute : element.attributes()) {
    out += ' ';
    if (!attribute.prefix().empty()) {
      out += attribute.prefix();
      out += ':';
    }
    out += attribute.name;
    out += "=\"";
    for (char c : attribute.value) {
      if (c == '"') {
        // A quote inside a value would look like its end in the example, so it is written as the
        // entity.
        out += "&quot;";
      } else {
        // Line breaks become spaces because the report gives an example one line.
        out += is_space(c) ? ' ' : c;
      }
    }
    out += '"';
  }
  // The 1 is for the closing ">". A longer tag is cut at 68 bytes, which with "..." and ">" makes
  // the full 72. The cut moves back while it would fall on a UTF-8 continuation byte, so no
  // character is split.
  if (out.size() + 1 > kLongestTag) {
    std::size_t cut = kLongestTag - 4;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
    out += "...";
  }
  out += '>';
  return out;
}

// How many elements a selector matched, and one to show as the example. `first` is null exactly
// when the count is 0.
struct Count {
  std::size_t size = 0;
  const dom::Node* first = nullptr;
};

Count count(const SelectorList& list, const dom::Node& scope) {
  std::vector<const dom::Node*> found;
  list.select_all(scope, found);
  return {found.size(), found.empty() ? nullptr : found.front()};
}

// Calls `visit(element)` for each element below `scope`, in tree order.
template <typename Visit>
void for_each_element(const dom::Node& scope, Visit&& visit) {
  for (const dom::Node* node = dom::next_in_tree_order(&scope, &scope); node != nullptr;
       node = dom::next_in_tree_order(node, &scope)) {
    if (node->is_element()) visit(*node);
  }
}

// Completes the sentence "3 of the 7 ..." in the counts, where "one" is an element of the compound
// to the left. The default is the descendant combinator.
std::string_view relation_text(OutlineCombinator combinator) {
  switch (combinator) {
    case OutlineCombinator::child: return "are children of one";
    case OutlineCombinator::next_sibling: return "come right after one";
    case OutlineCombinator::subsequent_sibling: return "come after one";
    default: return "are inside one";
  }
}

std::string_view combinator_name(OutlineCombinator combinator) {
  switch (combinator) {
    case OutlineCombinator::child: return "\">\"";
    case OutlineCombinator::next_sibling: return "\"+\"";
    case OutlineCombinator::subsequent_sibling: return "\"~\"";
    default: return "a space";
  }
}

// The combinator tried in place of one that kept nothing.
OutlineCombinator alternative(OutlineCombinator combinator) {
  // Child and next sibling are loosened to the wider relation that includes them. The other two
  // have no wider form here, so nesting is tried for siblings and siblings for nesting: `h2 p`
  // that matches nothing is tried as `h2 ~ p`.
  switch (combinator) {
    case OutlineCombinator::child: return OutlineCombinator::descendant;
    case OutlineCombinator::descendant: return OutlineCombinator::subsequent_sibling;
    case OutlineCombinator::next_sibling: return OutlineCombinator::subsequent_sibling;
    default: return OutlineCombinator::descendant;
  }
}

// The report on one selector list below one scope.
class Explainer {
 public:
  // One object makes one report: the findings pile up in it and count toward one limit, so each
  // list and scope gets a new Explainer. The page and the scope are held by reference and must
  // outlive it.
  Explainer(ExplainPage& page, const dom::Node& scope) : page_(page), scope_(scope) {}

  // The counts and near misses of `list`; `matched_nothing` adds the page's own look (when
  // `page_checks`) and a line when nothing close was found.
  std::string body(const SelectorList& list, bool matched_nothing, bool page_checks) {
    // Counts are written for each complex selector, while near misses are gathered aside and added
    // after all the counts. The numbers run through the whole list, so `a b, c` has the compounds
    // (1), (2) and (3), and a near miss can name a compound by its number alone.
    const selectors::Outline outline = list.outline();
    std::string out;
    std::size_t number = 1;
    for (const selectors::OutlineComplex& complex : outline.complexes) {
      complex_counts(complex, number, out);
      number += complex.compounds.size();
    }
    // This comes last, so the page's look is left out when the selector's own near misses have
    // already filled the report.
    if (matched_nothing && page_checks) page_look();
    if (!findings_.empty()) {
      out += "  near misses:\n";
      out += findings_text_;
    } else if (matched_nothing) {
      out += "  nothing close to it was found\n";
    }
    return out;
  }

  std::string example(const dom::Node& element) {
    const std::size_t line = page_.line(element);
    std::string out = line != 0 ? "line " + std::to_string(line) + ": " : "";
    return out + start_tag(element);
  }

 private:
  void add_finding(std::string text, const dom::Node* example_element) {
    // Callers ask full() before costly walks, but one check can add several findings, as
    // close_attribute does, so the limit is held here as well.
    if (findings_.size() == kMostFindings) return;
    findings_.push_back(text);
    findings_text_ += "  - " + text + "\n";
    if (example_element != nullptr) findings_text_ += "      e.g. " + example(*example_element) + "\n";
  }
  bool full() const { return findings_.size() >= kMostFindings; }

  // The text of the complex selector from compound `from` on. A compound's combinator says how it
  // relates to the one before it, so the first one's is left out: from 1, `ul > li a` gives `li
  // a`.
  static std::string suffix_text(const selectors::OutlineComplex& complex, std::size_t from) {
    std::string text;
    for (std::size_t i = from; i < complex.compounds.size(); ++i) {
      if (i > from) text += combinator_text(complex.compounds[i].combinator);
      text += complex.compounds[i].text;
    }
    return text;
  }

  Count count_text(std::string_view text) {
    const std::optional<SelectorList> list = compile(text);
    return list ? count(*list, scope_) : Count{};
  }

  void complex_counts(const selectors::OutlineComplex& complex, std::size_t number,
                      std::string& out) {
    const std::size_t size = complex.compounds.size();
    out += "  ";
    for (std::size_t i = 0; i < size; ++i) {
      if (i > 0) out += combinator_text(complex.compounds[i].combinator);
      out += "(" + std::to_string(number + i) + ") " + complex.compounds[i].text;
    }
    out += '\n';
    // `alone[i]` counts the elements that match compound i without regard to its neighbours.
    // `kept[i]` counts the elements of the last compound that are left once the compounds from i
    // on are required. For `ul > li a` these might be 10 for `a`, 6 for `li a` and 4 for the
    // whole.
    std::vector<Count> alone(size);
    std::vector<Count> kept(size);  // matches of the suffix from each compound
    // Goes from right to left because each suffix extends the one after it. When that one kept
    // nothing, or this compound is nowhere, the count stays at 0 without another search. The lines
    // of the report come out in this order too, last compound first.
    for (std::size_t i = size; i-- > 0;) {
      alone[i] = count_text(complex.compounds[i].text);
      if (i + 1 == size) {
        kept[i] = alone[i];
      } else if (kept[i + 1].size > 0 && alone[i].size > 0) {
        kept[i] = count_text(suffix_text(complex, i));
      }
      const OutlineCompound& compound = complex.compounds[i];
      out += "  (" + std::to_string(number + i) + ") " + compound.text + ": " +
             plural(alone[i].size, "element");
      if (alone[i].size == 0) out += part_counts(compound);
      // The relation shown is that of the compound to the right, which holds the combinator
      // between the two. For `div > p` the line of `div` may read "5 elements; 3 of the 7 are
      // children of one".
      if (i + 1 < size && kept[i + 1].size > 0 && alone[i].size > 0) {
        out += "; " + std::to_string(kept[i].size) + " of the " +
               std::to_string(kept[i + 1].size) + " " +
               std::string(relation_text(complex.compounds[i + 1].combinator));
      }
      out += '\n';
    }
    for (std::size_t i = 0; i < size && !full(); ++i) {
      if (alone[i].size == 0) compound_near_misses(complex.compounds[i], number + i);
    }
    for (std::size_t i = 0; i + 1 < size && !full(); ++i) {
      // Goes on only where both sides exist and joining them is what emptied the result. As suffix
      // counts stop being taken once one is 0, at most one place in a complex selector can pass:
      // the rightmost break.
      if (alone[i].size == 0 || kept[i + 1].size == 0 || kept[i].size > 0) continue;
      const OutlineCombinator asked = complex.compounds[i + 1].combinator;
      const OutlineCombinator other = alternative(asked);
      // The compounds to the left of i are left out, so the finding is about this one combinator:
      // `ul > a` is tried as `ul a`, whatever came before `ul`.
      const std::string text = complex.compounds[i].text +
                               std::string(combinator_text(other)) + suffix_text(complex, i + 1);
      const Count found = count_text(text);
      if (found.size == 0) continue;
      add_finding(quoted(text) + " (" + std::string(combinator_name(other)) + " in place of " +
                      std::string(combinator_name(asked)) + ") matches " +
                      plural(found.size, "element"),
                  found.first);
    }
  }

  // " (a: 12, .title: 0)": the parts of a compound that matched nothing, each alone.
  std::string part_counts(const OutlineCompound& compound) {
    std::vector<std::pair<std::string, std::string>> parts;  // shown, selector
    if (!compound.type.empty()) {
      std::string css;
      append_identifier(css, compound.type);
      parts.emplace_back(compound.type, css);
    }
    for (const std::string& id : compound.ids) {
      std::string css = "#";
      append_identifier(css, id);
      parts.emplace_back("#" + id, css);
    }
    for (const std::string& name : compound.classes) {
      std::string css = ".";
      append_identifier(css, name);
      parts.emplace_back("." + name, css);
    }
    for (const OutlineAttribute& attribute : compound.attributes) {
      parts.emplace_back(attribute_shown(attribute), attribute_selector(attribute));
    }
    // A single part with no pseudo-class is the compound itself, and its 0 is already on the line.
    // A pseudo-class counts toward the two but can't be listed, as the outline is asked only for
    // their number: `a:hover` shows just the count of `a`.
    if (parts.size() + compound.pseudo_classes < 2 || parts.empty()) return {};
    std::string out = " (";
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) out += ", ";
      out += parts[i].first + ": " + std::to_string(count_text(parts[i].second).size);
    }
    return out + ")";
  }

  // Called for a compound that matched nothing on its own. Each class, id and attribute test is
  // counted alone first, and close ones are sought only for those found nowhere, as a part that
  // does exist can't be misspelt.
  void compound_near_misses(const OutlineCompound& compound, std::size_t number) {
    for (const std::string& name : compound.classes) {
      std::string css = ".";
      append_identifier(css, name);
      if (!full() && count_text(css).size == 0) close_names(name, false);
    }
    for (const std::string& id : compound.ids) {
      std::string css = "#";
      append_identifier(css, id);
      if (!full() && count_text(css).size == 0) close_names(id, true);
    }
    for (const OutlineAttribute& attribute : compound.attributes) {
      if (!full() && count_text(attribute_selector(attribute)).size == 0) close_attribute(attribute);
    }
    // The last two checks take the compound as a whole, since its parts may each exist without
    // meeting on one element of the page.
    if (!full()) elsewhere(compound);
    if (!full()) hidden(compound, number);
  }

  // A compound of a type and classes, ids or attributes that match elements of other types:
  // the classes are there, on other tags.
  void elsewhere(const OutlineCompound& compound) {
    // Without a type there is no other type to find. With a pseudo-class the rest can't be rebuilt
    // in full, and the finding would then blame the tag for what the pseudo-class ruled out.
    if (compound.type.empty() || compound.pseudo_classes > 0) return;
    std::string css;
    for (const std::string& id : compound.ids) {
      css += '#';
      append_identifier(css, id);
    }
    for (const std::string& name : compound.classes) {
      css += '.';
      append_identifier(css, name);
    }
    for (const OutlineAttribute& attribute : compound.attributes) {
      css += attribute_selector(attribute);
    }
    if (css.empty()) return;
    const std::optional<SelectorList> list = compile(css);
    if (!list) return;
    std::vector<const dom::Node*> found;
    list->select_all(scope_, found);
    if (found.empty()) return;
    std::vector<std::pair<std::string_view, std::size_t>> tags;  // name, count, first first
    for (const dom::Node* element : found) {
      const std::string_view name = element->local_name();
      auto tag = std::find_if(tags.begin(), tags.end(),
                              [name](const auto& entry) { return entry.first == name; });
      if (tag == tags.end()) {
        tags.emplace_back(name, 1);
      } else {
        ++tag->second;
      }
    }
    // The stable sort keeps tags with equal counts in the order they were first met, so the same
    // page gives the same report.
    std::stable_sort(tags.begin(), tags.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    // "None of them" holds because the caller has found that the whole compound matches nothing:
    // an element with these classes and this type would have matched it.
    std::string text = quoted(css) + " is on " + plural(found.size(), "element") +
                       ", none of them " + compound.type + ": ";
    for (std::size_t i = 0; i < tags.size() && i < kMostTags; ++i) {
      if (i > 0) text += ", ";
      text += std::string(tags[i].first) + " (" + std::to_string(tags[i].second) + ")";
    }
    if (tags.size() > kMostTags) text += ", ...";
    add_finding(text, found.front());
  }

  // Classes (or ids) that contain the asked name, equal it in other letter case, or are
  // within a typo of it.
  void close_names(const std::string& asked, bool id) {
    struct Name {
      std::size_t count = 0;
      const dom::Node* first = nullptr;
      std::size_t order = 0;
    };
    // Names are kept by exact spelling, so "Title" and "TITLE" are counted apart. Together with
    // `far` this means the costly comparison is made once for each different name, however many
    // elements carry it.
    std::unordered_map<std::string, Name> names;
    std::unordered_set<std::string> far;  // names seen and found not close
    const std::string asked_lower = lowered(asked);
    auto consider = [&](std::string_view name, const dom::Node& element) {
      if (name.empty() || name == asked) return;
      auto found = names.find(std::string(name));
      if (found == names.end()) {
        if (far.contains(std::string(name))) return;
        const std::string name_lower = lowered(name);
        // Containment has no minimum length, unlike the typo test: asking for "nav" finds "navbar"
        // here, though a name of 3 bytes is too short to count as a typo.
        if (name_lower.find(asked_lower) == std::string::npos &&
            !within_a_typo(name_lower, asked_lower)) {
          far.emplace(name);
          return;
        }
      }
      auto [entry, added] = names.try_emplace(std::string(name));
      if (added) {
        entry->second.first = &element;
        // The size after the insertion numbers the names 1, 2, 3 in the order they were met.
        entry->second.order = names.size();
      }
      ++entry->second.count;
    };
    for_each_element(scope_, [&](const dom::Node& element) {
      const dom::Attribute* attribute = element.find_attribute(id ? "id" : "class");
      if (attribute == nullptr) return;
      if (id) {
        // An id is the whole attribute value, white space included, and isn't split as classes
        // are.
        consider(attribute->value, element);
        return;
      }
      const std::string_view value = attribute->value;
      std::size_t at = 0;
      // A name written twice in one class attribute counts once, since the numbers shown are of
      // elements.
      std::vector<std::string_view> seen;
      while (at < value.size()) {
        while (at < value.size() && is_space(value[at])) ++at;
        std::size_t end = at;
        while (end < value.size() && !is_space(value[end])) ++end;
        const std::string_view token = value.substr(at, end - at);
        if (!token.empty() && std::find(seen.begin(), seen.end(), token) == seen.end()) {
          seen.push_back(token);
          consider(token, element);
        }
        at = end;
      }
    });
    if (names.empty()) return;
    std::vector<std::pair<std::string, Name>> sorted(names.begin(), names.end());
    // The most frequent name comes first, and equal counts fall back to the order in the page.
    // Without the second key, ties would follow the hash map's order, which is not defined.
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
      return a.second.count != b.second.count ? a.second.count > b.second.count
                                              : a.second.order < b.second.order;
    });
    std::string text = std::string("no element has ") + (id ? "id " : "class ") + quoted(asked) +
                       "; close to it: ";
    for (std::size_t i = 0; i < sorted.size() && i < kMostNames; ++i) {
      if (i > 0) text += ", ";
      text += quoted(sorted[i].first) + " (" + std::to_string(sorted[i].second.count) + ")";
    }
    if (sorted.size() > kMostNames) text += ", ...";
    add_finding(text, sorted.front().second.first);
  }

  // The attribute with its name in other letter case, or its value in other letter case or
  // with white space around it.
  void close_attribute(const OutlineAttribute& asked) {
    // `kinds` is the number of kinds and also means "none of them" in the walk below.
    enum Kind { name_case, value_case, value_space, kinds };
    Count found[kinds];
    const std::string value_lower = lowered(asked.value);
    const bool has_value = asked.op != OutlineAttribute::Operator::exists;
    for_each_element(scope_, [&](const dom::Node& element) {
      bool counted[kinds] = {};
      for (const dom::Attribute& attribute : element.attributes()) {
        if (!equal_ignoring_case(attribute.name, asked.name)) continue;
        const std::string_view value = attribute.value;
        // `exact` means the value is not what kept the element out. For a bare `[name]` it is true
        // and the next two are false, so only a difference in the name can be found.
        const bool exact = !has_value || passes(asked.op, value, asked.value);
        const bool other_case = has_value && passes(asked.op, lowered(value), value_lower);
        const bool spaced = has_value && passes(asked.op, lowered(trimmed(value)), value_lower);
        Kind kind = kinds;
        // The HTML parser stores attribute names of HTML elements in lower case, so the letter
        // case of a name matters only on foreign elements, such as the viewBox of an svg.
        if (attribute.name != asked.name && element.name_space() != dom::Namespace::html &&
            (exact || other_case || spaced)) {
          kind = name_case;
        } else if (!exact && other_case) {
          // Asked for `[type="submit"]`, the value "Submit" falls here. " Submit " fails even when
          // lowered and passes only once trimmed, so it counts as white space below, though its
          // letter case differs as well.
          kind = value_case;
        } else if (!exact && spaced) {
          kind = value_space;
        }
        // An element adds at most one to each kind, even when two of its attributes have names
        // that differ only in case.
        if (kind == kinds || counted[kind]) continue;
        counted[kind] = true;
        if (found[kind].size++ == 0) found[kind].first = &element;
      }
    });
    const std::string shown = attribute_shown(asked);
    if (found[name_case].size > 0) {
      const dom::Node& first = *found[name_case].first;
      std::string written;
      for (const dom::Attribute& attribute : first.attributes()) {
        if (equal_ignoring_case(attribute.name, asked.name)) written = attribute.name;
      }
      add_finding("no element has " + shown + "; " + elements_have(found[name_case].size) +
                      " it as " + quoted(written),
                  &first);
    }
    if (found[value_case].size > 0) {
      add_finding("no element has " + shown + "; " + elements_have(found[value_case].size) +
                      " it with the value in other letter case",
                  found[value_case].first);
    }
    if (found[value_space].size > 0) {
      add_finding("no element has " + shown + "; " + elements_have(found[value_space].size) +
                      " it with white space around the value",
                  found[value_space].first);
    }
  }

  // The compound matched in the trees the selector mode does not search.
  void hidden(const OutlineCompound& compound, std::size_t number) {
    const std::optional<SelectorList> list = compile(compound.text);
    if (!list) return;
    // An optional and not a plain vector, so that a page found to have no hidden trees isn't
    // walked again for the next compound.
    if (!hidden_roots_) hidden_roots_ = page_.hidden_roots(scope_);
    Count found[3];
    for (const HiddenRoot& root : *hidden_roots_) {
      // The index is the kind's position in HiddenKind: 0 for templates, 1 for noscript, 2 for
      // script. The three findings below rely on that order, so a change to the enum must be made
      // here too.
      Count& total = found[static_cast<int>(root.kind)];
      const Count here = count(*list, *root.root);
      if (total.first == nullptr) total.first = here.first;
      total.size += here.size;
    }
    const std::string what = "(" + std::to_string(number) + ") " + compound.text + ": ";
    // "Only" holds because this is reached for compounds that match nothing below the scope
    // itself.
    if (found[0].size > 0) {
      add_finding(what + plural(found[0].size, "element") +
                      " only in template contents, which are not part of the page",
                  found[0].first);
    }
    if (found[1].size > 0) {
      add_finding(what + plural(found[1].size, "element") +
                      " only in a noscript's text (markup with --scripting off)",
                  found[1].first);
    }
    if (found[2].size > 0) {
      add_finding(what + plural(found[2].size, "element") +
                      " only in a script's text, built by script (never seen without a script "
                      "engine)",
                  found[2].first);
    }
  }

  // A page with little text and a meta refresh or a form, or with no text at all.
  void page_look() {
    // Without a body element, the text of the whole scope is measured instead.
    const dom::Node* body = &scope_;
    const dom::Node* meta_refresh = nullptr;
    const dom::Node* form = nullptr;
    std::size_t scripts = 0;
    bool body_found = false;
    for_each_element(scope_, [&](const dom::Node& element) {
      const std::string_view name = element.local_name();
      if (name == "body" && !body_found) {
        body = &element;
        body_found = true;
      } else if (name == "meta" && meta_refresh == nullptr) {
        const dom::Attribute* equiv = element.find_attribute("http-equiv");
        if (equiv != nullptr && equal_ignoring_case(trimmed(equiv->value), "refresh")) {
          meta_refresh = &element;
        }
      } else if (name == "form" && form == nullptr) {
        form = &element;
      } else if (name == "script") {
        ++scripts;
      }
    });
    std::string text;
    append_element_text(*body, text);
    std::size_t characters = 0;
    // Counts the bytes that begin a UTF-8 character by leaving out the continuation bytes: "é" is
    // two bytes and one character.
    for (char c : text) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    const std::string amount = plural(characters, "character") + " of text";
    // One finding at most, the most telling first: a page with 30 characters and a meta refresh is
    // called a redirect and not empty. With neither refresh nor form, 30 is reported as empty and
    // 200 gives no finding.
    if (characters < kLittleText && meta_refresh != nullptr) {
      add_finding("the page looks like a redirect: " + amount + " and a meta refresh",
                  meta_refresh);
    } else if (characters < kLittleText && form != nullptr) {
      add_finding("the page looks like a consent or sign-in page: " + amount + " and a form",
                  form);
    } else if (characters < kNoText) {
      std::string finding = "the page looks empty: " + amount;
      if (scripts > 0) finding += " and " + plural(scripts, "script") + "; script may build it";
      add_finding(finding, nullptr);
    }
  }

  ExplainPage& page_;
  const dom::Node& scope_;
  // Serves for the number of findings; the report itself is put together in `findings_text_`, with
  // the examples.
  std::vector<std::string> findings_;
  std::string findings_text_;
  std::optional<std::vector<HiddenRoot>> hidden_roots_;  // found once, when first needed
};

// Stands in for the match of a field without a selector when there is no --each. The scope may
// have other children before it, such as a doctype or a comment, hence the search.
const dom::Node* first_element_of(const dom::Node& scope) {
  for (const dom::Node& child : dom::children(scope)) {
    if (child.is_element()) return &child;
  }
  return nullptr;
}

}  // namespace

SourceExplanation explain_source(const Options& options, std::string_view page,
                                 std::string_view source) {
  ParseExtras extras;
  // Offsets have to be asked for when parsing. Without them every example would lack its line
  // number.
  extras.start_tag_offsets = true;
  const PageTree parsed(page, options.parse, extras);
  return explain_source(options, parsed, source);
}

// Matches are worked out again here in the way the options ask, and an explanation is written only
// where something is missing or all is asked for. Without objects the one selector is explained as
// a text. With objects, each field gets a tally of objects and nulls, with an explanation of its
// first null, for a FieldReport to add up over the sources.
SourceExplanation explain_source(const Options& options, const PageTree& parsed,
                                 std::string_view source) {
  const SelectorOptions& select = options.select;
  const bool all = options.explain == Explain::all;
  ExplainPage tree(parsed);
  const dom::Node& scope = tree.scope();
  SourceExplanation result;
  const std::string head = "scrap-extract: " + std::string(source) + ": ";

  if (!select.objects) {
    std::vector<const dom::Node*> matches;
    select.selector->select_all(scope, matches);
    std::size_t values = matches.size();
    const dom::Node* without = nullptr;  // the first match without the attribute asked
    // An element without the asked attribute gives no value, so the values are counted apart from
    // the matches: 5 matches of which 2 have no href are 3 values.
    if (select.output == MatchOutput::attribute) {
      values = 0;
      for (const dom::Node* element : matches) {
        if (find_named_attribute(*element, select.attribute) != nullptr) {
          ++values;
        } else if (without == nullptr) {
          without = element;
        }
      }
    }
    // The text stays empty when there is nothing to explain, which is the case for a source that
    // gave values unless all are to be explained.
    if (values > 0 && !all) return result;
    Explainer explainer(tree, scope);
    result.text = head + (values == 0 ? "no element" : plural(values, "element")) +
                  " matched " + std::string(select.selector->text()) + "\n";
    // Whether nothing matched is judged by the elements and not by the values. If elements matched
    // and just lack the attribute, the selector is not at fault, and neither the page's look nor
    // "nothing close" belongs in the report.
    result.text += explainer.body(*select.selector, matches.empty(), true);
    if (without != nullptr) {
      result.text += "  " + plural(matches.size() - values, "element") +
                     " matched, without attribute " + quoted(select.attribute) +
                     "\n      e.g. " + explainer.example(*without) + "\n";
    }
    return result;
  }

  // As for the output: the fields of all bases match through one session.
  selectors::MatchSession session;
  std::vector<const dom::Node*> bases;
  if (select.each) {
    select.each->select_all(scope, bases, session);
    if (bases.empty() || all) {
      Explainer explainer(tree, scope);
      result.text = head + (bases.empty() ? "no element" : plural(bases.size(), "element")) +
                    " matched --each " + std::string(select.each->text()) + "\n";
      result.text += explainer.body(*select.each, bases.empty(), true);
    }
  } else {
    bases.push_back(&scope);
  }
  // One tally for each field at the same index, which FieldReport::add relies on to join the
  // sources. With no bases the tallies stay at 0 of 0.
  result.fields.resize(select.fields.size());
  for (std::size_t index = 0; index < select.fields.size(); ++index) {
    const FieldDefinition& field = select.fields[index];
    // Array fields keep an empty tally, so they never appear in the report on nulls.
    if (field.array) continue;
    FieldTally& tally = result.fields[index];
    const dom::Node* null_base = nullptr;
    const dom::Node* null_found = nullptr;  // what the first null object found, if anything
    std::string_view null_step;  // the transform that made it null, if one did
    std::string null_text;       // the text it had
    for (const dom::Node* base : bases) {
      const dom::Node* found = nullptr;
      if (!field.selector) {
        // A field without a selector is about the object's own element, or about the page's first
        // element when there is no --each.
        found = select.each ? base : first_element_of(*base);
      } else {
        found = field.selector->select_first(*base, session);
      }
      const dom::Attribute* attribute = found != nullptr && field.value == FieldValue::attribute
                                            ? find_named_attribute(*found, field.attribute)
                                            : nullptr;
      bool null =
          found == nullptr || (field.value == FieldValue::attribute && attribute == nullptr);
      // A value there that the transforms make null: which step, and of what text.
      std::string_view nulled_by;
      std::string nulled_text;
      // Transforms are tried only on a value that is there, so a step is named as the cause only
      // when an element was found. The text is read as the field's output kind asks, since a step
      // may take one text and refuse another.
      if (!null && field.transforms) {
        nulled_text = attribute != nullptr ? std::string(attribute->value)
                      : field.value == FieldValue::inner_text || select.inner_text
                          ? inner_text(*found)
                          : element_text(*found);
        nulled_by = field.transforms->nulled_by(values::Value::of_text(nulled_text));
        null = !nulled_by.empty();
      }
      ++tally.objects;
      if (!null) continue;
      // Every null is counted, but only the first is remembered for the explanation, which keeps
      // the costly search for near misses to one for each field and source.
      if (tally.nulls++ == 0) {
        null_base = base;
        null_found = found;
        null_step = nulled_by;
        null_text = std::move(nulled_text);
      }
    }
    if (null_base == nullptr) continue;
    // The search is limited to the object in question: an element that exists elsewhere on the
    // page is no match for this field.
    Explainer explainer(tree, *null_base);
    std::string& text = tally.explanation;
    if (select.each) text += "  within " + explainer.example(*null_base) + "\n";
    if (!null_step.empty()) {
      text += "  its transform " + std::string(null_step) + " gave null for " +
              quoted(null_text) + "\n      e.g. " + explainer.example(*null_found) + "\n";
    } else if (null_found != nullptr) {
      text += field.selector ? "  the first match of " + quoted(field.selector->text())
                             : std::string("  the element");
      text += " has no attribute " + quoted(field.attribute) + "\n      e.g. " +
              explainer.example(*null_found) + "\n";
    } else {
      // The look of the page is asked for only without --each, where the scope is the page's.
      // Within one object of a list, little text is normal and says nothing.
      text += explainer.body(*field.selector, true, !select.each);
    }
  }
  return result;
}

FieldReport::FieldReport(const SelectorOptions& options)
    : options_(options), fields_(options.fields.size()) {}

void FieldReport::add(std::string_view source, SourceExplanation& explanation) {
  // The bound on both sizes lets a source without field tallies add nothing.
  for (std::size_t i = 0; i < fields_.size() && i < explanation.fields.size(); ++i) {
    FieldTally& tally = explanation.fields[i];
    Field& field = fields_[i];
    field.objects += tally.objects;
    field.nulls += tally.nulls;
    // The first source with a null gives the explanation, and later ones only add to the counts.
    // The text is moved out, so the caller's tally no longer holds it afterwards.
    if (field.explanation.empty() && !tally.explanation.empty()) {
      field.explanation = "; the first is in " + std::string(source) + "\n" +
                          std::move(tally.explanation);
    }
  }
}

std::string FieldReport::text(bool all) const {
  std::string out;
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const Field& field = fields_[i];
    // Unless all are asked for, a field is reported only when it is null in more than half of its
    // objects: 6 of 10 is reported and 5 of 10 is not. A field that was never null is left out
    // either way.
    if (field.nulls == 0 || (!all && field.nulls * 2 <= field.objects)) continue;
    out += "scrap-extract: field " + quoted(options_.fields[i].name) + " is null in " +
           std::to_string(field.nulls) + " of " + plural(field.objects, "object") +
           field.explanation;
  }
  return out;
}

}  // namespace extract
