#pragma once
// CSS selectors over the standard tree: a selector list is compiled once, then matched against
// any number of trees, from any number of threads (a compiled list is immutable).
//
// The language is Selectors Level 4 with the HTML standard's rules (see selectors/program.hpp
// for what the compiled form holds), plus `:contains(TEXT)`; pseudo-elements are not part of
// it. Features that depend on user interaction, history or layout are refused by name.
//
// Matching follows querySelectorAll: the candidates are the elements below a scope node (a
// document, a fragment or an element; the scope itself is not a candidate), each reported once,
// in tree order; the selector's other compounds may match anywhere in the tree, also above the
// scope. `:scope` is the scope element (the root element when the scope is a document).
// Elements inside template contents are never candidates of a match over the document.
// In a quirks-mode document, ids and classes compare ASCII case-insensitively. The states of
// form controls (`:checked`, `:default`, `:read-write`...) are those the HTML standard gives a
// parsed tree without script (see selectors/form_states.hpp); `:empty` matches as browsers
// match it, white space counting as text.
//
// Cost: each call keeps what it learns per (node, compound) in tables of its own, so a call
// takes time linear in the nodes it visits times the compounds of the selector; `matches` also
// walks up to the document once when the selector has ids, classes or `:scope`. What a call
// visits may lie beyond the scope's subtree: the siblings of its elements (`:nth-child()`), the
// subtree of an ancestor (`:has(.x) p`), the options of a select (`:checked`), the whole tree
// (`:checked` and `:indeterminate` on a radio button, `:default` on a submit button). Many
// calls over one tree, one per element of a list (fields of each element), share what they
// learn through a MatchSession instead, so that all of them together visit each such node
// about once.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dom/node.hpp"

namespace selectors {

// The first fault of a selector text that does not compile.
struct SyntaxError {
  std::size_t position = 0;  // byte offset of the fault in the text; the text's size at its end
  std::string message;       // what was expected, or which feature is not supported

  bool operator==(const SyntaxError&) const = default;
};

namespace detail {
struct Program;
}
struct Outline;
class MatchSession;

class SelectorList {
 public:
  // Compiles a selector list. On a fault returns nullopt and sets `error`.
  static std::optional<SelectorList> compile(std::string_view text, SyntaxError& error);

  // Whether `element` matches one of the selectors, `:scope` meaning `scope` (the root element
  // of the element's tree when nullptr).
  bool matches(const dom::Node& element, const dom::Node* scope = nullptr) const;

  // Appends to `out` every matching element below `scope`, in tree order.
  void select_all(const dom::Node& scope, std::vector<const dom::Node*>& out) const;
  // The first matching element below `scope` in tree order; nullptr when none matches.
  const dom::Node* select_first(const dom::Node& scope) const;

  // The same, learning from and adding to what `session` knows of the tree.
  bool matches(const dom::Node& element, const dom::Node* scope, MatchSession& session) const;
  void select_all(const dom::Node& scope, std::vector<const dom::Node*>& out,
                  MatchSession& session) const;
  const dom::Node* select_first(const dom::Node& scope, MatchSession& session) const;

  // The text as compiled.
  std::string_view text() const noexcept;

  // The compounds of the compiled form, numbered as the matcher keys what it learns per
  // compound (nested selectors included, each complex selector right to left): for reports
  // that show which compound of a selector matched how often.
  std::size_t compound_count() const noexcept;
  // The text of compound `index` (< compound_count()), a part of text().
  std::string_view compound_text(std::size_t index) const noexcept;

  // The list's structure as plain data (selectors/outline.hpp).
  Outline outline() const;

 private:
  explicit SelectorList(std::shared_ptr<const detail::Program> program) noexcept
      : program_(std::move(program)) {}
  std::shared_ptr<const detail::Program> program_;
};

// What matching calls learn about one tree, kept for the next calls over it: the positions of
// elements among their siblings, the states of form controls, the answers of `:has()`,
// `:contains()` and `:lang()`, the states of the scopes' ancestors, per compiled list (a list
// stays alive while the session holds what it learned). Every call given a session must be
// over the same tree (an element, the document, a fragment or template contents of it), which
// must not change while the session is used; one thread uses a session at a time. The results are those of the calls without
// one. A list with `:scope` anywhere learns afresh at each call (what it finds depends on the
// scope), sharing only the sibling positions and the states of form controls.
class MatchSession {
 public:
  MatchSession();
  ~MatchSession();
  MatchSession(const MatchSession&) = delete;
  MatchSession& operator=(const MatchSession&) = delete;

 private:
  friend class SelectorList;
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace selectors
