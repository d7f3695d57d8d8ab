#pragma once
// What the selector mode writes on standard error: a failed source's line, and the --stats
// block over the web archives of a run.

#include <string>
#include <string_view>

#include "support/failure.hpp"
#include "web_archive/archive_reader.hpp"

namespace extract {

// The line reporting a failed source: "scrap-extract: SOURCE: " and the failure's text on one
// line (its further lines in parentheses), then its additional information in parentheses
// unless that only names the source ("cannot read SOURCE").
std::string source_failure_line(std::string_view source, const support::Failure& failure);
std::string source_failure_line(std::string_view source, std::string_view message);

// The --stats block: records, pages and damage; the records skipped for each reason; the bytes
// read and the speed over `seconds`.
std::string stats_text(const web_archive::Counters& counters, double seconds);

// Adds `more` to `total`, counter by counter.
void add_counters(web_archive::Counters& total, const web_archive::Counters& more);

}  // namespace extract
