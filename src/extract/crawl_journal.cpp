/*
 * Saves what came of each crawled page as a block of text lines in a state directory, and reads
 * the blocks back so that a later run can go on after them. open compares the definition, parses
 * the journal, cuts off an unfinished last block and leaves the descriptor at the end; commit then
 * appends one block at a time. journal_block and read_journal are two halves of one format and
 * have to change together. Pages are to be committed in order, going on from the entries already
 * read, since reading accepts no gap.
 */
#include "extract/crawl_journal.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "extract/page_source.hpp"
#include "scan/ascii.hpp"
#include "support/failure.hpp"

namespace extract {
namespace {

// Spaces, control bytes and % become % and two hex digits, so no value can break its line: "a b%"
// is written a%20b%25. Without the cast, where char is signed, bytes from 0x80 up would be
// negative and escaped too.
void append_escaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == '%' || byte == 0x7F) {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
}

std::optional<std::string> unescaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits have to be there: for %2 at the end, i + 2 equals the size and the text is
    // refused.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = scan::hex_digit_value(text[i + 1]);
    const int low = scan::hex_digit_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

// The whole text has to be digits: 12x stops short of the end, and a sign or a value past 64 bits
// is refused too.
std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, fault] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (fault != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return value;
}

// The lists of LinkDecisions by their keyword.
struct LinkList {
  std::string_view keyword;
  std::vector<std::string> LinkDecisions::*list;
};
// Writing and reading share this table; a keyword changed here makes journals already on disk
// unreadable.
constexpr LinkList kLinkLists[] = {
    {"added", &LinkDecisions::added},
    {"held-pages", &LinkDecisions::held_by_pages},
    {"held-depth", &LinkDecisions::held_by_depth},
    {"held-host", &LinkDecisions::held_by_host},
    {"filtered", &LinkDecisions::filtered},
};

bool write_all(int fd, std::string_view bytes) {
  // write may take just part of the bytes, so the rest is tried again; a signal before anything
  // was written is not a failure.
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// The whole of a state file (any size: the journal grows with the crawl); nullopt with `code`.
std::optional<std::string> read_all(const std::string& path, int& code) {
  std::string text;
  code = read_whole_file(path, text, std::size_t{1} << 40);
  if (code != 0) return std::nullopt;
  return text;
}

}  // namespace

std::string journal_block(std::size_t page, const JournalEntry& entry) {
  std::string out = "page " + std::to_string(page) + "\n";
  // Left out when empty, as read_journal refuses an address line with no address.
  if (!entry.final_address.empty()) {
    out += "final ";
    append_escaped(out, entry.final_address);
    out += '\n';
  }
  for (const LinkList& list : kLinkLists) {
    for (const std::string& link : entry.links.*list.list) {
      out += list.keyword;
      out += ' ';
      append_escaped(out, link);
      out += '\n';
    }
  }
  // Read back by position, so the order here is the one read_journal assigns by: 01000 is matched
  // alone.
  out += "flags ";
  for (const bool flag : {entry.failed, entry.matched, entry.not_html, entry.disallowed,
                          entry.left_scope}) {
    out += flag ? '1' : '0';
  }
  out += '\n';
  if (!entry.follow_found.empty()) {
    out += "found ";
    for (const bool found : entry.follow_found) out += found ? '1' : '0';
    out += '\n';
  }
  out += "out " + std::to_string(entry.output_end) + "\n";
  out += "warc " + std::to_string(entry.archive_end) + "\n";
  // Last of the block: without this line, whole to its newline, the page does not count.
  out += "end " + std::to_string(page) + "\n";
  return out;
}

// Text that just stops is no error: whole_size stays after the last complete block, for the caller
// to cut there. A complete line that makes no sense fails the whole read.
std::optional<std::vector<JournalEntry>> read_journal(std::string_view text,
                                                      std::size_t& whole_size,
                                                      std::string& error) {
  std::vector<JournalEntry> entries;
  whole_size = 0;
  JournalEntry entry;
  bool in_block = false;
  std::size_t line_number = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) break;  // a line cut short: the block is not whole
    ++line_number;
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    const std::size_t space = line.find(' ');
    const std::string_view keyword = line.substr(0, space);
    const std::string_view value =
        space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    const auto fail = [&](std::string_view what) {
      error = "line " + std::to_string(line_number) + ": " + std::string(what);
      return std::nullopt;
    };
    if (keyword == "page") {
      // Blocks count up from 0 without gaps. An unreadable number is nullopt, which equals no
      // size, so it fails here too.
      if (in_block || number(value) != entries.size()) return fail("a page out of order");
      entry = JournalEntry{};
      in_block = true;
      continue;
    }
    if (!in_block) return fail("expected a page");
    if (keyword == "end") {
      if (number(value) != entries.size()) return fail("the end of another page");
      entries.push_back(std::move(entry));
      in_block = false;
      whole_size = at;
      continue;
    }
    if (keyword == "out" || keyword == "warc") {
      const std::optional<std::uint64_t> size = number(value);
      if (!size) return fail("not a size");
      (keyword == "out" ? entry.output_end : entry.archive_end) = *size;
      continue;
    }
    if (keyword == "flags" || keyword == "found") {
      if (value.find_first_not_of("01") != std::string_view::npos) return fail("not flags");
      std::vector<bool> bits;
      for (const char c : value) bits.push_back(c == '1');
      if (keyword == "found") {
        entry.follow_found = std::move(bits);
        continue;
      }
      if (bits.size() != 5) return fail("not flags");
      entry.failed = bits[0];
      entry.matched = bits[1];
      entry.not_html = bits[2];
      entry.disallowed = bits[3];
      entry.left_scope = bits[4];
      continue;
    }
    // What is left is read as an address before its keyword is looked up.
    std::optional<std::string> address = unescaped(value);
    if (!address || address->empty()) return fail("not an address");
    if (keyword == "final") {
      entry.final_address = std::move(*address);
      continue;
    }
    bool known = false;
    for (const LinkList& list : kLinkLists) {
      if (keyword != list.keyword) continue;
      (entry.links.*list.list).push_back(std::move(*address));
      known = true;
      break;
    }
    if (!known) return fail("not understood");
  }
  return entries;
}

// A directory belongs to one crawl through its definition, which has to match byte for byte,
// newline included. Only a missing definition leads to writing one; one that cannot be read is an
// error, so that another crawl's state is not replaced.
std::optional<CrawlJournal> CrawlJournal::open(const std::string& dir,
                                               std::string_view definition,
                                               std::string& error) {
  const auto failed = [&](const std::string& what, int code) {
    error = "--state " + dir + ": " + what;
    if (code != 0) error += ": " + std::string(std::strerror(code));
    return std::nullopt;
  };
  if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return failed("cannot make it", errno);
  const std::string definition_path = dir + "/definition";
  const std::string expected = std::string(definition) + "\n";
  int code = 0;
  if (std::optional<std::string> held = read_all(definition_path, code)) {
    if (*held != expected) {
      return failed("holds the state of another crawl (other options or start pages); resume "
                    "it with its own command, or give another directory", 0);
    }
  } else if (code == ENOENT) {
    // Written whole or not at all: a kill leaves no half definition behind.
    code = replace_whole_file(definition_path, expected);
    if (code != 0) return failed("cannot write its definition", code);
    ::unlink((dir + "/journal").c_str());  // a journal without definition is no one's
  } else {
    return failed("cannot read its definition", code);
  }
  const std::string journal_path = dir + "/journal";
  const int fd = ::open(journal_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return failed("cannot open its journal", errno);
  // Takes the descriptor at once, so that each failing return below closes it.
  CrawlJournal journal(fd, journal_path);
  std::optional<std::string> text = read_all(journal_path, code);
  if (!text) return failed("cannot read its journal", code);
  // Where the last whole block ends. The file is read through its path, so the descriptor still
  // stands at 0, and without the seek to this place the next commit would overwrite the first
  // entries.
  std::size_t whole = 0;
  std::string fault;
  std::optional<std::vector<JournalEntry>> entries = read_journal(*text, whole, fault);
  if (!entries) return failed("journal " + fault + " (the directory is damaged)", 0);
  // What a kill cut short goes; the next entry follows the last whole one.
  if (::ftruncate(fd, static_cast<off_t>(whole)) != 0 ||
      ::lseek(fd, static_cast<off_t>(whole), SEEK_SET) < 0) {
    return failed("cannot cut its journal", errno);
  }
  journal.entries_ = std::move(*entries);
  return journal;
}

// The source is left with -1, so the descriptor is closed once.
CrawlJournal::CrawlJournal(CrawlJournal&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      entries_(std::move(other.entries_)) {}

CrawlJournal& CrawlJournal::operator=(CrawlJournal&& other) noexcept {
  if (this != &other) {
    // The journal held so far is closed first; the self-assignment test keeps that from closing
    // the one to be kept.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    entries_ = std::move(other.entries_);
  }
  return *this;
}

CrawlJournal::~CrawlJournal() {
  if (fd_ >= 0) ::close(fd_);
}

// `page` has to be the next number, or the next open refuses the journal. A write that fails
// midway leaves a block cut short, which open removes.
void CrawlJournal::commit(std::size_t page, const JournalEntry& entry) {
  if (!write_all(fd_, journal_block(page, entry))) {
    support::raise(support::FailureKind::OSError, std::strerror(errno),
                   "cannot write " + path_);
  }
}

}  // namespace extract
