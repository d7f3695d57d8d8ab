#pragma once
// Running the scrap-extract binary in the command tests, and the inputs they give it.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "helpers/run_process.hpp"
#include "helpers/scratch_files.hpp"

namespace command_runs {

inline test_helpers::ProcessResult run(std::vector<std::string> arguments,
                                       const test_helpers::ProcessOptions& options = {}) {
  arguments.insert(arguments.begin(), SCRAP_EXTRACT);
  return test_helpers::run_process(arguments, options);
}

// The command on files and standard input only: in an empty network namespace when the tests
// may make one, so that nothing it does can reach a network.
inline test_helpers::ProcessResult run_offline(std::vector<std::string> arguments,
                                               const test_helpers::ProcessOptions& options = {}) {
  static const bool isolated = test_helpers::can_unshare();
  arguments.insert(arguments.begin(), SCRAP_EXTRACT);
  if (isolated) arguments.insert(arguments.begin(), {"unshare", "-n"});
  return test_helpers::run_process(arguments, options);
}

inline test_helpers::ProcessOptions with_input(std::string bytes) {
  test_helpers::ProcessOptions options;
  options.standard_input = std::move(bytes);
  return options;
}

inline std::string write_file(std::string_view name, std::string_view bytes) {
  return test_helpers::write_scratch_file(name, bytes);
}

// A 200 response with the body; `headers` are whole lines ending in CR LF.
inline std::string ok_response(std::string_view body, std::string_view headers = "") {
  return "HTTP/1.1 200 OK\r\n" + std::string(headers) +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

}  // namespace command_runs
