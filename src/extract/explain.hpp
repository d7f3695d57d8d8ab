#pragma once
// --explain: why a selector matched nothing on a page, for a person reading standard error.
//
// The page is the selector mode's own parse (page_parse.hpp), which then notes where each
// element's start tag is, so that examples carry their line; nothing of this runs without
// --explain. For each complex selector of the list the report numbers its compounds, counts
// from the right the elements each compound matches alone and how many of them the
// combinators keep, and then lists the near misses found: classes and ids close to the ones
// asked for, attributes that differ in letter case or white space, the asked elements present
// only in template contents, in a noscript's text or in a script's text, the same structure
// with another combinator, and a page that looks empty, like a redirect or a consent page.
//
// With fields, each source's objects are tallied per field; a field null in most objects of
// the run is explained once, at the end, in the first object where it was null.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "extract/options.hpp"
#include "extract/page_parse.hpp"

namespace extract {

// What one field gave in one source's objects.
struct FieldTally {
  std::uint64_t objects = 0;
  std::uint64_t nulls = 0;
  std::string explanation;  // of its first null object, when it had one
};

// What --explain found in one source.
struct SourceExplanation {
  std::string text;                // to write now; empty when nothing is due
  std::vector<FieldTally> fields;  // with fields: one per field, in order
};

// The explanation of the source `source` under `options` (selector mode, options.explain
// set): its page as the selector mode parsed it, with its start tags' offsets (ParseExtras);
// or its text, parsed so here.
SourceExplanation explain_source(const Options& options, const PageTree& page,
                                 std::string_view source);
SourceExplanation explain_source(const Options& options, std::string_view page,
                                 std::string_view source);

// The fields' tallies of a whole run, added up in source order.
class FieldReport {
 public:
  explicit FieldReport(const SelectorOptions& options);
  void add(std::string_view source, SourceExplanation& explanation);
  // The report of the fields null in most objects (every field null in any, with `all`).
  std::string text(bool all) const;

 private:
  struct Field {
    std::uint64_t objects = 0;
    std::uint64_t nulls = 0;
    std::string explanation;  // with the source named
  };
  const SelectorOptions& options_;
  std::vector<Field> fields_;
};

// The line a run without --explain that matched nothing writes to a terminal.
inline constexpr std::string_view kExplainHint =
    "scrap-extract: nothing matched; --explain tells why\n";

}  // namespace extract
