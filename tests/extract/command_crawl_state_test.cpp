// Crawls kept in a state directory (--state DIR with -o FILE): killed at any moment and run
// again, they end with the output of one uninterrupted run, each page fetched once unless it
// was in flight, and their web archive (--warc) holds each page once; a directory of another
// crawl is refused.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "extract/command_runs.hpp"
#include "helpers/run_process.hpp"
#include "helpers/scratch_files.hpp"
#include "helpers/site_server.hpp"

namespace {

using test_helpers::html_page;
using test_helpers::ProcessResult;
using test_helpers::SiteHost;
using test_helpers::SiteServer;

using command_runs::run;

std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::size_t count_of(const std::string& text, const std::string& word) {
  std::size_t count = 0;
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    ++count;
  }
  return count;
}

std::vector<std::string> sorted_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Two hosts of 14 pages, each page linking on to two others of its host and one of the other.
std::vector<SiteHost> linked_site() {
  std::vector<SiteHost> hosts(2);
  for (int host = 0; host < 2; ++host) {
    for (int page = 0; page < 14; ++page) {
      const std::string other = "http://127.0.0.1:{{port " + std::to_string(1 - host) + "}}";
      hosts[host]["/" + std::to_string(page)] = {html_page(
          "<p>" + std::to_string(host) + "." + std::to_string(page) + "</p><a href=/" +
          std::to_string((page * 3 + 1) % 14) + ">a</a><a href=/" +
          std::to_string((page * 5 + 2) % 14) + ">b</a><a href=" + other + "/" +
          std::to_string((page + 7) % 14) + ">c</a>")};
    }
  }
  return hosts;
}

// The page requests the hosts have had, robots.txt aside.
std::size_t page_requests(const SiteServer& site) {
  std::size_t count = 0;
  for (int host = 0; host < 2; ++host) {
    for (const std::string& target : site.targets(host)) count += target != "/robots.txt";
  }
  return count;
}

// page_requests once the server has logged every request that reached it: a request sent just
// before a kill may be logged a little later. The count must hold for 100 ms (at most 2 s).
std::size_t settled_page_requests(const SiteServer& site) {
  std::size_t count = page_requests(site);
  for (int wait = 0; wait < 20; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::size_t again = page_requests(site);
    if (again == count) break;
    count = again;
  }
  return count;
}

TEST(ExtractCrawlState, AKilledCrawlGoesOnToTheOutputOfOneRun) {
  SiteServer site(linked_site());
  const std::string directory = test_helpers::scratch_directory();
  const auto arguments = [&](const std::string& output, const std::string& state) {
    std::vector<std::string> list = {"--jobs", "4", "--follow", "a", "--scope", "any",
                                     "--delay", "0.02", "p", "-o", output};
    if (!state.empty()) {
      list.insert(list.end(), {"--state", state, "--warc", state + ".warc.gz"});
    }
    list.push_back(site.url(0, "/0"));
    list.push_back(site.url(1, "/0"));
    return list;
  };
  const std::string reference_path = directory + "/crawl-reference.jsonl";
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(run(arguments(reference_path, "")).exit_status, 0);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  const std::string reference = read_file(reference_path);
  const std::size_t pages = count_of(reference, "\n");
  ASSERT_GE(pages, 20u);

  // SCRAP_KILL_SEED replays the moments of a run.
  const char* given_seed = std::getenv("SCRAP_KILL_SEED");
  const unsigned seed = given_seed != nullptr ? static_cast<unsigned>(std::stoul(given_seed))
                                              : std::random_device{}();
  std::cout << "kill moments drawn with seed " << seed << "\n";
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> moment(0, static_cast<int>(took.count()));
  for (int attempt = 0; attempt < 20; ++attempt) {
    const std::string state = directory + "/crawl-state-" + std::to_string(attempt);
    const std::string output = directory + "/crawl-" + std::to_string(attempt) + ".jsonl";
    test_helpers::ProcessOptions kill;
    kill.send_signal = SIGKILL;
    kill.signal_delay_ms = moment(random);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", attempt " + std::to_string(attempt) +
                 ", killed after " + std::to_string(kill.signal_delay_ms) + " ms");
    const ProcessResult killed = run(arguments(output, state), kill);
    const std::size_t committed = count_of(read_file(state + "/journal"), "\nend ");
    const std::size_t before = settled_page_requests(site);
    const ProcessResult resumed = run(arguments(output, state));
    EXPECT_EQ(resumed.exit_status, 0) << resumed.standard_error;
    EXPECT_EQ(read_file(output), reference);
    // The archive holds each page once, whole: read back, it gives the same results.
    const ProcessResult checked =
        test_helpers::run_process({PYTHON, CHECK_WARC, state + ".warc.gz"});
    EXPECT_EQ(checked.exit_status, 0) << checked.standard_error;
    EXPECT_EQ(sorted_lines(run({"-H", "p", state + ".warc.gz"}).standard_output),
              sorted_lines(reference));
    // The pages committed are not fetched again; the rest are, once.
    EXPECT_EQ(page_requests(site) - before, pages - std::min(committed, pages));
    // Done already: a third run fetches nothing and leaves the output as it is.
    const std::size_t after = page_requests(site);
    EXPECT_EQ(run(arguments(output, state)).exit_status, 0);
    EXPECT_EQ(page_requests(site), after);
    EXPECT_EQ(read_file(output), reference);
    (void)killed;
  }
}

TEST(ExtractCrawlState, RefusesAnotherCrawlsDirectoryAndWhatCannotResume) {
  SiteServer site({{{"/", {html_page("<p>x</p>")}}}});
  const std::string directory = test_helpers::scratch_directory();
  const std::string state = directory + "/crawl-state-refused";
  const std::string output = directory + "/crawl-refused.txt";
  ASSERT_EQ(run({"--follow", "a", "--delay", "0", "p", "-o", output, "--state", state,
                 site.url(0, "/")})
                .exit_status,
            0);
  // --jobs only says how to run it: the same crawl.
  EXPECT_EQ(run({"--follow", "a", "--jobs", "3", "--delay", "0", "p", "-o", output, "--state",
                 state, site.url(0, "/")})
                .exit_status,
            0);
  const struct {
    std::vector<std::string> arguments;
    std::string error;
  } cases[] = {
      {{"--follow", "a", "--delay", "0", "h1", "-o", output, "--state", state, site.url(0, "/")},
       "scrap-extract: --state " + state +
           ": holds the state of another crawl (other options or start pages); resume it with "
           "its own command, or give another directory\n"},
      {{"--follow", "a", "--delay", "0", "p", "-o", output, "--state", state, site.url(0, "/x")},
       "scrap-extract: --state " + state +
           ": holds the state of another crawl (other options or start pages); resume it with "
           "its own command, or give another directory\n"},
      {{"--follow", "a", "--delay", "0", "p", "-o", output + ".other", "--state", state,
        site.url(0, "/")},
       "scrap-extract: -o " + output + ".other: holds less than the pages done so far; resume "
       "with the file of the crawl's first run\n"},
      {{"--follow", "a", "p", "--state", state, site.url(0, "/")},
       "scrap-extract: --state needs -o FILE: the results are resumed with the crawl\n"
       "Try 'scrap-extract --help' for more information.\n"},
      {{"--follow", "a", "--json", "p", "-o", output, "--state", state, site.url(0, "/")},
       "scrap-extract: --state cannot resume the one array of --json: use --jsonl\n"
       "Try 'scrap-extract --help' for more information.\n"},
      {{"p", "-o", output, "--state", state, site.url(0, "/")},
       "scrap-extract: --state needs --follow\n"
       "Try 'scrap-extract --help' for more information.\n"},
  };
  for (const auto& c : cases) {
    const ProcessResult result = run(c.arguments);
    EXPECT_EQ(result.standard_error, c.error);
    EXPECT_EQ(result.exit_status, 2);
  }
  EXPECT_EQ(read_file(output), site.url(0, "/") + ":x\n");
}

}  // namespace
