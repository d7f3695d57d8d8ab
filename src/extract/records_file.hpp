#pragma once
// The records file of `--records`: a JSON array of objects, one record each, whose members are
// Descriptor fields holding strings:
//
//   [{"name": "rooms", "html_context_tag": "div", "html_context_attrs": "class",
//     "html_context_key": "css-19re50j", "html_tag": "p", "aattrs": "class",
//     "attrs_key": "css-svet6u"}]
//
// Accepted names: name, html_tag, html_context_tag, html_context_attrs, html_context_key,
// contains_string, aattrs, attrs_key. A missing field is empty; an unknown or repeated one, a
// value that is not a string and an empty array are faults.
//
// The reader is strict JSON: raw text must be valid UTF-8, and a leading byte order mark is the
// only extra it allows. Escapes decode to UTF-8, except that a lone \udc80 to \udcff stands for
// the single byte 0x80 to 0xff: the JSON output writes bytes that are not UTF-8 that way, so
// strings read back byte for byte.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.hpp"

namespace extract {

struct RecordsFileError {
  std::size_t line;    // 1-based
  std::size_t column;  // 1-based, in bytes
  std::string message;

  bool operator==(const RecordsFileError&) const = default;
};

struct RecordsFile {
  std::vector<records::Descriptor> records;  // in file order; empty content lists
  std::optional<RecordsFileError> error;   // the first fault found; `records` then unusable
};

RecordsFile parse_records_file(std::string_view text);

}  // namespace extract
