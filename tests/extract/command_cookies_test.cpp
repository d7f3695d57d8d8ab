// Cookies through the command: a site that sets a session cookie on its first page and wants
// it on the next ones is paged through; the jar is written in the file format other tools read
// (curl, comparison only, reads it back) and taken by the next run; --cookie starts with one.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "extract/command_runs.hpp"
#include "helpers/run_process.hpp"
#include "helpers/scratch_files.hpp"
#include "helpers/site_server.hpp"

namespace {

using test_helpers::html_page;
using test_helpers::ProcessResult;
using test_helpers::SiteResponse;
using test_helpers::SiteServer;

using command_runs::run;

SiteResponse gated(std::string body) {
  SiteResponse response = html_page(std::move(body));
  response.requires_cookie = "session=abc";
  return response;
}

TEST(ExtractCookies, PagesThroughACookieGatedSite) {
  SiteResponse login = html_page("<p>welcome</p><a href=/page/1>1</a>");
  login.headers.emplace_back("Set-Cookie", "session=abc; Path=/; HttpOnly");
  login.headers.emplace_back("Set-Cookie", "theme=dark; Path=/login");
  SiteServer site({{{"/login", {login}},
                    {"/page/1", {gated("<p>1</p><a href=/page/2>next</a>")}},
                    {"/page/2", {gated("<p>2</p><a href=/page/3>next</a>")}},
                    {"/page/3", {gated("<p>3</p>")}}}});
  const std::string jar = test_helpers::scratch_directory() + "/session.cookies";
  std::remove(jar.c_str());
  const ProcessResult crawled =
      run({"--follow", "a", "--delay", "0", "--cookie-jar", jar, "p", site.url(0, "/login")});
  EXPECT_EQ(crawled.standard_output,
            site.url(0, "/login") + ":welcome\n" + site.url(0, "/page/1") + ":1\n" +
                site.url(0, "/page/2") + ":2\n" + site.url(0, "/page/3") + ":3\n");
  EXPECT_EQ(crawled.exit_status, 0) << crawled.standard_error;
  const std::string text = test_helpers::read_test_file(jar);
  EXPECT_NE(text.find("#HttpOnly_127.0.0.1\tFALSE\t/\tFALSE\t0\tsession\tabc\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("127.0.0.1\tFALSE\t/login\tFALSE\t0\ttheme\tdark\n"), std::string::npos);

  // curl reads the jar and gets in.
  const ProcessResult curl =
      test_helpers::run_process({"curl", "-s", "-b", jar, site.url(0, "/page/2")});
  EXPECT_NE(curl.standard_output.find("<p>2</p>"), std::string::npos) << curl.standard_output;
  // The next run starts with the jar; --cookie gives one by hand.
  EXPECT_EQ(run({"--cookie-jar", jar, "p", site.url(0, "/page/3")}).standard_output, "3\n");
  EXPECT_EQ(run({"--cookie", "session=abc", "p", site.url(0, "/page/1")}).standard_output, "1\n");
  EXPECT_EQ(run({"p", site.url(0, "/page/1")}).standard_error,
            "scrap-extract: " + site.url(0, "/page/1") + ": 403 Forbidden\n");
  // A crawl kept in --state keeps its session there as it goes, for its resumed run.
  const std::string state = test_helpers::scratch_directory() + "/cookie-state";
  EXPECT_EQ(run({"--follow", "a", "--delay", "0", "--cookie", "session=abc", "--state", state,
                 "-o", state + ".out", "p", site.url(0, "/page/1")})
                .exit_status,
            0);
  EXPECT_NE(test_helpers::read_test_file(state + "/cookies").find("\tsession\tabc\n"),
            std::string::npos);
}

TEST(ExtractCookies, RefusesAJarThatIsNoCookieFile) {
  const std::string jar = test_helpers::write_scratch_file(
      "broken.cookies", "# Netscape HTTP Cookie File\na.test\tFALSE\t/\tFALSE\t0\tn\tv\nbroken\n");
  const ProcessResult refused = command_runs::run_offline({"--cookie-jar", jar, "p", "x.html"});
  EXPECT_EQ(refused.standard_error, "scrap-extract: --cookie-jar " + jar +
                                        ", line 3: expected 7 fields separated by tabs\n");
  EXPECT_EQ(refused.exit_status, 2);
  const ProcessResult bad = command_runs::run_offline({"--cookie", "novalue", "p", "x.html"});
  EXPECT_EQ(bad.standard_error.substr(0, bad.standard_error.find('\n')),
            "scrap-extract: --cookie needs NAME=VALUE (no ; CR LF or NUL), not novalue");
  EXPECT_EQ(bad.exit_status, 2);
}

}  // namespace
