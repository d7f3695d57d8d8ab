// Transforms: each step with its edge cases, on texts, arrays and null, and the faults of a
// chain's text with their positions.
#include "values/transforms.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using values::Chain;
using values::Value;

// A value written compactly for the tables: null, "text", a number's digits, [a, b].
std::string shown(const Value& value) {
  switch (value.kind) {
    case Value::Kind::null: return "null";
    case Value::Kind::text: return "\"" + value.text + "\"";
    case Value::Kind::number: return value.text;
    case Value::Kind::array: {
      std::string out = "[";
      for (std::size_t i = 0; i < value.items.size(); ++i) {
        out += (i > 0 ? ", " : "") + shown(value.items[i]);
      }
      return out + "]";
    }
  }
  return {};
}

Value texts(std::vector<std::string> items) {
  Value array{Value::Kind::array, {}, {}};
  for (std::string& item : items) array.items.push_back(Value::of_text(std::move(item)));
  return array;
}

TEST(Transforms, EachStepGivesTheValueAsked) {
  const struct {
    const char* chain;
    Value input;
    const char* output;
  } cases[] = {
      {"re('\\d+')", Value::of_text("order 42, 43"), "\"42\""},
      {"re('id=(\\d+)')", Value::of_text("?id=7&x"), "\"7\""},
      {"re('(x)?y')", Value::of_text("y"), "\"\""},  // a group that took no part
      {"re('\\d')", Value::of_text("none"), "null"},
      {"re('(a+)+$')", Value::of_text(std::string(5000, 'a') + "b"), "null"},
      {"re_all('\\d+')", Value::of_text("1, 22 and 333"), "[\"1\", \"22\", \"333\"]"},
      {"re_all('x*')", Value::of_text("ab"), "[\"\", \"\", \"\"]"},
      {"replace('\\s+', ' ')", Value::of_text("a \t b\n c"), "\"a b c\""},
      {"replace('(\\w+)@(\\w+)', '\\2 at \\1')", Value::of_text("me@home"), "\"home at me\""},
      {"trim |> upper", Value::of_text("  shout \n"), "\"SHOUT\""},
      {"lower", Value::of_text("MiXeD \xC3\x89"), "\"mixed \xC3\x89\""},
      {"split(', ')", Value::of_text("a, b, c"), "[\"a\", \"b\", \"c\"]"},
      {"split(', ') |> join('+')", Value::of_text("a, b"), "\"a+b\""},
      {"number", Value::of_text("$82.50"), "82.5"},
      {"number", Value::of_text("1,234.50 USD"), "1234.5"},
      {"number", Value::of_text("CHF 1'990.\xE2\x80\x93"), "1990"},
      {"number", Value::of_text("- 3 %"), "-3"},
      {"number", Value::of_text("0.000"), "0"},
      {"number(',')", Value::of_text("1.234,50 \xE2\x82\xAC"), "1234.5"},
      {"number", Value::of_text("12\xC2\xA0" "500 Fr."), "12500"},
      {"number", Value::of_text("n/a"), "null"},
      {"int", Value::of_text("3 Zimmer, 2.5 Bad"), "3"},
      {"int", Value::of_text("1,990.95"), "1990"},
      {"number |> default('0')", Value::of_text("none"), "\"0\""},
      {"default('none')", Value{}, "\"none\""},
      {"upper", Value{}, "null"},
      {"number", texts({"1 a", "b", "2.5"}), "[1, null, 2.5]"},
      {"re_all('\\d') |> number", texts({"a1b2", "c3"}), "[1, 2, 3]"},
      {"join(', ')", texts({"x", "y"}), "\"x, y\""},
      {"join('-')", Value::of_text("alone"), "\"alone\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chain);
    values::TransformError error;
    const std::optional<Chain> chain = Chain::parse(c.chain, error);
    ASSERT_TRUE(chain) << error.message;
    EXPECT_EQ(shown(chain->apply(c.input)), c.output);
  }
}

TEST(Transforms, SayWhichStepMadeAValueNull) {
  values::TransformError error;
  const std::optional<Chain> chain = Chain::parse("trim |> re('\\d+') |> number", error);
  ASSERT_TRUE(chain);
  EXPECT_EQ(chain->nulled_by(Value::of_text("none")), "re");
  EXPECT_EQ(chain->nulled_by(Value::of_text("12")), "");
  EXPECT_EQ(chain->nulled_by(Value{}), "");
}

TEST(Transforms, RefuseAFaultyChainWithItsPosition) {
  const struct {
    const char* chain;
    std::size_t position;
    const char* message;
  } cases[] = {
      {"upcase", 1, "unknown transform 'upcase': re(P), re_all(P), replace(P, W), trim, lower, "
                    "upper, split(S), join(S), number, int, default(V)"},
      {"trim |> re", 9, "re takes 1 argument"},
      {"trim('x')", 1, "trim takes no argument"},
      {"replace('a')", 1, "replace takes 2 arguments"},
      {"re(\\d)", 4, "expected a quoted argument"},
      {"re('abc", 4, "the quote is not closed"},
      {"re('a' 'b')", 8, "expected , or ) after an argument"},
      {"re('(a')", 1, "pattern of re: missing closing )"},
      {"replace('a', '\\2')", 1,
       "replacement of replace: \\2 names a group the pattern does not have (it has 0)"},
      {"number(';')", 1, "number takes '.' or ',' as its decimal separator"},
      {"trim lower", 6, "expected |> before the next transform"},
      {"", 1, "expected a transform: re(P), re_all(P), replace(P, W), trim, lower, upper, "
              "split(S), join(S), number, int, default(V)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chain);
    values::TransformError error;
    EXPECT_FALSE(Chain::parse(c.chain, error));
    EXPECT_EQ(error.position, c.position);
    EXPECT_EQ(error.message, c.message);
  }
}

TEST(Transforms, StartAfterTheSelectorOutsideQuotesAndBrackets) {
  const struct {
    const char* text;
    std::size_t start;
  } cases[] = {
      {"td.price |> number", 9},
      {"a[title='x |> y'] |> trim", 18},
      {":is(a |> b) |> trim", 12},
      {"[lang|=en] p", std::string::npos},
      {"*|p", std::string::npos},
      {"p|>trim", std::string::npos},
  };
  for (const auto& c : cases) EXPECT_EQ(values::transforms_start(c.text), c.start) << c.text;
}

}  // namespace
