// End-to-end tests of the real scrap binary, run as a user runs it. Each run happens in a private
// mount and network namespace (root only): loopback up, a hosts file that maps the built-in host
// to 127.0.0.1 and a test CA bundle bind-mounted over the system's, and a scripted HTTPS server
// on 127.0.0.1:443 with a certificate for the built-in host.
#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "helpers/end_to_end.hpp"
#include "records/built_in.hpp"

namespace {

using test_helpers::ProcessResult;
using test_helpers::run_process;
using test_helpers::ScrapOutcome;
using test_helpers::ScrapRun;
using Then = test_helpers::ScriptedExchange::Then;

const std::string kHost(records::kTargetHost);

class ScrapBinary : public testing::Test {
 protected:
  void SetUp() override {
    if (!test_helpers::can_run_end_to_end()) {
      GTEST_SKIP() << "end-to-end tests need root and unshare (private namespaces)";
    }
  }
  static ScrapOutcome run_scrap(const ScrapRun& run) {
    return test_helpers::run_scrap_end_to_end(run);
  }
};

const std::string kAddressLines = "URL:\ngiven url is: " + records::target_address() + "\n";

std::string entry_line(std::string_view content) {
  return R"((desc: @[(name: "test", html_tag: "p", html_context_tag: "div", )"
         R"(html_context_attrs: "class", html_context_key: "css-19re50j", contains_string: "", )"
         R"(aattrs: "class", attrs_key: "css-svet6u", content: @[)" +
         std::string(content) + "])])\n";
}

std::string ok_response(std::string_view body, std::string_view extra_headers = "") {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
         std::string(extra_headers) + "\r\n" + std::string(body);
}

const std::string kListingPage =
    "<html><body><div class=\"css-19re50j x\"><p class=\"css-svet6u\">3 Zimmer</p>"
    "<p class=\"other\">-</p></div></body></html>";

const std::string kListingTrace =
    "descriptor 0 content: " + entry_line("").substr(std::string_view("(desc: @[").size(),
                                                     entry_line("").size() - 12) +
    "\n1\n2\nc.attrs[key]: css-19re50j x\ncontext_key_ MATCH\n"
    "----------CONTEXT RESULT\n"
    "@[<div class=\"css-19re50j x\">\n"
    "  <p class=\"css-svet6u\">3 Zimmer</p>\n"
    "  <p class=\"other\">-</p>\n"
    "</div>]\n"
    "found key [class] in : <p class=\"css-svet6u\">3 Zimmer</p>\n"
    "value: css-svet6u\n"
    "KEY_MATCH\n"
    "found key [class] in : <p class=\"other\">-</p>\n"
    "value: other\n";

TEST_F(ScrapBinary, CompleteRunPrintsTheSixPartsAndSendsTheExactRequest) {
  ScrapOutcome outcome = run_scrap({.connections = {{{.send = ok_response(kListingPage)}}}});
  EXPECT_EQ(outcome.result.standard_output, kAddressLines + entry_line("") + "###########\n" +
                                                kListingTrace + entry_line("\"3 Zimmer\""));
  EXPECT_EQ(outcome.result.standard_error, "");
  EXPECT_EQ(outcome.result.exit_status, 0);
  EXPECT_EQ(outcome.requests,
            std::vector<std::string>{"GET /immobilien/marktplatz/lenzburg/mieten?page=2 HTTP/1.1\r\n"
                                     "Host: " + kHost + "\r\n"
                                     "Connection: Keep-Alive\r\n"
                                     "user-agent: scrap-fetch/0.1\r\n"
                                     "\r\n"});
}

TEST_F(ScrapBinary, PageWithoutMatchesPrintsTheEmptyRecordAgain) {
  ScrapOutcome outcome = run_scrap({.connections = {{{.send = ok_response("<p>nothing here</p>")}}}});
  EXPECT_EQ(outcome.result.standard_output,
            kAddressLines + entry_line("") + "###########\n" +
                kListingTrace.substr(0, kListingTrace.find("\n") + 1) +
                "0\n----------CONTEXT RESULT\n@[]\n" + entry_line(""));
  EXPECT_EQ(outcome.result.exit_status, 0);
}

TEST_F(ScrapBinary, ArgumentsChangeNothing) {
  ScrapOutcome outcome = run_scrap({.connections = {{{.send = ok_response(kListingPage)}}},
                     .arguments = {"--help", "https://elsewhere.invalid/", "-v"}});
  EXPECT_EQ(outcome.result.standard_output, kAddressLines + entry_line("") + "###########\n" +
                                                kListingTrace + entry_line("\"3 Zimmer\""));
  EXPECT_EQ(outcome.result.exit_status, 0);
}

TEST_F(ScrapBinary, FollowsARedirectChain) {
  ScrapOutcome outcome = run_scrap({.connections = {{{.send = "HTTP/1.1 301 Moved\r\nLocation: /moved?page=2\r\n"
                                                  "Content-Length: 0\r\n\r\n"},
                                        {.send = "HTTP/1.1 302 Found\r\nLocation: https://" +
                                                 kHost + ":443/final\r\n"
                                                 "Content-Length: 0\r\n\r\n"}},
                                       {{.send = ok_response(kListingPage)}}}});
  EXPECT_EQ(outcome.result.exit_status, 0) << outcome.result.standard_error;
  EXPECT_EQ(outcome.result.standard_output.substr(outcome.result.standard_output.rfind("(desc")),
            entry_line("\"3 Zimmer\""));
  ASSERT_EQ(outcome.requests.size(), 3u);
  EXPECT_EQ(outcome.requests[1].substr(0, outcome.requests[1].find("\r\n")),
            "GET /moved?page=2 HTTP/1.1");
  EXPECT_EQ(outcome.requests[2].substr(0, outcome.requests[2].find("\r\n\r\n") + 4),
            "GET /final HTTP/1.1\r\nHost: " + kHost + ":443\r\nConnection: Keep-Alive\r\n"
            "user-agent: scrap-fetch/0.1\r\n\r\n");
}

std::string report_tail(const std::string& standard_error) {
  std::size_t at = standard_error.rfind("Error: unhandled exception: ");
  return at == std::string::npos ? standard_error : standard_error.substr(at);
}

TEST_F(ScrapBinary, FailuresEndWithTheReportAndExitOne) {
  struct Case {
    std::string_view name;
    ScrapRun setup;
    std::string standard_output;
    std::string report_line;
  };
  const std::string empty_file = test_helpers::end_to_end_directory() + "/empty.crt";
  test_helpers::write_file(empty_file, "");
  const Case cases[] = {
      {"404 after its body",
       {.connections = {{{.send = "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone"}}}},
       kAddressLines,
       "Error: unhandled exception: 404 Not Found [HttpRequestError]\n"},
      {"nothing listens", {}, kAddressLines,
       "Error: unhandled exception: Connection refused [OSError]\n"},
      {"no certificate-authority store", {.ca_bundle = empty_file}, "",
       "Error: unhandled exception: No SSL/TLS CA certificates found. [IOError]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScrapOutcome outcome = run_scrap(c.setup);
    EXPECT_EQ(outcome.result.standard_output, c.standard_output);
    EXPECT_EQ(report_tail(outcome.result.standard_error), c.report_line);
    EXPECT_EQ(outcome.result.standard_error.rfind("main.cpp(", 0), 0u)
        << outcome.result.standard_error;
    EXPECT_EQ(outcome.result.exit_status, 1);
  }
}

TEST_F(ScrapBinary, InterruptWhileWaitingForTheServerEndsBySigint) {
  ScrapRun setup{.connections = {{{.then = Then::hold}}}};
  setup.options.send_signal = SIGINT;
  setup.options.signal_after = "given url is: ";
  setup.options.signal_delay_ms = 500;
  ScrapOutcome outcome = run_scrap(setup);
  EXPECT_EQ(outcome.result.signal_number, SIGINT);
  EXPECT_EQ(outcome.result.standard_output, kAddressLines);
  const std::string& error = outcome.result.standard_error;
  EXPECT_EQ(error.rfind("Traceback (most recent call last)\nmain.cpp(", 0), 0u) << error;
  const std::string last_line = "SIGINT: Interrupted by Ctrl-C.\n";
  ASSERT_GE(error.size(), last_line.size());
  EXPECT_EQ(error.substr(error.size() - last_line.size()), last_line);
}

TEST_F(ScrapBinary, ClosedStandardOutputDoesNotChangeTheExitStatus) {
  ScrapRun setup{.connections = {{{.send = ok_response(kListingPage)}}}};
  setup.options.close_standard_output = true;
  ScrapOutcome outcome = run_scrap(setup);
  EXPECT_EQ(outcome.result.signal_number, 0);
  EXPECT_EQ(outcome.result.exit_status, 0);
  EXPECT_EQ(outcome.result.standard_error, "");
}

TEST(ScrapOffline, EmptyNetworkNamespaceFailsOnTheNameLookup) {
  if (!test_helpers::can_unshare()) GTEST_SKIP() << "needs root and unshare -n";
  ProcessResult result = run_process({"unshare", "-n", test_helpers::program_path("scrap")});
  EXPECT_EQ(result.standard_output, kAddressLines);
  EXPECT_NE(result.standard_error.find("\nAdditional info: "), std::string::npos)
      << result.standard_error;
  EXPECT_NE(result.standard_error.find(" [OSError]\n"), std::string::npos);
  EXPECT_EQ(result.exit_status, 1);
}

}  // namespace
