#include "support/process.hpp"

#include <csignal>

#include <gtest/gtest.h>

#include "helpers/run_process.hpp"

namespace {

using test_helpers::ProcessOptions;
using test_helpers::run_process;

TEST(SignalReport, ListsTheActiveChainAndEndsTheProcessByTheSignal) {
  struct Case {
    int signal_number;
    std::string_view line;
  };
  const Case cases[] = {
      {SIGINT, "SIGINT: Interrupted by Ctrl-C.\n"},
      {SIGSEGV, "SIGSEGV: Illegal storage access. (Attempt to read from nil?)\n"},
      {SIGABRT, "SIGABRT: Abnormal termination.\n"},
      {SIGFPE, "SIGFPE: Arithmetic error.\n"},
      {SIGILL, "SIGILL: Illegal operation.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ProcessOptions options;
    options.send_signal = c.signal_number;
    options.signal_after = "ready\n";
    auto result = run_process({SUPPORT_PROBE, "wait"}, options);
    EXPECT_EQ(result.signal_number, c.signal_number);
    EXPECT_TRUE(result.standard_output.empty());
    const std::string prefix = "ready\nTraceback (most recent call last)\nsupport_probe.cpp(";
    ASSERT_EQ(result.standard_error.substr(0, prefix.size()), prefix);
    EXPECT_NE(result.standard_error.find(")    main\nsupport_probe.cpp("), std::string::npos)
        << result.standard_error;
    const std::string tail = std::string(")    inner_wait\n").append(c.line);
    ASSERT_GE(result.standard_error.size(), tail.size());
    EXPECT_EQ(result.standard_error.substr(result.standard_error.size() - tail.size()), tail);
  }
}

TEST(SignalReport, SaysSoWhenNoRoutineIsActive) {
  ProcessOptions options;
  options.send_signal = SIGINT;
  options.signal_after = "ready\n";
  auto result = run_process({SUPPORT_PROBE, "idle"}, options);
  EXPECT_EQ(result.signal_number, SIGINT);
  EXPECT_EQ(result.standard_error,
            "ready\nNo stack traceback available\nSIGINT: Interrupted by Ctrl-C.\n");
}

TEST(ProcessSetUp, ClosedStandardOutputDoesNotEndTheRun) {
  ProcessOptions options;
  options.close_standard_output = true;
  auto result = run_process({SUPPORT_PROBE, "lines", "20000"}, options);
  EXPECT_EQ(result.signal_number, 0);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.standard_error, "");
}

}  // namespace
