// The crawl journal's text: entries read back as written, a block cut anywhere not taken, and a
// damaged line refused with its number.
#include "extract/crawl_journal.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using extract::JournalEntry;

std::vector<JournalEntry> sample_entries() {
  JournalEntry first;
  first.final_address = "http://a.test/start?q=a b%20c";
  first.links.added = {"http://a.test/1", "http://a.test/2"};
  first.links.held_by_pages = {"http://a.test/3"};
  first.links.held_by_depth = {"http://a.test/4"};
  first.links.held_by_host = {"http://b.test/\x7f"};
  first.links.filtered = {"http://a.test/print"};
  first.matched = true;
  first.follow_found = {true, false};
  first.output_end = 123;
  first.archive_end = 4567;
  JournalEntry second;
  second.failed = true;
  second.not_html = true;
  second.disallowed = true;
  second.left_scope = true;
  second.output_end = 123;
  return {first, second, JournalEntry{}};
}

void expect_same(const JournalEntry& read, const JournalEntry& written) {
  EXPECT_EQ(read.final_address, written.final_address);
  EXPECT_EQ(read.links.added, written.links.added);
  EXPECT_EQ(read.links.held_by_pages, written.links.held_by_pages);
  EXPECT_EQ(read.links.held_by_depth, written.links.held_by_depth);
  EXPECT_EQ(read.links.held_by_host, written.links.held_by_host);
  EXPECT_EQ(read.links.filtered, written.links.filtered);
  EXPECT_EQ(std::vector<bool>({read.failed, read.matched, read.not_html, read.disallowed,
                               read.left_scope}),
            std::vector<bool>({written.failed, written.matched, written.not_html,
                               written.disallowed, written.left_scope}));
  EXPECT_EQ(read.follow_found, written.follow_found);
  EXPECT_EQ(read.output_end, written.output_end);
  EXPECT_EQ(read.archive_end, written.archive_end);
}

// Cut after any byte, the journal gives the entries whose blocks are whole, and says where
// they end: what a kill leaves is read as the pages committed before it.
TEST(CrawlJournal, ReadsTheWholeEntriesOfAJournalCutAnywhere) {
  const std::vector<JournalEntry> entries = sample_entries();
  std::string text;
  std::vector<std::size_t> ends;
  for (std::size_t page = 0; page < entries.size(); ++page) {
    text += extract::journal_block(page, entries[page]);
    ends.push_back(text.size());
  }
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    std::size_t whole = 0;
    std::string error;
    const std::optional<std::vector<JournalEntry>> read =
        extract::read_journal(std::string_view(text).substr(0, cut), whole, error);
    ASSERT_TRUE(read) << cut << ": " << error;
    std::size_t expected = 0;
    while (expected < ends.size() && ends[expected] <= cut) ++expected;
    ASSERT_EQ(read->size(), expected) << cut;
    EXPECT_EQ(whole, expected == 0 ? 0 : ends[expected - 1]);
    for (std::size_t i = 0; i < read->size(); ++i) expect_same((*read)[i], entries[i]);
  }
}

TEST(CrawlJournal, RefusesADamagedLineWithItsNumber) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"page 1\nend 1\n", "line 1: a page out of order"},
      {"added http://a.test/\n", "line 1: expected a page"},
      {"page 0\nout ten\n", "line 2: not a size"},
      {"page 0\nflags 012\n", "line 2: not flags"},
      {"page 0\nflags 0101\n", "line 2: not flags"},
      {"page 0\nadded http://a.test/%G1\n", "line 2: not an address"},
      {"page 0\nseen http://a.test/\n", "line 2: not understood"},
      {"page 0\nend 1\n", "line 2: the end of another page"},
      {"page 0\npage 0\n", "line 2: a page out of order"},
  };
  for (const auto& c : cases) {
    std::size_t whole = 0;
    std::string error;
    EXPECT_FALSE(extract::read_journal(c.text, whole, error)) << c.text;
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
