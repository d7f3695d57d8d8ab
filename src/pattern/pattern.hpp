#pragma once
// Regular expressions of the command (--allow, --deny), matched in time linear in the text:
// RE2's syntax, on UTF-8. A compiled pattern is immutable, cheap to copy (copies share it) and
// safe to match from many threads at once.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

  const std::string& text() const noexcept { return text_; }

 private:
  Pattern(std::shared_ptr<const re2::RE2> compiled, std::string text)
      : compiled_(std::move(compiled)), text_(std::move(text)) {}

  std::shared_ptr<const re2::RE2> compiled_;
  std::string text_;
};

}  // namespace pattern
