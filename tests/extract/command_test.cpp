// The scrap-extract command, run as a user runs it: pages from files, standard input and
// loopback servers; every format; the exit statuses; the fetch options.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "extract/command_runs.hpp"
#include "helpers/run_process.hpp"
#include "helpers/scratch_files.hpp"
#include "helpers/scripted_server.hpp"
#include "helpers/test_certificates.hpp"
#include "helpers/tls_test_server.hpp"
#include "scrap/scrap_run.hpp"
#include "records/text_forms.hpp"

namespace {

using test_helpers::ProcessOptions;
using test_helpers::ProcessResult;
using test_helpers::ScriptedServer;

using command_runs::ok_response;
using command_runs::run;
using command_runs::run_offline;
using command_runs::with_input;
using command_runs::write_file;

const std::string& directory() { return test_helpers::scratch_directory(); }



std::string report_tail(const std::string& standard_error) {
  std::size_t at = standard_error.rfind("Error: ");
  return at == std::string::npos ? standard_error : standard_error.substr(at);
}

const std::string kListingPage =
    "<!DOCTYPE html>\n<html><body>\n"
    "<div class=\"css-19re50j listing\"><p class=\"css-svet6u\">3 Zimmer</p>"
    "<p class=\"price\">CHF 1200.-</p></div>\n"
    "<div class=\"css-19re50j\"><p class=\"css-svet6u x\">caf\xE9 \xC3\xA9 [&#0;]\t\xFF</p>"
    "<a href=\"/b?x=1\">more</a></div>\n"
    "</body></html>\n";

// The two texts of the built-in record in kListingPage.
const std::string kRooms = "3 Zimmer";
const std::string kOddText = std::string("caf\xE9 \xC3\xA9 [\0]\t\xFF", 13);

std::string entry_line(std::string_view quoted_content) {
  return R"((desc: @[(name: "test", html_tag: "p", html_context_tag: "div", )"
         R"(html_context_attrs: "class", html_context_key: "css-19re50j", contains_string: "", )"
         R"(aattrs: "class", attrs_key: "css-svet6u", content: @[)" +
         std::string(quoted_content) + "])])\n";
}

const std::string kListingEntry =
    entry_line("\"3 Zimmer\", \"caf\xE9 \xC3\xA9 [\\x00]\\t\xFF\"");

TEST(ExtractCommand, ReadsThePageFromAFileStandardInputOrAnAddress) {
  const std::string page_file = write_file("listing.html", kListingPage);
  ScriptedServer server({{{.send = ok_response(kListingPage)}}});
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    ProcessOptions options;
  };
  const Case cases[] = {
      {"file", {"--built-in", page_file}, {}},
      {"standard input", {"--built-in", "-"}, with_input(kListingPage)},
      {"address", {"--built-in", server.url("/list?page=2")}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessResult result = run(c.arguments, c.options);
    EXPECT_EQ(result.standard_output, kListingEntry);
    EXPECT_EQ(result.standard_error, "");
    EXPECT_EQ(result.exit_status, 0);
  }
  EXPECT_EQ(server.requests(),
            (std::vector<ScriptedServer::Request>{
                {0, "GET /list?page=2 HTTP/1.1\r\nHost: " + server.authority() +
                        "\r\nConnection: Keep-Alive\r\nuser-agent: scrap-fetch/0.1\r\n\r\n"}}));
}

// --dump-tree from every source and with each parser; the standard parser's page is decoded
// first (not being UTF-8, as windows-1252; as UTF-8 an invalid byte becomes U+FFFD), the
// lenient parser's is not.
TEST(ExtractCommand, DumpTreePrintsThePagesTree) {
  const std::string page = "<P id=x B=2>a\r\nb\xFF<!--c--><noscript><i>n</i></noscript>";
  const std::string page_file = write_file("dump.html", page);
  ScriptedServer server({{{.send = ok_response(page)}}});
  auto standard_head = [](std::string_view text) {
    return "| <html>\n|   <head>\n|   <body>\n|     <p>\n|       b=\"2\"\n|       id=\"x\"\n"
           "|       \"a\nb" + std::string(text) + "\"\n|       <!-- c -->\n|       <noscript>\n";
  };
  const std::string scripting_off = standard_head("\xC3\xBF") + "|         <i>\n|           \"n\"\n";
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    ProcessOptions options;
    std::string standard_output;
  };
  const Case cases[] = {
      {"file", {"--dump-tree", page_file}, {}, scripting_off},
      {"standard input", {"--dump-tree", "-"}, with_input(page), scripting_off},
      {"address", {"--dump-tree", server.url("/dump")}, {}, scripting_off},
      {"scripting off", {"--dump-tree", "--scripting", "off", page_file}, {}, scripting_off},
      {"scripting on", {"--dump-tree", "--scripting", "on", page_file}, {},
       standard_head("\xC3\xBF") + "|         \"<i>n</i>\"\n"},
      {"as UTF-8", {"--dump-tree", "--encoding", "utf-8", page_file}, {},
       standard_head("\xEF\xBF\xBD") + "|         <i>\n|           \"n\"\n"},
      {"fragment", {"--dump-tree", "--fragment", "tr", "-"},
       with_input("<td>1<th>2</table>x<!--c-->"),
       "| <td>\n|   \"1\"\n| <th>\n|   \"2x\"\n|   <!-- c -->\n"},
      {"foreign fragment", {"--dump-tree", "--fragment", "svg desc", "-"},
       with_input("<svg><foreignObject/><b>"),
       "| <svg svg>\n|   <svg foreignObject>\n| <b>\n"},
      // Decoded once: a U+FEFF after the byte-order mark is text.
      {"byte-order mark", {"--dump-tree", "--fragment", "body", "-"},
       with_input("\xEF\xBB\xBF\xEF\xBB\xBFx"), "| \"\xEF\xBB\xBFx\"\n"},
      {"lenient", {"--dump-tree", "--parser", "lenient", page_file}, {},
       "| <p>\n|   B=\"2\"\n|   id=\"x\"\n|   \"a\nb\xFF\"\n|   <!-- c -->\n|   <noscript>\n"
       "|     <i>\n|       \"n\"\n"},
      {"lenient, several top-level nodes", {"--dump-tree", "--parser=lenient", "-"},
       with_input("<!DOCTYPE html>x<br><![CDATA[d]]>"),
       "| <document>\n|   \"x\"\n|   <br>\n|   <![CDATA[d]]>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessResult result = run(c.arguments, c.options);
    EXPECT_EQ(result.standard_output, c.standard_output);
    EXPECT_EQ(result.standard_error, "");
    EXPECT_EQ(result.exit_status, 0);
  }
  ProcessResult records = run({"--dump-tree", "--record", "div p@id", page_file});
  EXPECT_EQ(records.standard_output, "");
  EXPECT_EQ(records.standard_error,
            "scrap-extract: --dump-tree takes no records (--record, --records)\n"
            "Try 'scrap-extract --help' for more information.\n");
  EXPECT_EQ(records.exit_status, 2);
  ProcessResult missing = run({"--dump-tree", directory() + "/no-such-page.html"});
  EXPECT_EQ(missing.standard_output, "");
  EXPECT_NE(missing.standard_error.find("Error: "), std::string::npos) << missing.standard_error;
  EXPECT_EQ(missing.exit_status, 2);
}

TEST(ExtractCommand, WritesEachFormat) {
  const std::string page_file = write_file("formats.html", kListingPage);
  const std::vector<std::string> records = {"--record", "links=body a@href", "--record",
                                            "div[class*=css-19re50j] p[class*=css-svet6u]"};
  struct Case {
    std::vector<std::string> format;
    std::string output;
  };
  const Case cases[] = {
      {{},
       R"((desc: @[(name: "links", html_tag: "a", html_context_tag: "body", )"
       R"(html_context_attrs: "", html_context_key: "", contains_string: "", aattrs: "href", )"
       R"(attrs_key: "", content: @["/b?x=1"]), (name: "", html_tag: "p", )"
       R"(html_context_tag: "div", html_context_attrs: "class", html_context_key: "css-19re50j", )"
       R"(contains_string: "", aattrs: "class", attrs_key: "css-svet6u", )"
       "content: @[\"3 Zimmer\", \"caf\xE9 \xC3\xA9 [\\x00]\\t\xFF\"])])\n"},
      {{"--format", "json"},
       "[\n"
       R"({"name": "links", "html_tag": "a", "html_context_tag": "body", )"
       R"("html_context_attrs": "", "html_context_key": "", "contains_string": "", )"
       R"("aattrs": "href", "attrs_key": "", "content": ["/b?x=1"]},)"
       "\n"
       R"({"name": "", "html_tag": "p", "html_context_tag": "div", "html_context_attrs": "class", )"
       R"("html_context_key": "css-19re50j", "contains_string": "", "aattrs": "class", )"
       R"("attrs_key": "css-svet6u", "content": ["3 Zimmer", "caf\udce9 )"
       "\xC3\xA9"
       R"( [\u0000]\t\udcff"]})"
       "\n]\n"},
      {{"--format", "lines"}, "/b?x=1\n" + kRooms + "\n" + kOddText + "\n"},
      {{"--count"}, "3 results, 27 bytes\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.format));
    std::vector<std::string> arguments = records;
    arguments.insert(arguments.end(), c.format.begin(), c.format.end());
    arguments.push_back(page_file);
    ProcessResult result = run(arguments);
    EXPECT_EQ(result.standard_output, c.output);
    EXPECT_EQ(result.standard_error, "");
    EXPECT_EQ(result.exit_status, 0);
  }
}

// A JSON parser reads the output, and undoing the escape of bytes that are not UTF-8 gives the
// page's bytes back.
TEST(ExtractCommand, JsonOutputParsesAndKeepsEveryByte) {
  const std::string page_file = write_file("json.html", kListingPage);
  ProcessResult json = run({"--built-in", "--format", "json", page_file});
  ASSERT_EQ(json.exit_status, 0);
  ProcessResult decoded = test_helpers::run_process(
      {PYTHON, "-c",
       "import json, sys\n"
       "records = json.loads(sys.stdin.buffer.read().decode('utf-8'))\n"
       "for r in records:\n"
       "    for text in [r['name']] + r['content']:\n"
       "        data = text.encode('utf-8', 'surrogateescape')\n"
       "        sys.stdout.buffer.write(b'%d:' % len(data) + data + b'\\n')\n"},
      with_input(json.standard_output));
  EXPECT_EQ(decoded.standard_error, "");
  EXPECT_EQ(decoded.exit_status, 0);
  EXPECT_EQ(decoded.standard_output, "4:test\n8:" + kRooms + "\n13:" + kOddText + "\n");
}

TEST(ExtractCommand, TheBuiltInRecordFromAFileReproducesScrap) {
  const std::string records = write_file(
      "built_in.json",
      R"([{"name": "test", "html_tag": "p", "html_context_tag": "div", "html_context_attrs": )"
      R"("class", "html_context_key": "css-19re50j", "contains_string": "", "aattrs": "class", )"
      R"("attrs_key": "css-svet6u"}])");
  const std::string pages[] = {
      kListingPage,
      "<p>nothing here</p>",
      "<body><div class='css-19re50j'><div class='css-19re50j b'><p class='css-svet6u'>in"
      "</p></div><div><p class='css-svet6u'>x</p></div><div id=1></div></div></body>",
      "just text",
  };
  for (const std::string& page : pages) {
    SCOPED_TRACE(page);
    char* bytes = nullptr;
    std::size_t size = 0;
    std::FILE* stream = open_memstream(&bytes, &size);
    scrap_run::print_extraction(page, stream);
    std::fclose(stream);
    const std::string scrap_output(bytes, size);
    std::free(bytes);

    ProcessResult result = run({"--trace", "--records", records, "-"}, with_input(page));
    EXPECT_EQ(entry_line("") + "###########\n" + result.standard_error + result.standard_output,
              scrap_output);
    EXPECT_EQ(result.standard_output, scrap_output.substr(scrap_output.rfind("(desc: ")));
  }
}

TEST(ExtractCommand, ExitStatusSaysWhetherAnythingWasFound) {
  const std::string page_file = write_file("status.html", kListingPage);
  std::string nested;
  for (int i = 0; i < 2100; ++i) nested += "<div>";
  const std::string deep_file = write_file("deep.html", nested);
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    std::string standard_output;
    std::string error_tail;  // the end of standard error, from its last "Error: "
    int exit_status;
  };
  const Case cases[] = {
      {"found", {"--built-in", page_file}, kListingEntry, "", 0},
      {"nothing matched", {"--record", "div p:contains(Haus)", "--count", page_file},
       "0 results, 0 bytes\n", "", 1},
      {"missing file", {"--built-in", directory() + "/missing.html"}, "",
       "Error: unhandled exception: No such file or directory\nAdditional info: cannot read " +
           directory() + "/missing.html [OSError]\n",
       2},
      {"directory", {"--built-in", directory()}, "",
       "Error: unhandled exception: Is a directory\nAdditional info: cannot read " +
           directory() + " [OSError]\n",
       2},
      {"nothing listens", {"--built-in", "http://127.0.0.1:1/"}, "",
       "Error: unhandled exception: Connection refused [OSError]\n", 2},
      {"nesting beyond the guard", {"--built-in", deep_file}, "",
       "Error: call depth limit exceeded: more than 2000 nested calls\n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessResult result = run(c.arguments);
    EXPECT_EQ(result.standard_output, c.standard_output);
    EXPECT_EQ(report_tail(result.standard_error), c.error_tail);
    EXPECT_EQ(result.exit_status, c.exit_status);
  }
}

std::string too_large(std::string_view limit, std::string_view name) {
  return "Error: unhandled exception: larger than --max-size (" + std::string(limit) +
         ")\nAdditional info: cannot read " + std::string(name) + " [IOError]\n";
}

// Every kind of source is read up to --max-size and no further; one at the limit is read.
TEST(ExtractCommand, EverySourceIsCappedByMaxSize) {
  const std::string page = kListingPage + std::string(2048 - kListingPage.size(), ' ');
  const std::string page_file = write_file("capped.html", page);
  const std::string fifo = directory() + "/capped.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    ProcessOptions options;
    std::string error_tail;
  };
  const Case cases[] = {
      {"device", {"--built-in", "--max-size", "64K", "/dev/zero"}, {}, too_large("64 KiB", "/dev/zero")},
      {"regular file", {"--built-in", "--max-size", "2047", page_file}, {}, too_large("2047 bytes", page_file)},
      {"regular file at the limit", {"--built-in", "--max-size", "2K", page_file}, {}, ""},
      {"standard input", {"--built-in", "--max-size", "1K", "-"}, with_input(page),
       too_large("1 KiB", "standard input")},
      {"standard input at the limit", {"--built-in", "--max-size", "2K", "-"}, with_input(page), ""},
      {"named pipe", {"--built-in", "--max-size", "1K", fifo}, {}, too_large("1 KiB", fifo)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The pipe's writer gives it the page and ends, whether the command reads it all or not.
    std::thread writer;
    if (c.arguments.back() == fifo) {
      writer = std::thread([&] {
        // A reader that stops early makes the write fail with EPIPE, not end the tests.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        // Waits a bounded time for the command to open the pipe.
        int fd = -1;
        for (int attempt = 0; attempt < 500 && fd < 0; ++attempt) {
          fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
          if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (fd < 0) return;
        ::fcntl(fd, F_SETFL, 0);
        [[maybe_unused]] ssize_t written = ::write(fd, page.data(), page.size());
        ::close(fd);
      });
    }
    ProcessResult result = run(c.arguments, c.options);
    if (writer.joinable()) writer.join();
    EXPECT_EQ(report_tail(result.standard_error), c.error_tail);
    EXPECT_EQ(result.standard_output, c.error_tail.empty() ? kListingEntry : "");
    EXPECT_EQ(result.exit_status, c.error_tail.empty() ? 0 : 2);
  }
}

// Nested matching contexts find the innermost item once for each: 41 nested divs, the outer
// one the root, give 40 contexts and 40 results.
TEST(ExtractCommand, CountsAndCapsTheResultsOfNestedContexts) {
  std::string nested;
  for (int i = 0; i < 41; ++i) nested += "<div>";
  nested += "<p>hit</p>";
  const std::string page_file = write_file("nested.html", nested);
  std::string forty_lines;
  for (int i = 0; i < 40; ++i) forty_lines += "hit\n";
  const std::vector<std::string> record = {"--record", "div p:contains(hit)"};
  struct Case {
    std::vector<std::string> options;
    std::string standard_output;
    std::string error_tail;
  };
  const std::string over = "Error: unhandled exception: more than 39 results (--max-results) "
                           "[ValueError]\n";
  const Case cases[] = {
      {{"--count"}, "40 results, 120 bytes\n", ""},
      {{"--count", "--max-results", "40"}, "40 results, 120 bytes\n", ""},
      {{"--format", "lines", "--max-results", "40"}, forty_lines, ""},
      {{"--count", "--max-results", "39"}, "", over},
      {{"--format", "lines", "--max-results", "39"}, "", over},
      {{"--format", "json", "--max-results", "39"}, "", over},
      {{"--max-results", "39"}, "", over},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.options));
    std::vector<std::string> arguments = record;
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.push_back(page_file);
    ProcessResult result = run(arguments);
    EXPECT_EQ(result.standard_output, c.standard_output);
    EXPECT_EQ(report_tail(result.standard_error), c.error_tail);
    EXPECT_EQ(result.exit_status, c.error_tail.empty() ? 0 : 2);
  }
  // The trace of a count is the trace of the same run that keeps the texts.
  ProcessResult counted = run({"--record", "div p:contains(hit)", "--count", "--trace", page_file});
  ProcessResult kept = run({"--record", "div p:contains(hit)", "--trace", page_file});
  EXPECT_EQ(counted.standard_error, kept.standard_error);
  EXPECT_NE(counted.standard_error.find("PATTERN MATCH"), std::string::npos);
}

// $1: the file mounted over the libraries, then the program. Every libssl.so* and
// libcrypto.so* in the loader's directories gets /dev/null, which no loader accepts.
constexpr const char* kHideTlsLibraries = R"(
set -e
replacement=$1
shift
directories=$({ printf '%s\n' /lib /lib64 /usr/lib /usr/lib64 /usr/local/lib \
                  /lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu
                ldconfig -p | sed -n 's|.* => \(.*\)/[^/]*$|\1|p'; } | sort -u)
for directory in $directories; do
  for file in "$directory"/libssl.so* "$directory"/libcrypto.so*; do
    [ -e "$file" ] || continue
    mount --bind "$replacement" "$file"
  done
done
exec "$@"
)";

// A plain http source loads neither the TLS libraries nor the authorities: it works with
// authorities that do not exist, and with the libraries hidden, where https fails.
TEST(ExtractCommand, PlainHttpNeedsNoTls) {
  {
    ScriptedServer server({{{.send = ok_response(kListingPage)}}});
    ProcessResult result = run({"--built-in", "--capath", directory() + "/no-such-authorities",
                                server.url("/plain")});
    EXPECT_EQ(result.standard_output, kListingEntry);
    EXPECT_EQ(result.standard_error, "");
    EXPECT_EQ(result.exit_status, 0);
  }
  if (geteuid() != 0 || test_helpers::run_process({"unshare", "-m", "true"}).exit_status != 0) {
    GTEST_SKIP() << "needs root and unshare to hide the TLS libraries in a mount namespace";
  }
  const test_helpers::TestCertificates& certificates = test_helpers::test_certificates();
  struct Case {
    std::string name;
    test_helpers::ScriptedServerOptions server;
    std::string standard_output;
    std::string error_start;
    int exit_status;
  };
  const Case cases[] = {
      {"http", {}, kListingEntry, "", 0},
      {"https",
       {.cert_file = certificates.ipv4.certificate, .key_file = certificates.ipv4.key},
       "", "could not load: ", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server({{{.send = ok_response(kListingPage)}}}, c.server);
    ProcessResult result = test_helpers::run_process(
        {"unshare", "-m", "--propagation", "private", "sh", "-c", kHideTlsLibraries, "sh",
         "/dev/null", SCRAP_EXTRACT, "--built-in", "--cacert", certificates.ca_file,
         server.url("/page")});
    EXPECT_EQ(result.standard_output, c.standard_output);
    EXPECT_EQ(result.standard_error.substr(0, c.error_start.size()), c.error_start)
        << result.standard_error;
    EXPECT_EQ(result.exit_status, c.exit_status);
  }
  // --warc needs the cryptography library for its digests: without it the run fails at the
  // start, before anything is fetched.
  ScriptedServer server({{{.send = ok_response(kListingPage)}}});
  const std::string archive = directory() + "/no-crypto.warc.gz";
  ProcessResult result = test_helpers::run_process(
      {"unshare", "-m", "--propagation", "private", "sh", "-c", kHideTlsLibraries, "sh",
       "/dev/null", SCRAP_EXTRACT, "--warc", archive, "p", server.url("/page")});
  EXPECT_EQ(result.standard_output, "");
  const std::string expected =
      "scrap-extract: --warc " + archive + ": could not load: libcrypto.so(";
  EXPECT_EQ(result.standard_error.substr(0, expected.size()), expected) << result.standard_error;
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_TRUE(server.requests().empty());
}

TEST(ExtractCommand, AnHttpErrorStatusFailsAfterTheBody) {
  ScriptedServer server({{{.send = "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone"}}});
  ProcessResult result = run({"--built-in", server.url("/x")});
  EXPECT_EQ(result.standard_output, "");
  EXPECT_EQ(report_tail(result.standard_error),
            "Error: unhandled exception: 404 Not Found [HttpRequestError]\n");
  EXPECT_EQ(result.standard_error.rfind("main.cpp(", 0), 0u) << result.standard_error;
  EXPECT_EQ(result.exit_status, 2);
}

TEST(ExtractCommand, ABadCommandLineFetchesNothing) {
  ScriptedServer server({{{.send = ok_response(kListingPage)}}});
  const std::string address = server.url("/");
  struct Case {
    std::vector<std::string> arguments;
    std::string standard_error;
  };
  const Case cases[] = {
      {{"--record", "div p[class", address},
       "scrap-extract: --record 1, position 12: expected \"]\" or \"*=\" after the attribute "
       "name\n  div p[class\n             ^\n"},
      {{"--format", "yaml", address},
       "scrap-extract: unknown format yaml (entry, json or lines)\n"
       "Try 'scrap-extract --help' for more information.\n"},
      {{"--user-agent", "probe\r\nX-Injected: 1", address},
       "scrap-extract: --user-agent must not hold CR, LF, NUL or DEL\n"
       "Try 'scrap-extract --help' for more information.\n"},
      {{"--records", "/dev/zero", address},
       "scrap-extract: --records /dev/zero: larger than 16 MiB\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    ProcessResult result = run(c.arguments);
    EXPECT_EQ(result.standard_output, "");
    EXPECT_EQ(result.standard_error, c.standard_error);
    EXPECT_EQ(result.exit_status, 2);
  }
  EXPECT_EQ(server.events(), std::vector<ScriptedServer::Event>{});
}

// Transforms after " |> " in fields and the main selector: numbers, patterns, arrays, null, and
// a faulty chain shown with a caret under its fault.
TEST(ExtractCommand, TransformsGiveValuesAsAsked) {
  const std::string page = write_file(
      "transforms.html",
      "<ul><li><b class=p>$1,234.50</b><a href='/item?id=17'>A</a><i>red, blue</i></li>"
      "<li><b class=p>n/a</b><a href='/item?id=18'>B</a></li></ul>");
  const struct {
    std::vector<std::string> arguments;
    std::string output;
    std::string error;
  } cases[] = {
      {{"--each", "li", "--field", "price=b.p |> number", "--field",
        "id=a::attr(href) |> re('id=(\\d+)') |> int", "--field", "colors=i |> split(', ')",
        "--field", "tags[]=i |> upper", page},
       "{\"price\": 1234.5, \"id\": 17, \"colors\": [\"red\", \"blue\"], "
       "\"tags\": [\"RED, BLUE\"]}\n"
       "{\"price\": null, \"id\": 18, \"colors\": null, \"tags\": []}\n",
       ""},
      {{"--jsonl", "b.p |> number", page}, "1234.5\n", ""},
      {{"a::attr(href) |> re_all('\\d')", page}, "1\n7\n1\n8\n", ""},
      {{"li b, li a |> lower |> replace('[^a-z]', '')", page}, "\na\nna\nb\n", ""},
      {{"--field", "x=b |> trim(' ')", page}, "",
       "scrap-extract: --field x, position 6: trim takes no argument\n  b |> trim(' ')\n"
       "       ^\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.front() + " " + c.arguments[1]);
    const ProcessResult result = run_offline(c.arguments);
    EXPECT_EQ(result.standard_output, c.output);
    EXPECT_EQ(result.standard_error, c.error);
  }
}

// -o puts the results of every mode in the file, emptied first, and nothing on standard output;
// a file that cannot be opened fails the run before anything is read.
TEST(ExtractCommand, DashOWritesTheResultsToAFile) {
  const std::string page = write_file("dash-o.html", "<div><div><p>1 Zimmer</p></div></div>");
  const std::string output = test_helpers::scratch_directory() + "/dash-o.out";
  const struct {
    std::vector<std::string> arguments;
    std::string file;
  } cases[] = {
      {{"p", page}, "1 Zimmer\n"},
      {{"--record", "div p:contains(Zimmer)", "--format", "lines", page}, "1 Zimmer\n"},
      {{"--dump-tree", "--fragment", "div", page},
       "| <div>\n|   <div>\n|     <p>\n|       \"1 Zimmer\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    write_file("dash-o.out", "older and longer content");
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.begin(), {"-o", output});
    const ProcessResult result = run_offline(arguments);
    EXPECT_EQ(result.standard_output, "");
    EXPECT_EQ(result.standard_error, "");
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(test_helpers::read_test_file(output), c.file);
  }
  const ProcessResult refused = run_offline({"-o", "/nonexistent/dir/out", "p", page});
  EXPECT_EQ(refused.standard_error,
            "scrap-extract: -o /nonexistent/dir/out: No such file or directory\n");
  EXPECT_EQ(refused.exit_status, 2);
}

TEST(ExtractCommand, HelpAndVersionGoToStandardOutput) {
  ProcessResult help = run({"--help"});
  EXPECT_EQ(help.standard_output.rfind("Usage: scrap-extract [OPTION]... SELECTOR [SOURCE]...\n", 0),
            0u);
  EXPECT_NE(help.standard_output.find("\n  --record [NAME=]'CONTEXT ITEM'\n"), std::string::npos);
  for (const char* option : {" --connect-timeout S ", "\n  --max-time SECONDS ",
                             "\n  --allow-downgrade ", "\n  --max-size BYTES ",
                             " --dump-tree [OPTION]... SOURCE  (its tree",
                             " --fragment CONTEXT ", "\n  --scripting on|off ", "\n  SEL |> STEP ",
                             "\n  --parser standard|lenient ",
                             "(256 MiB;", " --max-results N ", "(default 5000000)",
                             "\n  --follow SELECTOR "}) {
    EXPECT_NE(help.standard_output.find(option), std::string::npos) << option;
  }
  EXPECT_EQ(help.standard_error, "");
  EXPECT_EQ(help.exit_status, 0);
  ProcessResult version = run({"--version", "--bogus"});
  EXPECT_EQ(version.standard_output, "scrap-extract " SCRAP_VERSION "\n");
  EXPECT_EQ(version.exit_status, 0);
}

// Nested tables, whose dump and --html are many chunks.
std::string nested_tables(int depth) {
  std::string page;
  for (int i = 0; i < depth; ++i) page += "<table><tr><td>";
  return page + "x";
}

// The result written whole, or a dump written in chunks as it is produced.
TEST(ExtractCommand, AFailedWriteOfTheResultFails) {
  const std::string page_file = write_file("closed.html", kListingPage);
  const std::string deep_file = write_file("closed-deep.html", nested_tables(300));
  for (const std::string& page : {page_file, deep_file}) {
    SCOPED_TRACE(page);
    ProcessOptions closed;
    closed.close_standard_output = true;
    ProcessResult result = run({page == page_file ? "--built-in" : "--dump-tree", page}, closed);
    EXPECT_EQ(result.signal_number, 0);
    EXPECT_EQ(report_tail(result.standard_error),
              "Error: unhandled exception: Broken pipe\nAdditional info: cannot write standard "
              "output [OSError]\n");
    EXPECT_EQ(result.exit_status, 2);
  }
}

// A mapped file cut short while its long output is written (the dump; --html, whose rest is
// written in the source's turn, with and without a pool): what was written is the start of the
// output, and nothing read past the cut; the failure follows it, and the sources after it go on.
TEST(ExtractCommand, AFileCutWhileItsOutputIsWrittenFailsAfterWhatWasWritten) {
  std::string page;
  for (int i = 0; i < 5000; ++i) page += "<p>" + std::string(1000, static_cast<char>('a' + i % 26));
  const std::string intact = write_file("intact.html", page);
  const std::string cut = directory() + "/cut.html";
  struct Case {
    std::vector<std::string> arguments;
    ProcessOptions options;
    std::string failure;  // the end of standard error
    std::string after;    // the output of the sources after it
  };
  const Case cases[] = {
      {{"--dump-tree"}, {},
       "Error: unhandled exception: the file shrank while it was read\nAdditional info: cannot "
       "read " + cut + " [IOError]\n", ""},
      {{"--html", "p"}, {}, "scrap-extract: " + cut + ": the file shrank while it was read\n", ""},
      {{"--jobs", "2", "-h", "--html", "p"}, with_input("<p>after"),
       "scrap-extract: " + cut + ": the file shrank while it was read\n", "<p>after</p>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    std::vector<std::string> arguments = c.arguments;
    arguments.push_back(intact);
    if (!c.options.standard_input.empty()) arguments.push_back("-");
    std::string whole = run_offline(arguments, c.options).standard_output;
    ASSERT_TRUE(whole.ends_with(c.after));
    whole.resize(whole.size() - c.after.size());
    ASSERT_GT(whole.size(), page.size());
    arguments[c.arguments.size()] = cut;
    write_file("cut.html", page);
    ProcessOptions options = c.options;
    std::string written;
    options.take_output = [&](std::string_view piece) {
      // The command is a pipe's capacity and a chunk ahead at most: far from the cut.
      if (written.size() < (256 << 10) && written.size() + piece.size() >= (256 << 10)) {
        ASSERT_EQ(::truncate(cut.c_str(), 4096), 0);
      }
      written += piece;
    };
    const ProcessResult result = run_offline(arguments, options);
    EXPECT_EQ(result.signal_number, 0);
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_TRUE(result.standard_error.ends_with(c.failure)) << result.standard_error;
    ASSERT_TRUE(written.ends_with(c.after));
    written.resize(written.size() - c.after.size());
    EXPECT_GE(written.size(), std::size_t{256} << 10);
    EXPECT_LT(written.size(), whole.size());
    EXPECT_EQ(written, whole.substr(0, written.size()));
  }
}

TEST(ExtractCommand, FetchOptionsReachTheClient) {
  const std::string redirect =
      "HTTP/1.1 302 Found\r\nLocation: /final\r\nContent-Length: 5\r\n\r\nmoved";
  struct Case {
    std::string name;
    std::vector<std::string> options;
    std::vector<test_helpers::ScriptedConnection> script;
    std::string standard_output;
    std::vector<std::string> request_lines;  // the first line and the user-agent line of each
    std::string standard_error = "";
  };
  const Case cases[] = {
      {"redirect followed",
       {},
       {{{.send = redirect}, {.send = ok_response(kListingPage)}}},
       kListingEntry,
       {"GET /start HTTP/1.1", "user-agent: scrap-fetch/0.1", "GET /final HTTP/1.1",
        "user-agent: scrap-fetch/0.1"}},
      {"no redirect allowed: the redirect's body is the page",
       {"--max-redirects", "0"},
       {{{.send = redirect}}},
       entry_line(""),
       {"GET /start HTTP/1.1", "user-agent: scrap-fetch/0.1"}},
      {"own user agent",
       {"--user-agent", "probe/2 (test)"},
       {{{.send = ok_response(kListingPage)}}},
       kListingEntry,
       {"GET /start HTTP/1.1", "user-agent: probe/2 (test)"}},
      {"redirects listed",
       {"--show-redirects"},
       {{{.send = redirect}, {.send = ok_response(kListingPage)}}},
       kListingEntry,
       {"GET /start HTTP/1.1", "user-agent: scrap-fetch/0.1", "GET /final HTTP/1.1",
        "user-agent: scrap-fetch/0.1"},
       "redirect: 302 Found -> /final\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(c.script);
    std::vector<std::string> arguments = {"--built-in"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.push_back(server.url("/start"));
    ProcessResult result = run(arguments);
    EXPECT_EQ(result.standard_output, c.standard_output);
    EXPECT_EQ(result.standard_error, c.standard_error);
    std::vector<std::string> lines;
    for (const ScriptedServer::Request& request : server.requests()) {
      lines.push_back(request.bytes.substr(0, request.bytes.find("\r\n")));
      std::size_t agent = request.bytes.find("user-agent: ");
      if (agent != std::string::npos) {
        lines.push_back(request.bytes.substr(agent, request.bytes.find("\r\n", agent) - agent));
      }
    }
    EXPECT_EQ(lines, c.request_lines);
  }
}

TEST(ExtractCommand, FetchesOverTlsWithTheGivenAuthorities) {
  const test_helpers::TestCertificates& certificates = test_helpers::test_certificates();
  const std::string mixed_directory = directory() + "/mixed-authorities";
  std::filesystem::create_directories(mixed_directory);
  std::filesystem::copy_file(certificates.ipv4.certificate, mixed_directory + "/a-server.pem",
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy_file(certificates.ca_file, mixed_directory + "/b-authority.pem",
                             std::filesystem::copy_options::overwrite_existing);
  struct Case {
    std::string name;
    std::vector<std::string> options;
    std::string standard_output;
    std::string error_tail;
    int exit_status;
  };
  const Case cases[] = {
      {"authority file", {"--cacert", certificates.ca_file}, kListingEntry, "", 0},
      {"hashed authority directory", {"--capath", certificates.hashed_ca_directory},
       kListingEntry, "", 0},
      {"plain authority directory", {"--capath", certificates.plain_ca_directory}, kListingEntry,
       "", 0},
      // Every file loads, not only the first one that does: here that is a server's own
      // certificate, which vouches for nothing.
      {"directory with another certificate first", {"--capath", mixed_directory}, kListingEntry,
       "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server({{{.send = ok_response(kListingPage)}}},
                          {.cert_file = certificates.ipv4.certificate,
                           .key_file = certificates.ipv4.key});
    std::vector<std::string> arguments = {"--built-in"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.push_back(server.url("/secure"));
    ProcessResult result = run(arguments);
    EXPECT_EQ(result.standard_output, c.standard_output);
    EXPECT_EQ(report_tail(result.standard_error), c.error_tail);
    EXPECT_EQ(result.exit_status, c.exit_status);
  }
}

TEST(ExtractCommand, AnUnknownAuthorityFailsTheHandshake) {
  const test_helpers::TestCertificates& certificates = test_helpers::test_certificates();
  const std::string other_ca = write_file("other-ca.pem", [&] {
    std::ifstream in(certificates.self_signed.certificate, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }());
  ScriptedServer server({{{.send = ok_response(kListingPage)}}},
                        {.cert_file = certificates.ipv4.certificate,
                         .key_file = certificates.ipv4.key});
  ProcessResult result = run({"--built-in", "--cacert", other_ca, server.url("/secure")});
  EXPECT_EQ(result.standard_output, "");
  EXPECT_EQ(report_tail(result.standard_error),
            "Error: unhandled exception: " + test_helpers::verify_failed_text() + " [SslError]\n");
  EXPECT_EQ(result.exit_status, 2);
}

// FIXME: the connection layer does not honour the client's time limit yet; until it does, the
// stalled server holds the command until run_process kills it. Enable once it does.
TEST(ExtractCommand, TimeoutEndsAStalledServer) {
  ScriptedServer server({{{.then = test_helpers::ScriptedExchange::Then::hold}}});
  ProcessOptions bounded;
  bounded.timeout_seconds = 20;
  ProcessResult result = run({"--built-in", "--timeout", "0.5", server.url("/slow")}, bounded);
  EXPECT_EQ(result.signal_number, 0) << "killed: the time limit did not end the wait";
  EXPECT_EQ(result.standard_output, "");
  EXPECT_EQ(report_tail(result.standard_error).rfind("Error: unhandled exception: ", 0), 0u)
      << result.standard_error;
  EXPECT_EQ(result.exit_status, 2);
}

}  // namespace

namespace {

using Then = test_helpers::ScriptedExchange::Then;

// Hostile servers, one behaviour a row: each run ends within a few seconds with a failure whose
// report names what happened. These need the strict rules of the HTTP client and the limits of
// the connection layer; enable them once both are in.
TEST(ExtractCommand, HostileServersFailWithinTheirLimits) {
  const std::string head_only = "HTTP/1.1 200 OK\r\n\r\n";
  const std::string redirect_loop =
      "HTTP/1.1 302 Found\r\nLocation: /loop\r\nContent-Length: 0\r\n\r\n";
  struct Case {
    std::string name;
    std::vector<test_helpers::ScriptedConnection> script;
    std::vector<std::string> options;
    std::string in_report;  // a piece the failure report holds
    bool https = false;     // the address says https to a server that speaks plain TCP
  };
  const Case cases[] = {
      {"a server that accepts and never speaks TLS",
       {{{.then = Then::hold, .expect_request = false}}},
       {"--connect-timeout", "0.3", "--timeout", "0"},
       "the TLS handshake took longer than the connect timeout of 300 ms", true},
      {"a body trickled a byte at a time past --max-time",
       {{{.send = "HTTP/1.1 200 OK\r\nContent-Length: 200\r\n\r\n" + std::string(200, 'x'),
          .trickle_ms = 20}}},
       {"--max-time", "0.4"}, "the fetch took longer than its time limit of 400 ms"},
      {"a Content-Length above --max-size fails before the body",
       {{{.send = "HTTP/1.1 200 OK\r\nContent-Length: 10737418240\r\n\r\n", .then = Then::hold}}},
       {"--max-size", "1K", "--timeout", "0"},
       "body of 10737418240 bytes larger than the size limit of 1024 bytes"},
      {"an endless body past --max-size",
       {{{.send = head_only, .repeat = std::string(64 * 1024, 'x'), .repeat_count = 1024}}},
       {"--max-size", "64K"}, "body larger than the size limit of 65536 bytes"},
      {"an endless head",
       {{{.send = "HTTP/1.1 200 OK\r\n", .repeat = "X-Filler: 0123456789\r\n",
          .repeat_count = 100'000}}},
       {}, "response head larger than the size limit of 262144 bytes"},
      {"a redirect loop",
       {{{.send = redirect_loop}, {.send = redirect_loop}, {.send = redirect_loop}}},
       {"--max-redirects", "2"}, "too many redirects: stopped after 2"},
      {"a reset before the framed end",
       {{{.send = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort", .then = Then::reset}}},
       {}, "Connection reset by peer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(c.script);
    std::vector<std::string> arguments = {"--built-in"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.push_back((c.https ? "https://" : "http://") + server.authority() + "/start");
    ProcessOptions bounded;
    bounded.timeout_seconds = 10;
    const auto start = std::chrono::steady_clock::now();
    ProcessResult result = run(arguments, bounded);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(result.signal_number, 0) << "killed: no limit ended the run";
    EXPECT_EQ(result.standard_output, "");
    const std::string tail = report_tail(result.standard_error);
    EXPECT_EQ(tail.rfind("Error: unhandled exception: ", 0), 0u) << result.standard_error;
    EXPECT_NE(tail.find(c.in_report), std::string::npos) << tail;
    EXPECT_EQ(result.exit_status, 2);
  }
}

// An https page may redirect to http only with --allow-downgrade.
TEST(ExtractCommand, AnHttpsToHttpRedirectNeedsAllowDowngrade) {
  const test_helpers::TestCertificates& certificates = test_helpers::test_certificates();
  for (const bool allowed : {false, true}) {
    SCOPED_TRACE(allowed ? "allowed" : "refused");
    ScriptedServer plain({{{.send = ok_response(kListingPage)}}});
    ScriptedServer secure({{{.send = "HTTP/1.1 302 Found\r\nLocation: " + plain.url("/plain") +
                                     "\r\nContent-Length: 0\r\n\r\n"}}},
                          {.cert_file = certificates.ipv4.certificate,
                           .key_file = certificates.ipv4.key});
    std::vector<std::string> arguments = {"--built-in", "--cacert", certificates.ca_file};
    if (allowed) arguments.push_back("--allow-downgrade");
    arguments.push_back(secure.url("/secure"));
    ProcessResult result = run(arguments);
    EXPECT_EQ(result.standard_output, allowed ? kListingEntry : "");
    EXPECT_EQ(result.exit_status, allowed ? 0 : 2) << result.standard_error;
    EXPECT_EQ(plain.requests().size(), allowed ? 1u : 0u);
  }
}

}  // namespace

// ---- the selector mode ----------------------------------------------------------------------

namespace {


const std::string kArticles =
    "<!DOCTYPE html><title>Listing</title><h1>Flats  for\n rent</h1>"
    "<ul><li><a href=\"/a\">Lenzburg</a> <b>3 rooms</b></li>"
    "<li>no link <b>2 rooms</b><script>tracker()</script></li>"
    "<li><a href=\"/c\">Aarau\nOld town</a></li></ul>";

TEST(ExtractSelectorMode, WritesEachOutputForm) {
  const std::string page = write_file("articles.html", kArticles);
  struct Case {
    std::vector<std::string> options;
    std::string selector;
    std::string standard_output;
    int exit_status = 0;
  };
  const Case cases[] = {
      {{}, "h1", "Flats for rent\n"},
      {{}, "li", "Lenzburg 3 rooms\nno link 2 rooms\nAarau Old town\n"},
      {{"--raw"}, "a", "Lenzburg\nAarau\nOld town\n"},
      {{"--raw", "-0"}, "a", std::string("Lenzburg\0Aarau\nOld town\0", 24)},
      {{"--html"}, "b", "<b>3 rooms</b>\n<b>2 rooms</b>\n"},
      {{"--attr", "href"}, "li, a", "/a\n/c\n"},
      {{"--json"}, "a, title", "[\n\"Listing\",\n\"Lenzburg\",\n\"Aarau Old town\"\n]\n"},
      {{"--json"}, "table", "[]\n", 1},
      {{"--jsonl", "--raw"}, "a", "\"Lenzburg\"\n\"Aarau\\nOld town\"\n"},
      {{"--count"}, "li, b", "5\n"},
      {{"--count"}, "table", "0\n", 1},
      {{}, "table", "", 1},
      {{"-H"}, "title", page + ":Listing\n"},
      {{"-H", "--jsonl"}, "title", "{\"source\": \"" + page + "\", \"value\": \"Listing\"}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.options) + " " + c.selector);
    std::vector<std::string> arguments = c.options;
    arguments.push_back(c.selector);
    arguments.push_back(page);
    ProcessResult result = run_offline(arguments);
    EXPECT_EQ(result.standard_output, c.standard_output);
    EXPECT_EQ(result.standard_error, "");
    EXPECT_EQ(result.exit_status, c.exit_status);
  }
}

// One object per element of --each; a field that finds nothing is null, so the objects stay
// aligned. The same definition from a file gives the same output.
TEST(ExtractSelectorMode, ObjectsOfFieldsStayAligned) {
  const std::string page = write_file("objects.html", kArticles);
  const std::string fields = write_file(
      "objects.json",
      R"json({"each": "li", "fields": {"place": "a", "url": "a::attr(href)", "sizes[]": "b"}})json");
  const std::string expected =
      "{\"place\": \"Lenzburg\", \"url\": \"/a\", \"sizes\": [\"3 rooms\"]}\n"
      "{\"place\": null, \"url\": null, \"sizes\": [\"2 rooms\"]}\n"
      "{\"place\": \"Aarau Old town\", \"url\": \"/c\", \"sizes\": []}\n";
  const std::vector<std::string> inline_fields = {"--each", "li", "--field", "place=a",
                                                  "--field", "url=a::attr(href)",
                                                  "--field", "sizes[]=b"};
  std::vector<std::string> arguments = inline_fields;
  arguments.push_back(page);
  ProcessResult result = run_offline(arguments);
  EXPECT_EQ(result.standard_output, expected);
  EXPECT_EQ(result.standard_error, "");
  EXPECT_EQ(result.exit_status, 0);
  ProcessResult from_file = run_offline({"--fields", fields, page});
  EXPECT_EQ(from_file.standard_output, expected);
  EXPECT_EQ(from_file.exit_status, 0);
  // --json makes one array; --field without --each one object for each source, with -H its
  // source first.
  ProcessResult array = run_offline({"--json", "--fields", fields, page});
  EXPECT_EQ(array.standard_output,
            "[\n{\"place\": \"Lenzburg\", \"url\": \"/a\", \"sizes\": [\"3 rooms\"]},\n"
            "{\"place\": null, \"url\": null, \"sizes\": [\"2 rooms\"]},\n"
            "{\"place\": \"Aarau Old town\", \"url\": \"/c\", \"sizes\": []}\n]\n");
  ProcessResult per_source = run_offline({"-H", "--field", "title=title", "--field", "h2=h2",
                                          page, "-"},
                                         with_input("<h2>x</h2>"));
  EXPECT_EQ(per_source.standard_output,
            "{\"source\": \"" + page + "\", \"title\": \"Listing\", \"h2\": null}\n"
            "{\"source\": \"-\", \"title\": null, \"h2\": \"x\"}\n");
  EXPECT_EQ(per_source.exit_status, 0);
}

TEST(ExtractSelectorMode, ReadsStandardInputWithoutASource) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"h1"}, std::vector<std::string>{"h1", "-"},
        std::vector<std::string>{"--parser", "lenient", "h1"}}) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    ProcessResult result = run_offline(arguments, with_input(kArticles));
    EXPECT_EQ(result.standard_output, "Flats for rent\n");
    EXPECT_EQ(result.standard_error, "");
    EXPECT_EQ(result.exit_status, 0);
  }
}

// A failing source in the middle is reported on its own line; the others are printed, in
// order, and the run ends with status 2. The same with -h leaves the source names out.
TEST(ExtractSelectorMode, AFailingSourceIsReportedAndTheOthersGoOn) {
  const std::string first = write_file("first.html", "<h1>first</h1>");
  const std::string last = write_file("last.html", "<h1>last</h1><h1>more</h1>");
  const std::string missing = directory() + "/no-such.html";
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(jobs);
    // Workers may fetch in any order: each address has its own server.
    ScriptedServer fresh({{{.send = ok_response("<h1>served</h1>")}}});
    ScriptedServer other({{{.send = "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone"}}});
    const std::string ok_url = fresh.url("/ok");
    const std::string gone_url = other.url("/gone");
    ProcessResult result =
        run({"--jobs", jobs, "h1", first, missing, ok_url, gone_url, last});
    EXPECT_EQ(result.standard_output, first + ":first\n" + ok_url + ":served\n" + last +
                                          ":last\n" + last + ":more\n");
    EXPECT_EQ(result.standard_error, "scrap-extract: " + missing +
                                         ": No such file or directory\n"
                                         "scrap-extract: " + gone_url + ": 404 Not Found\n");
    EXPECT_EQ(result.exit_status, 2);
  }
  ProcessResult quiet = run_offline({"-h", "h1", missing, first});
  EXPECT_EQ(quiet.standard_output, "first\n");
  EXPECT_EQ(quiet.exit_status, 2);
  ProcessResult nothing = run_offline({"h2", first, last});
  EXPECT_EQ(nothing.standard_output, "");
  EXPECT_EQ(nothing.exit_status, 1);
}

// Many workers give exactly what one gives, for every form, a page too large among the pages.
TEST(ExtractSelectorMode, ManyWorkersWriteWhatOneWrites) {
  std::vector<std::string> pages;
  for (int i = 0; i < 60; ++i) {
    std::string page = "<title>page " + std::to_string(i) + "</title>";
    for (int j = 0; j < i % 5; ++j) page += "<a href=\"/" + std::to_string(j) + "\">link</a>";
    if (i == 17) page += std::string(5000, ' ');
    pages.push_back(write_file("many" + std::to_string(i) + ".html", page));
  }
  for (const std::vector<std::string>& form :
       {std::vector<std::string>{"a, title"}, std::vector<std::string>{"--json", "a"},
        std::vector<std::string>{"--attr", "href", "-h", "a"},
        std::vector<std::string>{"--count", "a"},
        std::vector<std::string>{"--each", "a", "--field", "u=::attr(href)"}}) {
    SCOPED_TRACE(testing::PrintToString(form));
    std::vector<ProcessResult> results;
    for (const char* jobs : {"1", "8"}) {
      std::vector<std::string> arguments = {"--jobs", jobs, "--max-size", "4K"};
      arguments.insert(arguments.end(), form.begin(), form.end());
      arguments.insert(arguments.end(), pages.begin(), pages.end());
      results.push_back(run_offline(arguments));
    }
    EXPECT_EQ(results[0].standard_output, results[1].standard_output);
    EXPECT_EQ(results[0].standard_error, results[1].standard_error);
    EXPECT_EQ(results[0].standard_error,
              "scrap-extract: " + pages[17] + ": larger than --max-size (4 KiB)\n");
    EXPECT_EQ(results[1].exit_status, 2);
    EXPECT_GT(results[1].standard_output.size(), 100u) << results[1].standard_output;
  }
}

// --explain writes only to standard error: the output and the exit status are those of the
// same run without it, for every form, with failing sources and many workers.
TEST(ExtractSelectorMode, ExplainLeavesTheOutputAndTheExitStatusAlone) {
  const std::string articles = write_file("explain-articles.html", kArticles);
  const std::string other = write_file("explain-other.html", "<!DOCTYPE html><p class=\"Lead\">no list</p>");
  const std::string missing = directory() + "/explain-missing.html";
  const std::vector<std::vector<std::string>> forms = {
      {"li a", articles},
      {".lead", other, articles},
      {"--count", "table", articles, other},
      {"--json", "a", other, articles},
      {"--attr", "title", "a", articles},
      {"--each", "li", "--field", "u=a::attr(href)", "--field", "b=b", articles, other},
      {"--jobs", "4", "h1, .lead", articles, missing, other, articles},
  };
  for (const std::vector<std::string>& form : forms) {
    SCOPED_TRACE(testing::PrintToString(form));
    const ProcessResult plain = run_offline(form);
    for (const char* explain : {"--explain", "--explain=all"}) {
      std::vector<std::string> arguments = form;
      arguments.insert(arguments.begin(), explain);
      const ProcessResult explained = run_offline(arguments);
      EXPECT_EQ(explained.standard_output, plain.standard_output);
      EXPECT_EQ(explained.exit_status, plain.exit_status);
      // What the plain run reported (failed sources) is still there, in the same order.
      std::size_t at = 0;
      for (std::size_t start = 0; start < plain.standard_error.size();) {
        const std::size_t end = plain.standard_error.find('\n', start) + 1;
        at = explained.standard_error.find(plain.standard_error.substr(start, end - start), at);
        EXPECT_NE(at, std::string::npos) << explained.standard_error;
        start = end;
      }
    }
  }
  const ProcessResult explained = run_offline({"--explain", ".lead", other, articles});
  EXPECT_EQ(explained.standard_error,
            "scrap-extract: " + other + ": no element matched .lead\n"
            "  (1) .lead\n"
            "  (1) .lead: 0 elements\n"
            "  near misses:\n"
            "  - no element has class \"lead\"; close to it: \"Lead\" (1)\n"
            "      e.g. line 1: <p class=\"Lead\">\n"
            "  - the page looks empty: 7 characters of text\n"
            "scrap-extract: " + articles + ": no element matched .lead\n"
            "  (1) .lead\n"
            "  (1) .lead: 0 elements\n"
            "  nothing close to it was found\n");
  const ProcessResult fields =
      run_offline({"--explain=all", "--each", "li", "--field", "u=a::attr(href)", articles});
  EXPECT_EQ(fields.standard_error,
            "scrap-extract: " + articles + ": 3 elements matched --each li\n"
            "  (1) li\n"
            "  (1) li: 3 elements\n"
            "scrap-extract: field \"u\" is null in 1 of 3 objects; the first is in " +
                articles + "\n"
            "  within line 2: <li>\n"
            "  (1) a\n"
            "  (1) a: 0 elements\n"
            "  nothing close to it was found\n");
}

// Without --explain, a run that matched nothing says so on a terminal, in one line; a run
// whose standard error is not a terminal sees nothing new (the other tests).
TEST(ExtractSelectorMode, NothingMatchedPointsToExplainOnATerminal) {
  const std::string page = write_file("hint.html", kArticles);
  // The command with its standard error on a pseudo-terminal; prints its status, its
  // standard output, "--", and what reached the terminal.
  const std::string script =
      "import os, pty, subprocess, sys\n"
      "main, side = pty.openpty()\n"
      "done = subprocess.run(sys.argv[1:], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,"
      " stderr=side)\n"
      "os.close(side)\n"
      "seen = b''\n"
      "while True:\n"
      "    try:\n"
      "        data = os.read(main, 4096)\n"
      "    except OSError:\n"
      "        break\n"
      "    if not data:\n"
      "        break\n"
      "    seen += data\n"
      "sys.stdout.buffer.write(b'%d\\n' % done.returncode + done.stdout + b'--\\n' + seen)\n";
  static const bool isolated = test_helpers::can_unshare();
  for (const auto& [selector, expected] :
       {std::pair<std::string, std::string>{"table", "1\n--\nscrap-extract: nothing matched; "
                                                     "--explain tells why\r\n"},
        std::pair<std::string, std::string>{"h1", "0\nFlats for rent\n--\n"}}) {
    SCOPED_TRACE(selector);
    std::vector<std::string> arguments = {PYTHON, "-c", script};
    if (isolated) arguments.insert(arguments.end(), {"unshare", "-n"});
    arguments.insert(arguments.end(), {SCRAP_EXTRACT, selector, page});
    const ProcessResult result = test_helpers::run_process(arguments);
    EXPECT_EQ(result.standard_output, expected) << result.standard_error;
    EXPECT_EQ(result.exit_status, 0);
  }
}

// Command-line and selector faults are reported once, before any source is read.
TEST(ExtractSelectorMode, ABadSelectorReadsNoSource) {
  ScriptedServer server({{{.send = ok_response(kListingPage)}}});
  const std::string address = server.url("/");
  struct Case {
    std::vector<std::string> arguments;
    std::string error_start;
  };
  const Case cases[] = {
      {{"h1 [", address, address}, "scrap-extract: selector, position "},
      {{"--each", "li", "--field", "t=[", address}, "scrap-extract: --field t, position "},
      {{"--trace", "h1", address},
       "scrap-extract: --trace belongs to the record modes; it cannot be used with a selector\n"
       "Try 'scrap-extract --help' for more information.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    ProcessResult result = run(c.arguments);
    EXPECT_EQ(result.standard_output, "");
    EXPECT_EQ(result.standard_error.substr(0, c.error_start.size()), c.error_start)
        << result.standard_error;
    EXPECT_EQ(result.exit_status, 2);
  }
  ProcessResult lone = run_offline({write_file("lone.html", kListingPage)});
  EXPECT_NE(lone.standard_error.find("not a selector; the built-in record needs --built-in"),
            std::string::npos)
      << lone.standard_error;
  EXPECT_EQ(lone.exit_status, 2);
  EXPECT_EQ(server.events(), std::vector<ScriptedServer::Event>{});
}

// Output written whole, or --html written in chunks in its source's turn, with and without a
// pool (standard input, of unknown size, keeps the workers).
TEST(ExtractSelectorMode, AFailedWriteFailsTheRun) {
  const std::string page = write_file("write.html", kArticles);
  const std::string deep = write_file("write-deep.html", nested_tables(300));
  const std::vector<std::string> cases[] = {
      {"li", page, page},
      {"--html", "table", deep},
      {"--jobs", "2", "--html", "table", deep, "-"},
  };
  for (const std::vector<std::string>& arguments : cases) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    ProcessOptions closed = with_input(nested_tables(300));
    closed.close_standard_output = true;
    ProcessResult result = run_offline(arguments, closed);
    EXPECT_EQ(result.signal_number, 0);
    EXPECT_EQ(report_tail(result.standard_error),
              "Error: unhandled exception: Broken pipe\nAdditional info: cannot write standard "
              "output [OSError]\n");
    EXPECT_EQ(result.exit_status, 2);
  }
}

// The help fits a terminal: at most 50 lines of at most 80 columns, two examples at the end.
TEST(ExtractSelectorMode, HelpFitsAScreenAndEndsWithTwoExamples) {
  ProcessResult help = run_offline({"--help"});
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < help.standard_output.size();) {
    const std::size_t end = help.standard_output.find('\n', start);
    lines.push_back(help.standard_output.substr(start, end - start));
    start = end + 1;
  }
  EXPECT_LE(lines.size(), 50u);
  for (const std::string& line : lines) EXPECT_LE(line.size(), 80u) << line;
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3], "Examples:");
  EXPECT_EQ(lines[lines.size() - 2].rfind("  scrap-extract ", 0), 0u);
  EXPECT_EQ(lines[lines.size() - 1].rfind("  scrap-extract ", 0), 0u);
  for (const char* option : {"--built-in", "--raw", "--html", "--attr NAME", "--json",
                             "--jsonl", "-0", "-H", "--each SELECTOR", "--field NAME=SELECTOR",
                             "--fields FILE", "--jobs N", "--explain[=all]"}) {
    EXPECT_NE(help.standard_output.find(option), std::string::npos) << option;
  }
}

}  // namespace
