/*
 * Formats the failure and statistics reports of a run as strings and sums counters; nothing here
 * writes them out.
 */
#include "extract/run_reports.hpp"

#include <cstdio>

namespace extract {

// A message of three lines a, b and c ends up as "a (b) (c)".
std::string source_failure_line(std::string_view source, std::string_view message) {
  std::string line = "scrap-extract: ";
  line += source;
  line += ": ";
  // Further lines of the text go in parentheses, so that the report stays one line.
  bool first = true;
  while (true) {
    const std::size_t end = message.find('\n');
    const std::string_view part = message.substr(0, end);
    if (first) {
      line += part;
      first = false;
    } else {
      line += " (";
      line += part;
      line += ')';
    }
    // Must come before remove_prefix: npos + 1 wraps to 0, which would remove nothing and repeat
    // the last part for ever.
    if (end == std::string_view::npos) break;
    message.remove_prefix(end + 1);
  }
  line += '\n';
  return line;
}

std::string source_failure_line(std::string_view source, const support::Failure& failure) {
  std::string line = source_failure_line(source, failure.text());
  // The information that only names the source again is left out.
  const std::string& info = failure.info();
  // Matches the wording that read_page and its relatives attach to their failures; if that text
  // changes there, it has to change here, or the source is named twice.
  const bool names_source = info == "cannot read " + std::string(source) ||
                            (source == "-" && info == "cannot read standard input");
  if (!info.empty() && !names_source) {
    // The other overload ends its line with a line feed, which is taken off so that the
    // information joins the same line.
    line.pop_back();
    line += " (" + info + ")\n";
  }
  return line;
}

std::string stats_text(const web_archive::Counters& counters, double seconds) {
  std::string text = "scrap-extract: stats: " + std::to_string(counters.records) +
                     " records, " + std::to_string(counters.pages) + " pages, " +
                     std::to_string(counters.damaged) + " damaged\n";
  text += "scrap-extract: stats: skipped";
  std::uint64_t skipped = 0;
  // The index is cast to SkipReason, so the reasons must be numbered from 0 without gaps, in the
  // order of counters.skipped.
  for (std::size_t i = 0; i < web_archive::kSkipReasons; ++i) {
    text += i == 0 ? " " : ", ";
    text += web_archive::skip_reason_name(static_cast<web_archive::SkipReason>(i));
    text += ' ';
    text += std::to_string(counters.skipped[i]);
    skipped += counters.skipped[i];
  }
  text += " (" + std::to_string(skipped) + " in all)\n";
  // Decimal megabytes: 5000000 bytes in 2 seconds print as 2.5 MB/s, and a time of 0 prints 0.0
  // instead of dividing by it.
  const double megabytes = static_cast<double>(counters.uncompressed_bytes) / 1e6;
  char line[160];
  std::snprintf(line, sizeof line,
                "scrap-extract: stats: %llu bytes (%llu compressed) in %.3f s, %.1f MB/s\n",
                static_cast<unsigned long long>(counters.uncompressed_bytes),
                static_cast<unsigned long long>(counters.compressed_bytes), seconds,
                seconds > 0 ? megabytes / seconds : 0.0);
  text += line;
  return text;
}

// Adds field by field and takes no lock; a new counter needs its own line here to reach the
// totals.
void add_counters(web_archive::Counters& total, const web_archive::Counters& more) {
  total.records += more.records;
  total.pages += more.pages;
  for (std::size_t i = 0; i < web_archive::kSkipReasons; ++i) total.skipped[i] += more.skipped[i];
  total.damaged += more.damaged;
  total.compressed_bytes += more.compressed_bytes;
  total.uncompressed_bytes += more.uncompressed_bytes;
}

}  // namespace extract
