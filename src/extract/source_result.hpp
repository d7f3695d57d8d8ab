#pragma once
// What a source of the selector mode gave, or one page or problem of a web archive: the output
// and reports that are written in its turn, in source order.

#include <optional>
#include <string>
#include <vector>

#include "extract/explain.hpp"
#include "extract/selection.hpp"
#include "extract/source_opening.hpp"

namespace extract {

struct SourceResult {
  PageOutput output;
  std::string failure;  // the report line; empty when the source was read
  bool failing = true;  // whether `failure` fails the run (not a record skipped for its size)
  SourceExplanation explanation;  // --explain
  std::optional<ArchiveStart> archive;  // a source that is an archive, read in its turn
  // A crawl's page (--follow): its address after redirects (empty for a file), its links as
  // page_links gives them, and whether it was left unparsed for not being HTML.
  std::string final_address;
  std::vector<std::string> links;
  bool not_html = false;
  bool disallowed = false;  // by its host's robots.txt: not fetched
};

}  // namespace extract
