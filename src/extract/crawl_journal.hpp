#pragma once
// A crawl's state directory (--state DIR), so that a crawl killed at any moment goes on where
// it stopped: the definition of the crawl it belongs to (file "definition": the command line
// without the options that only say how to run it), and the journal of the pages handed on
// (file "journal"), an entry a page in page order. An entry holds what the page decided for the
// crawl (its final address, the decisions on its links), what it counts for the end of the run,
// and the size the output file and the web archive had once its results were written: the
// page is committed when its entry is whole, so a resumed run cuts both back to the last
// committed page and fetches the rest again.
//
// An entry is a block of text lines, written with one write:
//
//   page 12
//   final http://a.test/next        (when it has one)
//   added URL | held-pages URL | held-depth URL | held-host URL | filtered URL   (each link)
//   flags 01000                     (failed, matched, not HTML, disallowed, left the scope)
//   found 101                       (each --follow selector found a link; when any is given)
//   out 4711
//   warc 0
//   end 12
//
// Addresses have their bytes up to space, "%" and DEL escaped as %XX. A block cut short (the
// process killed while writing it) is no entry: it is cut off when the journal is opened.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extract/crawl_frontier.hpp"

namespace extract {

struct JournalEntry {
  std::string final_address;  // empty when the page has none
  LinkDecisions links;
  bool failed = false;        // the page was reported as failed
  bool matched = false;       // it gave a result
  bool not_html = false;
  bool disallowed = false;    // by robots.txt
  bool left_scope = false;    // by a redirect
  std::vector<bool> follow_found;  // for --explain, by --follow selector
  std::uint64_t output_end = 0;    // the output file's size after the page's results
  std::uint64_t archive_end = 0;   // the web archive's size after the page's records
};

class CrawlJournal {
 public:
  // The state of `dir` for the crawl `definition`: the directory made when it is missing, the
  // definition written when it holds none. nullopt with `error` set (a message without the
  // program's name) when it holds another crawl's state, cannot be made, read or written, or
  // its journal is damaged.
  static std::optional<CrawlJournal> open(const std::string& dir, std::string_view definition,
                                          std::string& error);

  CrawlJournal(CrawlJournal&& other) noexcept;
  CrawlJournal& operator=(CrawlJournal&& other) noexcept;
  ~CrawlJournal();

  // The entries committed by the runs before, in page order.
  std::vector<JournalEntry>& entries() noexcept { return entries_; }

  // Appends the entry of the next page; it is committed once written whole. Raises OSError
  // when the journal cannot be written.
  void commit(std::size_t page, const JournalEntry& entry);

 private:
  CrawlJournal(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  int fd_;
  std::string path_;  // the journal's, for messages
  std::vector<JournalEntry> entries_;
};

// The block of `entry` as page `page`, and the entries of a journal's text: the blocks that
// are whole, and in `whole_size` the bytes they take (what is after them is cut off). nullopt
// with `error` ("line N: ...") when a line is not understood.
std::string journal_block(std::size_t page, const JournalEntry& entry);
std::optional<std::vector<JournalEntry>> read_journal(std::string_view text,
                                                      std::size_t& whole_size,
                                                      std::string& error);

}  // namespace extract
