#pragma once
// Matching a Program against elements. A Matcher holds everything its calls learn, so the
// Program stays shared and untouched. It serves one call (select_all, select_first, matches),
// or, when the Program has no `:scope`, any number of calls over one tree that does not change
// (MatchSession): without `:scope` every answer it keeps is a fact about the tree alone (and its
// quirks mode), whatever the scope of the call that found it.
//
// A complex selector is matched right to left from its subject. What a step learns is kept per
// (node, compound): whether the compound and everything left of it match there, and whether a
// walk along a combinator (to the ancestors, to the earlier siblings) finds such a node. A walk
// stops at the first node whose answer is known and records its answer on every node it
// passed, so chains of descendant combinators cost time linear in the tree, not exponential.
//
// `:has()` matches its relative selectors left to right from the anchor: the part of a relative
// selector from a compound rightwards does not depend on the anchor, so the same memo serves
// every anchor, and a scan of a subtree records a negative answer for each subtree it finishes
// (but an element without element children, whose answer is plain). Sibling positions
// (`:nth-*`) are computed for all children of a parent at once; `:contains()` keeps, per
// element with element children, the head and tail of its text that a match across children
// could use; `:lang()` is found by walks that record their answer on the way, and the states
// of form controls are kept by FormStates. No walk recurses on the depth of the tree;
// recursion follows the nesting of the selector only, which the compiler bounds.
//
// select (select_all, select_first) walks the scope's subtree once in tree order. A complex
// selector made of descendant and child combinators only is matched there left to right, each
// element's state computed from its parent's on an explicit stack, so that it needs neither
// walks to the ancestors nor a memo; the others are matched right to left as above. What the
// walk asks of the element it is at needs no memo entry there, and `:contains()` is answered
// for every element below the scope by one bottom-up pass, one bit per element. The states of
// the scope and its ancestors leave out each chain's subject, which only the walk's own
// elements can match, so that a chain of one compound asks nothing above the scope; the
// ancestors' are kept, so that calls with many scopes under one parent compute its once.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "dom/node.hpp"
#include "selectors/form_states.hpp"
#include "selectors/node_table.hpp"
#include "selectors/program.hpp"

namespace selectors::detail {

// The positions of elements among their element siblings (`:nth-*`, `:*-of-type`), computed for
// all children of a parent at once. They depend on the tree alone, so one table may serve every
// Matcher over a tree (MatchSession shares one).
class SiblingPositions {
 public:
  struct Positions {
    std::uint32_t index = 0, from_end = 0, type_index = 0, type_from_end = 0;
  };
  Positions of(const dom::Node& element);

 private:
  NodeTable<Positions> table_;                // (child, 0)
  NodeTable<bool> indexed_;                   // (parent, 0): its children were computed before
  const dom::Node* cursor_parent_ = nullptr;  // the parent of cursor_positions_
  const dom::Node* cursor_node_ = nullptr;
  std::size_t cursor_index_ = 0;
  std::vector<Positions> cursor_positions_;
};

// What matching learns about a tree alone, whatever the Program and the scope: one may serve
// every Matcher over a tree.
struct TreeFacts {
  SiblingPositions positions;
  FormStates forms;
};

class Matcher {
 public:
  // `scope`: the element `:scope` matches (nullptr: none); `quirks`: whether the tree is a
  // quirks-mode document, where ids and classes compare ASCII case-insensitively; `facts`:
  // what is known of the same tree, to use and add to instead of facts of its own.
  Matcher(const Program& program, const dom::Node* scope, bool quirks,
          TreeFacts* facts = nullptr);
  Matcher(const Matcher&) = delete;
  Matcher& operator=(const Matcher&) = delete;

  bool matches(const dom::Node& element) { return matches_list(program_.top, element); }

  // Appends to `out` every matching element below `scope`, in tree order; only the first one
  // when `first_only`. `scope` is the element given to the constructor or, without `:scope` in
  // the Program, any node of the tree.
  void select(const dom::Node& scope, std::vector<const dom::Node*>& out, bool first_only);

 private:
  // A complex selector of the compiled list whose combinators are all descendant or child
  // ones, matched left to right during select's walk: bit i of an element's state says that
  // the element matches the i-th compound from the left with everything left of it.
  struct Chain {
    std::uint32_t first = 0;  // the compound numbers are first + count - 1 - i
    std::uint32_t count = 0;
    std::uint64_t child = 0;  // bit i: a child combinator joins compounds i and i + 1
    std::uint64_t above = 0;  // the bits of all compounds but the subject
  };
  struct ChainState {
    std::uint64_t self = 0;    // the compounds the element matches
    std::uint64_t within = 0;  // those the element or one of its ancestors matches
  };
  // The element's state from its parent's, over the compounds of `among` only.
  ChainState chain_state(const Chain& chain, const ChainState& parent, const dom::Node& element,
                         std::uint64_t among);
  // Sets open_states_ to the states of `scope`, subjects left out.
  void scope_states(const dom::Node& scope);

  using Positions = SiblingPositions::Positions;
  struct OfPositions {
    std::uint32_t index = 0, from_end = 0;  // index 0: the element does not match the list
  };
  struct TextSummary {  // of an element whose text does not hold the text looked for
    bool contains = false;
    std::uint64_t length = 0;
    std::string head;  // the whole text when length <= 2 * (|text| - 1); else its first bytes
    std::string tail;  // its last |text| - 1 bytes
  };

  bool matches_list(std::uint32_t list, const dom::Node& element);
  bool compound_matches(const Compound& compound, const dom::Node& element);
  bool test_matches(const SimpleTest& test, const dom::Node& element);
  bool attribute_matches(const AttributeTest& test, const dom::Node& element);
  bool value_matches(const AttributeTest& test, std::string_view value, bool html_rules);

  // Right to left (ordinary complex selectors).
  bool match_back(std::uint32_t compound, const dom::Node& element);
  bool exists_back(std::uint32_t compound, const dom::Node& element);
  // Left to right (relative selectors of :has()).
  bool match_forward(std::uint32_t compound, const dom::Node& element);
  bool exists_forward(std::uint32_t compound, const dom::Node& element);
  bool exists_below(std::uint32_t compound, const dom::Node& element);
  template <typename Step>
  bool walk(std::uint32_t compound, const dom::Node& element, Step step, bool forward);
  bool has(std::uint32_t list, const dom::Node& element);

  Positions positions(const dom::Node& element) { return facts_->positions.of(element); }
  FormStates& forms() { return facts_->forms; }
  OfPositions of_positions(std::uint32_t list, const dom::Node& element);
  bool nth_matches(const SimpleTest& test, const dom::Node& element);
  bool contains(const SimpleTest& test, const dom::Node& element);
  void summarize(const SimpleTest& test, const dom::Node& element);
  void summarize_walk(const SimpleTest& test);
  const dom::Attribute* language(const dom::Node& element);

  std::uint8_t state(const dom::Node& node, std::uint32_t compound) const;
  void set_state(const dom::Node& node, std::uint32_t compound, std::uint8_t bits);

  const Program& program_;
  const dom::Node* scope_;
  bool quirks_;
  // The complex selectors of the compiled list that select matches as chains, and the subjects
  // of the others; whether some chain has a compound besides its subject.
  std::vector<Chain> chains_;
  std::vector<std::uint32_t> others_;
  bool chains_above_ = false;

  NodeTable<std::uint64_t> states_;             // (node, compound / 16)
  TreeFacts own_facts_;
  TreeFacts* facts_;                            // own_facts_ or shared ones
  NodeTable<OfPositions> of_positions_;         // (child, list) for children matching the list
  NodeTable<std::uint8_t> indexed_;             // (parent, list): see kCursor
  // The positions of every element child of of_cursor_parent_ among those matching the list.
  const dom::Node* of_cursor_parent_ = nullptr;
  std::uint32_t of_cursor_list_ = 0;
  const dom::Node* of_cursor_node_ = nullptr;
  std::size_t of_cursor_index_ = 0;
  std::vector<OfPositions> of_cursor_positions_;
  NodeTable<std::uint32_t> summaries_;          // (element, contains slot), see kContains
  std::vector<TextSummary> summary_store_;
  NodeTable<const dom::Attribute*> languages_;  // (element, 0): its language attribute or null
  // The chain states of the elements that were above a scope, subjects left out: (element, 0)
  // holds the index in above_store_ of its chains_.size() states.
  NodeTable<std::uint32_t> above_;
  std::vector<ChainState> above_store_;
  std::vector<const dom::Node*> above_path_;
  std::string scratch_;

  // During select (reset by each): the element the walk is at and its number among the
  // elements below the scope, in tree order. What the walk alone asks of that element needs no
  // memo (see has()); the answers of :contains() for all elements below the scope are found in
  // one pass before the walk asks the first of them, one bit per element, by number. The
  // states of the scope, then of each open element with states of its own, innermost last, and
  // the depths of those elements below the scope; the states of the element the walk is at.
  const dom::Node* walk_scope_ = nullptr;
  const dom::Node* walk_node_ = nullptr;
  std::size_t walk_number_ = 0;
  std::vector<std::vector<std::uint64_t>> walk_contains_;  // by :contains() slot
  std::vector<bool> walk_contains_done_;
  std::vector<ChainState> open_states_;
  std::vector<std::size_t> open_depths_;
  std::vector<ChainState> next_states_;
};

}  // namespace selectors::detail
