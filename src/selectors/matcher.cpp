#include "selectors/matcher.hpp"

#include <algorithm>
#include <bit>
#include <string_view>

#include "selectors/element_steps.hpp"
#include "selectors/tokenizer.hpp"
#include "tags/tag_id.hpp"

namespace selectors::detail {

namespace {

constexpr std::uint8_t kMatchKnown = 1, kMatch = 2, kExistsKnown = 4, kExists = 8;

// The values of Matcher::summaries_: the element's text holds the text, or the index of its
// summary plus kFirstSummary.
constexpr std::uint32_t kContains = 1, kFirstSummary = 2;

// The values of Matcher::indexed_: a parent's children were seen by the cursor, or are in the
// table.
constexpr std::uint8_t kCursor = 1, kInTable = 2;

bool is_blank(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

char lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool equal(std::string_view value, std::string_view wanted, bool insensitive) noexcept {
  return insensitive ? ascii_iequals(value, wanted) : value == wanted;
}

// Whether one of the white-space-separated tokens of `list` is `wanted`.
bool has_token(std::string_view list, std::string_view wanted, bool insensitive) noexcept {
  std::size_t at = 0;
  while (at < list.size()) {
    while (at < list.size() && is_blank(list[at])) ++at;
    const std::size_t start = at;
    while (at < list.size() && !is_blank(list[at])) ++at;
    if (at > start && equal(list.substr(start, at - start), wanted, insensitive)) return true;
  }
  return false;
}

// Extended filtering of RFC 4647 (what Selectors Level 4 asks of :lang()): `range` in lower
// case against the language tag `tag`, subtag by subtag, `*` matching any subtags.
bool language_matches(std::string_view tag, std::string_view range) {
  if (tag.empty() || range.empty()) return false;
  const auto split = [](std::string_view text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
      const std::size_t dash = text.find('-', start);
      parts.push_back(ascii_lower(text.substr(start, dash - start)));
      if (dash == std::string_view::npos) return parts;
      start = dash + 1;
    }
  };
  const std::vector<std::string> tags = split(tag);
  const std::vector<std::string> ranges = split(range);
  if (ranges[0] != "*" && ranges[0] != tags[0]) return false;
  std::size_t r = 1, t = 1;
  while (r < ranges.size()) {
    if (ranges[r] == "*") {
      ++r;
    } else if (t >= tags.size()) {
      return false;
    } else if (ranges[r] == tags[t]) {
      ++r, ++t;
    } else if (tags[t].size() == 1) {
      return false;
    } else {
      ++t;
    }
  }
  return true;
}

}  // namespace

Matcher::Matcher(const Program& program, const dom::Node* scope, bool quirks, TreeFacts* facts)
    : program_(program),
      scope_(scope),
      quirks_(quirks),
      facts_(facts != nullptr ? facts : &own_facts_) {
  for (const std::uint32_t index : program_.lists[program_.top].complexes) {
    const Complex& complex = program_.complexes[index];
    Chain chain{complex.first, complex.count, 0, 0};
    bool joined = !complex.relative && complex.count <= 64;
    for (std::uint32_t i = 0; joined && i + 1 < complex.count; ++i) {
      // The combinator between compounds i and i + 1 from the left is stored with the right one.
      switch (program_.compounds[complex.first + complex.count - 2 - i].combinator) {
        case Combinator::child: chain.child |= std::uint64_t{1} << i; break;
        case Combinator::descendant: break;
        default: joined = false;
      }
    }
    if (joined) {
      chain.above = (std::uint64_t{1} << (chain.count - 1)) - 1;
      chains_above_ = chains_above_ || chain.above != 0;
      chains_.push_back(chain);
    } else {
      others_.push_back(complex.first);
    }
  }
}

// Four bits per compound, sixteen compounds to an entry: the compounds of a selector share one
// entry per node, which keeps the table small when a selector has many compounds.
std::uint8_t Matcher::state(const dom::Node& node, std::uint32_t compound) const {
  const std::uint64_t* bits = states_.find(&node, compound >> 4);
  return bits != nullptr ? static_cast<std::uint8_t>((*bits >> ((compound & 15) * 4)) & 15) : 0;
}

void Matcher::set_state(const dom::Node& node, std::uint32_t compound, std::uint8_t bits) {
  states_.at(&node, compound >> 4) |= static_cast<std::uint64_t>(bits) << ((compound & 15) * 4);
}

bool Matcher::matches_list(std::uint32_t list, const dom::Node& element) {
  for (const std::uint32_t complex : program_.lists[list].complexes) {
    if (match_back(program_.complexes[complex].first, element)) return true;
  }
  return false;
}

bool Matcher::compound_matches(const Compound& compound, const dom::Node& element) {
  if (compound.impossible) return false;
  if (!compound.any_type) {
    if (element.name_space() == dom::Namespace::html) {
      if (element.tag_id() != tags::TagId::unknown && compound.tag_id != tags::TagId::unknown) {
        if (element.tag_id() != compound.tag_id) return false;
      } else if (!ascii_iequals(element.local_name(), compound.lower_type_name)) {
        return false;
      }
    } else if (element.local_name() != compound.type_name) {
      return false;
    }
  }
  for (const SimpleTest& test : compound.tests) {
    if (!test_matches(test, element)) return false;
  }
  return true;
}

bool Matcher::match_back(std::uint32_t index, const dom::Node& element) {
  const Compound& compound = program_.compounds[index];
  const Complex& complex = program_.complexes[compound.complex];
  const bool memo = index != complex.first;
  if (memo) {
    const std::uint8_t bits = state(element, index);
    if ((bits & kMatchKnown) != 0) return (bits & kMatch) != 0;
  }
  const bool result = compound_matches(compound, element) &&
                      (index + 1 == complex.first + complex.count ||
                       exists_back(index + 1, element));
  if (memo) set_state(element, index, kMatchKnown | (result ? kMatch : 0));
  return result;
}

// Whether a node in the relation of compounds[index - 1].combinator to `element` (its parent,
// an ancestor, its previous sibling, an earlier sibling) matches compounds[index] leftwards.
bool Matcher::exists_back(std::uint32_t index, const dom::Node& element) {
  switch (program_.compounds[index - 1].combinator) {
    case Combinator::child: {
      const dom::Node* parent = parent_element(element);
      return parent != nullptr && match_back(index, *parent);
    }
    case Combinator::next_sibling: {
      const dom::Node* sibling = previous_element(element);
      return sibling != nullptr && match_back(index, *sibling);
    }
    case Combinator::descendant: return walk(index, element, parent_element, false);
    case Combinator::subsequent_sibling: return walk(index, element, previous_element, false);
  }
  return false;
}

// Along `step` from `element`: whether a node matches compounds[index] (leftwards, or
// rightwards when `forward`). The answer is recorded on `element` and on every node passed:
// for each of them it is the same question.
template <typename Step>
bool Matcher::walk(std::uint32_t index, const dom::Node& element, Step step, bool forward) {
  const std::uint8_t known = state(element, index);
  if ((known & kExistsKnown) != 0) return (known & kExists) != 0;
  bool result = false;
  const dom::Node* stop = nullptr;
  for (const dom::Node* node = step(element); node != nullptr; node = step(*node)) {
    if (forward ? match_forward(index, *node) : match_back(index, *node)) {
      result = true;
      stop = node;
      break;
    }
    const std::uint8_t bits = state(*node, index);
    if ((bits & kExistsKnown) != 0) {
      result = (bits & kExists) != 0;
      stop = node;
      break;
    }
  }
  const std::uint8_t answer = kExistsKnown | (result ? kExists : 0);
  for (const dom::Node* node = &element; node != stop; node = step(*node)) {
    set_state(*node, index, answer);
  }
  return result;
}

// The rightmost compound is not memoized: each scan or walk that reaches a node records its
// answer there, so no later one asks that node again (see exists_below).
bool Matcher::match_forward(std::uint32_t index, const dom::Node& element) {
  const Compound& compound = program_.compounds[index];
  const Complex& complex = program_.complexes[compound.complex];
  if (index == complex.first) return compound_matches(compound, element);
  const std::uint8_t bits = state(element, index);
  if ((bits & kMatchKnown) != 0) return (bits & kMatch) != 0;
  const bool result = compound_matches(compound, element) && exists_forward(index - 1, element);
  set_state(element, index, kMatchKnown | (result ? kMatch : 0));
  return result;
}

// Whether a node in the relation of compounds[index].combinator from `element` (a child, a
// descendant, the next sibling, a later sibling) matches compounds[index] rightwards.
bool Matcher::exists_forward(std::uint32_t index, const dom::Node& element) {
  switch (program_.compounds[index].combinator) {
    case Combinator::child: {
      const bool remember = &element != walk_node_;
      if (remember) {
        const std::uint8_t bits = state(element, index);
        if ((bits & kExistsKnown) != 0) return (bits & kExists) != 0;
      }
      bool result = false;
      for (const dom::Node* child = element.first_child(); child != nullptr && !result;
           child = child->next_sibling()) {
        result = child->is_element() && match_forward(index, *child);
      }
      if (remember) set_state(element, index, kExistsKnown | (result ? kExists : 0));
      return result;
    }
    case Combinator::next_sibling: {
      const dom::Node* sibling = next_element(element);
      return sibling != nullptr && match_forward(index, *sibling);
    }
    case Combinator::descendant: return exists_below(index, element);
    case Combinator::subsequent_sibling: return walk(index, element, next_element, true);
  }
  return false;
}

// A scan of the subtree in tree order that skips the subtrees known to hold no match, records
// a negative answer for each subtree it finishes, and on a match a positive one for the nodes
// from the match up to `root`. No answer is recorded on a root that is the element select's
// walk is at: its compounds are tested there a bounded number of times (a compound's own
// answer is memoized wherever anything else asks it), and a later scan from an ancestor that
// passes it records its answer there itself. Nor on an element without element children,
// whose answer its children tell at once: most elements of a page hold text only, and the
// memo then holds about one entry per element that has element children.
bool Matcher::exists_below(std::uint32_t index, const dom::Node& root) {
  const dom::Node* first = first_element_child(root);
  if (first == nullptr) return false;
  const std::uint8_t known = state(root, index);
  if ((known & kExistsKnown) != 0) return (known & kExists) != 0;
  const bool remember = &root != walk_node_;
  const auto found = [&](const dom::Node* from) {
    for (const dom::Node* node = from;; node = node->parent()) {
      if (node == &root) {
        if (remember) set_state(*node, index, kExistsKnown | kExists);
        return true;
      }
      set_state(*node, index, kExistsKnown | kExists);
    }
  };
  const dom::Node* node = first;
  while (node != nullptr) {
    if (node->is_element()) {
      if (match_forward(index, *node)) return found(node->parent());
      if (const dom::Node* inner = first_element_child(*node)) {
        const std::uint8_t bits = state(*node, index);
        if ((bits & kExistsKnown) == 0) {
          node = inner;
          continue;
        }
        if ((bits & kExists) != 0) return found(node);
      }
    }
    while (node != &root && node->next_sibling() == nullptr) {
      node = node->parent();
      if (node != &root) set_state(*node, index, kExistsKnown);
    }
    if (node == &root) break;
    node = node->next_sibling();
  }
  if (remember) set_state(root, index, kExistsKnown);
  return false;
}

bool Matcher::has(std::uint32_t list, const dom::Node& element) {
  for (const std::uint32_t index : program_.lists[list].complexes) {
    const Complex& complex = program_.complexes[index];
    if (exists_forward(complex.first + complex.count - 1, element)) return true;
  }
  return false;
}

bool Matcher::test_matches(const SimpleTest& test, const dom::Node& element) {
  switch (test.kind) {
    case SimpleTest::Kind::id: {
      const dom::Attribute* id = plain_attribute(element, "id");
      return id != nullptr && (quirks_ ? ascii_iequals(id->value, test.lower_text)
                                       : id->value == test.text);
    }
    case SimpleTest::Kind::class_name: {
      const dom::Attribute* classes = plain_attribute(element, "class");
      return classes != nullptr &&
             has_token(classes->value, quirks_ ? test.lower_text : test.text, quirks_);
    }
    case SimpleTest::Kind::attribute:
      return attribute_matches(program_.attributes[test.index], element);
    case SimpleTest::Kind::pseudo: break;
  }
  switch (test.pseudo) {
    case Pseudo::root:
      return element.parent() != nullptr && element.parent()->kind() == dom::NodeKind::document;
    case Pseudo::empty:
      // As browsers match it: white space is text too; only comments may be there.
      for (const dom::Node& child : dom::children(element)) {
        if (child.is_element() || (child.is_text() && !child.data().empty())) return false;
      }
      return true;
    case Pseudo::first_child: return previous_element(element) == nullptr;
    case Pseudo::last_child: return next_element(element) == nullptr;
    case Pseudo::only_child:
      return previous_element(element) == nullptr && next_element(element) == nullptr;
    case Pseudo::first_of_type: return positions(element).type_index == 1;
    case Pseudo::last_of_type: return positions(element).type_from_end == 1;
    case Pseudo::only_of_type: {
      const Positions at = positions(element);
      return at.type_index == 1 && at.type_from_end == 1;
    }
    case Pseudo::nth_child: case Pseudo::nth_last_child: case Pseudo::nth_of_type:
    case Pseudo::nth_last_of_type:
      return nth_matches(test, element);
    case Pseudo::not_: return !matches_list(test.index, element);
    case Pseudo::is: case Pseudo::where: return matches_list(test.index, element);
    case Pseudo::has: return has(test.index, element);
    case Pseudo::any_link:
      return (element.is_html("a") || element.is_html("area")) &&
             plain_attribute(element, "href") != nullptr;
    case Pseudo::checked: return forms().checked(element);
    case Pseudo::indeterminate: return forms().indeterminate(element);
    case Pseudo::default_: return forms().is_default(element);
    case Pseudo::disabled: return forms().disabled(element);
    case Pseudo::enabled: return forms().enabled(element);
    case Pseudo::required: return forms().required(element);
    case Pseudo::optional: return forms().optional(element);
    case Pseudo::read_only: return forms().read_only(element);
    case Pseudo::read_write: return forms().read_write(element);
    case Pseudo::placeholder_shown: return forms().placeholder_shown(element);
    case Pseudo::lang: {
      const dom::Attribute* attribute = language(element);
      if (attribute == nullptr) return false;
      return std::any_of(test.ranges.begin(), test.ranges.end(), [&](const std::string& range) {
        return language_matches(attribute->value, range);
      });
    }
    case Pseudo::contains: return contains(test, element);
    case Pseudo::scope: return &element == scope_;
  }
  return false;
}

bool Matcher::attribute_matches(const AttributeTest& test, const dom::Node& element) {
  const bool html = element.name_space() == dom::Namespace::html;
  for (const dom::Attribute& attribute : element.attributes()) {
    const bool plain = attribute.name_space == dom::AttributeNamespace::none;
    if (!plain && !test.any_namespace) continue;
    if (html ? !ascii_iequals(attribute.name, test.lower_name) : attribute.name != test.name) {
      continue;
    }
    if (value_matches(test, attribute.value, html && plain)) return true;
    if (!test.any_namespace) return false;
  }
  return false;
}

bool Matcher::value_matches(const AttributeTest& test, std::string_view value, bool html_rules) {
  const bool insensitive =
      test.value_case == ValueCase::insensitive ||
      (test.value_case == ValueCase::by_attribute && html_rules && test.listed_case_insensitive);
  const std::string_view wanted = insensitive ? test.lower_value : test.value;
  switch (test.op) {
    case AttributeOperator::exists: return true;
    case AttributeOperator::equals: return equal(value, wanted, insensitive);
    case AttributeOperator::includes:
      if (wanted.empty() || std::any_of(wanted.begin(), wanted.end(), is_blank)) return false;
      return has_token(value, wanted, insensitive);
    case AttributeOperator::dash_match:
      return equal(value, wanted, insensitive) ||
             (value.size() > wanted.size() && value[wanted.size()] == '-' &&
              equal(value.substr(0, wanted.size()), wanted, insensitive));
    case AttributeOperator::prefix:
      return !wanted.empty() && value.size() >= wanted.size() &&
             equal(value.substr(0, wanted.size()), wanted, insensitive);
    case AttributeOperator::suffix:
      return !wanted.empty() && value.size() >= wanted.size() &&
             equal(value.substr(value.size() - wanted.size()), wanted, insensitive);
    case AttributeOperator::substring:
      if (wanted.empty()) return false;
      if (!insensitive) return value.find(wanted) != std::string_view::npos;
      scratch_.assign(value);
      std::transform(scratch_.begin(), scratch_.end(), scratch_.begin(), lower);
      return scratch_.find(wanted) != std::string::npos;
  }
  return false;
}

// ---- positions among siblings

// The positions of the element children of a parent, computed in one pass. Matching in tree
// order asks for them child after child: the first pass over a parent keeps them in a vector
// with a cursor that follows those requests. A parent asked for again otherwise (out of order,
// or after another parent) gets its children entered in the table, once.
SiblingPositions::Positions SiblingPositions::of(const dom::Node& element) {
  const dom::Node* parent = element.parent();
  if (parent == nullptr) return Positions{1, 1, 1, 1};
  if (parent == cursor_parent_) {
    if (&element == cursor_node_) return cursor_positions_[cursor_index_];
    if (cursor_index_ + 1 < cursor_positions_.size() && next_element(*cursor_node_) == &element) {
      cursor_node_ = &element;
      return cursor_positions_[++cursor_index_];
    }
  }
  if (const Positions* known = table_.find(&element, 0)) return *known;
  // By type: HTML elements with a tag id count in an array, all others by namespace and name.
  std::vector<std::uint32_t> by_id(tags::kTagIdCount, 0);
  std::unordered_map<std::string, std::uint32_t> by_name;
  const auto counter = [&](const dom::Node& child) -> std::uint32_t& {
    if (child.name_space() == dom::Namespace::html && child.tag_id() != tags::TagId::unknown) {
      return by_id[static_cast<std::size_t>(child.tag_id())];
    }
    std::string key(1, static_cast<char>(child.name_space()));
    key += child.local_name();
    return by_name[key];
  };
  std::vector<Positions>& all = cursor_positions_;
  all.clear();
  std::size_t at = 0;
  for (const dom::Node& child : dom::children(*parent)) {
    if (!child.is_element()) continue;
    if (&child == &element) at = all.size();
    Positions next;
    next.index = static_cast<std::uint32_t>(all.size() + 1);
    next.type_index = ++counter(child);
    all.push_back(next);
  }
  const auto count = static_cast<std::uint32_t>(all.size());
  std::size_t i = 0;
  for (const dom::Node& child : dom::children(*parent)) {
    if (!child.is_element()) continue;
    all[i].from_end = count - all[i].index + 1;
    all[i].type_from_end = counter(child) - all[i].type_index + 1;
    ++i;
  }
  const Positions result = all[at];
  bool& seen = indexed_.at(parent, 0);
  if (seen) {
    i = 0;
    for (const dom::Node& child : dom::children(*parent)) {
      if (child.is_element()) table_.at(&child, 0) = all[i++];
    }
    cursor_parent_ = nullptr;
  } else {
    seen = true;
    cursor_parent_ = parent;
    cursor_node_ = &element;
    cursor_index_ = at;
  }
  return result;
}

// The positions of `element` among the siblings that match `list`; index 0 when it does not
// match the list itself. As with the plain positions, the first pass over a parent keeps them
// for all its element children in a vector with a cursor that follows requests in tree order,
// and a parent asked for again otherwise gets its matching children entered in the table.
Matcher::OfPositions Matcher::of_positions(std::uint32_t list, const dom::Node& element) {
  const dom::Node* parent = element.parent();
  if (parent == nullptr) return matches_list(list, element) ? OfPositions{1, 1} : OfPositions{};
  if (parent == of_cursor_parent_ && list == of_cursor_list_) {
    if (&element == of_cursor_node_) return of_cursor_positions_[of_cursor_index_];
    if (of_cursor_index_ + 1 < of_cursor_positions_.size() &&
        next_element(*of_cursor_node_) == &element) {
      of_cursor_node_ = &element;
      return of_cursor_positions_[++of_cursor_index_];
    }
  }
  const std::uint8_t* seen = indexed_.find(parent, list);
  if (seen != nullptr && *seen == kInTable) {
    const OfPositions* known = of_positions_.find(&element, list);
    return known != nullptr ? *known : OfPositions{};
  }
  // matches_list may ask of_positions about other lists and parents: the cursor is set after.
  std::vector<OfPositions> all;
  std::size_t at = 0;
  std::uint32_t count = 0;
  for (const dom::Node& child : dom::children(*parent)) {
    if (!child.is_element()) continue;
    if (&child == &element) at = all.size();
    all.push_back(matches_list(list, child) ? OfPositions{++count, 0} : OfPositions{});
  }
  for (OfPositions& position : all) {
    if (position.index != 0) position.from_end = count - position.index + 1;
  }
  const OfPositions result = all[at];
  std::uint8_t& state = indexed_.at(parent, list);
  if (state == kCursor) {
    std::size_t i = 0;
    for (const dom::Node& child : dom::children(*parent)) {
      if (!child.is_element()) continue;
      if (all[i].index != 0) of_positions_.at(&child, list) = all[i];
      ++i;
    }
    state = kInTable;
    of_cursor_parent_ = nullptr;
  } else {
    state = kCursor;
    of_cursor_parent_ = parent;
    of_cursor_list_ = list;
    of_cursor_node_ = &element;
    of_cursor_index_ = at;
    of_cursor_positions_ = std::move(all);
  }
  return result;
}

bool Matcher::nth_matches(const SimpleTest& test, const dom::Node& element) {
  if (test.index != SimpleTest::kNone) {
    const OfPositions at = of_positions(test.index, element);
    if (at.index == 0) return false;
    return test.nth.matches(test.pseudo == Pseudo::nth_child ? at.index : at.from_end);
  }
  const Positions at = positions(element);
  switch (test.pseudo) {
    case Pseudo::nth_child: return test.nth.matches(at.index);
    case Pseudo::nth_last_child: return test.nth.matches(at.from_end);
    case Pseudo::nth_of_type: return test.nth.matches(at.type_index);
    default: return test.nth.matches(at.type_from_end);
  }
}

// ---- :contains()

bool Matcher::contains(const SimpleTest& test, const dom::Node& element) {
  if (test.text.empty()) return true;
  if (&element == walk_node_) {
    if (test.index >= walk_contains_done_.size() || !walk_contains_done_[test.index]) {
      summarize_walk(test);
    }
    return ((walk_contains_[test.index][walk_number_ >> 6] >> (walk_number_ & 63)) & 1) != 0;
  }
  const std::uint32_t* known = summaries_.find(&element, test.index);
  if (known == nullptr) {
    summarize(test, element);
    known = summaries_.find(&element, test.index);
  }
  return *known == kContains;
}

// Summarizes `element` and every element below it not summarized yet, children before their
// parent, with an explicit stack. An occurrence of the text in an element's text either lies in
// one child element's text or overlaps the element's own text nodes or a child's head or
// tail, which is why the head and tail (|text| - 1 bytes each) are all a parent needs. A child
// without element children gives its whole text instead, and no summary of its own: most
// elements hold text only, and each summary kept costs a table entry and two strings.
void Matcher::summarize(const SimpleTest& test, const dom::Node& element) {
  const std::size_t keep = test.text.size() - 1;
  struct Frame {
    const dom::Node* element;
    const dom::Node* child;
  };
  std::vector<Frame> stack{{&element, element.first_child()}};
  std::string& sketch = scratch_;
  while (!stack.empty()) {
    const dom::Node* child = stack.back().child;
    while (child != nullptr &&
           (!child->is_element() || first_element_child(*child) == nullptr ||
            summaries_.find(child, test.index) != nullptr)) {
      child = child->next_sibling();
    }
    if (child != nullptr) {
      stack.back().child = child->next_sibling();
      stack.push_back({child, child->first_child()});
      continue;
    }
    const dom::Node* node = stack.back().element;
    stack.pop_back();
    TextSummary summary;
    sketch.clear();
    for (const dom::Node& part : dom::children(*node)) {
      if (part.is_text()) {
        sketch += part.data();
        summary.length += part.data().size();
      } else if (part.is_element() && first_element_child(part) == nullptr) {
        for (const dom::Node& text : dom::children(part)) {
          if (!text.is_text()) continue;
          sketch += text.data();
          summary.length += text.data().size();
        }
      } else if (part.is_element()) {
        const std::uint32_t known = *summaries_.find(&part, test.index);
        if (known == kContains) {
          summary.contains = true;
          break;
        }
        const TextSummary& below = summary_store_[known - kFirstSummary];
        summary.length += below.length;
        sketch += below.head;
        if (below.length > 2 * keep) {
          // A byte the text cannot hold (NUL reads as U+FFFD in selectors) keeps a match from
          // spanning the part of the child that is left out.
          sketch += '\0';
          sketch += below.tail;
        }
      }
    }
    if (!summary.contains) {
      summary.contains = sketch.find(test.text) != std::string::npos;
      if (!summary.contains) {
        if (summary.length <= 2 * keep) {
          summary.head = sketch;
        } else {
          summary.head = sketch.substr(0, keep);
          summary.tail = sketch.substr(sketch.size() - keep);
        }
      }
    }
    if (summary.contains) {
      summaries_.at(node, test.index) = kContains;
    } else {
      summary_store_.push_back(std::move(summary));
      summaries_.at(node, test.index) =
          static_cast<std::uint32_t>(summary_store_.size() - 1 + kFirstSummary);
    }
  }
}

// What summarize finds, for every element below select's scope at once, numbered as the walk
// numbers them: one pass in tree order, with the texts that the open elements' summaries are
// made of kept one after another in one buffer (an element's part begins where its parent's
// ends). When an element is left, its part is searched and then cut down to the head, a NUL
// and the tail that its parent's part takes of it.
void Matcher::summarize_walk(const SimpleTest& test) {
  if (walk_contains_.size() < program_.contains_slots) {
    walk_contains_.resize(program_.contains_slots);
    walk_contains_done_.resize(program_.contains_slots, false);
  }
  walk_contains_done_[test.index] = true;
  std::vector<std::uint64_t>& bits = walk_contains_[test.index];
  const std::size_t keep = test.text.size() - 1;
  // An element's part is its whole text while that is at most 2 * keep bytes long, and longer
  // than 2 * keep bytes when its text is: the part's size tells which.
  struct Open {
    std::size_t start;  // of its part in `sketch`
    std::size_t tag;    // its number times 2, plus 1 once it is known to hold the text
  };
  std::vector<Open> open;
  std::string sketch;
  const auto leave = [&] {
    const Open element = open.back();
    open.pop_back();
    Open* parent = open.empty() ? nullptr : &open.back();
    if ((element.tag & 1) != 0 || sketch.find(test.text, element.start) != std::string::npos) {
      const std::size_t number = element.tag >> 1;
      bits[number >> 6] |= std::uint64_t{1} << (number & 63);
      sketch.resize(element.start);
      if (parent != nullptr) parent->tag |= 1;
      return;
    }
    if (parent == nullptr || (parent->tag & 1) != 0) {
      sketch.resize(element.start);
      return;
    }
    if (sketch.size() - element.start > 2 * keep) {
      const std::size_t tail = sketch.size() - keep;
      sketch[element.start + keep] = '\0';
      std::copy(sketch.begin() + static_cast<std::ptrdiff_t>(tail), sketch.end(),
                sketch.begin() + static_cast<std::ptrdiff_t>(element.start + keep + 1));
      sketch.resize(element.start + 2 * keep + 1);
    }
  };
  std::size_t number = 0;
  const dom::Node* node = walk_scope_->first_child();
  while (node != nullptr) {
    if (node->is_text()) {
      if (!open.empty() && (open.back().tag & 1) == 0) sketch += node->data();
    } else if (node->is_element()) {
      if (number >> 6 >= bits.size()) bits.push_back(0);
      open.push_back({sketch.size(), number++ << 1});
      if (node->first_child() != nullptr) {
        node = node->first_child();
        continue;
      }
      leave();
    }
    while (node != walk_scope_ && node->next_sibling() == nullptr) {
      node = node->parent();
      if (node != walk_scope_) leave();
    }
    if (node == walk_scope_) break;
    node = node->next_sibling();
  }
}

// ---- select

Matcher::ChainState Matcher::chain_state(const Chain& chain, const ChainState& parent,
                                         const dom::Node& element, std::uint64_t among) {
  // The compounds the element can match: the leftmost, and each whose left neighbour the
  // parent matches (child combinator) or an ancestor does (descendant combinator).
  const std::uint64_t all =
      chain.count == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << chain.count) - 1;
  std::uint64_t candidates =
      (1 | (((parent.self & chain.child) | (parent.within & ~chain.child)) << 1)) & all & among;
  ChainState state;
  while (candidates != 0) {
    const int i = std::countr_zero(candidates);
    candidates &= candidates - 1;
    if (compound_matches(program_.compounds[chain.first + chain.count - 1 - i], element)) {
      state.self |= std::uint64_t{1} << i;
    }
  }
  state.within = parent.within | state.self;
  return state;
}

// The scope and its ancestors are never candidates, and a subject is nobody's left neighbour:
// their states leave the subjects out (a chain of one compound has nothing to ask there). The
// states of each ancestor are kept for the next scope below it; the scope's own are not, as
// the scopes of many calls are mostly siblings (an ancestor of a later scope gets its states
// kept when that scope needs them).
void Matcher::scope_states(const dom::Node& scope) {
  const std::size_t width = chains_.size();
  open_states_.assign(width, ChainState{});
  if (!chains_above_ || !scope.is_element()) return;
  std::vector<const dom::Node*>& path = above_path_;  // the ancestors to compute, innermost first
  path.clear();
  for (const dom::Node* node = parent_element(scope); node != nullptr;
       node = parent_element(*node)) {
    if (const std::uint32_t* at = above_.find(node, 0)) {
      std::copy_n(above_store_.begin() + *at, width, open_states_.begin());
      break;
    }
    path.push_back(node);
  }
  for (auto at = path.rbegin(); at != path.rend(); ++at) {
    for (std::size_t c = 0; c < width; ++c) {
      open_states_[c] = chain_state(chains_[c], open_states_[c], **at, chains_[c].above);
    }
    above_.at(*at, 0) = static_cast<std::uint32_t>(above_store_.size());
    above_store_.insert(above_store_.end(), open_states_.begin(), open_states_.end());
  }
  for (std::size_t c = 0; c < width; ++c) {
    open_states_[c] = chain_state(chains_[c], open_states_[c], scope, chains_[c].above);
  }
}

// One walk in tree order with the states of the open elements on a stack: a chain's subject
// is decided from its parent's state and the element alone, with no walk to the ancestors and
// nothing kept per node. Only an element that matches some compound has states of its own on
// the stack; any other has its parent's `within` and no `self`. The other complex selectors
// are matched right to left.
void Matcher::select(const dom::Node& scope, std::vector<const dom::Node*>& out,
                     bool first_only) {
  walk_scope_ = &scope;
  walk_node_ = nullptr;
  walk_number_ = 0;
  std::fill(walk_contains_done_.begin(), walk_contains_done_.end(), false);
  for (std::vector<std::uint64_t>& bits : walk_contains_) bits.clear();
  const std::size_t width = chains_.size();
  // `states` holds `width` states for the scope, then as many for each open element that has
  // states of its own, innermost last; `depths` the depth below the scope of each of those
  // elements.
  scope_states(scope);
  std::vector<ChainState>& states = open_states_;
  std::vector<std::size_t>& depths = open_depths_;
  depths.assign(1, 0);
  std::vector<ChainState>& next = next_states_;
  next.resize(width);
  std::size_t depth = 1;
  const dom::Node* node = scope.first_child();
  while (node != nullptr) {
    if (node->is_element()) {
      walk_node_ = node;
      bool match = false;
      bool own = false;
      if (width != 0) {
        const ChainState* top = states.data() + (states.size() - width);
        const bool parent_own = depths.back() + 1 == depth;
        for (std::size_t c = 0; c < width; ++c) {
          const ChainState from = parent_own ? top[c] : ChainState{0, top[c].within};
          next[c] = chain_state(chains_[c], from, *node, ~std::uint64_t{0});
          own = own || next[c].self != 0;
          match = match || ((next[c].self >> (chains_[c].count - 1)) & 1) != 0;
        }
      }
      for (std::size_t i = 0; !match && i < others_.size(); ++i) {
        match = match_back(others_[i], *node);
      }
      ++walk_number_;
      if (match) {
        out.push_back(node);
        if (first_only) break;
      }
      if (node->first_child() != nullptr) {
        if (own) {
          states.insert(states.end(), next.begin(), next.end());
          depths.push_back(depth);
        }
        ++depth;
        node = node->first_child();
        continue;
      }
    }
    while (node != &scope && node->next_sibling() == nullptr) {
      node = node->parent();
      --depth;
      if (depths.back() == depth && depth != 0) {
        states.resize(states.size() - width);
        depths.pop_back();
      }
    }
    if (node == &scope) break;
    node = node->next_sibling();
  }
  walk_scope_ = nullptr;
  walk_node_ = nullptr;
}

// ---- :lang()

// The nearest `xml:lang` or `lang` attribute on the element or an ancestor; nullptr when none.
const dom::Attribute* Matcher::language(const dom::Node& element) {
  const dom::Attribute* result = nullptr;
  const dom::Node* last = &element;
  for (const dom::Node* node = &element; node != nullptr; node = parent_element(*node)) {
    last = node;
    if (const dom::Attribute* const* known = languages_.find(node, 0)) {
      result = *known;
      break;
    }
    const dom::Attribute* found = nullptr;
    for (const dom::Attribute& attribute : node->attributes()) {
      if (attribute.name != "lang") continue;
      if (attribute.name_space == dom::AttributeNamespace::xml) {
        found = &attribute;
        break;
      }
      if (attribute.name_space == dom::AttributeNamespace::none &&
          node->name_space() != dom::Namespace::mathml && found == nullptr) {
        found = &attribute;
      }
    }
    if (found != nullptr) {
      result = found;
      break;
    }
  }
  for (const dom::Node* node = &element;; node = parent_element(*node)) {
    languages_.at(node, 0) = result;
    if (node == last) break;
  }
  return result;
}

}  // namespace selectors::detail
