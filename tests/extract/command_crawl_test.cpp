// Crawls of the selector mode (--follow) through the command, against a loopback site of
// several hosts: which pages are fetched, in which order, and what each gives.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "extract/command_runs.hpp"
#include "helpers/compression.hpp"
#include "helpers/run_process.hpp"
#include "helpers/site_server.hpp"

namespace {

using test_helpers::html_page;
using test_helpers::ProcessResult;
using test_helpers::SiteHost;
using test_helpers::SiteResponse;
using test_helpers::SiteServer;

using command_runs::run;
using command_runs::run_offline;
using command_runs::write_file;

// `text` with each "{N}" made the address of host N ("http://127.0.0.1:PORT").
std::string with_hosts(const SiteServer& site, std::size_t hosts, std::string text) {
  // Only marks below `hosts` are replaced, so a row that names a host its site lacks keeps the raw
  // "{N}" and fails its comparison. JSON text survives, since its "{" is followed by a quote and
  // not by a number.
  for (std::size_t host = 0; host < hosts; ++host) {
    const std::string mark = "{" + std::to_string(host) + "}";
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
      text.replace(at, mark.size(), site.url(host, ""));
    }
  }
  return text;
}

// The location is sent as given, so it may be a bare path ("/new") or carry a "{{port N}}" mark,
// which the server fills in as it does in page bodies.
SiteResponse redirect_to(std::string location) {
  return SiteResponse{301, {{"Location", std::move(location)}}, ""};
}

// Rows fill these fields by position, so their order here is part of the table. A new field with a
// default belongs at the end; a row that sets `robots` has to spell out everything before it.
struct CrawlCase {
  std::string name;
  // One entry per host, and its index is the N of "{N}" and "{{port N}}". A host maps a path,
  // query included, to the responses for its successive requests; the last one repeats. A single
  // 503 thus answers both tries of a page under --retries 1, while {503, 503, page} recovers at
  // the third.
  std::vector<SiteHost> site;
  std::vector<std::string> arguments;  // "{N}" is host N's address
  // The whole standard output, compared as it stands: the order of the lines counts here, even
  // though two workers fetch the pages.
  std::string output;
  // The whole standard error as well, so an empty string demands that the crawl reported nothing.
  std::string error;
  // 2 once a page has failed, even when other pages gave results; 1 when nothing failed but
  // nothing was found either, as when robots.txt disallows the only start page.
  int exit_status = 0;
  // Each host's, in order (with two workers, the server may see them in another order);
  // /robots.txt among them only when `robots`.
  std::vector<std::vector<std::string>> targets;
  // When false, requests for /robots.txt are dropped before the comparison, so rows about other
  // matters need not list them.
  bool robots = false;
};

// Takes a copy, so the caller's list keeps its order. Repeated texts stay, which lets the
// comparison still count how often a page was requested.
std::vector<std::string> sorted(std::vector<std::string> texts) {
  std::sort(texts.begin(), texts.end());
  return texts;
}

// The table behind FollowsLinksAsEachCaseSays. "{N}" works in arguments, output and error, where
// the test replaces it; page bodies and Location headers use "{{port N}}" instead, because the
// site is described before its ports are known. A page without a <p> gives no output line, which
// is why many start pages appear in `targets` but not in `output`.
std::vector<CrawlCase> crawl_cases() {
  // Compressed here because the server has to send real gzip bytes to match the Content-Encoding
  // header of its row. The link inside can only be found after decoding, so the fetch of /plain
  // shows that links, and not just values, come from the decoded body.
  const std::string gzip_page = test_helpers::compression::compress(
      "<p>packed</p><a href=/plain>on</a>", test_helpers::compression::Wrapping::gzip);
  // The counts in the messages can be worked out from the pages. With --max-pages 2, "/" and "/1"
  // are fetched, leaving /2, /3 and the newly found /4: 3 links. With --max-depth 1, "/1" links to
  // /2 and back to "/", which is already seen: 1 link. A redirect loop stopped after 5 redirects
  // takes 6 requests, the first one and five followed, for a page and for robots.txt alike.
  return {
      {"pagination follows the next link to the end",
       {{{"/", {html_page("<p>one</p><a rel=next href=/2>2</a><a href=/x>x</a>")}},
         {"/2", {html_page("<p>two</p><a rel=next href='3?b=1#top'>3</a>")}},
         {"/3?b=1", {html_page("<p>three</p>")}}}},
       {"--follow", "a[rel=next]", "p", "{0}/"},
       "{0}/:one\n{0}/2:two\n{0}/3?b=1:three\n", "", 0,
       {{"/", "/2", "/3?b=1"}}},
      {"links of several selectors come in document order, each once, fragments aside",
       {{{"/", {html_page("<a href=/b>b</a><link href=/a><area href='/b#x'>"
                          "<span data-next=/c></span><a href=mailto:x@y>m</a>"
                          "<a href='javascript:go()'>j</a>")}},
         {"/a", {html_page("<p>a</p>")}},
         {"/b", {html_page("<p>b</p>")}},
         {"/c", {html_page("<p>c</p>")}}}},
       {"--follow", "a, area", "--follow", "link", "--follow", "span::attr(data-next)", "p",
        "{0}/"},
       "{0}/b:b\n{0}/a:a\n{0}/c:c\n", "", 0,
       {{"/", "/b", "/a", "/c"}}},
      {"links resolve against the page's base",
       {{{"/", {html_page("<base href=/dir/><a href=x>x</a>")}},
         {"/dir/x", {html_page("<p>x</p>")}}}},
       {"--follow", "a", "p", "{0}/"},
       "{0}/dir/x:x\n", "", 0,
       {{"/", "/dir/x"}}},
      {"another host's link is out of scope",
       {{{"/", {html_page("<a href=http://127.0.0.1:{{port 1}}/>no</a><a href=/in>in</a>")}},
         {"/in", {html_page("<p>in</p>")}}},
        {{"/", {html_page("<p>out</p>")}}}},
       {"--follow", "a", "p", "{0}/"},
       "{0}/in:in\n", "", 0,
       {{"/", "/in"}, {}}},
      {"--scope any follows it",
       {{{"/", {html_page("<a href=http://127.0.0.1:{{port 1}}/>out</a>")}}},
        {{"/", {html_page("<p>out</p>")}}}},
       {"--follow", "a", "--scope", "any", "p", "{0}/"},
       "{1}/:out\n", "", 0,
       {{"/"}, {"/"}}},
      {"--allow and --deny choose among the links by address",
       {{{"/", {html_page("<a href=/page/2>2</a><a href=/about>a</a>"
                          "<a href=/page/3?print=1>p</a><a href=/page/4>4</a>")}},
         {"/page/2", {html_page("<p>2</p>")}},
         {"/page/4", {html_page("<p>4</p>")}}}},
       {"--follow", "a", "--allow", "/page/[0-9]+$", "--deny", "/page/4", "p", "{0}/"},
       "{0}/page/2:2\n", "", 0,
       {{"/", "/page/2"}}},
      {"rel=nofollow is not followed",
       {{{"/", {html_page("<a rel='external NoFollow' href=/n>n</a><a href=/f>f</a>")}},
         {"/n", {html_page("<p>n</p>")}},
         {"/f", {html_page("<p>f</p>")}}}},
       {"--follow", "a", "p", "{0}/"},
       "{0}/f:f\n", "", 0,
       {{"/", "/f"}}},
      {"--follow-nofollow follows it",
       {{{"/", {html_page("<a rel=nofollow href=/n>n</a>")}},
         {"/n", {html_page("<p>n</p>")}}}},
       {"--follow", "a", "--follow-nofollow", "p", "{0}/"},
       "{0}/n:n\n", "", 0,
       {{"/", "/n"}}},
      {"--max-pages counts the start page and ends the crawl",
       {{{"/", {html_page("<p>0</p><a href=/1>1</a><a href=/2>2</a><a href=/3>3</a>")}},
         {"/1", {html_page("<p>1</p><a href=/4>4</a>")}}}},
       {"--follow", "a", "--max-pages", "2", "p", "{0}/"},
       "{0}/:0\n{0}/1:1\n", "scrap-extract: stopped at --max-pages 2: 3 links not followed\n",
       0, {{"/", "/1"}}},
      {"--max-depth stops below the depth",
       {{{"/", {html_page("<p>0</p><a href=/1>1</a>")}},
         {"/1", {html_page("<p>1</p><a href=/2>2</a><a href=/>back</a>")}}}},
       {"--follow", "a", "--max-depth", "1", "p", "{0}/"},
       "{0}/:0\n{0}/1:1\n", "scrap-extract: stopped at --max-depth 1: 1 link not followed\n",
       0, {{"/", "/1"}}},
      {"a trap that links every page to a new one ends at --max-pages",
       {{{"/trap/*", {html_page("<p>{{path}}</p><a href='{{path}}x'>deeper</a>")}}}},
       {"--follow", "a", "--max-pages", "3", "p", "{0}/trap/"},
       "{0}/trap/:/trap/\n{0}/trap/x:/trap/x\n{0}/trap/xx:/trap/xx\n",
       "scrap-extract: stopped at --max-pages 3: 1 link not followed\n", 0,
       {{"/trap/", "/trap/x", "/trap/xx"}}},
      {"--explain says once which --follow selector found no link on any page",
       {{{"/", {html_page("<p>0</p><a href=/1>1</a>")}},
         {"/1", {html_page("<p>1</p>")}}}},
       {"--follow", "a", "--follow", "nav a", "--explain", "p", "{0}/"},
       "{0}/:0\n{0}/1:1\n", "scrap-extract: --follow nav a matched no links on any page\n", 0,
       {{"/", "/1"}}},
      {"a redirect loop fails its page once and the crawl goes on",
       {{{"/", {html_page("<a href=/loop>l</a><a href=/ok>o</a>")}},
         {"/loop", {redirect_to("/loop")}},
         {"/ok", {html_page("<p>ok</p>")}}}},
       {"--follow", "a", "p", "{0}/"},
       "{0}/ok:ok\n", "scrap-extract: {0}/loop: too many redirects: stopped after 5\n", 2,
       {{"/", "/loop", "/loop", "/loop", "/loop", "/loop", "/loop", "/ok"}}},
      {"--max-pages-per-host caps each host",
       {{{"/", {html_page("<a href=/1>1</a><a href=http://127.0.0.1:{{port 1}}/>o</a>")}},
         {"/1", {html_page("<p>1</p>")}}},
        {{"/", {html_page("<p>o</p><a href=/2>2</a>")}}}},
       {"--follow", "a", "--scope", "any", "--max-pages-per-host", "1", "p", "{0}/"},
       "{1}/:o\n", "scrap-extract: stopped at --max-pages-per-host 1: 2 links not followed\n",
       0, {{"/"}, {"/"}}},
      {"a redirect's target counts as seen",
       {{{"/", {html_page("<a href=/old>old</a>")}},
         {"/old", {redirect_to("/new")}},
         {"/new", {html_page("<p>new</p><a href=/new>again</a><a href=/old>old</a>"
                             "<a href=/end>end</a>")}},
         {"/end", {html_page("<p>end</p>")}}}},
       {"--follow", "a", "p", "{0}/"},
       "{0}/old:new\n{0}/end:end\n", "", 0,
       {{"/", "/old", "/new", "/end"}}},
      {"a link's redirect out of scope is not followed",
       {{{"/", {html_page("<a href=/away>a</a><a href=/home>h</a>")}},
         {"/away", {redirect_to("http://127.0.0.1:{{port 1}}/")}},
         {"/home", {html_page("<p>home</p>")}}},
        {{"/", {html_page("<p>elsewhere</p>")}}}},
       {"--follow", "a", "p", "{0}/"},
       "{0}/home:home\n",
       "scrap-extract: 1 page redirected out of the crawl's scope, not followed\n", 0,
       {{"/", "/away", "/home"}, {}}},
      {"each step of a redirect is checked against its host's robots.txt",
       {{{"/robots.txt", {SiteResponse{200, {}, "User-agent: *\nDisallow: /private\n"}}},
         {"/", {redirect_to("http://127.0.0.1:{{port 1}}/")}}},
        {{"/robots.txt", {SiteResponse{200, {}, "User-agent: *\nDisallow: /secret\n"}}},
         {"/", {html_page("<p>moved</p><a href=/old>o</a><a href=/secret>s</a>")}},
         {"/old", {redirect_to("http://127.0.0.1:{{port 0}}/private")}}}},
       {"--follow", "a", "p", "{0}/"},
       "{0}/:moved\n", "scrap-extract: robots.txt disallowed 2 pages\n", 0,
       {{"/robots.txt", "/"}, {"/robots.txt", "/", "/old"}}, true},
      {"a page that is not HTML is not parsed, one without a type is sniffed",
       {{{"/", {html_page("<a href=/data>d</a><a href=/bare>b</a><a href=/last>l</a>")}},
         {"/data", {SiteResponse{200, {{"Content-Type", "application/json"}},
                                 "<p>json</p><a href=/hidden>h</a>"}}},
         {"/bare", {SiteResponse{200, {}, "<p>bare</p>"}}},
         {"/last", {html_page("<p>last</p>")}}}},
       {"--follow", "a", "p", "{0}/"},
       "{0}/bare:bare\n{0}/last:last\n", "scrap-extract: 1 page was not HTML and not parsed\n", 0,
       {{"/", "/data", "/bare", "/last"}}},
      {"a failing page is reported once and the crawl goes on",
       {{{"/", {html_page("<a href=/gone>g</a><a href=/ok>ok</a>")}},
         {"/ok", {html_page("<p>ok</p><a href=/gone>again</a>")}}}},
       {"--follow", "a", "p", "{0}/"},
       "{0}/ok:ok\n", "scrap-extract: {0}/gone: 404 Not Found\n", 2,
       {{"/", "/gone", "/ok"}}},
      {"a 429 is tried again after its Retry-After",
       {{{"/", {SiteResponse{429, {{"Retry-After", "1"}}, ""}, html_page("<p>after</p>")}}}},
       {"--follow", "a", "p", "{0}/"},
       "{0}/:after\n", "", 0, {{"/", "/"}}},
      {"a 503 that recovers is tried again",
       {{{"/", {SiteResponse{503, {}, ""}, SiteResponse{503, {}, ""},
                html_page("<p>back</p>")}}}},
       {"--follow", "a", "p", "{0}/"},
       "{0}/:back\n", "", 0, {{"/", "/", "/"}}},
      {"a page failing at each try is reported once, after --retries",
       {{{"/", {SiteResponse{503, {}, ""}}}}},
       {"--follow", "a", "--retries", "1", "p", "{0}/"},
       "", "scrap-extract: {0}/: 503 Service Unavailable\n", 2, {{"/", "/"}}},
      {"a Retry-After past --max-retry-wait ends the retries",
       {{{"/", {SiteResponse{503, {{"Retry-After", "120"}}, ""}, html_page("<p>x</p>")}}}},
       {"--follow", "a", "--max-retry-wait", "5", "p", "{0}/"},
       "", "scrap-extract: {0}/: 503 Service Unavailable\n", 2, {{"/"}}},
      {"compressed bodies are decoded",
       {{{"/", {SiteResponse{200,
                             {{"Content-Type", "text/html"}, {"Content-Encoding", "gzip"}},
                             gzip_page}}},
         {"/plain", {html_page("<p>plain</p>")}}}},
       {"--follow", "a", "p", "{0}/"},
       "{0}/:packed\n{0}/plain:plain\n", "", 0,
       {{"/", "/plain"}}},
      {"JSON names each page's depth and referrer",
       {{{"/", {html_page("<p>0</p><a href=/1>1</a>")}},
         {"/1", {html_page("<p>1</p>")}}}},
       {"--follow", "a", "--jsonl", "p", "{0}/"},
       "{\"source\": \"{0}/\", \"depth\": 0, \"referrer\": null, \"value\": \"0\"}\n"
       "{\"source\": \"{0}/1\", \"depth\": 1, \"referrer\": \"{0}/\", \"value\": \"1\"}\n",
       "", 0, {{"/", "/1"}}},
      {"robots.txt is read once a host and its disallowed pages are not fetched",
       {{{"/robots.txt", {SiteResponse{200, {}, "User-agent: *\nDisallow: /private\n"}}},
         {"/", {html_page("<a href=/private>p</a><a href=/open>o</a>"
                          "<a href=http://127.0.0.1:{{port 1}}/>1</a>"
                          "<a href=http://127.0.0.1:{{port 1}}/b>1b</a>")}},
         {"/open", {html_page("<p>open</p>")}}},
        {{"/robots.txt", {SiteResponse{404, {}, "User-agent: *\nDisallow: /\n"}}},
         {"/", {html_page("<p>one</p>")}},
         {"/b", {html_page("<p>b</p>")}}}},
       {"--follow", "a", "--scope", "any", "p", "{0}/"},
       "{0}/open:open\n{1}/:one\n{1}/b:b\n", "scrap-extract: robots.txt disallowed 1 page\n", 0,
       {{"/robots.txt", "/", "/open"}, {"/robots.txt", "/", "/b"}}, true},
      {"a robots.txt past 500 KiB is read up to there",
       {{{"/robots.txt",
          {SiteResponse{200, {},
                        "User-agent: *\nDisallow: /private\n" +
                            std::string(550 * 1024, '#') + "\nDisallow: /late\n"}}},
         {"/", {html_page("<a href=/private>p</a><a href=/late>l</a>")}},
         {"/late", {html_page("<p>late</p>")}}}},
       {"--follow", "a", "p", "{0}/"},
       "{0}/late:late\n", "scrap-extract: robots.txt disallowed 1 page\n", 0,
       {{"/robots.txt", "/", "/late"}}, true},
      {"a robots.txt that fails on the server disallows the host",
       {{{"/robots.txt", {SiteResponse{503, {}, ""}}}, {"/", {html_page("<p>x</p>")}}}},
       {"--follow", "a", "p", "{0}/"},
       "", "scrap-extract: robots.txt disallowed 1 page\n", 1, {{"/robots.txt"}}, true},
      {"a robots.txt redirected in a loop is unavailable: everything is allowed",
       {{{"/robots.txt", {redirect_to("/robots.txt")}},
         {"/", {html_page("<p>x</p>")}}}},
       {"--follow", "a", "p", "{0}/"},
       "{0}/:x\n", "", 0,
       {{"/robots.txt", "/robots.txt", "/robots.txt", "/robots.txt", "/robots.txt",
         "/robots.txt", "/"}}, true},
      {"a binary robots.txt has no rules to keep",
       {{{"/robots.txt", {SiteResponse{200, {}, std::string("\x00\xff\x1f\x8b\nDis", 9) +
                                                    "allow: /\n"}}},
         {"/", {html_page("<p>x</p>")}}}},
       {"--follow", "a", "p", "{0}/"},
       "{0}/:x\n", "", 0, {{"/robots.txt", "/"}}, true},
      {"--ignore-robots does not read it",
       {{{"/robots.txt", {SiteResponse{200, {}, "User-agent: *\nDisallow: /\n"}}},
         {"/", {html_page("<p>x</p>")}}}},
       {"--follow", "a", "--ignore-robots", "p", "{0}/"},
       "{0}/:x\n", "", 0, {{"/"}}, true},
      {"objects too, and -h leaves the keys out",
       {{{"/", {html_page("<p>0</p><a href=/1>1</a>")}},
         {"/1", {html_page("<p>1</p>")}}}},
       {"--follow", "a", "--field", "p=p", "-h", "{0}/"},
       "{\"p\": \"0\"}\n{\"p\": \"1\"}\n", "", 0, {{"/", "/1"}}},
  };
}

// Runs each row against a site of its own and checks three things: what was printed, how the
// command ended, and which requests reached each host. The last catches a page that was fetched
// needlessly but left no trace in the output.
TEST(ExtractCrawl, FollowsLinksAsEachCaseSays) {
  for (const CrawlCase& c : crawl_cases()) {
    SCOPED_TRACE(c.name);
    // A new server for each row, so that its request log and its sequences of responses start
    // afresh. It must be running before with_hosts is called, which asks it for the addresses.
    SiteServer site(c.site);
    // Two workers make the fetches able to overtake each other, while the output must still come
    // in crawl order. No delay between requests keeps the table quick to run.
    std::vector<std::string> arguments = {"--jobs", "2", "--delay", "0"};
    for (const std::string& argument : c.arguments) {
      arguments.push_back(with_hosts(site, c.site.size(), argument));
    }
    const ProcessResult result = run(arguments);
    EXPECT_EQ(result.standard_output, with_hosts(site, c.site.size(), c.output));
    EXPECT_EQ(result.standard_error, with_hosts(site, c.site.size(), c.error));
    EXPECT_EQ(result.exit_status, c.exit_status);
    // Indexes `targets` by host, so a row needs one list per host of its site. An empty list is a
    // check of its own: that host must not have been contacted, as for a link out of scope.
    for (std::size_t host = 0; host < c.site.size(); ++host) {
      std::vector<std::string> targets = site.targets(static_cast<int>(host));
      // Removes all of them, not just the first, since a robots.txt may be requested again after a
      // redirect or a failure.
      if (!c.robots) std::erase(targets, "/robots.txt");
      EXPECT_EQ(sorted(targets), sorted(c.targets[host])) << "host " << host;
    }
  }
}

// A site of three hosts, each page linking to pages of all three: the pages come in the same
// order, with the same results, for one worker and for eight.
TEST(ExtractCrawl, TheOrderIsTheSameForAnyJobs) {
  // Three hosts of six pages, 18 in all, with links dense enough that many pages are found along
  // several routes. Which route wins must not depend on which worker finishes first.
  std::vector<SiteHost> hosts(3);
  for (int host = 0; host < 3; ++host) {
    for (int page = 0; page < 6; ++page) {
      std::string body = "<p>" + std::to_string(host) + "." + std::to_string(page) + "</p>";
      for (int to = 0; to < 3; ++to) {
        // Page p of host h links to page (p + 3 * to + h) % 6 of each host, as 7p and p are equal
        // modulo 6. Page 0 of host 0 links to page 0 of host 0 (itself), page 3 of host 1 and page
        // 0 of host 2. From the two start pages these links reach all 18 pages, which the line
        // count below relies on.
        body += "<a href=http://127.0.0.1:{{port " + std::to_string(to) + "}}/" +
                std::to_string((page * 7 + to * 3 + host) % 6) + ">x</a>";
      }
      hosts[host]["/" + std::to_string(page)] = {html_page(body)};
    }
  }
  // The output of the single-worker run, with its addresses replaced; empty until that run has
  // ended.
  std::string first;
  // One worker comes first because its run is the reference that the run with eight is held to.
  for (const char* jobs : {"1", "8"}) {
    SCOPED_TRACE(jobs);
    SiteServer site(hosts);
    // --jsonl puts depth and referrer into the comparison, so a page must be reached from the same
    // page in both runs, not merely be printed at the same place. Several connections per host are
    // allowed so that eight workers can compete within a host too.
    const ProcessResult result =
        run({"--jobs", jobs, "--follow", "a", "--scope", "any", "--delay", "0",
             "--max-connections-per-host", "4", "--jsonl", "p", site.url(0, "/0"),
             site.url(1, "/0")});
    // No message at all: no page failed and no limit cut the crawl short, either of which could
    // make the two runs differ.
    EXPECT_EQ(result.standard_error, "");
    EXPECT_EQ(result.exit_status, 0);
    // Ports differ between the runs: compare with each host's address replaced.
    const std::string output = [&] {
      // The reverse of with_hosts: each address becomes "{N}" again. It occurs both as source and
      // as referrer, so all occurrences have to be replaced.
      std::string text = result.standard_output;
      for (int host = 0; host < 3; ++host) {
        const std::string address = site.url(host, "");
        const std::string mark = "{" + std::to_string(host) + "}";
        for (std::size_t at = text.find(address); at != std::string::npos;
             at = text.find(address, at)) {
          text.replace(at, address.size(), mark);
        }
      }
      return text;
    }();
    // 3 hosts times 6 pages, with one <p> and so one line each. More would mean a page taken
    // twice, fewer a page not reached.
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 18);
    if (first.empty()) {
      first = output;
    } else {
      EXPECT_EQ(output, first);
    }
  }
}

// A start page may be a file: its relative links are file addresses, not followed; its http
// links are in no host's scope unless --scope any.
TEST(ExtractCrawl, AFileStartPageFollowsOnlyHttpLinksInScope) {
  // One server for both runs below, so its log at the end covers the two together.
  SiteServer site({{{"/", {html_page("<p>web</p>")}}}});
  // One relative link, which resolves to a file address, and one http link to the site: the two
  // kinds that the runs must treat differently.
  const std::string file =
      write_file("crawl-start.html", "<p>file</p><a href=other.html>o</a><a href=" +
                                         site.url(0, "/") + ">w</a>");
  // With the default scope neither link is followed, and only the file's own paragraph is printed.
  const ProcessResult in_scope = run({"--follow", "a", "p", file});
  EXPECT_EQ(in_scope.standard_output, file + ":file\n");
  // --scope any lets in the http link alone; a line from other.html would break the exact
  // comparison of the output.
  const ProcessResult any = run({"--follow", "a", "--scope", "any", "--delay", "0", "p", file});
  EXPECT_EQ(any.standard_output, file + ":file\n" + site.url(0, "/") + ":web\n");
  // Just one robots.txt and one page over both runs: the second run accounts for them, so the
  // first sent nothing to the site.
  EXPECT_EQ(site.targets(0), (std::vector<std::string>{"/robots.txt", "/"}));
}

// Request starts to one host from the server's log, in milliseconds, and whether a request
// arrived while another connection to the host was still open.
struct HostTimes {
  // Sorted, so that the difference between neighbours is the pause between two requests.
  std::vector<double> starts;
  bool overlapped = false;
};

// The starts of a host's requests, and whether one arrived while a request of another
// connection was still unanswered. By the server's clock, not the log's order: the response
// time is taken before it is sent, so a client that waits for it before its next request is
// never seen to overlap, however the server's threads are scheduled.
HostTimes host_times(const SiteServer& site, int host) {
  HostTimes times;
  // One request and its response. A connection that is kept open for several requests has several
  // of these.
  struct Exchange {
    int connection;
    std::int64_t request;
    // The largest value stands for "not answered yet", so a request that never gets a response
    // counts as open to the end.
    std::int64_t response = std::numeric_limits<std::int64_t>::max();
  };
  std::vector<Exchange> exchanges;
  for (const SiteServer::Event& event : site.events()) {
    if (event.host != host) continue;
    if (event.kind == "request") {
      exchanges.push_back({event.connection, event.time_ns});
      // Nanoseconds to milliseconds, the unit of the delays in the tests.
      times.starts.push_back(static_cast<double>(event.time_ns) / 1e6);
    }
    if (event.kind == "respond") {
      // A response belongs to the request of its connection that is still unanswered. Earlier
      // exchanges on that connection already have a time and are left alone.
      for (Exchange& exchange : exchanges) {
        if (exchange.connection == event.connection &&
            exchange.response == std::numeric_limits<std::int64_t>::max()) {
          exchange.response = event.time_ns;
        }
      }
    }
  }
  // Goes through the pairs both ways round, so each request gets its turn as the earlier one.
  for (const Exchange& a : exchanges) {
    for (const Exchange& b : exchanges) {
      // The later request must fall strictly inside the earlier exchange. If one connection is
      // busy from 100 to 300, a request on another at 200 overlaps, and one at 300 does not.
      if (a.connection != b.connection && a.request < b.request && b.request < a.response) {
        times.overlapped = true;
      }
    }
  }
  // The log's order need not be the order of the times, and the pauses are measured between
  // neighbours.
  std::sort(times.starts.begin(), times.starts.end());
  return times;
}

// Many workers, one host: one connection at a time, and the starts of its requests (robots.txt
// and a redirect's included) at least --delay apart, or the Crawl-delay of its robots.txt when
// longer; the other host keeps its own pace.
TEST(ExtractCrawl, KeepsToEachHostsDelayAndOneConnection) {
  // Six requests: robots.txt, asked for although this site has none, then "/", /1, /2, /3 and /3b.
  // The redirect from /3 is there to show that its second step waits for the delay too.
  SiteHost fast{{"/", {html_page("<a href=/1>1</a><a href=/2>2</a><a href=/3>3</a>"
                                 "<a href=http://127.0.0.1:{{port 1}}/>slow</a>")}},
                {"/1", {html_page("<p>1</p>")}},
                {"/2", {html_page("<p>2</p>")}},
                {"/3", {redirect_to("/3b")}},
                {"/3b", {html_page("<p>3</p>")}}};
  // Half a second here against 0.2 on the command line, so the longer one must win. Four requests:
  // robots.txt, "/", /4 and /5.
  SiteHost slow{{"/robots.txt", {SiteResponse{200, {}, "User-agent: *\nCrawl-delay: 0.5\n"}}},
                {"/", {html_page("<a href=/4>4</a><a href=/5>5</a>")}},
                {"/4", {html_page("<p>4</p>")}},
                {"/5", {html_page("<p>5</p>")}}};
  // The order gives the hosts their numbers: `fast` is 0, and `slow` is 1, as the "{{port 1}}"
  // link in `fast` expects.
  SiteServer site({fast, slow});
  // Four workers for two hosts, so there are idle ones that would open a second connection or
  // start early if nothing held them back.
  const ProcessResult result = run({"--jobs", "4", "--follow", "a", "--scope", "any", "--delay",
                                    "0.2", "p", site.url(0, "/")});
  EXPECT_EQ(result.standard_error, "");
  EXPECT_EQ(result.exit_status, 0);
  // Per host, the delay that applies and the number of requests. The count matters because the
  // pauses are only checked between requests that were seen.
  const struct {
    int host;
    double delay_ms;
    std::size_t requests;
  } expected[] = {{0, 200, 6}, {1, 500, 4}};
  for (const auto& host : expected) {
    SCOPED_TRACE(host.host);
    const HostTimes times = host_times(site, host.host);
    EXPECT_EQ(times.starts.size(), host.requests);
    EXPECT_FALSE(times.overlapped);
    // Generous: the server sees a request some time after the command started it.
    for (std::size_t i = 1; i < times.starts.size(); ++i) {
      // With the allowance the pauses must reach 100 ms and 400 ms. The second is still well above
      // the 200 ms of --delay, so a Crawl-delay that was ignored would fail here.
      EXPECT_GE(times.starts[i] - times.starts[i - 1], host.delay_ms - 100) << "request " << i;
    }
  }
}

// The workers take the pages of a host that is ready rather than wait in page order: the other
// host's link is fetched while the first host still works through its links one delay at a
// time, though it comes after them all in the order of the results.
TEST(ExtractCrawl, AHostWaitingForItsDelayHoldsNoOtherBack) {
  // Five links behind one delay keep this host at work for about 2.4 s: with robots.txt and the
  // start page it takes seven requests, 0.4 s apart.
  SiteHost busy{{"/", {html_page("<p>0</p><a href=/1>1</a><a href=/2>2</a><a href=/3>3</a>"
                                 "<a href=/4>4</a><a href=/5>5</a>")}}};
  for (const char* page : {"/1", "/2", "/3", "/4", "/5"}) {
    busy[page] = {html_page(std::string("<p>") + page + "</p>")};
  }
  // Three requests, robots.txt included, so it could be done in about 0.8 s if the busy host did
  // not hold it up.
  SiteHost quiet{{"/", {html_page("<p>q</p><a href=/a>a</a>")}},
                 {"/a", {html_page("<p>qa</p>")}}};
  SiteServer site({busy, quiet});
  // Both hosts are start pages, so their links are in scope without --scope.
  const ProcessResult result = run({"--jobs", "4", "--follow", "a", "--delay", "0.4", "p",
                                    site.url(0, "/"), site.url(1, "/")});
  EXPECT_EQ(result.standard_error, "");
  const std::string& output = result.standard_output;
  // The last line of the output. The search starts before the final line feed and finds the one
  // that ends the line before. /a must come last in the results, after the busy host's five links,
  // although it is fetched early.
  EXPECT_EQ(output.substr(output.rfind('\n', output.size() - 2) + 1), site.url(1, "/a") + ":qa\n");
  const HostTimes busy_times = host_times(site, 0);
  const HostTimes quiet_times = host_times(site, 1);
  // These two assertions stop the test, since the comparison below reads the fourth start of one
  // list and the last of the other.
  ASSERT_EQ(busy_times.starts.size(), 7u);  // robots.txt and six pages
  ASSERT_EQ(quiet_times.starts.size(), 3u);
  // The quiet host is done (at about 0.8 s) before the busy one's fourth request (1.2 s).
  EXPECT_LT(quiet_times.starts.back(), busy_times.starts[3]);
}

// On a terminal a progress line is drawn in place, erased before each message and at the end,
// so that the messages read as without it.
TEST(ExtractCrawl, DrawsAProgressLineOnATerminalOnly) {
  // /gone is linked but absent from the site, which gives the 404 that has to be printed between
  // draws of the progress line.
  SiteServer site({{{"/", {html_page("<p>0</p><a href=/1>1</a><a href=/gone>g</a>")}},
                    {"/1", {html_page("<p>1</p>")}}}});
  test_helpers::ProcessOptions terminal;
  terminal.standard_error_terminal = true;
  // The delay spreads four requests (robots.txt, "/", /1 and /gone) over about 1.8 s, long enough
  // for the line to be drawn more than once.
  const ProcessResult result =
      run({"--follow", "a", "--delay", "0.6", "p", site.url(0, "/")}, terminal);
  // Standard output carries the results alone, with no trace of the progress line.
  EXPECT_EQ(result.standard_output, site.url(0, "/") + ":0\n" + site.url(0, "/1") + ":1\n");
  EXPECT_EQ(result.exit_status, 2);
  // Every draw and every erase starts with "\r\x1b[K"; a draw holds no line feed.
  std::string messages;
  std::vector<std::string> draws;
  const std::string erase = "\r\x1b[K";
  const std::string& error = result.standard_error;
  // Cuts the stream at each erase and sorts the pieces: text without a final line feed is a draw,
  // the rest is a message. An erase, "5 pages", an erase and "error\n" give one draw and one
  // message.
  for (std::size_t at = 0; at < error.size();) {
    // Searches from one past the start, so that the erase opening this piece is not found again.
    // It also makes `next` greater than `at`, so the loop ends.
    std::size_t next = error.find(erase, at + 1);
    if (next == std::string::npos) next = error.size();
    std::string piece = error.substr(at, next - at);
    // True only if the piece begins with the erase; text before the first erase has none to
    // remove.
    if (piece.rfind(erase, 0) == 0) piece.erase(0, erase.size());
    if (!piece.empty() && piece.back() != '\n') {
      draws.push_back(piece);
    } else {
      // An erase followed directly by another leaves an empty piece, which adds nothing here.
      messages += piece;
    }
    at = next;
  }
  EXPECT_EQ(messages, "scrap-extract: " + site.url(0, "/gone") + ": 404 Not Found\n");
  // Stops the test when there are too few draws, as the checks below read the last one.
  ASSERT_GE(draws.size(), 2u);  // twice a second over more than 1.2 s
  // Only the fixed words are looked for, since the numbers between them depend on timing.
  EXPECT_NE(draws.back().find(" pages done, "), std::string::npos) << draws.back();
  EXPECT_NE(draws.back().find(" queued, "), std::string::npos);
  EXPECT_NE(draws.back().find(" failed, "), std::string::npos);
  EXPECT_NE(draws.back().find(" waiting for a host, "), std::string::npos);
  EXPECT_NE(draws.back().find(" pages/s"), std::string::npos);
  // Nothing is left drawn at the end.
  EXPECT_TRUE(error.ends_with(erase) || error.ends_with("\n"));
}

// Options that contradict each other or cannot be read must be refused with a message that names
// the option. No site is started, and x.html is only a name to fill the place of a start page.
TEST(ExtractCrawl, RefusesWhatACrawlCannotDo) {
  struct Case {
    std::vector<std::string> arguments;
    // The message without its "scrap-extract: " prefix and final line feed, which the check adds.
    std::string error;
  };
  // The --allow case shows how a faulty pattern is pointed out: in "/page/(\d+" the open
  // parenthesis is the 7th character, so the caret stands below it after 8 spaces, 2 of indent and
  // 6 for "/page/".
  const Case cases[] = {
      {{"--max-pages", "5", "p", "x.html"}, "--max-pages needs --follow"},
      {{"--delay", "1", "p", "x.html"}, "--delay needs --follow"},
      {{"--follow", "a", "p"}, "--follow needs start pages (addresses or files), not standard "
                               "input"},
      {{"--follow", "a", "--scope", "site", "p", "x.html"},
       "--scope needs host, domain or any, not site"},
      {{"--deny", "/x", "p", "x.html"}, "--deny needs --follow"},
      {{"--follow", "a", "--allow", "/page/(\\d+", "p", "x.html"},
       "--allow, position 7: missing closing )\n  /page/(\\d+\n        ^"},
      {{"--follow", "a", "--max-pages", "0", "p", "x.html"},
       "--max-pages needs a whole number above 0, not 0"},
      {{"--follow", "a::html", "p", "x.html"},
       "--follow a::html: only ::attr(NAME) may end a link's selector"},
      {{"--follow", "a", "--field", "depth=p", "x.html"},
       "--field depth: the name depth is reserved with --follow (-h leaves it out)"},
      {{"--follow", "a", "--built-in", "x.html"},
       "--follow belongs to the selector mode; it cannot be used with records (--record, "
       "--records, --built-in)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const ProcessResult result = run_offline(c.arguments);
    // A search rather than an exact comparison, so other text may stand around the message. The
    // prefix and the line feed still pin both of its ends, so a longer message does not pass for
    // it.
    EXPECT_NE(result.standard_error.find("scrap-extract: " + c.error + "\n"), std::string::npos)
        << result.standard_error;
    // The same status as for a failed page, so it is the message that tells the two apart.
    EXPECT_EQ(result.exit_status, 2);
  }
}

}  // namespace
