#pragma once
// The Encoding Standard's data as the tests read it (tests/data/encoding-standard), and UTF-8
// helpers for expected texts.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#define FFFD "\xEF\xBF\xBD"

namespace encoding_test {

// The entries (pointer, code point) of tests/data/encoding-standard/index-<name>.txt, in order.
std::vector<std::pair<std::uint32_t, std::uint32_t>> read_index(std::string_view name);

// The UTF-8 form of code points.
std::string utf8(std::initializer_list<std::uint32_t> code_points);

}  // namespace encoding_test
