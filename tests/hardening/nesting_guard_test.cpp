// A million nested unclosed tags end through the guard on nested calls: the call chain and the
// guard's message on standard error and the failure exit status, never a stack overflow. Each
// routine that descends one call per level is driven past the guard on its own, and so are the
// real binaries.
#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "lenient/html_parser.hpp"
#include "lenient/node.hpp"
#include "helpers/end_to_end.hpp"
#include "helpers/run_process.hpp"
#include "records/built_in.hpp"

namespace {

using lenient::Node;
using lenient::Tree;

constexpr std::size_t kLevels = 1'000'000;
constexpr const char* kGuardMessage = "Error: call depth limit exceeded";

std::string nested_page() {
  std::string page;
  page.reserve(3 * kLevels);
  for (std::size_t i = 0; i < kLevels; ++i) page += "<a>";
  return page;
}

// A tree nested kLevels deep, built without the parser (which would stop at the guard first).
const Node& deep_tree(Tree& tree) {
  Node* root = tree.create_element("div");
  Node* parent = root;
  for (std::size_t i = 0; i < kLevels; ++i) {
    Node* child = tree.create_element("div");
    tree.append_child(parent, child);
    parent = child;
  }
  tree.append_child(parent, tree.create_text("x"));
  return *root;
}

TEST(NestingGuardDeathTest, ParsingAMillionUnclosedTagsEndsThroughTheGuard) {
  const std::string page = nested_page();
  EXPECT_EXIT(lenient::parse_page(page), testing::ExitedWithCode(1), kGuardMessage);
}

TEST(NestingGuardDeathTest, EveryRecursiveTreeReadEndsThroughTheGuard) {
  Tree tree;
  const Node& root = deep_tree(tree);
  EXPECT_EXIT(lenient::text_form(root), testing::ExitedWithCode(1), kGuardMessage);
  EXPECT_EXIT(lenient::gathered_text(root), testing::ExitedWithCode(1), kGuardMessage);
  EXPECT_EXIT(
      {
        std::vector<const Node*> found;
        lenient::descendant_search(root, "p", found);
      },
      testing::ExitedWithCode(1), kGuardMessage);
}

// The report is the chain, one line per active frame up to the guard's limit, then the message.
void expect_guard_report(const test_helpers::ProcessResult& result, int status) {
  EXPECT_EQ(result.signal_number, 0);
  EXPECT_EQ(result.exit_status, status);
  EXPECT_TRUE(result.standard_error.ends_with(
      "Error: call depth limit exceeded: more than 2000 nested calls\n"))
      << result.standard_error.substr(0, 2000);
  std::size_t lines = 0;
  for (char c : result.standard_error) lines += c == '\n';
  EXPECT_EQ(lines, 2001u);
}

// scrap-extract ends every failure, the guard included, with its own failure status 2.
TEST(NestingGuard, ScrapExtractOnAMillionUnclosedTagsEndsThroughTheGuard) {
  const std::string file = test_helpers::end_to_end_directory() + "/nested.html";
  test_helpers::write_file(file, nested_page());
  const test_helpers::ProcessResult result = test_helpers::run_process({SCRAP_EXTRACT, "--built-in", file});
  EXPECT_EQ(result.standard_output, "");
  expect_guard_report(result, 2);
}

TEST(NestingGuard, ScrapOnAMillionUnclosedTagsEndsThroughTheGuard) {
  if (!test_helpers::can_run_end_to_end()) GTEST_SKIP() << "needs root and unshare";
  const test_helpers::ProcessResult result = test_helpers::run_scrap_serving(
      {.head = test_helpers::ok_head(3 * kLevels), .repeat = "<a>", .repeat_count = kLevels});
  EXPECT_EQ(result.standard_output,
            "URL:\ngiven url is: " + records::target_address() + "\n");
  expect_guard_report(result, 1);
}

}  // namespace
