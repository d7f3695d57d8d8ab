// --explain: the whole report for a fixture page and a selector, one case for each kind of near
// miss and for a report with nothing to offer; the tallies of fields over several sources.
#include "extract/explain.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "extract/options.hpp"

namespace {

extract::Options options_of(std::vector<std::string_view> arguments) {
  extract::CommandLine line = extract::parse_command_line(arguments);
  EXPECT_EQ(line.error, "");
  return std::move(line.options);
}

// A page with enough text not to look empty, `body` after the first line.
std::string page(std::string_view body) {
  return "<!DOCTYPE html><title>Flats</title>\n"
         "<p>Flats for rent in the old town, close to the station and the lake.</p>\n" +
         std::string(body);
}

TEST(Explain, ReportsCountsAndEachKindOfNearMiss) {
  struct Case {
    std::string name;
    std::vector<std::string_view> arguments;  // the options and the selector
    std::string page;
    std::string report;
  };
  const Case cases[] = {
      {"a class containing the asked one or in other letter case",
       {"--explain", "div.listing > a"},
       page("<div class=\"listing-item\"><a>1</a></div>\n<div class=\"Listing\"><a>2</a></div>\n"
            "<div class=\"listing-item top\"><a>3</a></div>"),
       "scrap-extract: page.html: no element matched div.listing > a\n"
       "  (1) div.listing > (2) a\n"
       "  (2) a: 3 elements\n"
       "  (1) div.listing: 0 elements (div: 3, .listing: 0)\n"
       "  near misses:\n"
       "  - no element has class \"listing\"; close to it: \"listing-item\" (2), \"Listing\" (1)\n"
       "      e.g. line 3: <div class=\"listing-item\">\n"},
      {"classes and ids within a typo: one edit in a short name, two in a longer one",
       {"--explain", ".listng, .ratings, #contnet, .wide"},
       page("<div class=\"listing\"><span class=\"rating\">4</span></div>\n"
            "<main id=\"content\">x</main><b class=\"wade\">no</b><b class=\"wild\">no</b>"),
       "scrap-extract: page.html: no element matched .listng, .ratings, #contnet, .wide\n"
       "  (1) .listng\n"
       "  (1) .listng: 0 elements\n"
       "  (2) .ratings\n"
       "  (2) .ratings: 0 elements\n"
       "  (3) #contnet\n"
       "  (3) #contnet: 0 elements\n"
       "  (4) .wide\n"
       "  (4) .wide: 0 elements\n"
       "  near misses:\n"
       "  - no element has class \"listng\"; close to it: \"listing\" (1)\n"
       "      e.g. line 3: <div class=\"listing\">\n"
       "  - no element has class \"ratings\"; close to it: \"rating\" (1)\n"
       "      e.g. line 3: <span class=\"rating\">\n"
       "  - no element has id \"contnet\"; close to it: \"content\" (1)\n"
       "      e.g. line 4: <main id=\"content\">\n"
       "  - no element has class \"wide\"; close to it: \"wade\" (1)\n"
       "      e.g. line 4: <b class=\"wade\">\n"},
      {"the classes asked, on other tags",
       {"--explain", "span.price"},
       page("<li class=\"price\">$5</li>\n"
            "<div class=\"price\">$6</div><div class=\"price\">7</div>"),
       "scrap-extract: page.html: no element matched span.price\n"
       "  (1) span.price\n"
       "  (1) span.price: 0 elements (span: 0, .price: 3)\n"
       "  near misses:\n"
       "  - \".price\" is on 3 elements, none of them span: div (2), li (1)\n"
       "      e.g. line 3: <li class=\"price\">\n"},
      {"an id in other letter case",
       {"--explain", "#Main p"},
       page("<section id=\"main\"><p>x</p></section>"),
       "scrap-extract: page.html: no element matched #Main p\n"
       "  (1) #Main (2) p\n"
       "  (2) p: 2 elements\n"
       "  (1) #Main: 0 elements\n"
       "  near misses:\n"
       "  - no element has id \"Main\"; close to it: \"main\" (1)\n"
       "      e.g. line 3: <section id=\"main\">\n"},
      {"an attribute name in other letter case",
       {"--explain", "svg[viewbox]"},
       page("<svg viewBox=\"0 0 8 8\"></svg>"),
       "scrap-extract: page.html: no element matched svg[viewbox]\n"
       "  (1) svg[viewbox]\n"
       "  (1) svg[viewbox]: 0 elements (svg: 1, [viewbox]: 0)\n"
       "  near misses:\n"
       "  - no element has [viewbox]; 1 element has it as \"viewBox\"\n"
       "      e.g. line 3: <svg viewBox=\"0 0 8 8\">\n"},
      {"a value in other letter case",
       {"--explain", "[data-state=open]"},
       page("<li data-state=\"Open\">a</li><li data-state=\"OPEN\">b</li>"),
       "scrap-extract: page.html: no element matched [data-state=open]\n"
       "  (1) [data-state=open]\n"
       "  (1) [data-state=open]: 0 elements\n"
       "  near misses:\n"
       "  - no element has [data-state=\"open\"]; 2 elements have it with the value in other "
       "letter case\n"
       "      e.g. line 3: <li data-state=\"Open\">\n"},
      {"a value with white space around it",
       {"--explain", "a[href^='/flat']"},
       page("<a href=\"\n /flat/1\">one</a>"),
       "scrap-extract: page.html: no element matched a[href^='/flat']\n"
       "  (1) a[href^='/flat']\n"
       "  (1) a[href^='/flat']: 0 elements (a: 1, [href^=\"/flat\"]: 0)\n"
       "  near misses:\n"
       "  - no element has [href^=\"/flat\"]; 1 element has it with white space around the "
       "value\n"
       "      e.g. line 3: <a href=\"  /flat/1\">\n"},
      {"the element only inside template contents",
       {"--explain", "li.offer"},
       page("<ul>\n<template>\n<li class=\"offer\">a</li></template></ul>"),
       "scrap-extract: page.html: no element matched li.offer\n"
       "  (1) li.offer\n"
       "  (1) li.offer: 0 elements (li: 0, .offer: 0)\n"
       "  near misses:\n"
       "  - (1) li.offer: 1 element only in template contents, which are not part of the page\n"
       "      e.g. line 5: <li class=\"offer\">\n"},
      {"the element only in a noscript read as text",
       {"--explain", "--scripting", "on", "img"},
       page("<noscript>\n<img src=\"/pixel.gif\"></noscript>"),
       "scrap-extract: page.html: no element matched img\n"
       "  (1) img\n"
       "  (1) img: 0 elements\n"
       "  near misses:\n"
       "  - (1) img: 1 element only in a noscript's text (markup with --scripting off)\n"
       "      e.g. line 4: <img src=\"/pixel.gif\">\n"},
      {"the element only in a script's text, escapes undone",
       {"--explain", "div.card h2"},
       page("<div id=\"app\"></div><script>\nvar html = \"<div class=\\\"card\\\">\" +\n"
            "  \"\\u003ch2>Lenzburg\\u003c/h2></div>\";</script>"),
       "scrap-extract: page.html: no element matched div.card h2\n"
       "  (1) div.card (2) h2\n"
       "  (2) h2: 0 elements\n"
       "  (1) div.card: 0 elements (div: 1, .card: 0)\n"
       "  near misses:\n"
       "  - (1) div.card: 1 element only in a script's text, built by script (never seen "
       "without a script engine)\n"
       "      e.g. line 4: <div class=\"card\">\n"
       "  - (2) h2: 1 element only in a script's text, built by script (never seen without a "
       "script engine)\n"
       "      e.g. line 5: <h2>\n"},
      {"the structure with another combinator",
       {"--explain", "ul > a, dt dd"},
       page("<ul><li><a href=\"/a\">a</a></li></ul>\n<dl><dt>k</dt><dd>v</dd></dl>"),
       "scrap-extract: page.html: no element matched ul > a, dt dd\n"
       "  (1) ul > (2) a\n"
       "  (2) a: 1 element\n"
       "  (1) ul: 1 element; 0 of the 1 are children of one\n"
       "  (3) dt (4) dd\n"
       "  (4) dd: 1 element\n"
       "  (3) dt: 1 element; 0 of the 1 are inside one\n"
       "  near misses:\n"
       "  - \"ul a\" (a space in place of \">\") matches 1 element\n"
       "      e.g. line 3: <a href=\"/a\">\n"
       "  - \"dt ~ dd\" (\"~\" in place of a space) matches 1 element\n"
       "      e.g. line 4: <dd>\n"},
      {"a redirect",
       {"--explain", "h2"},
       "<html><head>\n<meta http-equiv=\"refresh\" content=\"0; url=/next\"></head>"
       "<body>Moving on</body></html>",
       "scrap-extract: page.html: no element matched h2\n"
       "  (1) h2\n"
       "  (1) h2: 0 elements\n"
       "  near misses:\n"
       "  - the page looks like a redirect: 9 characters of text and a meta refresh\n"
       "      e.g. line 2: <meta http-equiv=\"refresh\" content=\"0; url=/next\">\n"},
      {"a consent page",
       {"--explain", "article"},
       "<h1>Your privacy</h1>\n<form action=\"/consent\" method=\"post\"><button>Accept"
       "</button></form>",
       "scrap-extract: page.html: no element matched article\n"
       "  (1) article\n"
       "  (1) article: 0 elements\n"
       "  near misses:\n"
       "  - the page looks like a consent or sign-in page: 19 characters of text and a form\n"
       "      e.g. line 2: <form action=\"/consent\" method=\"post\">\n"},
      {"an empty page that scripts build",
       {"--explain", "article"},
       "<script src=\"/app.js\"></script><div id=\"root\"></div>",
       "scrap-extract: page.html: no element matched article\n"
       "  (1) article\n"
       "  (1) article: 0 elements\n"
       "  near misses:\n"
       "  - the page looks empty: 0 characters of text and 1 script; script may build it\n"},
      {"nothing to offer",
       {"--explain", "table td"},
       page("<div class=\"tabular\">no table here</div>"),
       "scrap-extract: page.html: no element matched table td\n"
       "  (1) table (2) td\n"
       "  (2) td: 0 elements\n"
       "  (1) table: 0 elements\n"
       "  nothing close to it was found\n"},
      {"matches without the attribute asked",
       {"--explain", "--attr", "href", "a.more"},
       page("<a class=\"more\">more</a>"),
       "scrap-extract: page.html: no element matched a.more\n"
       "  (1) a.more\n"
       "  (1) a.more: 1 element\n"
       "  1 element matched, without attribute \"href\"\n"
       "      e.g. line 3: <a class=\"more\">\n"},
      {"a long start tag cut",
       {"--explain", "b.lst"},
       page("<b class=\"lst-item and a very long list of classes that goes on and on and on\">"),
       "scrap-extract: page.html: no element matched b.lst\n"
       "  (1) b.lst\n"
       "  (1) b.lst: 0 elements (b: 1, .lst: 0)\n"
       "  near misses:\n"
       "  - no element has class \"lst\"; close to it: \"lst-item\" (1)\n"
       "      e.g. line 3: <b class=\"lst-item and a very long list of classes that goes on and "
       "...>\n"},
      {"every source with =all",
       {"--explain=all", "p, b"},
       page("<b>x</b>"),
       "scrap-extract: page.html: 2 elements matched p, b\n"
       "  (1) p\n"
       "  (1) p: 1 element\n"
       "  (2) b\n"
       "  (2) b: 1 element\n"},
      {"a match needs no report",
       {"--explain", "p"},
       page(""),
       ""},
      // The page arrives decoded, its byte-order mark removed: a U+FEFF left is text, as the
      // selector mode reads it.
      {"a second byte-order mark is text",
       {"--explain=all", "body:empty"},
       "\xEF\xBB\xBF",
       "scrap-extract: page.html: no element matched body:empty\n"
       "  (1) body:empty\n"
       "  (1) body:empty: 0 elements (body: 1)\n"
       "  near misses:\n"
       "  - the page looks empty: 1 character of text\n"},
      {"the lenient parser: no lines",
       {"--explain", "--parser", "lenient", "div.listing"},
       page("<div class=\"listing-item\">x</div>"),
       "scrap-extract: page.html: no element matched div.listing\n"
       "  (1) div.listing\n"
       "  (1) div.listing: 0 elements (div: 1, .listing: 0)\n"
       "  near misses:\n"
       "  - no element has class \"listing\"; close to it: \"listing-item\" (1)\n"
       "      e.g. <div class=\"listing-item\">\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const extract::Options options = options_of(c.arguments);
    const extract::SourceExplanation explanation =
        extract::explain_source(options, c.page, "page.html");
    EXPECT_EQ(explanation.text, c.report);
  }
}

// A value that a field's transforms make null names the step and the text it had.
TEST(Explain, SaysWhichTransformMadeAFieldNull) {
  const extract::Options options = options_of(
      {"--explain", "--each", "li", "--field", "price=b |> trim |> number", "--field",
       "code=i::attr(data-code) |> re('^[A-Z]+$')"});
  extract::FieldReport report(options.select);
  extract::SourceExplanation a = extract::explain_source(
      options, page("<ul><li><b>n/a</b><i data-code=ab>x</i></li>\n<li><b>on request</b></li>"
                    "<li><b>12</b><i data-code=OK>y</i></li></ul>"),
      "a.html");
  report.add("a.html", a);
  EXPECT_EQ(report.text(false),
            "scrap-extract: field \"price\" is null in 2 of 3 objects; the first is in a.html\n"
            "  within line 3: <li>\n"
            "  its transform number gave null for \"n/a\"\n"
            "      e.g. line 3: <b>\n"
            "scrap-extract: field \"code\" is null in 2 of 3 objects; the first is in a.html\n"
            "  within line 3: <li>\n"
            "  its transform re gave null for \"ab\"\n"
            "      e.g. line 3: <i data-code=\"ab\">\n");
}

// A field null in most objects of the run is explained once, in its first null object; one
// null now and then is not. An --each that matches nothing is explained as a selector is.
TEST(Explain, FieldsNullInMostObjectsAreExplainedOnce) {
  const extract::Options options =
      options_of({"--explain", "--each", "li", "--field", "name=b", "--field", "price=.price",
                  "--field", "url=::attr(href)"});
  const std::string first =
      page("<ul><li><b>A</b> <span class=\"price-tag\">1</span></li>\n<li>B</li></ul>");
  const std::string second = page("<ul><li class=\"x\" href=\"/c\"><b>C</b></li></ul>");
  extract::FieldReport report(options.select);
  extract::SourceExplanation a = extract::explain_source(options, first, "a.html");
  extract::SourceExplanation b = extract::explain_source(options, second, "b.html");
  EXPECT_EQ(a.text, "");
  report.add("a.html", a);
  report.add("b.html", b);
  const std::string most =
      "scrap-extract: field \"price\" is null in 3 of 3 objects; the first is in a.html\n"
      "  within line 3: <li>\n"
      "  (1) .price\n"
      "  (1) .price: 0 elements\n"
      "  near misses:\n"
      "  - no element has class \"price\"; close to it: \"price-tag\" (1)\n"
      "      e.g. line 3: <span class=\"price-tag\">\n"
      "scrap-extract: field \"url\" is null in 2 of 3 objects; the first is in a.html\n"
      "  within line 3: <li>\n"
      "  the element has no attribute \"href\"\n"
      "      e.g. line 3: <li>\n";
  EXPECT_EQ(report.text(false), most);
  EXPECT_EQ(report.text(true),
            "scrap-extract: field \"name\" is null in 1 of 3 objects; the first is in a.html\n"
            "  within line 4: <li>\n"
            "  (1) b\n"
            "  (1) b: 0 elements\n"
            "  nothing close to it was found\n" +
                most);

  const extract::SourceExplanation empty =
      extract::explain_source(options, page("<p>no list</p>"), "c.html");
  EXPECT_EQ(empty.text,
            "scrap-extract: c.html: no element matched --each li\n"
            "  (1) li\n"
            "  (1) li: 0 elements\n"
            "  nothing close to it was found\n");
}

}  // namespace
