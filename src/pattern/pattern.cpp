#include "pattern/pattern.hpp"

#include <vector>

#include <re2/re2.h>

namespace pattern {
namespace {

std::string_view fault_text(re2::RE2::ErrorCode code) {
  switch (code) {
    case re2::RE2::ErrorBadEscape: return "bad escape sequence";
    case re2::RE2::ErrorBadCharClass: return "bad character class";
    case re2::RE2::ErrorBadCharRange: return "invalid character range or class name";
    case re2::RE2::ErrorMissingBracket: return "missing closing ]";
    case re2::RE2::ErrorMissingParen: return "missing closing )";
    case re2::RE2::ErrorUnexpectedParen: return "unexpected closing )";
    case re2::RE2::ErrorTrailingBackslash: return "trailing \\ at the end";
    case re2::RE2::ErrorRepeatArgument: return "nothing to repeat";
    case re2::RE2::ErrorRepeatSize: return "bad repetition count";
    case re2::RE2::ErrorRepeatOp: return "bad repetition operator";
    case re2::RE2::ErrorBadPerlOp: return "unknown group flag or operator";
    case re2::RE2::ErrorBadUTF8: return "invalid UTF-8";
    case re2::RE2::ErrorBadNamedCapture: return "bad named group";
    case re2::RE2::ErrorPatternTooLarge: return "the expression is too large";
    default: return "invalid expression";
  }
}

// RE2 names the whole expression for a fault in its parentheses: the position of the first
// unmatched ")", or of the last "(" left open, found here, escapes and classes passed over.
std::size_t paren_fault(std::string_view text) {
  std::vector<std::size_t> open;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      ++i;
    } else if (c == '[') {
      // A class ends at the first "]" after its first member ("[]a]" holds "]").
      std::size_t j = i + 1;
      if (j < text.size() && text[j] == '^') ++j;
      if (j < text.size() && text[j] == ']') ++j;
      while (j < text.size() && text[j] != ']') j += text[j] == '\\' ? 2 : 1;
      i = j;
    } else if (c == '(') {
      open.push_back(i);
    } else if (c == ')') {
      if (open.empty()) return i + 1;
      open.pop_back();
    }
  }
  return open.empty() ? text.size() + 1 : open.back() + 1;
}

}  // namespace

std::optional<Pattern> Pattern::compile(std::string_view text, PatternError& error) {
  re2::RE2::Options options;
  options.set_log_errors(false);
  auto compiled = std::make_shared<const re2::RE2>(re2::StringPiece(text.data(), text.size()),
                                                   options);
  if (compiled->ok()) return Pattern(std::move(compiled), std::string(text));
  error.message = std::string(fault_text(compiled->error_code()));
  // RE2 names the fragment at fault; where it starts is the fault's position.
  const std::string& fragment = compiled->error_arg();
  const std::size_t at = fragment.empty() ? std::string_view::npos : text.find(fragment);
  error.position = (at == std::string_view::npos ? text.size() : at) + 1;
  switch (compiled->error_code()) {
    case re2::RE2::ErrorTrailingBackslash: error.position = text.size(); break;
    case re2::RE2::ErrorMissingParen:
    case re2::RE2::ErrorUnexpectedParen: error.position = paren_fault(text); break;
    default: break;
  }
  return std::nullopt;
}

bool Pattern::search(std::string_view text) const {
  return re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *compiled_);
}

std::optional<std::string> Pattern::first(std::string_view text) const {
  const int group = compiled_->NumberOfCapturingGroups() > 0 ? 1 : 0;
  re2::StringPiece found[2];
  const re2::StringPiece input(text.data(), text.size());
  if (!compiled_->Match(input, 0, input.size(), re2::RE2::UNANCHORED, found, group + 1)) {
    return std::nullopt;
  }
  return std::string(found[group].data() == nullptr ? "" : found[group]);
}

std::vector<std::string> Pattern::all(std::string_view text) const {
  const int group = compiled_->NumberOfCapturingGroups() > 0 ? 1 : 0;
  const re2::StringPiece input(text.data(), text.size());
  std::vector<std::string> out;
  std::size_t at = 0;
  re2::StringPiece found[2];
  while (at <= input.size() &&
         compiled_->Match(input, at, input.size(), re2::RE2::UNANCHORED, found, group + 1)) {
    out.emplace_back(found[group].data() == nullptr ? "" : found[group]);
    const std::size_t end = static_cast<std::size_t>(found[0].data() - input.data()) +
                            found[0].size();
    at = found[0].empty() ? end + 1 : end;
  }
  return out;
}

std::string Pattern::replace_all(std::string_view text, std::string_view with) const {
  std::string out(text);
  re2::RE2::GlobalReplace(&out, *compiled_, re2::StringPiece(with.data(), with.size()));
  return out;
}

std::optional<std::string> Pattern::replacement_fault(std::string_view with) const {
  const int groups = compiled_->NumberOfCapturingGroups();
  for (std::size_t i = 0; i < with.size(); ++i) {
    if (with[i] != '\\') continue;
    if (i + 1 == with.size()) return "a \\ at its end (\\\\ for a backslash)";
    const char next = with[++i];
    if (next == '\\') continue;
    if (next < '0' || next > '9') {
      return std::string("\\") + next + " is no group (\\0 to \\9, or \\\\ for a backslash)";
    }
    if (next - '0' > groups) {
      return std::string("\\") + next + " names a group the pattern does not have (it has " +
             std::to_string(groups) + ")";
    }
  }
  return std::nullopt;
}

}  // namespace pattern
