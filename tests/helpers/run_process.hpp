#pragma once
// Runs a program as a child process and collects what it wrote and how it ended.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace test_helpers {

struct ProcessResult {
  std::string standard_output;
  std::string standard_error;
  int exit_status = -1;    // set when the process exited
  int signal_number = 0;   // set when a signal ended it
};

struct ProcessOptions {
  std::string standard_input;
  bool close_standard_output = false;  // the child's standard output is a pipe already closed
  int send_signal = 0;       // sent `signal_delay_ms` after the child has written `signal_after`
  std::string signal_after;  // (to either stream; empty: counted from the start)
  int signal_delay_ms = 0;
  int timeout_seconds = 60;            // the child is killed after this long
  // The child's standard error is a terminal (a pseudo-terminal, raw, 100 columns) rather than
  // a pipe; what it writes there is collected all the same.
  bool standard_error_terminal = false;
  // When set, standard output goes to it piece by piece as it arrives, not into the result
  // (for outputs too large to hold).
  std::function<void(std::string_view)> take_output;
};

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// Absolute path of a built program, set by the build (e.g. the scrap binary).
std::string program_path(const std::string& name);

// True when the tests may make private namespaces (root with unshare available).
bool can_unshare();

}  // namespace test_helpers
