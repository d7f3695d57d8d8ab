#include "helpers/scratch_files.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <gtest/gtest.h>

namespace test_helpers {

std::string read_test_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return "";
  }
  return {std::istreambuf_iterator<char>(in), {}};
}

const std::string& scratch_directory() {
  // Never destroyed, so that the removal at exit still has the path.
  static const std::string* const directory = [] {
    char pattern[] = "/tmp/scrap_test_XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    auto* path = new std::string(pattern);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(*directory, ignored);
    });
    return path;
  }();
  return *directory;
}

std::string write_scratch_file(std::string_view name, std::string_view bytes) {
  const std::string path = scratch_directory() + "/" + std::string(name);
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

}  // namespace test_helpers
