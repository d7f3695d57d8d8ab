#pragma once
// What a source of the selector mode gave, or one page or problem of a web archive: the output
// and reports that are written in its turn, in source order.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "extract/explain.hpp"
#include "extract/page_parse.hpp"
#include "extract/selection.hpp"
#include "extract/source_opening.hpp"

namespace extract {

// A page whose --html output went past what a worker holds (PageOutput::matches), kept with
// its tree until the source's turn, when the rest is written: the tree, and the bytes it reads.
struct HeldPage {
  OpenedSource opened;  // the page mapped or fetched (or, in_buffer, read into `buffer`)
  std::string buffer;   // the worker's buffer, lent to the page
  std::string decoded;  // the page decoded into UTF-8, in the worker's buffer lent to it
  std::size_t page_size = 0;  // the page's bytes
  std::optional<PageTree> tree;
};

struct SourceResult {
  PageOutput output;
  std::string failure;  // the report line; empty when the source was read
  bool failing = true;  // whether `failure` fails the run (not a record skipped for its size)
  SourceExplanation explanation;  // --explain
  std::optional<ArchiveStart> archive;  // a source that is an archive, read in its turn
  std::unique_ptr<HeldPage> held;       // a page whose --html output is written in its turn
  // A crawl's page (--follow): its address after redirects (empty for a file), its links as
  // page_links gives them, and whether it was left unparsed for not being HTML.
  std::string final_address;
  std::vector<std::string> links;
  // With --explain: for each --follow selector, whether it matched an element with a link.
  std::vector<bool> follow_found;
  bool not_html = false;
  bool disallowed = false;  // by its host's robots.txt: not fetched
  bool left_scope = false;  // its redirect led out of the crawl's scope: not followed
  // A crawled page's web-archive records (whole gzip members), written as it is handed on:
  // with --state, so that the archive is in page order and cut with the journal.
  std::string archive_records;
};

}  // namespace extract
