#pragma once
// Regular expressions of the command (--allow, --deny), matched in time linear in the text:
// RE2's syntax, on UTF-8. A compiled pattern is immutable, cheap to copy (copies share it) and
// safe to match from many threads at once.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace pattern {

// Why a pattern did not compile: `position` (1-based) is the byte where the fault starts, or
// one past the end when it is the pattern as a whole.
struct PatternError {
  std::size_t position = 0;
  std::string message;
};

class Pattern {
 public:
  // nullopt, with `error` set, when `text` is no valid expression.
  static std::optional<Pattern> compile(std::string_view text, PatternError& error);

  // Whether the expression matches somewhere in `text` (anchors such as ^ and $ say where).
  bool search(std::string_view text) const;

  // The first match in `text`, or its first group when the expression has groups (empty when
  // the group took no part); nullopt when it does not match.
  std::optional<std::string> first(std::string_view text) const;
  // Every match (or first group), left to right, none overlapping; an empty match moves on a
  // byte.
  std::vector<std::string> all(std::string_view text) const;
  // `text` with every match replaced by `with`, where \1 to \9 stand for the groups and \\ for
  // a backslash.
  std::string replace_all(std::string_view text, std::string_view with) const;
  // Whether `with` is a replacement for this expression (no group beyond its own); else the
  // reason.
  std::optional<std::string> replacement_fault(std::string_view with) const;

  const std::string& text() const noexcept { return text_; }

 private:
  Pattern(std::shared_ptr<const re2::RE2> compiled, std::string text)
      : compiled_(std::move(compiled)), text_(std::move(text)) {}

  std::shared_ptr<const re2::RE2> compiled_;
  std::string text_;
};

}  // namespace pattern
