// A page too large for the address space that the process may use ends with "out of memory" on
// standard error and the failure exit status, never with a signal. The limit is set by the shell
// that execs the binary (ulimit -v), so it holds for the binary alone. A page of 32 MB needs about
// twice its size to be read but ten times that for its tree, so the limit lets the read through
// and stops the parse. An output far larger than its page is written within a limit far below
// its size.
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "helpers/end_to_end.hpp"
#include "helpers/run_process.hpp"
#include "records/built_in.hpp"

namespace {

constexpr std::string_view kPiece = "<p>x</p>";
constexpr std::size_t kPieces = 4'000'000;
constexpr const char* kLimitKilobytes = "200000";

// `sh -c` with the limit, execing "$0" "$@" (the binary and its arguments that follow).
std::vector<std::string> limited_shell(const char* kilobytes) {
  return {"sh", "-c", std::string("ulimit -v ") + kilobytes + " && exec \"$0\" \"$@\""};
}

// scrap-extract ends every failure, exhausted memory included, with its failure status 2.
TEST(MemoryExhaustion, ScrapExtractOnALargePageEndsWithOutOfMemory) {
  const std::string file = test_helpers::end_to_end_directory() + "/large.html";
  std::string page;
  page.reserve(kPiece.size() * kPieces);
  for (std::size_t i = 0; i < kPieces; ++i) page += kPiece;
  test_helpers::write_file(file, page);
  std::vector<std::string> argv = limited_shell(kLimitKilobytes);
  argv.insert(argv.end(), {SCRAP_EXTRACT, "--built-in", file});
  const test_helpers::ProcessResult result = test_helpers::run_process(argv);
  EXPECT_EQ(result.signal_number, 0);
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(result.standard_output, "");
  EXPECT_EQ(result.standard_error, "out of memory\n");
}

// The output a run must write, made a line at a time and compared with the output as it
// arrives, so that neither side holds it.
class ExpectedOutput {
 public:
  // `line(i, out)` appends line i with its line feed; false past the last line.
  explicit ExpectedOutput(std::function<bool(std::size_t, std::string&)> line)
      : line_(std::move(line)) {}

  void take(std::string_view piece) {
    while (same_ && !piece.empty()) {
      if (at_ == pending_.size()) {
        pending_.clear();
        at_ = 0;
        if (!line_(next_++, pending_)) {
          same_ = false;  // more than the whole
          break;
        }
      }
      const std::size_t n = std::min(piece.size(), pending_.size() - at_);
      if (piece.substr(0, n) != std::string_view(pending_).substr(at_, n)) {
        same_ = false;
        break;
      }
      at_ += n;
      written_ += n;
      piece.remove_prefix(n);
    }
  }
  // The bytes that matched before the first that did not; the whole when complete().
  std::uint64_t written() const { return written_; }
  bool complete() {
    std::string more;
    return same_ && at_ == pending_.size() && !line_(next_, more);
  }

 private:
  std::function<bool(std::size_t, std::string&)> line_;
  std::string pending_;
  std::size_t at_ = 0;
  std::size_t next_ = 0;
  std::uint64_t written_ = 0;
  bool same_ = true;
};

std::string nested_tables(std::size_t depth) {
  std::string page;
  for (std::size_t i = 0; i < depth; ++i) page += "<table><tr><td>";
  return page + "x";
}

// --dump-tree of nested_tables(depth): html, head, body, then table, tbody, tr and td a level
// deeper each, then the text.
auto tables_dump(std::size_t depth) {
  return [depth](std::size_t i, std::string& out) {
    static constexpr std::array<std::string_view, 4> kLevel = {"<table>", "<tbody>", "<tr>",
                                                               "<td>"};
    if (i > 3 + 4 * depth) return false;
    std::size_t level = 0;
    std::string_view node;
    if (i < 3) {
      level = i == 0 ? 0 : 1;
      node = i == 0 ? "<html>" : i == 1 ? "<head>" : "<body>";
    } else if (i < 3 + 4 * depth) {
      level = 2 + (i - 3);
      node = kLevel[(i - 3) % 4];
    } else {
      level = 2 + 4 * depth;
      node = "\"x\"";
    }
    out += "| ";
    out.append(2 * level, ' ');
    out += node;
    out += '\n';
    return true;
  };
}

// --html table of nested_tables(depth), `pages` times: each table holds the deeper ones. In
// JSON, the values of one array, a line each.
auto tables_html(std::size_t depth, std::size_t pages, bool json) {
  return [depth, pages, json](std::size_t i, std::string& out) {
    const std::size_t values = depth * pages;
    if (json) {
      if (i == 0 || i == values + 1) {
        out += i == 0 ? "[\n" : "]\n";
        return true;
      }
      --i;
    }
    if (i >= values) return false;
    const std::size_t nested = depth - i % depth;
    if (json) out += '"';
    for (std::size_t k = 0; k < nested; ++k) out += "<table><tbody><tr><td>";
    out += 'x';
    for (std::size_t k = 0; k < nested; ++k) out += "</td></tr></tbody></table>";
    if (json) out += i + 1 < values ? "\"," : "\"";
    out += '\n';
    return true;
  };
}

// Nested tables 4,000 deep make a dump of 256 MB, which the whole dump in memory (and its tree)
// took 500 MB for; their --html, 96 MB from tables 2,000 deep. Each is written within tens of
// megabytes: the tree and a chunk at a time. Over a pool (an input of unknown size keeps its
// workers) a worker stops at the share of a page's output that it holds, and the rest is
// written in the page's turn; the workers' threads take more address space.
TEST(MemoryExhaustion, OutputsFarLargerThanThePageAreWrittenInBoundedMemory) {
  const std::string directory = test_helpers::end_to_end_directory();
  const std::string deep = directory + "/tables4000.html";
  const std::string less_deep = directory + "/tables2000.html";
  test_helpers::write_file(deep, nested_tables(4000));
  test_helpers::write_file(less_deep, nested_tables(2000));
  struct Case {
    std::vector<std::string> arguments;
    std::string standard_input;
    const char* limit_kilobytes;
    std::function<bool(std::size_t, std::string&)> expected;
  };
  const Case cases[] = {
      {{"--dump-tree", deep}, "", "64000", tables_dump(4000)},
      {{"--html", "table", less_deep}, "", "64000", tables_html(2000, 1, false)},
      {{"--jobs", "2", "-h", "--json", "--html", "table", less_deep, "-"},
       nested_tables(2000),
       "200000",
       tables_html(2000, 2, true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    ExpectedOutput expected(c.expected);
    test_helpers::ProcessOptions options;
    options.standard_input = c.standard_input;
    options.take_output = [&](std::string_view piece) { expected.take(piece); };
    std::vector<std::string> argv = limited_shell(c.limit_kilobytes);
    argv.push_back(SCRAP_EXTRACT);
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const test_helpers::ProcessResult result = test_helpers::run_process(argv, options);
    EXPECT_EQ(result.signal_number, 0);
    EXPECT_EQ(result.standard_error, "");
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_TRUE(expected.complete()) << "the output differs after " << expected.written()
                                     << " bytes";
  }
}

TEST(MemoryExhaustion, ScrapOnALargePageEndsWithOutOfMemory) {
  if (!test_helpers::can_run_end_to_end()) GTEST_SKIP() << "needs root and unshare";
  // Room for the TLS libraries and the body, not for the tree.
  const test_helpers::ProcessResult result = test_helpers::run_scrap_serving(
      {.head = test_helpers::ok_head(kPiece.size() * kPieces),
       .repeat = std::string(kPiece),
       .repeat_count = kPieces},
      limited_shell("300000"));
  EXPECT_EQ(result.signal_number, 0);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.standard_output, "URL:\ngiven url is: " + records::target_address() + "\n");
  EXPECT_EQ(result.standard_error, "out of memory\n");
}

}  // namespace
