// robots.txt as RFC 9309 reads it: which groups a token selects, which rule wins, the
// wildcards, the canonical form of paths, the file's syntax, crawl-delay, the size limit, the
// answer a fetch's status gives, and patterns built to make a backtracking matcher blow up.
#include "crawl/robots.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "url/url.hpp"

namespace {

using crawl::Robots;
using namespace std::string_view_literals;

struct PathCase {
  std::string_view path;
  bool allowed;
};

// Every path of `cases` asked for `token`.
void expect_paths(const Robots& robots, std::string_view token,
                  std::initializer_list<PathCase> cases) {
  for (const PathCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "token " << token << ", path " << c.path);
    EXPECT_EQ(robots.allows(c.path, token), c.allowed);
  }
}

TEST(RobotsGroups, SelectsNamedGroupsMergedElseStarGroups) {
  const Robots robots = Robots::parse(
      "User-agent: *\n"
      "Disallow: /star-one\n"
      "\n"
      "User-agent: FooBot\n"
      "Disallow: /foo-one\n"
      "\n"
      "User-agent: other\n"
      "User-agent: foobot2\n"
      "Disallow: /other\n"
      "\n"
      "user-agent: foobot/2.1\n"
      "Disallow: /foo-two\n"
      "\n"
      "User-agent: *\n"
      "Disallow: /star-two\n");
  for (const std::string_view token : {"foobot", "FOOBOT", "FooBot"}) {
    expect_paths(
        robots, token,
        {{"/foo-one", false}, {"/foo-two", false}, {"/star-one", true}, {"/other", true}});
  }
  // "foobot2" names another crawler; a token without a group of its own gets the `*` groups.
  for (const std::string_view token : {"foo", "foobot-image", ""}) {
    expect_paths(
        robots, token,
        {{"/star-one", false}, {"/star-two", false}, {"/foo-one", true}, {"/other", true}});
  }
  expect_paths(robots, "OTHER", {{"/other", false}, {"/star-one", true}});
}

TEST(RobotsGroups, WithoutMatchingOrStarGroupNothingApplies) {
  expect_paths(Robots::parse("User-agent: other\nDisallow: /\n"), "bot", {{"/", true}});
  expect_paths(Robots::parse(""), "bot", {{"/", true}});
  expect_paths(Robots::parse("Disallow: /\n"), "bot", {{"/", true}});
}

TEST(RobotsGroups, FollowsTheExampleOfRfc9309) {
  // Section 5.1, the closing "EOF" line included: a line without ':' is ignored.
  const Robots robots = Robots::parse(
      "User-Agent: *\n"
      "Disallow: *.gif$\n"
      "Disallow: /example/\n"
      "Allow: /publications/\n"
      "\n"
      "User-Agent: foobot\n"
      "Disallow:/\n"
      "Allow:/example/page.html\n"
      "Allow:/example/allowed.gif\n"
      "\n"
      "User-Agent: barbot\n"
      "User-Agent: bazbot\n"
      "Disallow: /example/page.html\n"
      "\n"
      "User-Agent: quxbot\n"
      "\n"
      "EOF\n");
  expect_paths(robots, "foobot",
               {{"/example/page.html", true},
                {"/example/allowed.gif", true},
                {"/example/other.html", false},
                {"/", false}});
  for (const std::string_view token : {"barbot", "bazbot"}) {
    expect_paths(robots, token,
                 {{"/example/page.html", false},
                  {"/example/page.htm", true},
                  {"/example/", true},
                  {"/a.gif", true}});
  }
  // A group with no rules allows everything: the `*` group does not step in.
  expect_paths(robots, "quxbot", {{"/example/", true}, {"/a.gif", true}});
  expect_paths(robots, "otherbot",
               {{"/a.gif", false},
                {"/a.gif?size=2", true},
                {"/example/", false},
                {"/publications/", true},
                {"/publications/cover.gif", true},
                {"/", true}});
}

TEST(RobotsRules, LongestMatchWinsAndAllowWinsTies) {
  struct Case {
    std::string_view rules;
    std::string_view path;
    bool allowed;
  };
  const Case cases[] = {
      // Section 5.2 of RFC 9309.
      {"Allow: /example/page/\nDisallow: /example/page/disallowed.gif",
       "/example/page/disallowed.gif", false},
      {"Allow: /example/page/\nDisallow: /example/page/disallowed.gif",
       "/example/page/other.gif", true},
      {"Disallow: /\nAllow: /public", "/public/a", true},
      {"Disallow: /\nAllow: /public", "/private", false},
      {"Allow: /p\nDisallow: /p", "/p", true},
      {"Disallow: /p\nAllow: /p", "/p", true},
      {"Disallow: /folder/page\nAllow: /folder/", "/folder/page", false},
      // Lengths are taken in canonical form: "/a%62c" is "/abc", "/%7Ea" is "/~a".
      {"Allow: /a%62c\nDisallow: /abc", "/abc", true},
      {"Disallow: /%7Ea\nAllow: /~a", "/~a", true},
      {"Disallow: /abcd\nAllow: /a%62c", "/abcd", false},
      // '*' and '$' count one byte each.
      {"Disallow: /\nAllow: /$", "/", true},
      {"Disallow: /\nAllow: /$", "/a", false},
      {"Allow: /page\nDisallow: /*page", "/page", false},
      {"Disallow: /page\nAllow: /page$", "/page", true},
      {"Disallow: /page\nAllow: /page$", "/pages", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rules << " | " << c.path);
    const Robots robots = Robots::parse("User-agent: *\n" + std::string(c.rules));
    EXPECT_EQ(robots.allows(c.path, "bot"), c.allowed);
  }
}

// Whether a rule of `pattern` matches `path`: a disallow of it makes the path disallowed.
bool rule_matches(std::string_view pattern, std::string_view path) {
  return !Robots::parse("User-agent: *\nDisallow: " + std::string(pattern)).allows(path, "bot");
}

struct MatchCase {
  std::string_view pattern;
  std::string_view path;
  bool matches;
};

void expect_matches(std::initializer_list<MatchCase> cases) {
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "pattern " << c.pattern << ", path " << c.path);
    EXPECT_EQ(rule_matches(c.pattern, c.path), c.matches);
  }
}

TEST(RobotsRules, MatchesWildcardsAndEndAnchor) {
  expect_matches({
      {"/fish", "/fish", true},
      {"/fish", "/fish.html?id=1", true},
      {"/fish", "/Fish", false},
      {"/fish", "/catfish", false},
      {"/*.php", "/index.php", true},
      {"/*.php", "/a/b.php?x=1", true},
      {"/*.php", "/php", false},
      {"/*.php$", "/index.php", true},
      {"/*.php$", "/index.php?x=1", false},
      {"/*.php$", "/index.phps", false},
      {"/a*b*c", "/aXbYc", true},
      {"/a*b*c", "/abc", true},
      {"/a*b*c", "/acb", false},
      {"/a*b*ab$", "/ab-ab", true},
      {"/a*b*ab$", "/abab", true},
      {"/a*b*ab$", "/aab", false},
      {"/*/y$", "/x/y", true},
      {"/*/y$", "/x/y/z", false},
      {"/$", "/", true},
      {"/$", "/a", false},
      {"*", "/anything", true},
      {"/**", "/", true},
      {"/a*", "/a", true},
      // The path of a rule starts at the URL's first byte.
      {"fish", "/fish", false},
      {"*fish", "/catfish", true},
      // '$' before the end is a literal one, as is a rule's "%24" and "%2A".
      {"/a$b", "/a$b", true},
      {"/a$b", "/ab", false},
      {"/a%24", "/a$", true},
      {"/a%24", "/a", false},
      {"/a%2Ab", "/a*b", true},
      {"/a%2Ab", "/aXb", false},
  });
}

TEST(RobotsRules, ComparesPathsInOneCanonicalForm) {
  expect_matches({
      {"/a%62c", "/abc", true},
      {"/abc", "/a%62c", true},
      {"/%7Euser", "/~user", true},
      {"/~user", "/%7euser", true},
      {"/a%2fb", "/a%2Fb", true},
      {"/a%2Fb", "/a/b", false},
      {"/a/b", "/a%2Fb", false},
      {"/caf\xC3\xA9", "/caf%C3%A9", true},
      {"/caf%c3%a9", "/caf%C3%A9", true},
      {"/a b", "/a%20b", true},
      {"/a^b", "/a%5Eb", true},
      {"/s?q=^", "/s?q=^", true},
      {"/s?q=a", "/s?q=b", false},
      {"/s?q=a", "/s%3Fq=a", false},
      // Bytes that are not UTF-8 are compared as they stand, encoded.
      {"/\xE9t\xE9", "/%E9t%E9", true},
      {"/\xE9t\xE9", "/%C3%A9t%C3%A9", false},
      // A '%' that starts no triple stays a '%'.
      {"/100%", "/100%", true},
      {"/100%2$", "/100%2", true},
      {"/100%2$", "/100%25", false},
  });
}

TEST(RobotsRules, EmptyValueIsNoRuleButStillEndsTheAgents) {
  expect_paths(Robots::parse("User-agent: *\nDisallow:\n"), "bot", {{"/", true}, {"/a", true}});
  expect_paths(Robots::parse("User-agent: *\nDisallow:   # nothing\nAllow:\n"), "bot",
               {{"/a", true}});
  // "b" starts a group of its own after a's empty disallow, so a is allowed everything.
  const Robots robots = Robots::parse("User-agent: a\nDisallow:\nUser-agent: b\nDisallow: /\n");
  expect_paths(robots, "a", {{"/x", true}});
  expect_paths(robots, "b", {{"/x", false}});
}

TEST(RobotsRules, RobotsTxtItselfIsAlwaysAllowed) {
  const Robots robots = Robots::parse("User-agent: *\nDisallow: /\nDisallow: /robots.txt$\n");
  expect_paths(robots, "bot", {{"/robots.txt", true}, {"/robots.txt?x=1", false}, {"/", false}});
  expect_paths(Robots::disallow_all(), "bot", {{"/robots.txt", true}, {"/", false}});
}

TEST(RobotsSyntax, ReadsKeysCommentsWhitespaceAndLineEnds) {
  const std::string_view bodies[] = {
      "User-agent: bot\nDisallow: /private\n",
      "user-AGENT:bot\r\nDISALLOW:/private\r\n",
      "User-agent: bot\rDisallow: /private\r",
      "User-agent: bot\r\n\r\nDisallow: /private",
      "\xEF\xBB\xBFUser-agent: bot\nDisallow: /private",
      "  User-agent \t:  bot   # our crawler\n\tDisallow :\t/private  # keep out\n",
      "# the first line\nUser-agent: bot#trailing\n\n\n# between\nDisallow: /private#/public\n",
      // A rule before the first user-agent line is in no group.
      "Disallow: /public\nUser-agent: bot\nDisallow: /private\n",
      // Lines without ':' and unknown keys are skipped; neither ends a run of user-agent lines.
      "User-agent: bot\nDisallow /public\nnonsense\nSitemap: https://a.example/map.xml\n"
      "Crawl-delay: 3\nUser-agent: other\nDisallow: /private\n",
      // Bytes that are not UTF-8, and a NUL, in lines around the rule.
      "User-agent: bot\nDisallow: /\xFF\xFE\x00x\nDis\xC3" "allow: /public\nDisallow: /private\n"sv,
  };
  for (const std::string_view body : bodies) {
    SCOPED_TRACE(testing::Message() << '"' << body << '"');
    expect_paths(Robots::parse(body), "bot", {{"/private", false}, {"/public", true}});
  }
}

TEST(RobotsCrawlDelay, TakesTheLargestValidValueOfTheSelectedGroups) {
  struct Case {
    std::string_view body;
    std::string_view token;
    std::optional<double> delay;
  };
  const Case cases[] = {
      {"User-agent: *\nCrawl-delay: 5\n", "bot", 5},
      {"User-agent: *\nCrawl-delay: 0.5\n", "bot", 0.5},
      {"User-agent: *\nCrawl-delay: .25\n", "bot", 0.25},
      {"User-agent: *\nCrawl-delay: 0\n", "bot", 0},
      {"User-agent: *\ncrawl-DELAY :  12  # seconds\n", "bot", 12},
      {"User-agent: *\nCrawl-delay: -1\n", "bot", std::nullopt},
      {"User-agent: *\nCrawl-delay: 1e3\n", "bot", std::nullopt},
      {"User-agent: *\nCrawl-delay: 1.2.3\n", "bot", std::nullopt},
      {"User-agent: *\nCrawl-delay: 5s\n", "bot", std::nullopt},
      {"User-agent: *\nCrawl-delay: .\n", "bot", std::nullopt},
      {"User-agent: *\nCrawl-delay:\n", "bot", std::nullopt},
      {"User-agent: *\nCrawl-delay: inf\n", "bot", std::nullopt},
      {"User-agent: *\nCrawl-delay: 2\nCrawl-delay: 7\nCrawl-delay: x\nCrawl-delay: 3\n", "bot", 7},
      // Only the selected groups count, all of them.
      {"User-agent: bot\nCrawl-delay: 2\nDisallow:\nUser-agent: *\nCrawl-delay: 30\nDisallow:\n"
       "User-agent: BOT\nCrawl-delay: 9\n", "bot", 9},
      {"User-agent: bot\nCrawl-delay: 2\nDisallow:\nUser-agent: *\nCrawl-delay: 30\n", "other", 30},
      {"User-agent: bot\nDisallow: /\nUser-agent: *\nCrawl-delay: 30\n", "bot", std::nullopt},
      // A value before the first user-agent line is in no group. Crawl-delay is no rule, so it
      // does not end a run of user-agent lines: "other" and "bot" below are one group.
      {"Crawl-delay: 4\nUser-agent: *\nDisallow: /\n", "bot", std::nullopt},
      {"User-agent: other\nCrawl-delay: 4\nUser-agent: bot\nDisallow: /\n", "bot", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.body << " | " << c.token);
    EXPECT_EQ(Robots::parse(c.body).crawl_delay(c.token), c.delay);
  }
  EXPECT_EQ(Robots::disallow_all().crawl_delay("bot"), std::nullopt);
}

TEST(RobotsLimit, ReadsUpToTheLastLineEndWithinTheLimit) {
  // "/kept" ends just before the limit; the rule for "/cut" straddles it, its "Disallow: /c"
  // within, so a parser that read the partial line would disallow "/cut" too.
  const std::string_view kept = "Disallow: /kept\n";
  const std::string_view straddling = "Disallow: /cut\n";
  std::string body = "User-agent: *\nDisallow: /early\n";
  const std::size_t kept_end = crawl::kRobotsSizeLimit - 12;
  body += std::string(kept_end - body.size() - kept.size() - 1, '#') + '\n';
  body += kept;
  ASSERT_EQ(body.size(), kept_end);
  body += straddling;
  body += "Disallow: /late\n";
  expect_paths(Robots::parse(body), "bot",
               {{"/early", false}, {"/kept", false}, {"/cut", true}, {"/late", true}});

  // Within the limit, a last line without a line end is read.
  std::string whole = "User-agent: *\n";
  whole += std::string(crawl::kRobotsSizeLimit - whole.size() - 14 - 1, '#') + '\n';
  whole += "Disallow: /end";
  ASSERT_EQ(whole.size(), crawl::kRobotsSizeLimit);
  expect_paths(Robots::parse(whole), "bot", {{"/end", false}});
}

TEST(RobotsAnswer, FollowsTheStatusOfTheFetch) {
  using enum crawl::RobotsAnswer;
  struct Case {
    int status;
    crawl::RobotsAnswer answer;
  };
  const Case cases[] = {
      {200, rules},     {204, rules},     {299, rules},        {301, allow_all},
      {399, allow_all}, {403, allow_all}, {404, allow_all},    {429, allow_all},
      {499, allow_all}, {500, disallow_all}, {503, disallow_all}, {599, disallow_all},
      {100, disallow_all}, {600, disallow_all}, {0, disallow_all},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(crawl::robots_answer(c.status), c.answer);
  }
  const std::string_view body = "User-agent: *\nDisallow: /private\n";
  expect_paths(crawl::robots_for_status(200, body), "bot", {{"/private", false}, {"/a", true}});
  expect_paths(crawl::robots_for_status(404, body), "bot", {{"/private", true}, {"/a", true}});
  expect_paths(crawl::robots_for_status(503, body), "bot",
               {{"/private", false}, {"/a", false}, {"/robots.txt", true}});
}

TEST(RobotsUrl, AsksWithTheUrlsPathAndQuery) {
  const Robots robots = Robots::parse("User-agent: *\nDisallow: /a/b?q\nDisallow: /*caf%C3%A9$\n");
  struct Case {
    std::string_view address;
    bool allowed;
  };
  const Case cases[] = {
      {"https://a.example/a/b?q=1#top", false},
      {"https://a.example/a/b#?q", true},
      {"https://a.example/a/b", true},
      {"https://a.example/x/caf\xC3\xA9", false},
      {"https://a.example/x/caf\xC3\xA9?", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    const std::optional<url::Url> address = url::parse(c.address);
    ASSERT_TRUE(address.has_value());
    EXPECT_EQ(robots.allows(*address, "bot"), c.allowed);
  }
}

TEST(RobotsProductToken, TakesTheLeadingRunOfTokenCharacters) {
  struct Case {
    std::string_view user_agent;
    std::string_view token;
  };
  const Case cases[] = {
      {"scrap-extract/0.3 (+https://a.example/bot)", "scrap-extract"},
      {"Foo_Bar-baz 1.0", "Foo_Bar-baz"},
      {"bot2", "bot"},
      {"/1.0", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user_agent);
    EXPECT_EQ(crawl::product_token(c.user_agent), c.token);
  }
}

// Each would take a backtracking matcher time exponential or polynomial in the number of
// wildcards; here each match is linear. The test only has to finish.
TEST(RobotsHostile, ManyWildcardsAgainstLongPaths) {
  std::string stars;
  for (int i = 0; i < 10000; ++i) stars += "*a";
  const std::string as(4096, 'a');
  const std::string path = "/" + as;
  const std::string long_path = "/" + std::string(10001, 'a');
  expect_matches({
      {"/" + stars, path, false},
      {"/" + stars, long_path, true},
      {"/" + stars + "$", long_path, true},
      {"/" + stars + "*b", long_path, false},
      {"/" + stars + "b$", long_path + "b", true},
      {"/*" + std::string(2000, 'a') + "b", path, false},
      {"/*" + std::string(2000, 'a') + "b", path + "b", true},
  });

  // Many rules, each of many wildcards: every one is tried, none matches.
  std::string body = "User-agent: *\n";
  for (int i = 0; i < 2000; ++i) body += "Disallow: /*a*a*a*a*a*a*a*a*a*a*a*b\n";
  expect_paths(Robots::parse(body), "bot", {{path, true}});
}

}  // namespace
