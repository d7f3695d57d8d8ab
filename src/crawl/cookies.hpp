#pragma once
// The cookies of a run, as RFC 6265 keeps them: Set-Cookie headers parsed and stored (domain
// and path matching, Secure, HttpOnly, Max-Age and Expires, host-only cookies, none for a
// public suffix by the Public Suffix List), the Cookie header of each request, and the
// Netscape cookie file ("cookie jar") read and written.
//
//   CookieJar jar;
//   jar.take(url, set_cookie_values, now);      // after a response
//   std::string header = jar.header_for(url, now);   // before a request: "a=1; b=2" or ""
//
// Every member function is thread-safe. The store holds at most kMaxCookies cookies (the
// least recently used go first) and ignores a Set-Cookie longer than 4096 bytes.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "url/url.hpp"

namespace crawl {

inline constexpr std::size_t kMaxCookies = 3000;
inline constexpr std::size_t kMaxSetCookieSize = 4096;

struct Cookie {
  std::string name;
  std::string value;
  std::string domain;   // lower case, no leading dot
  std::string path;
  std::optional<std::int64_t> expiry;  // Unix seconds; none: a session cookie
  bool host_only = true;
  bool secure = false;
  bool http_only = false;
  std::uint64_t creation = 0;     // an order of creation, for the Cookie header's order
  std::uint64_t last_access = 0;  // an order of use, for the eviction
};

// A fault of a cookie file: its 1-based line and what is wrong.
struct CookieFileError {
  std::size_t line = 0;
  std::string message;
};

// The date of an Expires attribute as RFC 6265 section 5.1.1 reads it (tokens in any order:
// a time, a day of the month, a month's name, a year); nullopt when it is no date.
std::optional<std::int64_t> parse_cookie_date(std::string_view text);

class CookieJar {
 public:
  // The Set-Cookie values of a response to `url` at `now` (Unix seconds), each stored,
  // replacing or removing a cookie, or ignored as the RFC says.
  void take(const url::Url& url, const std::vector<std::string>& set_cookies, std::int64_t now);

  // The Cookie header's value for a request to `url` at `now`: the cookies that match, the
  // longer paths first, then the older; empty when none do.
  std::string header_for(const url::Url& url, std::int64_t now);

  // A cookie given by the user (NAME=VALUE) for `host`: host-only, path "/", for the session.
  void add(std::string name, std::string value, std::string host);

  // The cookies of a Netscape cookie file's text; false, with `error`, at a line that is none
  // (not seven tab-separated fields, a bad flag or expiry, an empty name or domain).
  bool read_file(std::string_view text, std::int64_t now, CookieFileError& error);
  // The file's text: a header comment, then each cookie not expired at `now`, a line each.
  std::string file_text(std::int64_t now) const;

  std::size_t size() const;
  // Counts the changes to the cookies: a jar whose version moved is worth saving again.
  std::uint64_t version() const;

 private:
  void store(Cookie cookie, std::int64_t now);  // mutex_ held
  void evict();                                 // mutex_ held

  mutable std::mutex mutex_;
  std::vector<Cookie> cookies_;
  std::uint64_t clock_ = 0;  // orders creation and use
  std::uint64_t version_ = 0;
};

}  // namespace crawl
