#pragma once
// The output formats of scrap-extract, each built as one string for one write.
//
// JSON strings are valid JSON for any bytes. Escaped: " and \ as \" and \\; the control bytes
// as \b \f \n \r \t, or \u00XX (lower-case hex) for the others and for 0x7f. Well-formed UTF-8
// is written as it is. Every other byte (0x80 to 0xff outside a well-formed sequence) is
// written as the lone surrogate escape \udcXX, XX its value: no text that is UTF-8 decodes to
// a lone surrogate, so the form is unambiguous, and a decoder that maps lone surrogates back
// to bytes (Python: errors="surrogateescape") recovers the exact bytes.

#include <cstdint>
#include <string>
#include <string_view>

#include "scrap/records.hpp"

namespace extract {

void append_json_string(std::string& out, std::string_view bytes);

// Writes `bytes` to standard output in one write and flushes it (nothing for no bytes); a
// failed write fails the run with OSError, as the data is lost.
void write_output(std::string_view bytes);

// "[" then one line per record: {"name": ..., the other seven texts, "content": [...]}, the
// lines separated by ",", then "]" and a line feed; "[]" and a line feed for no record.
std::string json_form(const scrap::Entry& entry);

// Every string of every content list, in order, each followed by a line feed, as it is.
std::string lines_form(const scrap::Entry& entry);

struct Totals {
  std::uint64_t results = 0;  // strings in all content lists
  std::uint64_t bytes = 0;    // their total length

  bool operator==(const Totals&) const = default;
};
Totals totals(const scrap::Entry& entry);

// "N results, B bytes" and a line feed ("1 result", "1 byte" for one).
std::string count_form(const Totals& totals);

}  // namespace extract
