// A first form of the selector engine: lists of type selectors and `*`, so that its callers can
// be built against the interface. Every other feature is reported as not supported yet.
#include "selectors/selector.hpp"

#include <algorithm>

namespace selectors {

namespace detail {
struct Program {
  std::string text;
  std::vector<std::string> names;  // lower-cased; "*" for any element
};
}  // namespace detail

namespace {

char lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool is_name_byte(char c) noexcept {
  const auto u = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '_' || u >= 0x80;
}

bool is_blank(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool name_matches(const std::string& name, const dom::Node& element) {
  if (name == "*") return true;
  const std::string_view local = element.local_name();
  if (element.name_space() != dom::Namespace::html) return local == name;
  return local.size() == name.size() &&
         std::equal(local.begin(), local.end(), name.begin(),
                    [](char a, char b) { return lower(a) == b; });
}

}  // namespace

std::optional<SelectorList> SelectorList::compile(std::string_view text, SyntaxError& error) {
  auto program = std::make_shared<detail::Program>();
  program->text = std::string(text);
  std::size_t at = 0;
  const auto skip_blanks = [&] {
    while (at < text.size() && is_blank(text[at])) ++at;
  };
  for (;;) {
    skip_blanks();
    if (at == text.size()) {
      error = {at, "expected a selector"};
      return std::nullopt;
    }
    std::string name;
    if (text[at] == '*') {
      name = "*";
      ++at;
    } else {
      while (at < text.size() && is_name_byte(text[at])) name += lower(text[at++]);
      if (name.empty()) {
        error = {at, "not supported yet"};
        return std::nullopt;
      }
    }
    program->names.push_back(std::move(name));
    skip_blanks();
    if (at == text.size()) break;
    if (text[at] != ',') {
      error = {at, "not supported yet"};
      return std::nullopt;
    }
    ++at;
  }
  return SelectorList(std::move(program));
}

bool SelectorList::matches(const dom::Node& element, const dom::Node*) const {
  if (!element.is_element()) return false;
  return std::any_of(program_->names.begin(), program_->names.end(),
                     [&](const std::string& name) { return name_matches(name, element); });
}

void SelectorList::select_all(const dom::Node& scope, std::vector<const dom::Node*>& out) const {
  for (const dom::Node* node = dom::next_in_tree_order(&scope, &scope); node != nullptr;
       node = dom::next_in_tree_order(node, &scope)) {
    if (matches(*node, &scope)) out.push_back(node);
  }
}

const dom::Node* SelectorList::select_first(const dom::Node& scope) const {
  for (const dom::Node* node = dom::next_in_tree_order(&scope, &scope); node != nullptr;
       node = dom::next_in_tree_order(node, &scope)) {
    if (matches(*node, &scope)) return node;
  }
  return nullptr;
}

std::string_view SelectorList::text() const noexcept { return program_->text; }

}  // namespace selectors
