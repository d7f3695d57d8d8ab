#pragma once
// Starting a test server program that reports on its first line of standard output that it
// listens (the scripted server's port, the site server's ports).

#include <string>
#include <vector>

#include <sys/types.h>

namespace test_helpers {

// Starts `arguments` (the first one a path) with standard output a pipe, sets `pid`, and
// returns the first line it writes, newline included, or what came of it within `timeout_ms`.
// Raises std::runtime_error when the program cannot be started.
std::string start_server(std::vector<std::string> arguments, pid_t& pid,
                         int timeout_ms = 10000);

}  // namespace test_helpers
