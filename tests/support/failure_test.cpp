#include "support/failure.hpp"

#include <gtest/gtest.h>

namespace {

using support::Failure;
using support::FailureKind;

TEST(FailureKind, NamesAreThePrintedOnes) {
  using enum FailureKind;
  const std::pair<FailureKind, std::string_view> cases[] = {
      {HttpRequestError, "HttpRequestError"}, {ProtocolError, "ProtocolError"},
      {ValueError, "ValueError"},             {OSError, "OSError"},
      {IOError, "IOError"},                   {SslError, "SslError"},
      {LibraryError, "LibraryError"},
  };
  for (const auto& [kind, name] : cases) EXPECT_EQ(support::kind_name(kind), name);
}

int fetch_text_line = 0;

void fail_inside() {
  fetch_text_line = __LINE__ + 1;
  support::Frame frame("fetch_text");
  support::raise(FailureKind::HttpRequestError, "404 Not Found");
}

TEST(FailureReport, HoldsTheChainAtTheRaiseThenTheErrorLine) {
  const int main_line = __LINE__ + 1;
  support::Frame frame("main");
  try {
    fail_inside();
    FAIL() << "no failure";
  } catch (const Failure& failure) {
    std::string report = support::failure_report(failure);
    // Frames active when the test started come first; the last two are ours.
    const std::string expected_tail =
        "failure_test.cpp(" + std::to_string(main_line) + ")     main\n" +
        "failure_test.cpp(" + std::to_string(fetch_text_line) + ")     fetch_text\n" +
        "Error: unhandled exception: 404 Not Found [HttpRequestError]\n";
    ASSERT_GE(report.size(), expected_tail.size());
    EXPECT_EQ(report.substr(report.size() - expected_tail.size()), expected_tail);
    EXPECT_EQ(failure.chain().size(), support::active_frame_count() + 1);
  }
}

TEST(FailureReport, MessageIsWrittenUnchanged) {
  Failure failure(FailureKind::OSError, "Name or service not known\nAdditional info: x");
  EXPECT_EQ(support::failure_report(failure).substr(support::failure_report(failure).find("Error:")),
            "Error: unhandled exception: Name or service not known\nAdditional info: x [OSError]\n");
}

}  // namespace
