#include "standard_data.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "helpers/scratch_files.hpp"
#include "html/json.hpp"

namespace encoding_test {


std::vector<std::pair<std::uint32_t, std::uint32_t>> read_index(std::string_view name) {
  const std::string text =
      test_helpers::read_test_file(std::string(ENCODING_STANDARD_DIR) + "/index-" + std::string(name) + ".txt");
  std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty() || line[0] == '#') continue;
    const std::size_t tab = line.find('\t');
    const std::size_t second_tab = line.find('\t', tab + 1);
    entries.emplace_back(std::stoul(line.substr(0, tab)),
                         std::stoul(line.substr(tab + 1, second_tab - tab - 1), nullptr, 16));
  }
  EXPECT_FALSE(entries.empty()) << name;
  return entries;
}

std::string utf8(std::initializer_list<std::uint32_t> code_points) {
  std::string out;
  for (const std::uint32_t code_point : code_points) html_test::append_code_point(out, code_point);
  return out;
}

}  // namespace encoding_test
