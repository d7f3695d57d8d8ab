#pragma once
// The output forms of scrap-extract, each built as one string for one write (a long dump or HTML
// match in chunks): the one type that names them, the framing of each, and JSON strings.
//
// JSON strings are valid JSON for any bytes. Escaped: " and \ as \" and \\; the control bytes
// as \b \f \n \r \t, or \u00XX (lower-case hex) for the others and for 0x7f. Well-formed UTF-8
// is written as it is. Every other byte (0x80 to 0xff outside a well-formed sequence) is
// written as the lone surrogate escape \udcXX, XX its value: no text that is UTF-8 decodes to
// a lone surrogate, so the form is unambiguous, and a decoder that maps lone surrogates back
// to bytes (Python: errors="surrogateescape") recovers the exact bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "records/records.hpp"

namespace extract {

// The form of a run's results, one for the whole run.
enum class OutputForm {
  entry,       // the record modes: the filled records in their text form
  lines,       // a text result a line ("SOURCE:" before it with -H)
  nul_ended,   // a text result, then NUL (-0)
  json_array,  // one JSON array of the run's results (--json; --format json)
  json_lines,  // a JSON value a line (--jsonl; objects unless --json)
  count,       // the number of results (of each source in the selector mode)
};

constexpr bool is_json(OutputForm form) noexcept {
  return form == OutputForm::json_array || form == OutputForm::json_lines;
}

// One JSON array written value by value, over as many writes as needed: "[" and a line feed
// before the first value, "," and a line feed between two, a line feed, "]" and a line feed
// after the last; "[]" and a line feed when none came. Its brackets and separators are written
// here only.
class JsonArray {
 public:
  static constexpr std::string_view kSeparator = ",\n";
  // Before the next value (or the next run of values already separated by kSeparator).
  void next(std::string& out) {
    out += opened_ ? kSeparator : "[\n";
    opened_ = true;
  }
  void close(std::string& out) const { out += opened_ ? "\n]\n" : "[]\n"; }

 private:
  bool opened_ = false;
};

// The framing of one page's results in the selector mode's forms: `begin` before a result,
// `end` after it. A page's JSON array values are separated as JsonArray separates them; the
// run's JsonArray puts the page's run of values in the array. `results`: those of the page
// already written (by an earlier part of its output).
class PageForm {
 public:
  PageForm(OutputForm form, std::string& out, std::uint64_t results = 0) noexcept
      : form_(form), out_(out), results_(results) {}
  void begin() {
    if (form_ == OutputForm::json_array && results_ > 0) out_ += JsonArray::kSeparator;
    ++results_;
  }
  void end() {
    if (form_ == OutputForm::lines || form_ == OutputForm::json_lines) out_ += '\n';
    if (form_ == OutputForm::nul_ended) out_ += '\0';
  }

 private:
  OutputForm form_;
  std::string& out_;
  std::uint64_t results_;
};

void append_json_string(std::string& out, std::string_view bytes);

// A JSON string's bytes given in pieces (a long value written as it is produced): appends the
// escaped form (no quotes) of `bytes` but for a last UTF-8 sequence that may go on in the next
// piece, and returns how many bytes it took; the caller puts the rest before the next piece.
// With `last` it takes everything. The pieces' forms, one after the other, are the escaped
// form of the whole, however it was cut.
std::size_t append_json_piece(std::string& out, std::string_view bytes, bool last);

// The size of the chunks in which a long output (a tree's dump, a match's HTML) is written as
// it is produced, so that memory does not follow the size of the output.
inline constexpr std::size_t kOutputChunk = std::size_t{64} << 10;

// Writes `bytes` to standard output in one write and flushes it (nothing for no bytes); a
// failed write fails the run with OSError, as the data is lost.
void write_output(std::string_view bytes);

// Standard output is the file `path` (-o): write_output's failures name it.
void set_output_name(std::string path);

// "[" then one line per record: {"name": ..., the other seven texts, "content": [...]}, the
// lines separated by ",", then "]" and a line feed; "[]" and a line feed for no record.
std::string json_form(const records::Entry& entry);

// Every string of every content list, in order, each followed by a line feed, as it is.
std::string lines_form(const records::Entry& entry);

struct Totals {
  std::uint64_t results = 0;  // strings in all content lists
  std::uint64_t bytes = 0;    // their total length

  bool operator==(const Totals&) const = default;
};
Totals totals(const records::Entry& entry);

// "N results, B bytes" and a line feed ("1 result", "1 byte" for one).
std::string count_form(const Totals& totals);

}  // namespace extract
