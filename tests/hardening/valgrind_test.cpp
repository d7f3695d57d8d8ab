// Complete runs under valgrind: no memory error, and no heap block left at exit but those that
// live for the whole process by design (listed with their reasons in valgrind.supp). Every leak
// kind counts as an error, "still reachable" included.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "helpers/end_to_end.hpp"
#include "helpers/run_process.hpp"
#include "scrap/scrap_run.hpp"
#include "records/built_in.hpp"

namespace {

constexpr int kValgrindError = 99;

const std::string kListingPage =
    "<html><body><div class=\"css-19re50j x\"><p class=\"css-svet6u\">3 Zimmer</p>"
    "<p class=\"other\">-</p><p>&amp;<b class=css-svet6u>x</b></p></div></body></html>\n";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> valgrind(const std::string& log) {
  return {VALGRIND,
          "--error-exitcode=" + std::to_string(kValgrindError),
          "--leak-check=full",
          "--show-leak-kinds=all",
          "--errors-for-leak-kinds=all",
          "--suppressions=" VALGRIND_SUPPRESSIONS,
          "--num-callers=40",
          "--log-file=" + log};
}

// What the engine prints for the page after the two address lines.
std::string printed_extraction(const std::string& page) {
  char* bytes = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&bytes, &size);
  scrap_run::print_extraction(page, out);
  std::fclose(out);
  std::string printed(bytes, size);
  std::free(bytes);
  return printed;
}

TEST(Valgrind, ScrapRunAgainstAServerIsClean) {
  if (!test_helpers::can_run_end_to_end()) GTEST_SKIP() << "needs root and unshare";
  const std::string log = test_helpers::end_to_end_directory() + "/valgrind-scrap.log";
  const test_helpers::ProcessResult result =
      test_helpers::run_scrap_serving({.head = test_helpers::ok_head(kListingPage.size()) + kListingPage,
                            .repeat = "", .repeat_count = 0},
                           valgrind(log));
  EXPECT_EQ(result.exit_status, 0) << read_file(log);
  EXPECT_EQ(result.standard_error, "");
  EXPECT_EQ(result.standard_output, "URL:\ngiven url is: " + records::target_address() + "\n" +
                                        printed_extraction(kListingPage));
}

TEST(Valgrind, ScrapExtractRunOnAFileIsClean) {
  const std::string page = test_helpers::end_to_end_directory() + "/listing.html";
  test_helpers::write_file(page, kListingPage);
  const std::string log = test_helpers::end_to_end_directory() + "/valgrind-extract.log";
  std::vector<std::string> argv = valgrind(log);
  argv.insert(argv.end(), {SCRAP_EXTRACT, "--built-in", "--trace", "--format", "json", page});
  const test_helpers::ProcessResult result = test_helpers::run_process(argv);
  EXPECT_EQ(result.exit_status, 0) << read_file(log) << result.standard_error;
  EXPECT_NE(result.standard_output.find("3 Zimmer"), std::string::npos) << result.standard_output;
}

}  // namespace
