// The crawl's frontier: which links of a page it takes, by scope, --allow and --deny, and what
// --max-pages leaves of the start pages.
#include "extract/crawl_frontier.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using extract::CrawlOptions;
using extract::CrawlScope;
using extract::Frontier;

pattern::Pattern compiled(const char* text) {
  pattern::PatternError error;
  std::optional<pattern::Pattern> pattern = pattern::Pattern::compile(text, error);
  EXPECT_TRUE(pattern) << error.message;
  return *pattern;
}

// The links of the one start page that the frontier adds, in order.
std::vector<std::string> followed(const CrawlOptions& options, const std::string& start,
                                  const std::vector<std::string>& links) {
  Frontier frontier(options, {start});
  const std::size_t added = frontier.hand_on(0, "", links);
  std::vector<std::string> addresses;
  for (std::size_t i = 0; i < added; ++i) addresses.push_back(frontier.page(1 + i).address);
  return addresses;
}

TEST(CrawlFrontier, KeepsToTheScope) {
  const std::vector<std::string> links = {
      "https://www.example.co.uk/a", "http://example.co.uk/b", "https://shop.example.co.uk/c",
      "https://other.co.uk/d",       "https://www.example.co.uk:8443/e", "http://127.0.0.1/f"};
  const struct {
    CrawlScope scope;
    std::vector<std::string> followed;
  } cases[] = {
      {CrawlScope::host, {links[0]}},
      {CrawlScope::domain, {links[0], links[1], links[2], links[4]}},
      {CrawlScope::any, links},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.scope));
    CrawlOptions options;
    options.scope = c.scope;
    EXPECT_EQ(followed(options, "https://www.example.co.uk/", links), c.followed);
  }
}

TEST(CrawlFrontier, FollowsWhatAllowMatchesAndDenyDoesNot) {
  const std::vector<std::string> links = {"http://a.test/page/2", "http://a.test/page/3?print=1",
                                          "http://a.test/about", "http://a.test/page/4"};
  CrawlOptions options;
  options.allow = {compiled("/page/"), compiled("/about$")};
  options.deny = {compiled("print=")};
  EXPECT_EQ(followed(options, "http://a.test/", links),
            (std::vector<std::string>{links[0], links[2], links[3]}));
  options.allow.clear();
  EXPECT_EQ(followed(options, "http://a.test/", links),
            (std::vector<std::string>{links[0], links[2], links[3]}));
  options.deny = {compiled("^http://a\\.test/")};
  EXPECT_EQ(followed(options, "http://a.test/", links), std::vector<std::string>{});
}

TEST(CrawlFrontier, SaysWhichStartPagesMaxPagesLeftUnread) {
  CrawlOptions options;
  options.max_pages = 2;
  Frontier frontier(options, {"http://a.test/", "http://b.test/", "http://a.test/#x",
                              "http://c.test/", "http://d.test/"});
  EXPECT_EQ(frontier.start_count(), 2u);
  frontier.hand_on(0, "", {"http://a.test/1"});
  EXPECT_EQ(frontier.end_report(),
            "scrap-extract: stopped at --max-pages 2: 1 link not followed\n"
            "scrap-extract: stopped at --max-pages 2: 2 start pages not read\n");
}

TEST(CrawlFrontier, ARedirectStaysInTheStartPagesScope) {
  CrawlOptions options;
  options.deny = {compiled("/private")};
  Frontier frontier(options, {"http://a.test/"});
  frontier.hand_on(0, "http://www.a.test/", {"http://www.a.test/next"});
  const extract::CrawlPage next = frontier.page(1);
  EXPECT_TRUE(frontier.in_scope(next, "http://a.test/elsewhere"));
  EXPECT_TRUE(frontier.in_scope(next, "http://www.a.test/x"));
  EXPECT_FALSE(frontier.in_scope(next, "http://b.test/"));
  EXPECT_FALSE(frontier.in_scope(next, "http://a.test/private/1"));
}

}  // namespace
