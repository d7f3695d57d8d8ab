// End-to-end tests of the real scrap binary, run as a user runs it. Each run happens in a private
// mount and network namespace (root only): loopback up, a hosts file that maps the built-in host
// to 127.0.0.1 and a test CA bundle bind-mounted over the system's, and a scripted HTTPS server
// on 127.0.0.1:443 with a certificate for the built-in host.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "helpers/run_process.hpp"
#include "helpers/scripted_server.hpp"
#include "helpers/test_certificates.hpp"
#include "main/driver.hpp"

namespace {

namespace fs = std::filesystem;
using test_helpers::ProcessOptions;
using test_helpers::ProcessResult;
using test_helpers::run_process;

const std::string kHost(driver::kTargetHost);

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string json_string(std::string_view bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
    out += escaped;
  }
  return out + "\"";
}

struct Exchange {
  std::string send;
  std::string then = "keep";  // keep, close, reset or hold
};

// Files shared by every run: the hosts file, the CA bundle, the leaf for the built-in host.
struct Environment {
  std::string directory;
  std::string hosts;
  std::string ca_bundle;
  std::string leaf_certificate;
  std::string leaf_key;
};

const Environment& environment() {
  static const Environment made = [] {
    const test_helpers::TestCertificates& certificates = test_helpers::test_certificates();
    Environment e;
    e.directory = certificates.directory + "/end_to_end";
    fs::create_directories(e.directory);
    e.hosts = e.directory + "/hosts";
    write_file(e.hosts, "127.0.0.1 localhost\n127.0.0.1 " + kHost + "\n");
    e.ca_bundle = certificates.ca_file;
    e.leaf_key = e.directory + "/leaf.key";
    e.leaf_certificate = e.directory + "/leaf.pem";
    const std::string request = e.directory + "/leaf.csr";
    const std::string extensions = e.directory + "/leaf.ext";
    write_file(extensions, "subjectAltName=DNS:" + kHost + "\n");
    const std::vector<std::vector<std::string>> commands = {
        {"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-keyout", e.leaf_key, "-out", request, "-subj", "/CN=" + kHost},
        {"openssl", "x509", "-req", "-in", request, "-CA", certificates.ca_file, "-CAkey",
         certificates.directory + "/ca.key", "-CAcreateserial", "-days", "2", "-extfile",
         extensions, "-out", e.leaf_certificate},
    };
    for (const auto& command : commands) {
      ProcessResult result = run_process(command);
      if (result.exit_status != 0) ADD_FAILURE() << result.standard_error;
    }
    return e;
  }();
  return made;
}

struct RunSetup {
  std::vector<std::vector<Exchange>> connections;  // empty: no server
  std::vector<std::string> arguments;
  std::string ca_bundle;  // empty: the test CA
  ProcessOptions options;
};

struct RunOutcome {
  ProcessResult result;
  std::vector<std::string> requests;  // the request heads the server received, in order
};

class ScrapBinary : public testing::Test {
 protected:
  void SetUp() override {
    if (!test_helpers::can_unshare()) {
      GTEST_SKIP() << "end-to-end tests need root and unshare (private namespaces)";
    }
  }

  RunOutcome run_scrap(const RunSetup& setup) {
    const Environment& e = environment();
    const std::string run_directory =
        e.directory + "/run" + std::to_string(run_counter_++) + "_" +
        testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(run_directory);
    std::vector<std::string> argv = {NAMESPACE_RUNNER,
                                     "--bind", e.hosts, "/etc/hosts",
                                     "--bind", setup.ca_bundle.empty() ? e.ca_bundle
                                                                       : setup.ca_bundle,
                                     "/etc/ssl/certs/ca-certificates.crt"};
    const std::string log = run_directory + "/server.log";
    if (!setup.connections.empty()) {
      std::string script = "[";
      for (std::size_t c = 0; c < setup.connections.size(); ++c) {
        script += c == 0 ? "[" : ", [";
        for (std::size_t x = 0; x < setup.connections[c].size(); ++x) {
          const Exchange& exchange = setup.connections[c][x];
          script += (x == 0 ? "{\"send\": " : ", {\"send\": ") + json_string(exchange.send) +
                    ", \"then\": \"" + exchange.then + "\"}";
        }
        script += "]";
      }
      script += "]";
      const std::string script_file = run_directory + "/script.json";
      write_file(script_file, script);
      for (const std::string& arg :
           {std::string("--server"), run_directory + "/server.out", std::string("--"),
            std::string("python3"), std::string(SCRIPTED_SERVER), std::string("--script"),
            script_file, std::string("--log"), log, std::string("--host"),
            std::string("127.0.0.1"), std::string("--port"), std::string("443"),
            std::string("--cert"), e.leaf_certificate, std::string("--key"), e.leaf_key,
            std::string("--lifetime"), std::string("60"), std::string(";")}) {
        argv.push_back(arg);
      }
    }
    argv.push_back("--");
    argv.push_back(test_helpers::program_path("scrap"));
    for (const std::string& arg : setup.arguments) argv.push_back(arg);

    RunOutcome outcome;
    outcome.result = run_process(argv, setup.options);
    std::ifstream events(log);
    for (std::string line; std::getline(events, line);) {
      if (line.rfind("request ", 0) != 0) continue;
      std::size_t space = line.find(' ', 8);
      outcome.requests.push_back(
          test_helpers::decode_base64(space == std::string::npos ? "" : line.substr(space + 1)));
    }
    return outcome;
  }

  int run_counter_ = 0;
};

const std::string kAddressLines = "URL:\ngiven url is: " + driver::target_address() + "\n";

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
  RunOutcome outcome = run_scrap({.connections = {{{ok_response(kListingPage)}}}});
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
  RunOutcome outcome = run_scrap({.connections = {{{ok_response("<p>nothing here</p>")}}}});
  EXPECT_EQ(outcome.result.standard_output,
            kAddressLines + entry_line("") + "###########\n" +
                kListingTrace.substr(0, kListingTrace.find("\n") + 1) +
                "0\n----------CONTEXT RESULT\n@[]\n" + entry_line(""));
  EXPECT_EQ(outcome.result.exit_status, 0);
}

TEST_F(ScrapBinary, ArgumentsChangeNothing) {
  RunOutcome outcome = run_scrap({.connections = {{{ok_response(kListingPage)}}},
                     .arguments = {"--help", "https://elsewhere.invalid/", "-v"}});
  EXPECT_EQ(outcome.result.standard_output, kAddressLines + entry_line("") + "###########\n" +
                                                kListingTrace + entry_line("\"3 Zimmer\""));
  EXPECT_EQ(outcome.result.exit_status, 0);
}

TEST_F(ScrapBinary, FollowsARedirectChain) {
  RunOutcome outcome = run_scrap({.connections = {{{"HTTP/1.1 301 Moved\r\nLocation: /moved?page=2\r\n"
                                       "Content-Length: 0\r\n\r\n"},
                                      {"HTTP/1.1 302 Found\r\nLocation: https://" + kHost +
                                       ":443/final\r\nContent-Length: 0\r\n\r\n"}},
                                     {{ok_response(kListingPage)}}}});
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
    RunSetup setup;
    std::string standard_output;
    std::string report_line;
  };
  const std::string empty_file = environment().directory + "/empty.crt";
  write_file(empty_file, "");
  const Case cases[] = {
      {"404 after its body",
       {.connections = {{{"HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone"}}}},
       kAddressLines,
       "Error: unhandled exception: 404 Not Found [HttpRequestError]\n"},
      {"nothing listens", {}, kAddressLines,
       "Error: unhandled exception: Connection refused [OSError]\n"},
      {"no certificate-authority store", {.ca_bundle = empty_file}, "",
       "Error: unhandled exception: No SSL/TLS CA certificates found. [IOError]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOutcome outcome = run_scrap(c.setup);
    EXPECT_EQ(outcome.result.standard_output, c.standard_output);
    EXPECT_EQ(report_tail(outcome.result.standard_error), c.report_line);
    EXPECT_EQ(outcome.result.standard_error.rfind("main.cpp(", 0), 0u)
        << outcome.result.standard_error;
    EXPECT_EQ(outcome.result.exit_status, 1);
  }
}

TEST_F(ScrapBinary, InterruptWhileWaitingForTheServerEndsBySigint) {
  RunSetup setup{.connections = {{{"", "hold"}}}};
  setup.options.send_signal = SIGINT;
  setup.options.signal_after = "given url is: ";
  setup.options.signal_delay_ms = 500;
  RunOutcome outcome = run_scrap(setup);
  EXPECT_EQ(outcome.result.signal_number, SIGINT);
  EXPECT_EQ(outcome.result.standard_output, kAddressLines);
  const std::string& error = outcome.result.standard_error;
  EXPECT_EQ(error.rfind("Traceback (most recent call last)\nmain.cpp(", 0), 0u) << error;
  const std::string last_line = "SIGINT: Interrupted by Ctrl-C.\n";
  ASSERT_GE(error.size(), last_line.size());
  EXPECT_EQ(error.substr(error.size() - last_line.size()), last_line);
}

TEST_F(ScrapBinary, ClosedStandardOutputDoesNotChangeTheExitStatus) {
  RunSetup setup{.connections = {{{ok_response(kListingPage)}}}};
  setup.options.close_standard_output = true;
  RunOutcome outcome = run_scrap(setup);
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
