#pragma once
// The record syntax of `--record`: one record in one argument, each form standing for one
// combination of Descriptor fields.
//
//   record  := blank* [NAME "="] context blank+ item blank*
//   context := TAG                             html_context_tag
//            | TAG "[" ATTR "]"                 + html_context_attrs
//            | TAG "[" ATTR "*=" VALUE "]"      + html_context_attrs, html_context_key
//   item    := TAG "[" ATTR "*=" VALUE "]"      html_tag, aattrs, attrs_key
//            | TAG "@" ATTR                     html_tag, aattrs
//            | TAG ":contains(" VALUE ")"       html_tag, contains_string
//            | TAG "[" ATTR "]:contains(" VALUE ")"   html_tag, aattrs, contains_string
//
// NAME, TAG and ATTR are words: one or more bytes other than blanks (space, tab), quotes,
// backslash and [ ] @ : ( ) = *. A VALUE may also hold : = * @. Any of them may instead be
// quoted with " or ', where a backslash takes the next byte as it is (\" \' \\). Quoted texts
// hold any byte, blanks and brackets included. No text may be empty. Nothing is converted:
// tags are compared with the page's tags (stored in lower case) byte for byte.

#include <optional>
#include <string>
#include <string_view>

#include "extract/input_error.hpp"
#include "records/records.hpp"

namespace extract {

struct RecordSyntax {
  records::Descriptor descriptor;       // meaningful only without error; `name` empty if not given
  std::optional<InputError> error;    // the first fault found
};

RecordSyntax parse_record(std::string_view text);

}  // namespace extract
