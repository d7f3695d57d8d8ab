// --warc: the exchanges of a run's fetches kept as a web archive, each response as it came over
// the connection, with digests that an outside reader checks, readable back to the same
// results.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "extract/command_runs.hpp"
#include "helpers/compression.hpp"
#include "helpers/run_process.hpp"
#include "helpers/scratch_files.hpp"
#include "helpers/scripted_server.hpp"

namespace {

using test_helpers::ProcessResult;
using test_helpers::ScriptedServer;

using command_runs::run;

// A gzip body sent in two chunks.
std::string chunked_gzip_response(std::string_view page) {
  const std::string body =
      test_helpers::compression::compress(page, test_helpers::compression::Wrapping::gzip);
  const std::size_t half = body.size() / 2;
  char sizes[2][16];
  std::snprintf(sizes[0], sizeof sizes[0], "%zx", half);
  std::snprintf(sizes[1], sizeof sizes[1], "%zx", body.size() - half);
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Encoding: gzip\r\n"
         "Transfer-Encoding: chunked\r\n\r\n" +
         std::string(sizes[0]) + "\r\n" + body.substr(0, half) + "\r\n" + sizes[1] + "\r\n" +
         body.substr(half) + "\r\n0\r\n\r\n";
}

std::string archive_text(const std::string& path) {
  return test_helpers::run_process({"gzip", "-dc", path}).standard_output;
}

TEST(ExtractWarc, KeepsEachExchangeAsItWentOverTheConnection) {
  const std::string packed = chunked_gzip_response("<p>packed</p>");
  const std::string gone = "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone";
  ScriptedServer server({{{.send = packed}, {.send = gone}}});
  const std::string archive = test_helpers::scratch_directory() + "/exchanges.warc.gz";
  const ProcessResult live = run({"--jobs", "1", "-H", "p", "--warc", archive,
                                  server.url("/packed"), server.url("/gone")});
  EXPECT_EQ(live.standard_output, server.url("/packed") + ":packed\n");
  EXPECT_EQ(live.exit_status, 2);

  const ProcessResult checked = test_helpers::run_process({PYTHON, CHECK_WARC, archive});
  EXPECT_EQ(checked.standard_output, "request 2 response 2 warcinfo 1\n");
  EXPECT_EQ(checked.exit_status, 0) << checked.standard_error;
  // The responses as they came (chunks and gzip), the requests as they were sent.
  const std::string text = archive_text(archive);
  EXPECT_NE(text.find("\r\n\r\n" + packed + "\r\n\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\n\r\n" + gone + "\r\n\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\n\r\nGET /packed HTTP/1.1\r\nHost: " + server.authority()),
            std::string::npos);
  EXPECT_NE(text.find("WARC-Target-URI: " + server.url("/gone") + "\r\n"), std::string::npos);
  EXPECT_NE(text.find("WARC-IP-Address: 127.0.0.1\r\n"), std::string::npos);

  // Read back, the archive gives the live run's results.
  const ProcessResult read_back = run({"-H", "p", archive});
  EXPECT_EQ(read_back.standard_output, live.standard_output);

  // The record modes keep their one fetch too.
  ScriptedServer page_server({{{.send = packed}}});
  const std::string record_archive = test_helpers::scratch_directory() + "/record.warc.gz";
  EXPECT_EQ(run({"--record", "p p:contains(packed)", "--warc", record_archive,
                 page_server.url("/")})
                .exit_status,
            1);
  EXPECT_EQ(test_helpers::run_process({PYTHON, CHECK_WARC, record_archive}).standard_output,
            "request 1 response 1 warcinfo 1\n");
}

}  // namespace
