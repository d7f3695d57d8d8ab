#pragma once
// Byte counts as the command line gives them and its messages show them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace extract {

// Bytes as N or N followed by K, M or G (powers of 1024); zero and more than 2^50 are refused.
std::optional<std::int64_t> read_size(std::string_view text);

// A byte count as the messages and the help show it: "256 MiB", "16 KiB", "1000 bytes".
std::string size_text(std::int64_t bytes);

}  // namespace extract
