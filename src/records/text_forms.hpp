#pragma once
// The fixed text forms of the system's data: decimal and quoted forms, list forms, and the text
// forms of Descriptor and Entry. Each form borrows its input and builds a new string; bytes
// 0x80 to 0xFF pass through unchanged.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lenient/node.hpp"
#include "records/records.hpp"

namespace records {

// Digits with a leading "-" when negative; the smallest value is written in full.
std::string decimal_form(std::int64_t value);

// The string between double quotes, with the eleven two-byte escapes (\a \b \t \n \v \f \r \e
// \" \' \\) and \xHH (upper-case hex) for the other control bytes and 0x7F.
void append_quoted_form(std::string& out, std::string_view text);
std::string quoted_form(std::string_view text);

// "@[" items ", " ... "]": strings in quoted form, Nodes in their text form ("nil" for null).
std::string list_form(const std::vector<std::string>& items);
std::string list_form(const std::vector<const lenient::Node*>& items);

// "(name: Q, html_tag: Q, ..., content: L)".
void append_text_form(std::string& out, const Descriptor& descriptor);
std::string text_form(const Descriptor& descriptor);
// "(desc: " list of Descriptor forms ")".
std::string text_form(const Entry& entry);

}  // namespace records
