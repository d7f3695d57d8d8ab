// The selector mode's pages as the command reads them: their encodings (sniffed, decoded into
// UTF-8, --encoding, --detect-encoding), their links made absolute (--absolute, --base), and
// how they are fetched (compressed bodies, --header, --location-trusted, kept connections and
// --max-connections-per-host), against files, standard input and loopback servers.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "extract/command_runs.hpp"
#include "helpers/run_process.hpp"
#include "helpers/scratch_files.hpp"
#include "helpers/scripted_server.hpp"
#include "helpers/compression.hpp"

namespace {

using test_helpers::ProcessOptions;
using test_helpers::ProcessResult;
using test_helpers::ScriptedExchange;
using test_helpers::ScriptedServer;

using command_runs::ok_response;
using command_runs::run;
using command_runs::run_offline;
using command_runs::with_input;
using command_runs::write_file;

std::string charset_response(std::string_view body, std::string_view label) {
  return ok_response(body, "Content-Type: text/html; charset=" + std::string(label) + "\r\n");
}

// ---- encodings ---------------------------------------------------------------------------

struct Legacy {
  std::string label;
  std::string bytes;  // a text in the encoding
  std::string utf8;   // the same text in UTF-8
};

const Legacy kLegacy[] = {
    {"windows-1252", "caf\xE9 \x80", "caf\xC3\xA9 \xE2\x82\xAC"},
    {"shift_jis", "\x93\xFA\x96\x7B\x8C\xEA", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
    {"euc-jp", "\xC6\xFC\xCB\xDC\xB8\xEC", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
    {"gbk", "\xD6\xD0\xCE\xC4", "\xE4\xB8\xAD\xE6\x96\x87"},
    {"big5", "\xA4\xA4\xA4\xE5", "\xE4\xB8\xAD\xE6\x96\x87"},
    {"euc-kr", "\xC7\xD1\xB1\xB9\xBE\xEE", "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4"},
};

// Each page in its encoding, declared by a meta or by the HTTP charset, gives its text and its
// attribute values in UTF-8, and :contains() matches the UTF-8 text of the command line.
TEST(ExtractPages, LegacyEncodingsComeOutInUtf8) {
  for (const Legacy& legacy : kLegacy) {
    SCOPED_TRACE(legacy.label);
    const std::string body = "<p title=\"" + legacy.bytes + "\">" + legacy.bytes + "</p>";
    const std::string file = write_file("legacy-" + legacy.label + ".html",
                                        "<meta charset=" + legacy.label + ">" + body);
    const std::string response = charset_response(body, legacy.label);
    ScriptedServer server({{{.send = response}}, {{.send = response}}});
    for (const std::string& source : {file, server.url("/legacy")}) {
      SCOPED_TRACE(source);
      ProcessResult text = run({"--jobs", "1", "p", source});
      EXPECT_EQ(text.standard_output, legacy.utf8 + "\n");
      EXPECT_EQ(text.standard_error, "");
      EXPECT_EQ(text.exit_status, 0);
      ProcessResult matched =
          run({"--jobs", "1", "--attr", "title", "p:contains(\"" + legacy.utf8 + "\")", source});
      EXPECT_EQ(matched.standard_output, legacy.utf8 + "\n");
      EXPECT_EQ(matched.exit_status, 0);
    }
  }
}

// A byte-order mark wins over the HTTP charset, which wins over a meta; --encoding loses to the
// mark only. --detect-encoding says which decided; the dump mode decodes alike.
TEST(ExtractPages, TheEncodingIsDecidedInOrder) {
  const std::string japanese = "\xE6\x97\xA5\xE6\x9C\xAC";  // in UTF-8
  const std::string shift_jis = "\x93\xFA\x96\x7B";
  const std::string korean = "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4";
  const std::string euc_kr = "\xC7\xD1\xB1\xB9\xBE\xEE";
  struct Case {
    std::string name;
    std::string page;
    std::string content_type;  // "" for a file
    std::vector<std::string> options;
    std::string text;
    std::string detected;
  };
  const Case cases[] = {
      {"UTF-8 mark over http and meta", "\xEF\xBB\xBF<meta charset=gbk><p>" + japanese,
       "text/html; charset=shift_jis", {}, japanese, "UTF-8 (bom)"},
      {"UTF-16BE mark", std::string("\xFE\xFF\0<\0p\0>\x65\xE5\x67\x2C", 12),
       "text/html; charset=gbk", {}, japanese, "UTF-16BE (bom)"},
      {"http over meta", "<meta charset=gbk><p>" + shift_jis, "text/html; charset=Shift_JIS",
       {}, japanese, "Shift_JIS (http)"},
      {"meta without an http charset", "<meta charset=euc-kr><p>" + euc_kr, "text/html", {},
       korean, "EUC-KR (meta)"},
      {"option over http", "<p>" + euc_kr, "text/html; charset=shift_jis",
       {"--encoding", "EUC-KR"}, korean, "EUC-KR (option)"},
      {"option over meta", "<meta charset=windows-1252><p>" + euc_kr, "", {"--encoding", "korean"},
       korean, "EUC-KR (option)"},
      {"the mark over the option", "\xEF\xBB\xBF<p>" + korean, "", {"--encoding", "euc-kr"},
       korean, "UTF-8 (bom)"},
      {"valid UTF-8", "<p>" + korean, "", {}, korean, "UTF-8 (utf-8)"},
      {"neither: windows-1252", "<p>" + euc_kr, "", {},
       "\xC3\x87\xC3\x91\xC2\xB1\xC2\xB9\xC2\xBE\xC3\xAE", "windows-1252 (default)"},
      // The prescan reads the first 1024 bytes; a declaration the tree builder meets later does
      // not restart the parse.
      {"a late meta", "<p>" + std::string(1100, ' ') + euc_kr + "<meta charset=euc-kr>", "", {},
       "\xC3\x87\xC3\x91\xC2\xB1\xC2\xB9\xC2\xBE\xC3\xAE", "windows-1252 (default)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Served when it has a Content-Type, once for each run below; else a file.
    std::optional<ScriptedServer> server;
    std::string source;
    if (c.content_type.empty()) {
      source = write_file("order.html", c.page);
    } else {
      const std::string response =
          ok_response(c.page, "Content-Type: " + c.content_type + "\r\n");
      server.emplace(std::vector<test_helpers::ScriptedConnection>{
          {{.send = response}}, {{.send = response}}, {{.send = response}}});
      source = server->url("/page");
    }
    auto with = [&](std::vector<std::string> arguments) {
      arguments.insert(arguments.begin(), c.options.begin(), c.options.end());
      arguments.push_back(source);
      return run(arguments);
    };
    ProcessResult text = with({"p"});
    EXPECT_EQ(text.standard_output, c.text + "\n");
    EXPECT_EQ(text.standard_error, "");
    ProcessResult detected = with({"--detect-encoding"});
    EXPECT_EQ(detected.standard_output, c.detected + "\n");
    EXPECT_EQ(detected.exit_status, 0);
    ProcessResult dump = with({"--dump-tree"});
    EXPECT_NE(dump.standard_output.find(c.text), std::string::npos) << dump.standard_output;
  }
}

// One line a source, named as -H and -h say (a name by default with several sources); a
// failed source is reported and the others go on; every worker count gives the same.
TEST(ExtractPages, DetectEncodingPrintsALineForEachSource) {
  const std::string bom = write_file("detect-bom.html", "\xEF\xBB\xBFx");
  const std::string meta = write_file("detect-meta.html", "<meta charset=latin1>");
  const std::string ascii = write_file("detect-ascii.html", "<p>plain</p>");
  const std::string empty = write_file("detect-empty.html", "");
  // Not UTF-8: a sequence cut off at the very end would still count as UTF-8.
  const std::string legacy = write_file("detect-legacy.html", "caf\xE9 !");
  const std::string missing = test_helpers::scratch_directory() + "/detect-missing.html";
  const std::string lines = bom + ": UTF-8 (bom)\n" + meta + ": windows-1252 (meta)\n" + ascii +
                            ": UTF-8 (utf-8)\n" + empty + ": UTF-8 (utf-8)\n" + legacy +
                            ": windows-1252 (default)\n";
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(jobs);
    ProcessResult all = run_offline(
        {"--detect-encoding", "--jobs", jobs, bom, meta, missing, ascii, empty, legacy});
    EXPECT_EQ(all.standard_output, lines);
    EXPECT_EQ(all.standard_error, "scrap-extract: " + missing + ": No such file or directory\n");
    EXPECT_EQ(all.exit_status, 2);
  }
  ProcessResult one = run_offline({"--detect-encoding", meta});
  EXPECT_EQ(one.standard_output, "windows-1252 (meta)\n");
  EXPECT_EQ(one.exit_status, 0);
  ProcessResult named = run_offline({"--detect-encoding", "-H", "-"}, with_input("\xFF\xFEx"));
  EXPECT_EQ(named.standard_output, "-: UTF-16LE (bom)\n");
  ProcessResult unnamed = run_offline({"--detect-encoding", "-h", legacy, bom});
  EXPECT_EQ(unnamed.standard_output, "windows-1252 (default)\nUTF-8 (bom)\n");
  ProcessResult label = run_offline({"--encoding", "x-unknown", "--detect-encoding", bom});
  EXPECT_EQ(label.standard_output, "");
  EXPECT_EQ(label.standard_error.rfind("scrap-extract: --encoding: unknown label 'x-unknown'", 0),
            0u)
      << label.standard_error;
  EXPECT_EQ(label.exit_status, 2);
}

// ---- links ---------------------------------------------------------------------------------

// URL-valued attributes asked for are resolved against --base, else the first <base href>,
// else the page's own address; standard input has none. What does not resolve is printed as
// it is.
TEST(ExtractPages, AbsoluteResolvesAgainstTheBase) {
  const std::string directory = test_helpers::scratch_directory();
  struct Case {
    std::string name;
    std::string head;       // <base> elements, if any
    std::string reference;  // the href
    bool from_file;         // else standard input
    std::vector<std::string> options;
    std::string expected;
  };
  const Case cases[] = {
      {"parent", "<base href='http://example.org/a/b/'>", "../c?d#e", false, {},
       "http://example.org/a/c?d#e"},
      {"scheme-relative", "<base href='http://example.org/a/b/'>", "//Other.org/x", false, {},
       "http://other.org/x"},
      {"query only", "<base href='http://example.org/a/b/c'>", "?q", false, {},
       "http://example.org/a/b/c?q"},
      {"the first base counts",
       "<base target=x><base href='http://one.org/'><base href='http://two.org/'>", "x", false,
       {}, "http://one.org/x"},
      {"a relative base against the file", "<base href='sub/'>", "x y", true, {},
       "file://" + directory + "/sub/x%20y"},
      {"the file", "", "../up.html", true, {},
       "file://" + directory.substr(0, directory.rfind('/')) + "/up.html"},
      {"standard input has no address", "", "x.html", false, {}, "x.html"},
      {"--base wins", "<base href='http://example.org/'>", "x", false,
       {"--base", "https://given.org/p/"}, "https://given.org/p/x"},
      {"another scheme", "", "mailto:Ann@Example.org", false, {"--base", "http://h/"},
       "mailto:Ann@Example.org"},
      {"does not resolve", "", "http://exa mple/", false, {"--base", "http://h/"},
       "http://exa mple/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string page = c.head + "<a href='" + c.reference + "'>x</a>";
    std::vector<std::string> arguments = c.options;
    arguments.insert(arguments.end(), {"--absolute", "--attr", "href", "a"});
    ProcessOptions input;
    if (c.from_file) {
      arguments.push_back(write_file("absolute.html", page));
    } else {
      input = with_input(page);
    }
    ProcessResult result = run_offline(arguments, input);
    EXPECT_EQ(result.standard_output, c.expected + "\n");
    EXPECT_EQ(result.standard_error, "");
  }
  // Fields too, srcset candidate by candidate; other attributes and the text stay as written.
  const std::string page =
      "<base href='http://example.org/d/'><img src=i.png srcset='s.png 1x, /t.png 2x' alt=a.png>";
  ProcessResult fields = run_offline({"--absolute", "--field", "src=img::attr(src)", "--field",
                                      "set=img::attr(srcset)", "--field", "alt=img::attr(alt)",
                                      "-"},
                                     with_input(page));
  EXPECT_EQ(fields.standard_output,
            "{\"src\": \"http://example.org/d/i.png\", \"set\": \"http://example.org/d/s.png 1x, "
            "http://example.org/t.png 2x\", \"alt\": \"a.png\"}\n");
  ProcessResult plain = run_offline({"--attr", "src", "img"}, with_input(page));
  EXPECT_EQ(plain.standard_output, "i.png\n");
}

// Links as the URL Standard parses them (one IDNA refuses printed as written), their queries
// in the page's encoding with either parser (the lenient one keeps the page's bytes, which are
// decoded for the link only).
TEST(ExtractPages, AbsoluteLinksFollowTheUrlStandard) {
  const std::string hosts =
      "<a href='//0x7f.1/'></a><a href='http://[0:0::1]/'></a>"
      "<a href='http://M\xc3\xbcnchen.DE/a b'></a><a href='HTTP://xn--a.COM/'></a>"
      "<a href='/x'></a>";
  ProcessResult parsed = run_offline({"--base", "file:///C:/dir/f.html", "--attr", "href", "a"},
                                     with_input("<meta charset=utf-8>" + hosts));
  EXPECT_EQ(parsed.standard_output,
            "file://127.0.0.1/\nhttp://[::1]/\nhttp://xn--mnchen-3ya.de/a%20b\n"
            "HTTP://xn--a.COM/\nfile:///C:/x\n");
  const std::string legacy = "<meta charset=windows-1252><a href='caf\xe9?q=\xe9'>x</a>";
  for (const std::string_view parser : {"standard", "lenient"}) {
    SCOPED_TRACE(parser);
    ProcessResult result =
        run_offline({"--parser", std::string(parser), "--base", "http://h/", "--attr", "href", "a"},
                    with_input(legacy));
    EXPECT_EQ(result.standard_output, "http://h/caf%C3%A9?q=%E9\n");
  }
}

// A fetched page's address is where its redirects ended.
TEST(ExtractPages, AbsoluteAfterARedirectUsesTheFinalAddress) {
  const std::string redirect =
      "HTTP/1.1 302 Found\r\nLocation: /dir/final?x\r\nContent-Length: 0\r\n\r\n";
  for (const bool with_base : {false, true}) {
    SCOPED_TRACE(with_base);
    const std::string page =
        std::string(with_base ? "<base href='/other/'>" : "") + "<a href='next.html#n'>n</a>";
    ScriptedServer server({{{.send = redirect}, {.send = ok_response(page)}}});
    ProcessResult result = run({"--absolute", "--attr", "href", "a", server.url("/start")});
    EXPECT_EQ(result.standard_output,
              server.url(with_base ? "/other/next.html#n" : "/dir/next.html#n") + "\n");
    EXPECT_EQ(result.standard_error, "");
  }
}

// ---- retrieval -----------------------------------------------------------------------------

// gzip and deflate bodies, with a length or chunked, are asked for and decoded; a corrupt one
// and one that decodes past --max-size fail their source only.
TEST(ExtractPages, CompressedBodiesAreDecoded) {
  using test_helpers::compression::compress;
  using test_helpers::compression::Wrapping;
  const std::string page = "<p>" + std::string(3000, 'z') + "</p><h1>packed</h1>";
  const std::string gzip = compress(page, Wrapping::gzip);
  const std::string deflate = compress(page, Wrapping::zlib);
  auto chunked = [](std::string_view coding, std::string_view body) {
    const std::size_t half = body.size() / 2;
    auto chunk = [](std::string_view part) {
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", part.size());
      return std::string(size) + std::string(part) + "\r\n";
    };
    return "HTTP/1.1 200 OK\r\nContent-Encoding: " + std::string(coding) +
           "\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk(body.substr(0, half)) +
           chunk(body.substr(half)) + "0\r\n\r\n";
  };
  std::string corrupt = gzip;
  corrupt[corrupt.size() / 2] = static_cast<char>(corrupt[corrupt.size() / 2] ^ 0x55);
  const std::string large = compress(std::string(20000, 'a') + "<h1>large</h1>", Wrapping::gzip);
  const std::vector<std::string> responses = {
      ok_response(gzip, "Content-Encoding: gzip\r\n"),
      chunked("gzip", gzip),
      ok_response(deflate, "Content-Encoding: deflate\r\n"),
      chunked("deflate", deflate),
      ok_response(corrupt, "Content-Encoding: gzip\r\n"),
      ok_response(large, "Content-Encoding: gzip\r\n"),
      ok_response("<h1>plain</h1>"),
  };
  std::vector<std::unique_ptr<ScriptedServer>> servers;
  std::vector<std::string> arguments = {"-h", "--max-size", "16K", "h1"};
  for (const std::string& response : responses) {
    servers.push_back(std::make_unique<ScriptedServer>(
        std::vector<test_helpers::ScriptedConnection>{{{.send = response}}}));
    arguments.push_back(servers.back()->url("/" + std::to_string(servers.size())));
  }
  ProcessResult result = run(arguments);
  EXPECT_EQ(result.standard_output, "packed\npacked\npacked\npacked\nplain\n");
  const std::string expected_errors = "scrap-extract: " + servers[4]->url("/5") +
                                      ": corrupt gzip body: ";
  EXPECT_EQ(result.standard_error.rfind(expected_errors, 0), 0u) << result.standard_error;
  EXPECT_NE(result.standard_error.find("\nscrap-extract: " + servers[5]->url("/6") +
                                       ": decoded body larger than the size limit of 16384 "
                                       "bytes\n"),
            std::string::npos)
      << result.standard_error;
  EXPECT_EQ(result.exit_status, 2);
  for (const auto& server : servers) {
    ASSERT_EQ(server->requests().size(), 1u);
    EXPECT_NE(server->requests()[0].bytes.find("\r\naccept-encoding: gzip, deflate\r\n"),
              std::string::npos)
        << server->requests()[0].bytes;
  }
}

// The user's headers go to the host asked for; after a redirect to another host only with
// --location-trusted. A header of the agent's name replaces it. The record modes send them too.
TEST(ExtractPages, UserHeadersFollowOnlyTrustedRedirects) {
  struct Case {
    std::string name;
    std::vector<std::string> options;
    bool to_other_host;
  };
  const Case cases[] = {
      {"not to another host", {"h1"}, false},
      {"with --location-trusted", {"--location-trusted", "h1"}, true},
      {"the record modes", {"--location-trusted", "--built-in"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer other({{{.send = ok_response("<h1>landed</h1>")}}});
    ScriptedServer asked({{{.send = "HTTP/1.1 301 Moved\r\nLocation: " + other.url("/landing") +
                                    "\r\nContent-Length: 0\r\n\r\n"}}});
    std::vector<std::string> arguments = {"--header", "X-Token: secret 1", "--header",
                                          "user-agent: mine/1"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.push_back(asked.url("/start"));
    ProcessResult result = run(arguments);
    EXPECT_EQ(result.standard_error, "");
    ASSERT_EQ(asked.requests().size(), 1u);
    ASSERT_EQ(other.requests().size(), 1u);
    const std::string first = asked.requests()[0].bytes;
    const std::string second = other.requests()[0].bytes;
    EXPECT_NE(first.find("\r\nx-token: secret 1\r\n"), std::string::npos) << first;
    EXPECT_NE(first.find("\r\nuser-agent: mine/1\r\n"), std::string::npos) << first;
    EXPECT_EQ(first.find("scrap-fetch"), std::string::npos) << first;
    EXPECT_EQ(second.find("x-token") != std::string::npos, c.to_other_host) << second;
  }
}

// Sources on one host share one kept connection on one worker; over many workers the gate
// keeps them to --max-connections-per-host, here one connection at a time.
TEST(ExtractPages, ConnectionsToAHostAreReusedAndBounded) {
  ScriptedServer kept({{{.send = ok_response("<h1>1</h1>")},
                        {.send = ok_response("<h1>2</h1>")},
                        {.send = ok_response("<h1>3</h1>")}}});
  ProcessResult sequential =
      run({"--jobs", "1", "-h", "h1", kept.url("/1"), kept.url("/2"), kept.url("/3")});
  EXPECT_EQ(sequential.standard_output, "1\n2\n3\n");
  EXPECT_EQ(sequential.standard_error, "");
  std::vector<int> connections;
  for (const ScriptedServer::Request& request : kept.requests()) {
    connections.push_back(request.connection);
  }
  EXPECT_EQ(connections, (std::vector<int>{0, 0, 0}));

  // Each answer comes late and makes the client close its connection: a connection opened
  // before the previous one was done would show as two accepts in a row. (The server's threads
  // log a connection's end and the next one's request in either order, so ends are not used.)
  std::vector<test_helpers::ScriptedConnection> script;
  for (int i = 0; i < 4; ++i) {
    script.push_back({{.send = ok_response("<h1>p</h1>", "Connection: close\r\n"),
                       .delay_ms = 150}});
  }
  ScriptedServer gated(script);
  std::vector<std::string> arguments = {"--jobs", "4", "--max-connections-per-host", "1", "-h",
                                        "h1"};
  for (int i = 0; i < 4; ++i) arguments.push_back(gated.url("/" + std::to_string(i)));
  ProcessResult result = run(arguments);
  EXPECT_EQ(result.standard_output, "p\np\np\np\n");
  EXPECT_EQ(result.standard_error, "");
  ASSERT_TRUE(gated.wait_done());
  std::string order;  // 'a' a connection accepted, 'r' a request
  for (const ScriptedServer::Event& event : gated.events()) {
    if (event.kind == "accept") order += 'a';
    if (event.kind == "request") order += 'r';
  }
  EXPECT_EQ(order, "arararar");

  // Kept connections: a worker with nothing more to take gives its pass back rather than
  // keeping the others waiting for it. (Should one worker take both sources, it reuses its
  // connection: the first one has room for two exchanges.)
  const std::string kept_page = ok_response("<h1>k</h1>");
  ScriptedServer keeping({{{.send = kept_page}, {.send = kept_page}}, {{.send = kept_page}}});
  ProcessOptions bounded;
  bounded.timeout_seconds = 20;
  ProcessResult two = run({"--jobs", "2", "--max-connections-per-host", "1", "-h", "h1",
                           keeping.url("/a"), keeping.url("/b")},
                          bounded);
  EXPECT_EQ(two.standard_output, "k\nk\n");
  EXPECT_EQ(two.exit_status, 0);
}

// The page cap of an address holds where the body is read, on the length as its value: leading
// zeros do not make a length long, and a length past --max-size fails before the body is read.
TEST(ExtractPages, TheSizeCapReadsTheLengthAsAValue) {
  const std::string padded = "HTTP/1.1 200 OK\r\nContent-Length: 0000000000000000000010\r\n\r\n<b>hi</b>!";
  ScriptedServer server({{{.send = padded}}, {{.send = padded}}});
  ProcessResult result = run({"b", server.url("/")});
  EXPECT_EQ(result.standard_output, "hi\n");
  EXPECT_EQ(result.standard_error, "");
  EXPECT_EQ(result.exit_status, 0);
  result = run({"--max-size", "9", "b", server.url("/")});
  EXPECT_EQ(result.standard_output, "");
  EXPECT_EQ(result.standard_error, "scrap-extract: " + server.url("/") +
                                       ": body of 10 bytes larger than the size limit of 9 bytes\n");
  EXPECT_EQ(result.exit_status, 2);
}

}  // namespace
