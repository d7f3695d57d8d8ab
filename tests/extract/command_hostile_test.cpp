// Hostile servers and archives against the command: a response that is no answer to its
// request, framing that leaves a connection out of step, codings the reader cannot undo, a
// fetch that fails before its archive is recognised, conflicting lengths and malformed codes.
// Each row is one fault, with what the command must print for it.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "extract/command_runs.hpp"
#include "helpers/run_process.hpp"
#include "helpers/scratch_files.hpp"
#include "helpers/scripted_server.hpp"
#include "helpers/warc_writer.hpp"

namespace {

using test_helpers::ProcessOptions;
using test_helpers::ProcessResult;
using test_helpers::ScriptedConnection;
using test_helpers::ScriptedServer;
using Then = test_helpers::ScriptedExchange::Then;

using command_runs::ok_response;
using web_archive::testing::gzip;
using web_archive::testing::http;
using web_archive::testing::page_fields;
using web_archive::testing::record;

std::string titled(std::string_view title) { return ok_response("<title>" + std::string(title) + "</title>"); }

std::string page_record(int n, std::string_view headers, std::string_view body) {
  return record("response", page_fields(n), http("200 OK", headers, body));
}

std::string title_line(int n, std::string_view title) {
  return "{\"source\": \"http://example.test/" + std::to_string(n) + "\", \"record\": \"<urn:uuid:" +
         std::to_string(n) + ">\", \"date\": \"2024-01-0" + std::to_string(n) +
         "T00:00:00Z\", \"value\": \"" + std::string(title) + "\"}\n";
}

const std::string kOne = page_record(1, "Content-Type: text/html\r\n", "<title>One</title>");
const std::string kTwo = page_record(2, "Content-Type: text/html\r\n", "<title>Two</title>");

// A record whose block has two Content-Length fields, the first wrong and the last right.
std::string record_with_two_lengths() {
  const std::string block = http("200 OK", "Content-Type: text/html\r\n", "<title>Late</title>");
  std::string out = "WARC/1.1\r\nWARC-Type: response\r\n";
  for (const auto& field : page_fields(3)) out += field.name + ": " + field.value + "\r\n";
  out += "Content-Length: 5\r\nContent-Length: " + std::to_string(block.size()) + "\r\n\r\n";
  return out + block + "\r\n\r\n";
}

// A chunked response that also carries a Content-Length (of `length`, perhaps empty).
std::string chunked_with_length(std::string_view length) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::string(length) +
         "\r\nTransfer-Encoding: chunked\r\n\r\n12\r\n<title>one</title>\r\n0\r\n\r\n";
}

struct Attack {
  std::string name;
  std::vector<ScriptedConnection> script;  // empty: no server
  std::string archive;                     // when not empty, the file {archive}
  std::vector<std::string> arguments;      // {s} stands for the server's address, {archive}
  std::string expected;                    // standard output and error, merged
  int exit_status = 0;
  std::optional<std::vector<int>> connections = {};  // when set: the connection of each request
};

std::vector<Attack> attacks() {
  const std::string archive = kOne + kTwo;
  const std::string cut_archive = "HTTP/1.1 200 OK\r\nContent-Type: application/warc\r\n"
                                  "Content-Length: " + std::to_string(archive.size() + 100) +
                                  "\r\n\r\n" + archive;
  const std::string twice = gzip(gzip("<title>Twice</title>"));
  return {
      {"a second response to one request is not the next source's page",
       {{{.send = titled("one") + titled("SMUGGLED")}}, {{.send = titled("two")}, {.send = titled("three")}}},
       "",
       {"--jobs", "1", "-H", "title", "{s}/1", "{s}/2", "{s}/3"},
       "{s}/1:one\n{s}/2:two\n{s}/3:three\n", 0, std::vector<int>{0, 1, 1}},
      {"bytes after a 204 are not the next source's page",
       {{{.send = "HTTP/1.1 204 No Content\r\n\r\n" + titled("SMUGGLED")}}, {{.send = titled("two")}}},
       "",
       {"--jobs", "1", "-H", "title", "{s}/1", "{s}/2"},
       "{s}/2:two\n", 0, std::vector<int>{0, 1}},
      {"a chunked body that also has a Content-Length closes its connection",
       {{{.send = chunked_with_length("3")}}, {{.send = chunked_with_length("")}},
        {{.send = titled("three")}}},
       "",
       {"--jobs", "1", "-H", "title", "{s}/1", "{s}/2", "{s}/3"},
       "{s}/1:one\n{s}/2:one\n{s}/3:three\n", 0, std::vector<int>{0, 1, 2}},
      {"a negative status code is refused with its line",
       {{{.send = "HTTP/1.1 -20 Odd\r\nContent-Length: 0\r\n\r\n"}}},
       "",
       {"title", "{s}/"},
       "scrap-extract: {s}/: invalid status line `HTTP/1.1 -20 Odd`\n", 2},
      {"a DEL byte in a --header value is refused before anything is sent",
       {{{.send = titled("one")}}},
       "",
       {"--header", "X-A: a\x7f" "b", "title", "{s}/"},
       "scrap-extract: --header: header X-A holds CR, LF, NUL or DEL\n"
       "Try 'scrap-extract --help' for more information.\n",
       2, std::vector<int>{}},
      {"an archive at an address cut within the bytes that decide keeps its pages",
       {{{.send = cut_archive, .then = Then::close}}},
       "",
       {"--jsonl", "title", "{s}/crawl.warc"},
       title_line(1, "One") + title_line(2, "Two") +
           "scrap-extract: {s}/crawl.warc: Received length doesn't match expected length. Wanted " +
           std::to_string(archive.size() + 100) + " got: " + std::to_string(archive.size()) + "\n",
       2},
      {"records in codings the reader cannot undo are skipped, whatever their bytes",
       {},
       page_record(4, "Content-Type: text/html\r\nContent-Encoding: br\r\n", "<title>Br</title>") +
           page_record(5, "Content-Type: text/html\r\nContent-Encoding: zstd\r\n", "<title>Zstd</title>") +
           page_record(6, "Content-Type: text/html\r\nContent-Encoding: x-other\r\n",
                       "<title>Other</title>") +
           page_record(7, "Content-Type: text/html\r\nContent-Encoding: gzip, br\r\n",
                       gzip("<title>Mixed</title>")) +
           kOne,
       {"--jsonl", "--stats", "title", "{archive}"},
       title_line(1, "One") +
           "scrap-extract: stats: 5 records, 1 pages, 0 damaged\n"
           "scrap-extract: stats: skipped request 0, metadata 0, revisit 0, warcinfo 0, other "
           "type 0, not HTTP 0, not 2xx 0, not HTML 0, undecodable payload 4, too large 0 (4 in "
           "all)\n",
       0},
      {"a record coded twice is undone twice",
       {},
       page_record(8, "Content-Type: text/html\r\nContent-Encoding: gzip, gzip\r\n", twice),
       {"--jsonl", "-h", "title", "{archive}"},
       "\"Twice\"\n", 0},
      {"a record with two different Content-Length fields is damage",
       {},
       kOne + record_with_two_lengths() + kTwo,
       {"--jsonl", "title", "{archive}"},
       title_line(1, "One") + "scrap-extract: {archive}: offset " + std::to_string(kOne.size()) +
           ": different Content-Length values `5` and `" +
           std::to_string(http("200 OK", "Content-Type: text/html\r\n", "<title>Late</title>").size()) +
           "`\n" + title_line(2, "Two"),
       2},
  };
}

std::string replaced(std::string text, std::string_view mark, std::string_view by) {
  for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + by.size())) {
    text.replace(at, mark.size(), by);
  }
  return text;
}

// The stats line of time and speed differs from run to run: dropped.
std::string without_speed(const std::string& text) {
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string_view line(text.data() + start, end - start);
    if (!(line.starts_with("scrap-extract: stats: ") && line.find(" MB/s") != std::string_view::npos)) {
      out += line;
    }
    start = end;
  }
  return out;
}

TEST(ExtractUnderAttack, EachFaultGetsItsSoundResult) {
  for (const Attack& attack : attacks()) {
    SCOPED_TRACE(attack.name);
    std::optional<ScriptedServer> server;
    if (!attack.script.empty()) server.emplace(attack.script);
    const std::string base = server ? server->url("") : "";
    const std::string path =
        attack.archive.empty() ? "" : test_helpers::write_scratch_file("attack.warc", attack.archive);
    std::vector<std::string> arguments = {"sh", "-c", "exec \"$0\" \"$@\" 2>&1", SCRAP_EXTRACT};
    for (const std::string& argument : attack.arguments) {
      arguments.push_back(replaced(replaced(argument, "{s}", base), "{archive}", path));
    }
    if (!server && test_helpers::can_unshare()) arguments.insert(arguments.begin(), {"unshare", "-n"});
    ProcessOptions options;
    options.timeout_seconds = 20;
    const ProcessResult result = test_helpers::run_process(arguments, options);
    EXPECT_EQ(without_speed(result.standard_output),
              replaced(replaced(attack.expected, "{s}", base), "{archive}", path));
    EXPECT_EQ(result.exit_status, attack.exit_status);
    if (attack.connections) {
      std::vector<int> connections;
      for (const ScriptedServer::Request& request : server->requests()) {
        connections.push_back(request.connection);
      }
      EXPECT_EQ(connections, *attack.connections);
    }
  }
}

}  // namespace
