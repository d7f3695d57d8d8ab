// The public face of the selector engine: compiling through the parser, and each matching call
// with a Matcher of its own over the shared, immutable Program, or one that a MatchSession keeps.
#include "selectors/selector.hpp"

#include <unordered_map>

#include "selectors/matcher.hpp"
#include "selectors/parser.hpp"

namespace selectors {

namespace {

// The top of the tree `node` is in; template contents count as part of their template's tree.
const dom::Node* top_of(const dom::Node& node) noexcept {
  const dom::Node* top = &node;
  for (;;) {
    if (top->parent() != nullptr) {
      top = top->parent();
    } else if (top->template_host() != nullptr) {
      top = top->template_host();
    } else {
      return top;
    }
  }
}

bool in_quirks_mode(const detail::Program& program, const dom::Node& node) noexcept {
  return program.uses_quirks && top_of(node)->quirks_mode() == dom::QuirksMode::quirks;
}

const dom::Node* document_element(const dom::Node& document) noexcept {
  for (const dom::Node& child : dom::children(document)) {
    if (child.is_element()) return &child;
  }
  return nullptr;
}

// The element `:scope` stands for when the scope is `scope`.
const dom::Node* scope_element(const dom::Node& scope) noexcept {
  if (scope.is_element()) return &scope;
  if (scope.kind() == dom::NodeKind::document) return document_element(scope);
  return nullptr;
}

// With no scope given: the root element of the element's own tree (not crossing into a
// template's tree); none for a tree under a fragment.
const dom::Node* root_element(const dom::Node& element) noexcept {
  const dom::Node* top = &element;
  while (top->parent() != nullptr) top = top->parent();
  return scope_element(*top);
}

}  // namespace

struct MatchSession::State {
  struct Kept {
    std::shared_ptr<const detail::Program> program;  // keeps the key from being reused
    std::unique_ptr<detail::Matcher> matcher;
  };
  std::unordered_map<const detail::Program*, Kept> matchers;  // of the lists without :scope
  detail::TreeFacts facts;  // shared by every Matcher kept or made
  int quirks = -1;  // whether the tree is a quirks-mode document; -1 until a call asks

  bool in_quirks_mode(const detail::Program& program, const dom::Node& node) {
    if (!program.uses_quirks) return false;
    if (quirks < 0) quirks = top_of(node)->quirks_mode() == dom::QuirksMode::quirks ? 1 : 0;
    return quirks == 1;
  }

  // The Matcher kept for `program`, made at its first call; only for a program without :scope.
  detail::Matcher& kept(const std::shared_ptr<const detail::Program>& program,
                        const dom::Node& node) {
    Kept& entry = matchers[program.get()];
    if (entry.matcher == nullptr) {
      entry.program = program;
      entry.matcher = std::make_unique<detail::Matcher>(*program, nullptr,
                                                        in_quirks_mode(*program, node), &facts);
    }
    return *entry.matcher;
  }

  void select(const std::shared_ptr<const detail::Program>& program, const dom::Node& scope,
              std::vector<const dom::Node*>& out, bool first_only) {
    if (!program->uses_scope) {
      kept(program, scope).select(scope, out, first_only);
      return;
    }
    detail::Matcher matcher(*program, scope_element(scope), in_quirks_mode(*program, scope),
                            &facts);
    matcher.select(scope, out, first_only);
  }
};

MatchSession::MatchSession() : state_(std::make_unique<State>()) {}
MatchSession::~MatchSession() = default;

std::optional<SelectorList> SelectorList::compile(std::string_view text, SyntaxError& error) {
  std::shared_ptr<const detail::Program> program = detail::compile_program(text, error);
  if (program == nullptr) return std::nullopt;
  return SelectorList(std::move(program));
}

bool SelectorList::matches(const dom::Node& element, const dom::Node* scope) const {
  if (!element.is_element()) return false;
  const detail::Program& program = *program_;
  const dom::Node* scope_node = nullptr;
  if (program.uses_scope) scope_node = scope != nullptr ? scope_element(*scope) : root_element(element);
  detail::Matcher matcher(program, scope_node, in_quirks_mode(program, element));
  return matcher.matches(element);
}

void SelectorList::select_all(const dom::Node& scope, std::vector<const dom::Node*>& out) const {
  const detail::Program& program = *program_;
  detail::Matcher matcher(program, scope_element(scope), in_quirks_mode(program, scope));
  matcher.select(scope, out, false);
}

const dom::Node* SelectorList::select_first(const dom::Node& scope) const {
  const detail::Program& program = *program_;
  detail::Matcher matcher(program, scope_element(scope), in_quirks_mode(program, scope));
  std::vector<const dom::Node*> found;
  matcher.select(scope, found, true);
  return found.empty() ? nullptr : found.front();
}

bool SelectorList::matches(const dom::Node& element, const dom::Node* scope,
                           MatchSession& session) const {
  if (!element.is_element()) return false;
  const detail::Program& program = *program_;
  MatchSession::State& state = *session.state_;
  if (!program.uses_scope) return state.kept(program_, element).matches(element);
  const dom::Node* scope_node = scope != nullptr ? scope_element(*scope) : root_element(element);
  detail::Matcher matcher(program, scope_node, state.in_quirks_mode(program, element),
                          &state.facts);
  return matcher.matches(element);
}

void SelectorList::select_all(const dom::Node& scope, std::vector<const dom::Node*>& out,
                              MatchSession& session) const {
  session.state_->select(program_, scope, out, false);
}

const dom::Node* SelectorList::select_first(const dom::Node& scope, MatchSession& session) const {
  std::vector<const dom::Node*> found;
  session.state_->select(program_, scope, found, true);
  return found.empty() ? nullptr : found.front();
}

std::string_view SelectorList::text() const noexcept { return program_->text; }

std::size_t SelectorList::compound_count() const noexcept { return program_->compounds.size(); }

std::string_view SelectorList::compound_text(std::size_t index) const noexcept {
  const detail::Compound& compound = program_->compounds[index];
  return std::string_view(program_->text).substr(compound.position, compound.end - compound.position);
}

}  // namespace selectors
