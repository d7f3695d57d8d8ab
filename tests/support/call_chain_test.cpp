#include "support/call_chain.hpp"

#include <gtest/gtest.h>

namespace {

using support::FrameRecord;

TEST(CallChainLine, PadsToColumnTwentyFiveWithAtLeastOneBlank) {
  struct Case {
    FrameRecord frame;
    std::string_view line;
  };
  const Case cases[] = {
      {{"/src/main/main.cpp", 42, "main"}, "main.cpp(42)             main\n"},
      {{"node.cpp", 0, "search"}, "node.cpp                 search\n"},
      {{"node.cpp", -3, "search"}, "node.cpp                 search\n"},
      {{"a/exactly_twenty_one.cpp", 7, "f"}, "exactly_twenty_one.cpp(7) f\n"},
      {{"a_file_name_longer_than_24.cpp", 123, "g"}, "a_file_name_longer_than_24.cpp(123) g\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string out;
    support::append_chain_line(out, c.frame);
    EXPECT_EQ(out, c.line);
  }
}

void recurse(int levels, std::vector<std::size_t>& depths) {
  support::Frame frame("recurse");
  depths.push_back(support::active_frame_count());
  if (levels > 1) recurse(levels - 1, depths);
}

TEST(CallChain, FramesAreActiveForTheirScopeOnly) {
  std::size_t before = support::active_frame_count();
  std::vector<std::size_t> depths;
  recurse(3, depths);
  EXPECT_EQ(depths, (std::vector<std::size_t>{before + 1, before + 2, before + 3}));
  EXPECT_EQ(support::active_frame_count(), before);
  support::Frame frame("outer");
  support::CallChain chain = support::capture_call_chain();
  ASSERT_EQ(chain.size(), before + 1);
  EXPECT_STREQ(chain.back().routine, "outer");
}

void recurse_forever(int level) {
  support::Frame frame("recurse_forever");
  if (level < 1'000'000) recurse_forever(level + 1);
}

TEST(CallChainGuard, TheCallPastTwoThousandWritesTheChainAndExitsOne) {
  EXPECT_EXIT(recurse_forever(0), testing::ExitedWithCode(1),
              "recurse_forever\n(.|\n)*call depth limit exceeded");
}

TEST(CallChainGuard, TwoThousandNestedCallsAreAllowed) {
  std::vector<std::size_t> depths;
  recurse(static_cast<int>(support::kMaxActiveFrames - support::active_frame_count()), depths);
  EXPECT_EQ(depths.back(), support::kMaxActiveFrames);
}

}  // namespace
