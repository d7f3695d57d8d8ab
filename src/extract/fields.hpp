#pragma once
// The objects of the selector mode: `--each SELECTOR` with `--field NAME=SELECTOR` (or the same
// in a `--fields FILE`), one JSON object per element that --each matches, each field taken
// from within that element.
//
// A field's selector may end in a suffix that says what is taken from the element it finds:
//   (none) or ::text   its text (see element_text)
//   ::html             its serialization (outer HTML)
//   ::attr(NAME)       the value of its attribute NAME (no value when it has none)
// The suffix is recognised at the very end of the text and removed before compiling. A field
// that is only a suffix ("::attr(href)") takes it from the element itself. "NAME[]" makes the
// field an array of the value of every match, in document order; a plain field holds the value
// of the first match. A field without a match (or without a value) is null, an array field [].
// The name "source" is reserved for the source the -H option writes.
//
// The fields file is one JSON object (strict JSON, as json_reader.hpp reads it):
//   {"each": "SELECTOR", "fields": {"NAME": "SELECTOR", "NAME[]": "SELECTOR"}}
// "each" may be left out (one object per source); "fields" is required and not empty.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "extract/records_file.hpp"
#include "selectors/selector.hpp"
#include "values/transforms.hpp"

namespace extract {

// text: the element's text; text_nodes (::text): its child text nodes, as they are;
// all_text_nodes ("SEL *::text", or "*::text" and "::text" of the element itself): every
// text node below, its own included.
enum class FieldValue { text, html, attribute, inner_text, text_nodes, all_text_nodes };

struct FieldDefinition {
  std::string name;        // without "[]"
  bool array = false;      // "NAME[]": every match
  std::optional<selectors::SelectorList> selector;  // unset: the element itself
  FieldValue value = FieldValue::text;
  std::string attribute;   // for FieldValue::attribute
  std::optional<values::Chain> transforms;  // after " |> "; unset: none
};

// A field's selector text with its suffix taken off.
struct FieldTarget {
  std::string_view selector;  // trailing blanks removed; empty: the element itself
  FieldValue value = FieldValue::text;
  std::string_view attribute;
};
// The suffix split off `text`; nullopt when it ends in a malformed "::attr(...)" form.
std::optional<FieldTarget> split_field_suffix(std::string_view text);

// The definitions of a fields file, uncompiled, in file order.
struct FieldsFile {
  std::optional<std::string> each;
  std::vector<std::pair<std::string, std::string>> fields;  // name as written, selector text
  std::optional<RecordsFileError> error;                    // the first fault found
};
FieldsFile parse_fields_file(std::string_view text);

}  // namespace extract
