// Patterns: where they match, and where a faulty one is said to be at fault.
#include "pattern/pattern.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(Pattern, SearchesAnywhereUnlessAnchored) {
  const struct {
    const char* pattern;
    std::string text;
    bool matches;
  } cases[] = {
      {"/page/[0-9]+", "http://a.test/page/12?x", true},
      {"^/page", "http://a.test/page/12", false},
      {"\\.pdf$", "http://a.test/f.pdf", true},
      {"\\.pdf$", "http://a.test/f.pdf?x=1", false},
      {"(?i)LOGIN", "http://a.test/login", true},
      {"é", "http://a.test/caf\xC3\xA9", true},
      // Linear time: the classic backtracking trap is no trap.
      {"(a+)+$", std::string(100'000, 'a') + "b", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    pattern::PatternError error;
    const std::optional<pattern::Pattern> compiled = pattern::Pattern::compile(c.pattern, error);
    ASSERT_TRUE(compiled) << error.message;
    EXPECT_EQ(compiled->search(c.text), c.matches);
  }
}

TEST(Pattern, SaysWhereAFaultyOneFails) {
  const struct {
    const char* pattern;
    std::size_t position;
    const char* message;
  } cases[] = {
      {"(ab", 1, "missing closing )"},
      {"(a)(b[(]", 4, "missing closing )"},
      {"a\\(b)", 5, "unexpected closing )"},
      {"ab)", 3, "unexpected closing )"},
      {"x[ab", 2, "missing closing ]"},
      {"*x", 1, "nothing to repeat"},
      {"ab\\", 3, "trailing \\ at the end"},
      {"a{3,2}", 2, "bad repetition count"},
      {"[z-a]", 2, "invalid character range or class name"},
      {"a\\pX", 2, "invalid character range or class name"},
      {"\\8", 1, "bad escape sequence"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    pattern::PatternError error;
    EXPECT_FALSE(pattern::Pattern::compile(c.pattern, error));
    EXPECT_EQ(error.position, c.position);
    EXPECT_EQ(error.message, c.message);
  }
}

}  // namespace
