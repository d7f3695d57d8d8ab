#pragma once
// Files that a test process reads, and writes: one directory per process, removed when the
// process exits.

#include <string>
#include <string_view>

namespace test_helpers {

// The bytes of the file at `path`; a test failure (and nothing) when it cannot be read.
std::string read_test_file(const std::string& path);

// The process's scratch directory, made on the first call.
const std::string& scratch_directory();

// Writes `bytes` to `name` in the scratch directory; returns the file's path.
std::string write_scratch_file(std::string_view name, std::string_view bytes);

}  // namespace test_helpers
