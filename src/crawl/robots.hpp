#pragma once
// A site's robots.txt as RFC 9309 reads it, plus the Crawl-delay line crawlers commonly honour.
//
// The file is groups: one or more `user-agent` lines, then `allow` / `disallow` rules. Keys
// are case-insensitive, spaces and tabs around keys and values are optional, `#` starts a
// comment, and a line ends at CR, LF or CRLF. A line without ':', an unknown key, and a rule
// before the first user-agent line are ignored; an unknown line (sitemap, ...) does not end a
// group's run of user-agent lines, and neither does `crawl-delay`. A UTF-8 byte order mark is
// skipped; bytes that are not UTF-8 are kept and compared as bytes.
//
// A crawler picks its groups by product token (see product_token): every group with a
// user-agent line naming that token, compared case-insensitively, all merged into one; when
// none names it, every `*` group merged; when there is no `*` group either, no rules apply.
//
// Paths are compared in one canonical form, on the rule's side and on the URL's:
// percent-encoded triples with upper-case hex, "%XX" of an unreserved character (letters,
// digits, '-', '.', '_', '~') decoded, and each byte that RFC 3986 allows in neither encoded
// nor unencoded form (controls, space, '"', '<', '>', '\', '^', '`', '{', '|', '}', bytes
// above 0x7F) percent-encoded; the reserved characters stay as they are, so "/a%2Fb" is not
// "/a/b". In a rule, '*' matches any run of bytes and a '$' that ends it anchors the match at
// the end of the URL's path and query; anywhere else '$' is a literal one. A URL's own '*' and
// '$' compare as "%2A" and "%24", which is how a rule names them literally. A rule matches
// when it matches from the first byte on; of the rules that match, the longest in canonical
// form wins (each '*' and '$' counting one byte), an allow winning a tie with a disallow;
// when none matches the path is allowed. An empty `allow:` or `disallow:` value is no rule.
// "/robots.txt" itself is always allowed.
//
// Matching a rule costs time linear in the lengths of the rule and of the path, whatever its
// wildcards; `allows` tries each rule of the selected groups at most once.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "url/url.hpp"

namespace crawl {

// The most of a body that `Robots::parse` reads (RFC 9309 asks parsers to take at least
// 500 KiB); what a fetch reads of robots.txt need not be longer.
inline constexpr std::size_t kRobotsSizeLimit = 500 * 1024;

// The product token of an identification string: its leading run of ASCII letters, '_' and
// '-' ("scrap-extract" for "scrap-extract/0.3 (+https://example.com/bot)"); empty when it
// starts with anything else.
std::string_view product_token(std::string_view user_agent) noexcept;

class Robots {
 public:
  // No rules: everything is allowed.
  Robots() = default;

  // The rules of a robots.txt body. Only its first kRobotsSizeLimit bytes are read, up to the
  // end of the last line that ends within them; never fails.
  static Robots parse(std::string_view body);
  static Robots allow_all() { return Robots(); }
  // Every path but "/robots.txt" disallowed, for every token; no crawl delay.
  static Robots disallow_all();

  // Whether the crawler of product token `token` may fetch `path_and_query`: the URL's path
  // and, after '?', its query, as the URL serializer writes them ("/a/b?q=1"); an empty one
  // reads as "/".
  bool allows(std::string_view path_and_query, std::string_view token) const;
  // The same for `address`'s path and query.
  bool allows(const url::Url& address, std::string_view token) const;

  // The largest `crawl-delay` of the groups the token selects, in seconds: a value of decimal
  // digits with at most one '.' ("10", "0.5", ".5"); lines with any other value are ignored.
  // nullopt when the selected groups give none.
  std::optional<double> crawl_delay(std::string_view token) const;

 private:
  struct Rule {
    std::string pattern;  // canonical form; '*' is a wildcard, a final '$' the anchor
    bool allow;
  };
  struct Group {
    std::vector<std::string> names;  // the names of its user-agent lines, lower case
    bool any_agent = false;          // one of its user-agent lines is "*"
    std::vector<Rule> rules;
    std::optional<double> crawl_delay;
  };

  // The groups `token` selects, as indices into groups_.
  std::vector<std::size_t> select(std::string_view token) const;

  std::vector<Group> groups_;
  bool disallow_all_ = false;
};

// What a fetch of robots.txt tells the crawler, by the response's status: a 2xx response's
// body holds the rules; a 4xx (the file is unavailable) or a 3xx that is still a redirect once
// the fetch stopped following them allows everything; a 5xx, or any other status, means the
// server could not say and everything is disallowed. A fetch that got no response at all
// (refused, reset, timed out) is the last case too: use Robots::disallow_all.
enum class RobotsAnswer { rules, allow_all, disallow_all };
RobotsAnswer robots_answer(int status_code) noexcept;

// The Robots of a fetch's response, by robots_answer.
Robots robots_for_status(int status_code, std::string_view body);

}  // namespace crawl
