#include "crawl/cookies.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "crawl/domains.hpp"
#include "scan/ascii.hpp"

namespace crawl {
namespace {

constexpr std::string_view kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                        "jul", "aug", "sep", "oct", "nov", "dec"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_date_delimiter(unsigned char c) {
  return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) ||
         (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

// 1 to `most` digits at the start of `text`, then the end or a non-digit; -1 when not.
int leading_number(std::string_view& text, std::size_t least, std::size_t most) {
  std::size_t count = 0;
  int value = 0;
  while (count < text.size() && is_digit(text[count])) {
    if (count == most) return -1;
    value = value * 10 + (text[count] - '0');
    ++count;
  }
  if (count < least) return -1;
  text.remove_prefix(count);
  return value;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto year_of_era = static_cast<unsigned>(year - era * 400);
  const unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

unsigned days_in_month(int year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = scan::ascii_lower(c);
  return out;
}

bool domain_matches(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  return host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.' && !is_ip_address(host);
}

bool path_matches(std::string_view request_path, std::string_view cookie_path) {
  if (request_path == cookie_path) return true;
  return request_path.starts_with(cookie_path) &&
         (cookie_path.ends_with('/') || request_path[cookie_path.size()] == '/');
}

std::string default_path(std::string_view path) {
  if (path.empty() || path.front() != '/') return "/";
  const std::size_t last = path.rfind('/');
  return last == 0 ? "/" : std::string(path.substr(0, last));
}

std::string request_path(const url::Url& url) {
  return url.path.empty() || url.path.front() != '/' ? "/" : url.path;
}

std::string host_of(const url::Url& url) { return url.host ? *url.host : std::string(); }

}  // namespace

std::optional<std::int64_t> parse_cookie_date(std::string_view text) {
  std::optional<int> hour, minute, second, day, month, year;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && is_date_delimiter(static_cast<unsigned char>(text[at]))) ++at;
    const std::size_t start = at;
    while (at < text.size() && !is_date_delimiter(static_cast<unsigned char>(text[at]))) ++at;
    const std::string_view token = text.substr(start, at - start);
    if (token.empty()) continue;
    if (!hour) {
      std::string_view rest = token;
      const int h = leading_number(rest, 1, 2);
      if (h >= 0 && rest.starts_with(':')) {
        rest.remove_prefix(1);
        const int m = leading_number(rest, 1, 2);
        if (m >= 0 && rest.starts_with(':')) {
          rest.remove_prefix(1);
          const int s = leading_number(rest, 1, 2);
          if (s >= 0) {
            hour = h;
            minute = m;
            second = s;
            continue;
          }
        }
      }
    }
    if (!day) {
      std::string_view rest = token;
      const int d = leading_number(rest, 1, 2);
      if (d >= 0) {
        day = d;
        continue;
      }
    }
    if (!month && token.size() >= 3) {
      const std::string name = lower(token.substr(0, 3));
      const auto found = std::find(std::begin(kMonths), std::end(kMonths), name);
      if (found != std::end(kMonths)) {
        month = static_cast<int>(found - std::begin(kMonths)) + 1;
        continue;
      }
    }
    if (!year) {
      std::string_view rest = token;
      const int y = leading_number(rest, 2, 4);
      if (y >= 0) {
        year = y;
        continue;
      }
    }
  }
  if (!hour || !day || !month || !year) return std::nullopt;
  int full_year = *year;
  if (full_year >= 70 && full_year <= 99) full_year += 1900;
  if (full_year >= 0 && full_year <= 69) full_year += 2000;
  if (*day < 1 || full_year < 1601 || *hour > 23 || *minute > 59 || *second > 59) {
    return std::nullopt;
  }
  if (static_cast<unsigned>(*day) > days_in_month(full_year, static_cast<unsigned>(*month))) {
    return std::nullopt;
  }
  return days_from_civil(full_year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)) *
             86400 +
         *hour * 3600 + *minute * 60 + *second;
}

void CookieJar::take(const url::Url& url, const std::vector<std::string>& set_cookies,
                     std::int64_t now) {
  const std::string host = host_of(url);
  if (host.empty()) return;
  for (const std::string& line : set_cookies) {
    if (line.size() > kMaxSetCookieSize) continue;
    const std::string_view text = line;
    const std::size_t semicolon = text.find(';');
    const std::string_view pair = text.substr(0, semicolon);
    const std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos) continue;
    Cookie cookie;
    cookie.name = std::string(trimmed(pair.substr(0, equals)));
    cookie.value = std::string(trimmed(pair.substr(equals + 1)));
    if (cookie.name.empty()) continue;
    std::optional<std::int64_t> max_age_expiry;
    std::optional<std::int64_t> expires;
    std::optional<std::string> domain;
    std::optional<std::string> path;
    std::string_view attributes =
        semicolon == std::string_view::npos ? std::string_view() : text.substr(semicolon + 1);
    while (!attributes.empty()) {
      const std::size_t end = attributes.find(';');
      const std::string_view attribute = attributes.substr(0, end);
      attributes = end == std::string_view::npos ? std::string_view() : attributes.substr(end + 1);
      const std::size_t is = attribute.find('=');
      const std::string name = lower(trimmed(attribute.substr(0, is)));
      const std::string_view value =
          is == std::string_view::npos ? std::string_view() : trimmed(attribute.substr(is + 1));
      if (name == "expires") {
        if (std::optional<std::int64_t> date = parse_cookie_date(value)) expires = date;
      } else if (name == "max-age") {
        if (value.empty() || !(is_digit(value[0]) || value[0] == '-')) continue;
        std::int64_t seconds = 0;
        const auto [stop, fault] =
            std::from_chars(value.data(), value.data() + value.size(), seconds);
        if (stop != value.data() + value.size()) continue;
        if (fault == std::errc::result_out_of_range) {
          seconds = value[0] == '-' ? -1 : std::numeric_limits<std::int64_t>::max();
        } else if (fault != std::errc()) {
          continue;
        }
        max_age_expiry = seconds <= 0 ? std::numeric_limits<std::int64_t>::min()
                         : seconds > std::numeric_limits<std::int64_t>::max() - now
                             ? std::numeric_limits<std::int64_t>::max()
                             : now + seconds;
      } else if (name == "domain") {
        std::string_view name_value = value;
        if (name_value.starts_with('.')) name_value.remove_prefix(1);
        if (!name_value.empty()) domain = lower(name_value);
      } else if (name == "path") {
        if (!value.empty() && value.front() == '/') path = std::string(value);
      } else if (name == "secure") {
        cookie.secure = true;
      } else if (name == "httponly") {
        cookie.http_only = true;
      }
    }
    cookie.expiry = max_age_expiry ? max_age_expiry : expires;
    if (domain && is_public_suffix(*domain)) {
      if (*domain != host) continue;  // a cookie for a whole public suffix is refused
      domain.reset();
    }
    if (domain) {
      if (!domain_matches(host, *domain)) continue;
      cookie.host_only = false;
      cookie.domain = std::move(*domain);
    } else {
      cookie.domain = host;
    }
    cookie.path = path ? std::move(*path) : default_path(request_path(url));
    const std::lock_guard lock(mutex_);
    store(std::move(cookie), now);
  }
}

void CookieJar::store(Cookie cookie, std::int64_t now) {
  ++version_;
  cookie.creation = ++clock_;
  cookie.last_access = cookie.creation;
  const auto same = std::find_if(cookies_.begin(), cookies_.end(), [&](const Cookie& old) {
    return old.name == cookie.name && old.domain == cookie.domain && old.path == cookie.path;
  });
  if (same != cookies_.end()) {
    cookie.creation = same->creation;
    cookies_.erase(same);
  }
  if (cookie.expiry && *cookie.expiry <= now) return;  // an expiry in the past removes it
  cookies_.push_back(std::move(cookie));
  evict();
}

void CookieJar::evict() {
  if (cookies_.size() <= kMaxCookies) return;
  const auto oldest = std::min_element(
      cookies_.begin(), cookies_.end(),
      [](const Cookie& a, const Cookie& b) { return a.last_access < b.last_access; });
  cookies_.erase(oldest);
}

std::string CookieJar::header_for(const url::Url& url, std::int64_t now) {
  const std::string host = host_of(url);
  const std::string path = request_path(url);
  const bool secure = url.scheme == "https";
  const std::lock_guard lock(mutex_);
  std::erase_if(cookies_, [now](const Cookie& c) { return c.expiry && *c.expiry <= now; });
  std::vector<Cookie*> matching;
  for (Cookie& cookie : cookies_) {
    if (cookie.host_only ? host != cookie.domain : !domain_matches(host, cookie.domain)) continue;
    if (!path_matches(path, cookie.path) || (cookie.secure && !secure)) continue;
    matching.push_back(&cookie);
  }
  std::stable_sort(matching.begin(), matching.end(), [](const Cookie* a, const Cookie* b) {
    return a->path.size() != b->path.size() ? a->path.size() > b->path.size()
                                            : a->creation < b->creation;
  });
  std::string header;
  for (Cookie* cookie : matching) {
    if (!header.empty()) header += "; ";
    header += cookie->name;
    header += '=';
    header += cookie->value;
    cookie->last_access = ++clock_;
  }
  return header;
}

void CookieJar::add(std::string name, std::string value, std::string host) {
  Cookie cookie;
  cookie.name = std::move(name);
  cookie.value = std::move(value);
  cookie.domain = std::move(host);
  for (char& c : cookie.domain) c = scan::ascii_lower(c);
  cookie.path.assign(1, '/');  // (not = "/": a false -Wrestrict of GCC 12)
  const std::lock_guard lock(mutex_);
  store(std::move(cookie), std::numeric_limits<std::int64_t>::min());
}

bool CookieJar::read_file(std::string_view text, std::int64_t now, CookieFileError& error) {
  std::size_t number = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    ++number;
    if (line.ends_with('\r')) line.remove_suffix(1);
    Cookie cookie;
    constexpr std::string_view kHttpOnly = "#HttpOnly_";
    if (line.starts_with(kHttpOnly)) {
      cookie.http_only = true;
      line.remove_prefix(kHttpOnly.size());
    } else if (trimmed(line).empty() || line.starts_with('#')) {
      continue;
    }
    std::vector<std::string_view> fields;
    for (std::size_t from = 0;;) {
      const std::size_t tab = line.find('\t', from);
      fields.push_back(line.substr(from, tab == std::string_view::npos ? tab : tab - from));
      if (tab == std::string_view::npos) break;
      from = tab + 1;
    }
    const auto fail = [&](std::string message) {
      error = CookieFileError{number, std::move(message)};
      return false;
    };
    // A cookie of an empty value may lose its last tab.
    if (fields.size() == 6) fields.emplace_back();
    if (fields.size() != 7) return fail("expected 7 fields separated by tabs");
    const auto flag = [](std::string_view field) -> std::optional<bool> {
      if (field == "TRUE") return true;
      if (field == "FALSE") return false;
      return std::nullopt;
    };
    const std::optional<bool> subdomains = flag(fields[1]);
    const std::optional<bool> secure = flag(fields[3]);
    if (!subdomains || !secure) return fail("expected TRUE or FALSE in fields 2 and 4");
    std::int64_t expiry = 0;
    const auto [stop, fault] =
        std::from_chars(fields[4].data(), fields[4].data() + fields[4].size(), expiry);
    if (fault != std::errc() || stop != fields[4].data() + fields[4].size() || expiry < 0) {
      return fail("expected the expiry in seconds in field 5");
    }
    std::string_view domain = fields[0];
    if (domain.starts_with('.')) domain.remove_prefix(1);
    if (domain.empty()) return fail("expected a domain in field 1");
    if (fields[5].empty()) return fail("expected a name in field 6");
    cookie.domain = lower(domain);
    cookie.host_only = !*subdomains;
    cookie.path = fields[2].empty() ? "/" : std::string(fields[2]);
    cookie.secure = *secure;
    if (expiry != 0) cookie.expiry = expiry;
    cookie.name = std::string(fields[5]);
    cookie.value = std::string(fields[6]);
    const std::lock_guard lock(mutex_);
    store(std::move(cookie), now);
  }
  return true;
}

std::string CookieJar::file_text(std::int64_t now) const {
  std::string out = "# Netscape HTTP Cookie File\n# Written by scrap-extract.\n\n";
  const std::lock_guard lock(mutex_);
  for (const Cookie& cookie : cookies_) {
    if (cookie.expiry && *cookie.expiry <= now) continue;
    if (cookie.http_only) out += "#HttpOnly_";
    out += cookie.host_only ? cookie.domain : "." + cookie.domain;
    out += cookie.host_only ? "\tFALSE\t" : "\tTRUE\t";
    out += cookie.path;
    out += cookie.secure ? "\tTRUE\t" : "\tFALSE\t";
    out += std::to_string(cookie.expiry.value_or(0));
    out += '\t';
    out += cookie.name;
    out += '\t';
    out += cookie.value;
    out += '\n';
  }
  return out;
}

std::uint64_t CookieJar::version() const {
  const std::lock_guard lock(mutex_);
  return version_;
}

std::size_t CookieJar::size() const {
  const std::lock_guard lock(mutex_);
  return cookies_.size();
}

}  // namespace crawl
