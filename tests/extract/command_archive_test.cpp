// The selector mode over web archives the tests write: every form of archive and payload, a
// page's keys in each output, the damage reported in its place among the pages, the records
// skipped and counted (--stats), standard input, and many workers writing what one writes.
#include <cstdint>
#include <functional>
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
using web_archive::testing::gzip;
using web_archive::testing::html_response;
using web_archive::testing::http;
using web_archive::testing::page_fields;
using web_archive::testing::record;

// The command, its standard error merged into its standard output so that the order of the
// pages and the messages shows; without a network unless it fetches from a loopback server.
ProcessResult run_merged(std::vector<std::string> arguments, const ProcessOptions& options = {},
                         bool fetches = false) {
  static const bool isolated = test_helpers::can_unshare();
  arguments.insert(arguments.begin(), {"sh", "-c", "exec \"$0\" \"$@\" 2>&1", SCRAP_EXTRACT});
  if (isolated && !fetches) arguments.insert(arguments.begin(), {"unshare", "-n"});
  return test_helpers::run_process(arguments, options);
}

std::string response(int n, std::string_view body) {
  return record("response", page_fields(n), html_response(body));
}

// The line --jsonl writes for the title of page `n` (warc_writer's page_fields).
std::string line(int n, std::string_view title, std::string uri = "") {
  if (uri.empty()) uri = "http://example.test/" + std::to_string(n);
  return "{\"source\": \"" + uri + "\", \"record\": \"<urn:uuid:" + std::to_string(n) +
         ">\", \"date\": \"2024-01-0" + std::to_string(n) + "T00:00:00Z\", \"value\": \"" +
         std::string(title) + "\"}\n";
}

const std::string kOne = response(1, "<title>One</title>");
const std::string kTwo = response(2, "<title>Two</title>");

struct Row {
  std::string name;
  std::string archive;
  std::vector<std::string> expected;  // lines of output and messages, in order
  int exit_status = 0;
  std::vector<std::string> options = {"--jsonl", "title"};
};

// `at` gives the message line of the archive at `path`.
std::vector<Row> rows(const std::function<std::string(std::size_t, std::string)>& at) {
  const std::string gzip_headers = "Content-Type: text/html\r\nContent-Encoding: gzip\r\n";
  const std::string block = html_response("<title>Two</title>");
  const std::string g1 = gzip(kOne);
  const std::string g2 = gzip(kTwo);
  return {
      {"plain", kOne + kTwo, {line(1, "One"), line(2, "Two")}},
      {"per-record gzip", g1 + g2, {line(1, "One"), line(2, "Two")}},
      {"whole-file gzip", gzip(kOne + kTwo), {line(1, "One"), line(2, "Two")}},
      {"WARC/1.0 with <> around the address",
       record("response", page_fields(3, "<http://example.test/old>"),
              html_response("<title>Old</title>"), "WARC/1.0"),
       {line(3, "Old", "http://example.test/old")}},
      {"chunked payload",
       record("response", page_fields(4),
              http("200 OK", "Content-Type: text/html\r\nTransfer-Encoding: chunked\r\n",
                   "7\r\n<title>\r\n9\r\nChunked</\r\n6\r\ntitle>\r\n0\r\n\r\n")),
       {line(4, "Chunked")}},
      {"gzip payload",
       record("response", page_fields(5), http("200 OK", gzip_headers, gzip("<title>Zipped</title>"))),
       {line(5, "Zipped")}},
      {"decoded payload under Content-Encoding: gzip",
       record("response", page_fields(6), http("200 OK", gzip_headers, "<title>Stored</title>")),
       {line(6, "Stored")}},
      {"the HTTP charset decodes the page",
       record("response", page_fields(7),
              http("200 OK", "Content-Type: text/html; charset=windows-1252\r\n",
                   "<title>caf\xC3\xA9</title>")),
       {line(7, "caf\xC3\x83\xC2\xA9")}},
      {"truncated last member", g1 + g2.substr(0, g2.size() / 2),
       {line(1, "One"), at(g1.size(), "gzip member cut short at the end of the archive")},
       2},
      {"garbage between two records", kOne + "junk\r\n" + kTwo,
       {line(1, "One"), at(kOne.size(), "garbage: 6 bytes before the next record"),
        line(2, "Two")},
       2},
      {"Content-Length past the end",
       kOne + record("response", page_fields(2), block, "WARC/1.1", block.size() + 100),
       {line(1, "One"),
        at(kOne.size(),
           "Content-Length " + std::to_string(block.size() + 100) + " past the end of the archive")},
       2},
      // Skipped for its size: reported, not damage.
      {"record over --max-record-size", kOne + response(2, std::string(3000, 'x')),
       {line(1, "One"),
        at(kOne.size(), "record of " + std::to_string(response(2, std::string(3000, 'x')).size() - 4) +
                            " bytes larger than the limit of 2000 bytes: skipped")},
       0,
       {"--jsonl", "--max-record-size", "2000", "title"}},
      {"--max-size caps a page, not an archive", kOne + kTwo, {line(1, "One"), line(2, "Two")},
       0, {"--max-size", "100", "--jsonl", "title"}},
      // The outputs of an archive page: SOURCE: is its address with -H; JSON carries the keys
      // unless -h; --absolute resolves against the address.
      {"text", kOne, {"One\n"}, 0, {"title"}},
      {"text with -H", kOne, {"http://example.test/1:One\n"}, 0, {"-H", "title"}},
      {"JSON without the keys", kOne + kTwo, {"\"One\"\n", "\"Two\"\n"}, 0, {"-h", "--jsonl", "title"}},
      {"--json", kOne + kTwo, {"[\n", line(1, "One").substr(0, line(1, "One").size() - 1) + ",\n",
                               line(2, "Two").substr(0, line(2, "Two").size() - 1) + "\n", "]\n"},
       0, {"--json", "title"}},
      {"objects of fields, --absolute",
       response(1, "<title>One</title><a href=\"x/y?z\">link</a>"),
       {"{\"source\": \"http://example.test/1\", \"record\": \"<urn:uuid:1>\", \"date\": "
        "\"2024-01-01T00:00:00Z\", \"title\": \"One\", \"link\": \"http://example.test/x/y?z\"}\n"},
       0,
       {"--absolute", "--each", "html", "--field", "title=title", "--field",
        "link=a::attr(href)"}},
      {"--count", kOne + kTwo, {"1\n", "1\n"}, 0, {"--count", "title"}},
  };
}

// A file is opened again when its turn comes; standard input ("-", or a pipe named as a file)
// goes on after the bytes read to decide.
TEST(ExtractArchives, ReadsEachArchiveOfTheTableFromAFileStandardInputAndAPipe) {
  for (const std::string mode : {"file", "-", "/dev/stdin"}) {
    const bool input = mode != "file";
    const std::string path = test_helpers::write_scratch_file("table.warc", "");
    const std::string name = input ? mode : path;
    auto at = [&](std::size_t offset, std::string message) {
      return "scrap-extract: " + name + ": offset " + std::to_string(offset) + ": " + message +
             "\n";
    };
    for (const Row& row : rows(at)) {
      SCOPED_TRACE(row.name + " from " + mode);
      std::vector<std::string> arguments = row.options;
      ProcessOptions options;
      if (input) {
        options.standard_input = row.archive;
      } else {
        test_helpers::write_scratch_file("table.warc", row.archive);
      }
      arguments.push_back(name);
      const ProcessResult result = run_merged(arguments, options);
      std::string expected;
      for (const std::string& part : row.expected) expected += part;
      EXPECT_EQ(result.standard_output, expected);
      EXPECT_EQ(result.exit_status, row.exit_status);
    }
  }
}

// The per-page modes on archive pages: --detect-encoding names each page's encoding with what
// decided it (the record's HTTP charset takes part), and --explain explains each page.
TEST(ExtractArchives, EachPageIsDetectedAndExplainedAsAPage) {
  const std::string archive =
      record("response", page_fields(1),
             http("200 OK", "Content-Type: text/html; charset=windows-1251\r\n", "<p>x</p>")) +
      record("response", page_fields(2),
             html_response("<meta charset=koi8-r><title>Two</title>")) +
      record("response", page_fields(3), html_response("<p>plain</p>"));
  const std::string path = test_helpers::write_scratch_file("detect.warc", archive);
  ProcessResult result = run_merged({"--detect-encoding", "-H", path});
  EXPECT_EQ(result.standard_output, "http://example.test/1: windows-1251 (http)\n"
                                    "http://example.test/2: KOI8-R (meta)\n"
                                    "http://example.test/3: UTF-8 (utf-8)\n");
  EXPECT_EQ(result.exit_status, 0);
  result = run_merged({"--explain", "-h", "title", path});
  auto missed = [](int n, std::string_view characters) {
    return "scrap-extract: http://example.test/" + std::to_string(n) +
           ": no element matched title\n  (1) title\n  (1) title: 0 elements\n  near misses:\n"
           "  - the page looks empty: " + std::string(characters) + " of text\n";
  };
  EXPECT_EQ(result.standard_output, missed(1, "1 character") + "Two\n" + missed(3, "5 characters"));
  EXPECT_EQ(result.exit_status, 0);
}

// A field named as a key of archive pages would repeat it in every object: the archive fails
// with a message (the other sources go on), unless -h leaves the keys out.
TEST(ExtractArchives, AFieldNamedAsAPageKeyFailsTheArchive) {
  const std::string archive = test_helpers::write_scratch_file("keys.warc", kOne);
  const std::string page = test_helpers::write_scratch_file("keys.html", "<title>Page</title>");
  for (const std::string key : {"record", "date"}) {
    SCOPED_TRACE(key);
    ProcessResult result =
        run_merged({"--each", "title", "--field", key + "=::text", archive, page});
    EXPECT_EQ(result.standard_output,
              "scrap-extract: " + archive + ": the field " + key + " would repeat the key " + key +
                  " of each archive page; rename the field, or leave the keys out with -h\n"
                  "{\"source\": \"" + page + "\", \"" + key + "\": \"Page\"}\n");
    EXPECT_EQ(result.exit_status, 2);
    result = run_merged({"-h", "--each", "title", "--field", key + "=::text", archive});
    EXPECT_EQ(result.standard_output, "{\"" + key + "\": \"One\"}\n");
    EXPECT_EQ(result.exit_status, 0);
  }
}

// Every reason a record is skipped, counted by --stats; only the damage is reported.
TEST(ExtractArchives, StatsCountTheRecordsSkippedForEachReason) {
  const std::string png = http("200 OK", "Content-Type: image/png\r\n", "\x89PNG\r\n");
  const std::string archive =
      record("warcinfo", {}, "software: test\r\n") +
      record("request", page_fields(1), "GET / HTTP/1.1\r\n\r\n") +
      record("metadata", page_fields(1), "via: x\r\n") +
      record("revisit", page_fields(1), "") + record("conversion", page_fields(1), "text") +
      record("response", page_fields(2), "not an HTTP response") +
      record("response", page_fields(3), http("404 Not Found", "Content-Type: text/html\r\n", "<title>no</title>")) +
      record("response", page_fields(4), png) +
      record("response", page_fields(5),
             http("200 OK", "Content-Type: text/html\r\nContent-Encoding: gzip\r\n",
                  std::string("\x1f\x8b\x08\0\0\0\0\0\0\x03garbage", 17))) +
      kOne + response(6, std::string(3000, 'x')) + "junk\r\n" + kTwo;
  const std::string path = test_helpers::write_scratch_file("skipped.warc.gz", gzip(archive));
  for (const char* jobs : {"1", "3"}) {
    SCOPED_TRACE(std::string("--jobs ") + jobs);
    const ProcessResult result = run_merged(
        {"--stats", "--jobs", jobs, "--max-record-size", "2000", "--jsonl", "title", path});
    const std::string stats = "scrap-extract: stats: ";
    const std::size_t at = result.standard_output.find(stats);
    ASSERT_NE(at, std::string::npos) << result.standard_output;
    const std::string before = result.standard_output.substr(0, at);
    EXPECT_EQ(before.substr(0, line(1, "One").size()), line(1, "One"));
    EXPECT_NE(before.find("scrap-extract: " + path + ": offset 0: record of "), std::string::npos);
    EXPECT_NE(before.find("scrap-extract: " + path +
                          ": offset 0: garbage: 6 bytes before the next record (byte "),
              std::string::npos);
    EXPECT_EQ(before.substr(before.size() - line(2, "Two").size()), line(2, "Two"));
    const std::string block = result.standard_output.substr(at);
    EXPECT_EQ(block.substr(0, block.find('\n', block.find('\n') + 1) + 1),
              stats + "12 records, 2 pages, 1 damaged\n" + stats +
                  "skipped request 1, metadata 1, revisit 1, warcinfo 1, other type 1, not "
                  "HTTP 1, not 2xx 1, not HTML 1, undecodable payload 1, too large 1 (10 in "
                  "all)\n");
    EXPECT_NE(block.find(std::to_string(archive.size()) + " bytes ("), std::string::npos) << block;
    EXPECT_NE(block.find(" MB/s\n"), std::string::npos);
    EXPECT_EQ(result.exit_status, 2);
  }
}

// Many workers write what one writes: archives (with damage) and pages mixed, in source order.
TEST(ExtractArchives, ManyWorkersWriteWhatOneWrites) {
  std::string plain;
  std::string zipped;
  for (int n = 0; n < 300; ++n) {
    std::string body = "<title>page " + std::to_string(n) + "</title>";
    for (int i = 0; i < n % 17; ++i) body += "<p>" + std::to_string(i) + "</p>";
    const std::string one = record("response", page_fields(n % 10, "http://example.test/p" + std::to_string(n)),
                                   html_response(body));
    plain += one;
    zipped += gzip(one);
    if (n % 50 == 7) plain += "junk\r\n";
  }
  const std::vector<std::string> sources = {
      test_helpers::write_scratch_file("many.warc", plain),
      test_helpers::write_scratch_file("between.html", "<title>between</title>"),
      test_helpers::write_scratch_file("many.warc.gz", zipped),
      test_helpers::write_scratch_file("after.html", "<title>after</title>")};
  std::vector<std::string> base = {"--each", "html", "--field", "title=title", "--field",
                                   "p[]=p"};
  base.insert(base.end(), sources.begin(), sources.end());
  std::vector<std::string> one = base;
  one.insert(one.begin(), {"--jobs", "1"});
  std::vector<std::string> four = base;
  four.insert(four.begin(), {"--jobs", "4"});
  const ProcessResult expected = run_merged(one);
  EXPECT_EQ(expected.exit_status, 2);
  EXPECT_NE(expected.standard_output.find("\"title\": \"between\""), std::string::npos);
  EXPECT_LT(expected.standard_output.find("page 299"), expected.standard_output.find("between"));
  EXPECT_LT(expected.standard_output.rfind("page 299"), expected.standard_output.find("after"));
  for (int round = 0; round < 3; ++round) {
    const ProcessResult result = run_merged(four);
    EXPECT_EQ(result.standard_output, expected.standard_output);
    EXPECT_EQ(result.exit_status, 2);
  }
}

// An archive larger than the pipe the command reads an address through, served whole or cut
// inside its last record.
struct FetchedArchive {
  std::string archive;
  std::string head;
  std::size_t cut = 0;

  FetchedArchive() {
    std::string noise(600'000, ' ');
    std::uint32_t state = 1;
    for (char& c : noise) {
      state = state * 1'103'515'245 + 12'345;
      c = static_cast<char>('a' + (state >> 16) % 26);
    }
    archive = gzip(kOne) + gzip(response(3, "<title>Three</title>" + noise)) + gzip(kTwo);
    head = "HTTP/1.1 200 OK\r\nContent-Type: application/warc\r\nContent-Length: " +
           std::to_string(archive.size()) + "\r\n\r\n";
    cut = archive.size() - gzip(kTwo).size() / 2;
  }
  std::string whole() const { return head + archive; }
  std::string cut_short() const { return head + archive.substr(0, cut); }
};

// An archive at an address is read as it arrives: its first bytes are fetched to tell it from a
// page, and the whole of it again, as a stream, when its turn comes; --max-size caps a page
// there, not the archive. A fetch cut inside the archive writes the pages before the cut, then
// the failure. An archive shorter than the bytes that decide is not fetched again.
TEST(ExtractArchives, AFetchedArchiveIsReadAsItArrives) {
  using Then = test_helpers::ScriptedExchange::Then;
  const FetchedArchive fetched;
  const std::string body = "<title>Page</title>" + std::string(2000, ' ');
  const std::string page = command_runs::ok_response(body, "Content-Type: text/html\r\n");
  const std::string small = gzip(kOne) + gzip(kTwo);
  test_helpers::ScriptedServer server({{{.send = fetched.whole()}},
                                       {{.send = fetched.whole()}},
                                       {{.send = fetched.whole()}},
                                       {{.send = fetched.cut_short(), .then = Then::close}},
                                       {{.send = page}},
                                       {{.send = command_runs::ok_response(small)}},
                                       {{.send = fetched.whole()}},
                                       {{.send = page}}});
  const std::string url = server.url("/crawl.warc.gz");
  const std::vector<std::string> arguments = {"--max-size", "1000", "--jsonl", "title", url};
  ProcessResult result = run_merged(arguments, {}, true);
  EXPECT_EQ(result.standard_output, line(1, "One") + line(3, "Three") + line(2, "Two"));
  EXPECT_EQ(result.exit_status, 0);
  result = run_merged(arguments, {}, true);
  EXPECT_EQ(result.standard_output,
            line(1, "One") + line(3, "Three") + "scrap-extract: " + url +
                ": Received length doesn't match expected length. Wanted " +
                std::to_string(fetched.archive.size()) + " got: " +
                std::to_string(fetched.cut) + "\n");
  EXPECT_EQ(result.exit_status, 2);
  // A page there is still read whole within --max-size.
  result = run_merged({"--max-size", "1000", "title", url}, {}, true);
  EXPECT_EQ(result.standard_output, "scrap-extract: " + url + ": body of " +
                                        std::to_string(body.size()) +
                                        " bytes larger than the size limit of 1000 bytes\n");
  EXPECT_EQ(result.exit_status, 2);
  result = run_merged(arguments, {}, true);
  EXPECT_EQ(result.standard_output, line(1, "One") + line(2, "Two"));
  // A body that is no longer an archive when fetched again is not taken for one.
  result = run_merged(arguments, {}, true);
  EXPECT_EQ(result.standard_output,
            "scrap-extract: " + url + ": fetched again, the body is no longer a web archive\n");
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(server.requests().size(), 8u);
}

// An archive whose turn has not come holds no connection: with one connection a host, a source
// before it that reaches the same host late (here through a slow redirect) is not starved.
TEST(ExtractArchives, AnArchiveWaitingForItsTurnHoldsNoConnection) {
  const FetchedArchive fetched;
  const std::string page = command_runs::ok_response("<title>Page</title>");
  test_helpers::ScriptedServer server(
      {{{.send = fetched.whole()}}, {{.send = page}}, {{.send = fetched.whole()}}});
  test_helpers::ScriptedServer slow({{{.send = "HTTP/1.1 302 Found\r\nLocation: " +
                                                   server.url("/page") +
                                                   "\r\nContent-Length: 0\r\n\r\n",
                                       .delay_ms = 1000}}});
  test_helpers::ProcessOptions bounded;
  bounded.timeout_seconds = 20;
  const ProcessResult result =
      run_merged({"-h", "--jobs", "2", "--max-connections-per-host", "1", "title", slow.url("/"),
                  server.url("/crawl.warc.gz")},
                 bounded, true);
  EXPECT_EQ(result.standard_output, "Page\nOne\nThree\nTwo\n");
  EXPECT_EQ(result.exit_status, 0);
}

}  // namespace
