#pragma once
// Transforms after a selector, as in "td.price |> number" or "a::attr(href) |> re('id=(\d+)')":
// a chain of steps that turns what a selector gives (a text, an array of texts, or null) into the
// value users want: patterns (RE2: linear time), case, trimming, splitting and joining, numbers.
//
//   re(P)          the first match of P, or its first group when it has one; null when none
//   re_all(P)      every match (or first group), an array
//   replace(P, W)  every match replaced by W (\1 for a group)
//   trim lower upper
//   split(SEP)     an array of the parts; join(SEP) an array's texts joined into one
//   number         a JSON number from a text like "1,234.50", "CHF 1'990.–" or "-3 %";
//   number(',')    the same with a decimal comma ("1.234,50"); int: the number's whole part
//   default(V)     V in place of null
//
// A step on an array applies to each of its values (re_all and split make their parts values
// of the array); a value that does not convert is null, and null goes on as null but for
// default. Arguments are quoted, with ' or "; a backslash before the quote or a backslash stands
// for it, any other is kept, so that patterns read as they are written.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pattern/pattern.hpp"

namespace values {

// What a step takes and gives.
struct Value {
  enum class Kind { null, text, number, array };
  Kind kind = Kind::null;
  std::string text;             // a text, or a number as JSON writes it
  std::vector<Value> items;     // an array's values (texts, numbers or null)

  static Value of_text(std::string text) { return {Kind::text, std::move(text), {}}; }
  bool is_null() const noexcept { return kind == Kind::null; }
};

// A fault in a transform's text: `position` is 1-based within the text given to parse.
struct TransformError {
  std::size_t position = 0;
  std::string message;
};

// Where a selector's text ends and its transforms begin: the first " |> " outside quotes,
// brackets and parentheses; npos when there is none.
std::size_t transforms_start(std::string_view text);

class Chain {
 public:
  // The steps of `text` (what follows the first "|>": "re('\d+') |> number"). nullopt, with
  // `error`, for an unknown step, a missing or extra argument, an unclosed quote or a pattern
  // RE2 refuses.
  static std::optional<Chain> parse(std::string_view text, TransformError& error);

  bool empty() const noexcept { return steps_.empty(); }
  Value apply(Value value) const;
  // The name of the step that made `value` (not null) null, as written ("number", "re");
  // empty when the chain does not.
  std::string_view nulled_by(Value value) const;

  enum class Op { re, re_all, replace, trim, lower, upper, split, join, number, integer, fallback };
  struct Step {
    Op op;
    std::optional<pattern::Pattern> pattern;
    std::string argument;  // replace's W, split's and join's SEP, number's decimal, default's V
  };

 private:
  std::vector<Step> steps_;
};

// The number in a text, as JSON writes it, with `decimal` as the decimal separator; nullopt
// when it holds no digit.
std::optional<std::string> number_in(std::string_view text, char decimal, bool whole);

}  // namespace values
