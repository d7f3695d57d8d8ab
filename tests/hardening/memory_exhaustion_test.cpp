// A page too large for the address space that the process may use ends with "out of memory" on
// standard error and the failure exit status, never with a signal. The limit is set by the shell
// that execs the binary (ulimit -v), so it holds for the binary alone. A page of 32 MB needs about
// twice its size to be read but ten times that for its tree, so the limit lets the read through
// and stops the parse.
#include <string>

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
