#pragma once
// The named character references of HTML that stand for a single code point (references that
// stand for two code points are left out). Names are given without the "&" and the ";" and
// compared byte for byte, case-sensitive: nbsp, Auml, AMP and LT are names, NBSP is not.

#include <cstddef>
#include <string_view>

namespace lenient {

// The UTF-8 text of the code point that `name` stands for (static storage), or an empty view
// when the table lacks the name. Every name in the table has a non-empty text.
std::string_view find_named_reference(std::string_view name) noexcept;

// The number of names in the table.
std::size_t named_reference_count() noexcept;

}  // namespace lenient
