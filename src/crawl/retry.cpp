#include "crawl/retry.hpp"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <tuple>

namespace crawl {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::sys_seconds;
using std::chrono::system_clock;

constexpr std::string_view kShortDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::string_view kLongDays[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                          "Friday", "Saturday", "Sunday"};
constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Delay-seconds beyond this (2^32 s, about 136 years) are taken as this.
constexpr std::int64_t kLongestDelaySeconds = std::int64_t{1} << 32;

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Reads an HTTP-date from left to right; every read either consumes what it matched or fails.
class DateReader {
 public:
  explicit DateReader(std::string_view text) noexcept : text_(text) {}

  bool at_end() const noexcept { return pos_ == text_.size(); }
  char peek(std::size_t ahead = 0) const noexcept {
    return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
  }

  bool literal(std::string_view expected) noexcept {
    if (text_.substr(pos_, expected.size()) != expected) return false;
    pos_ += expected.size();
    return true;
  }

  // Exactly `count` digits.
  std::optional<int> digits(std::size_t count) noexcept {
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (!is_digit(peek(i))) return std::nullopt;
      value = value * 10 + (peek(i) - '0');
    }
    pos_ += count;
    return value;
  }

  // The index of the name that follows, among `names`.
  template <std::size_t N>
  std::optional<int> name(const std::string_view (&names)[N]) noexcept {
    for (std::size_t i = 0; i < N; ++i) {
      if (literal(names[i])) return static_cast<int>(i);
    }
    return std::nullopt;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

struct DateFields {
  int year = 0;
  int month = 0;  // 1 to 12
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// time-of-day: hour ":" minute ":" second, each two digits, a second of 60 allowed.
bool read_time_of_day(DateReader& reader, DateFields& fields) {
  std::optional<int> hour = reader.digits(2);
  if (!hour || !reader.literal(":")) return false;
  std::optional<int> minute = reader.digits(2);
  if (!minute || !reader.literal(":")) return false;
  std::optional<int> second = reader.digits(2);
  if (!second || *hour > 23 || *minute > 59 || *second > 60) return false;
  fields.hour = *hour;
  fields.minute = *minute;
  fields.second = *second;
  return true;
}

bool read_month(DateReader& reader, DateFields& fields) {
  std::optional<int> month = reader.name(kMonths);
  if (!month) return false;
  fields.month = *month + 1;
  return true;
}

// "Sun, 06 Nov 1994 08:49:37 GMT", after the day name.
bool read_imf_fixdate(DateReader& reader, DateFields& fields) {
  if (!reader.literal(", ")) return false;
  std::optional<int> day = reader.digits(2);
  if (!day || !reader.literal(" ") || !read_month(reader, fields) || !reader.literal(" ")) {
    return false;
  }
  std::optional<int> year = reader.digits(4);
  if (!year || !reader.literal(" ") || !read_time_of_day(reader, fields)) return false;
  fields.day = *day;
  fields.year = *year;
  return reader.literal(" GMT");
}

// "Sun Nov  6 08:49:37 1994", after the day name.
bool read_asctime_date(DateReader& reader, DateFields& fields) {
  if (!reader.literal(" ") || !read_month(reader, fields) || !reader.literal(" ")) return false;
  std::optional<int> day = reader.peek() == ' ' && reader.literal(" ") ? reader.digits(1)
                                                                        : reader.digits(2);
  if (!day || !reader.literal(" ") || !read_time_of_day(reader, fields) || !reader.literal(" ")) {
    return false;
  }
  std::optional<int> year = reader.digits(4);
  if (!year) return false;
  fields.day = *day;
  fields.year = *year;
  return true;
}

// "Sunday, 06-Nov-94 08:49:37 GMT", after the day name; the year is left as its two digits.
bool read_rfc850_date(DateReader& reader, DateFields& fields) {
  if (!reader.literal(", ")) return false;
  std::optional<int> day = reader.digits(2);
  if (!day || !reader.literal("-") || !read_month(reader, fields) || !reader.literal("-")) {
    return false;
  }
  std::optional<int> year = reader.digits(2);
  if (!year || !reader.literal(" ") || !read_time_of_day(reader, fields)) return false;
  fields.day = *day;
  fields.year = *year;
  return reader.literal(" GMT");
}

// The fields in order of significance, for comparing two moments field by field (the date need
// not exist: the comparison is lexicographic).
auto moment(const DateFields& f) noexcept {
  return std::tuple(f.year, f.month, f.day, f.hour, f.minute, f.second);
}

// The full year of the RFC 850 form's two digits: the latest year ending in them that does not
// put the date more than 50 years after `now`.
int rfc850_year(DateFields fields, system_clock::time_point now) {
  using namespace std::chrono;
  const sys_seconds now_seconds = floor<seconds>(now);
  const sys_days now_day = floor<days>(now_seconds);
  const year_month_day now_date(now_day);
  const hh_mm_ss now_time(now_seconds - now_day);
  DateFields limit;
  limit.year = static_cast<int>(now_date.year()) + 50;
  limit.month = static_cast<int>(static_cast<unsigned>(now_date.month()));
  limit.day = static_cast<int>(static_cast<unsigned>(now_date.day()));
  limit.hour = static_cast<int>(now_time.hours().count());
  limit.minute = static_cast<int>(now_time.minutes().count());
  limit.second = static_cast<int>(now_time.seconds().count());
  const int two_digits = fields.year;
  fields.year = limit.year - (limit.year % 100 + 100) % 100 + two_digits;
  if (moment(fields) > moment(limit)) fields.year -= 100;
  return fields.year;
}

std::optional<sys_seconds> to_time(const DateFields& f) {
  using namespace std::chrono;
  const year_month_day date{year(f.year), month(static_cast<unsigned>(f.month)),
                            day(static_cast<unsigned>(f.day))};
  if (!date.ok()) return std::nullopt;
  return sys_days(date) + hours(f.hour) + minutes(f.minute) + seconds(f.second);
}

std::string_view trim_whitespace(std::string_view text) noexcept {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

bool is_transient_status(int code) noexcept {
  switch (code) {
    case 408: case 429: case 500: case 502: case 503: case 504: return true;
    default: return false;
  }
}

std::optional<int> failure_status(const support::Failure& failure) noexcept {
  if (failure.kind() != support::FailureKind::HttpRequestError) return std::nullopt;
  const std::string_view text = failure.text();
  if (text.size() < 3 || !is_digit(text[0]) || !is_digit(text[1]) || !is_digit(text[2])) {
    return std::nullopt;
  }
  return (text[0] - '0') * 100 + (text[1] - '0') * 10 + (text[2] - '0');
}

bool is_transient(const support::Failure& failure) {
  switch (failure.kind()) {
    case support::FailureKind::HttpRequestError: {
      const std::optional<int> status = failure_status(failure);
      return status && is_transient_status(*status);
    }
    case support::FailureKind::OSError:
      switch (failure.system_code()) {
        case ECONNREFUSED: case ECONNRESET: case EPIPE: case ENETRESET: case ETIMEDOUT:
          return true;
        default: return false;
      }
    default: return false;
  }
}

std::optional<sys_seconds> parse_http_date(std::string_view text, system_clock::time_point now) {
  DateReader reader(text);
  DateFields fields;
  bool read = false;
  if (reader.peek(3) == ',') {
    read = reader.name(kShortDays) && read_imf_fixdate(reader, fields);
  } else if (reader.peek(3) == ' ') {
    read = reader.name(kShortDays) && read_asctime_date(reader, fields);
  } else if (reader.name(kLongDays) && read_rfc850_date(reader, fields)) {
    fields.year = rfc850_year(fields, now);
    read = true;
  }
  if (!read || !reader.at_end()) return std::nullopt;
  return to_time(fields);
}

std::optional<seconds> parse_retry_after(std::string_view value, system_clock::time_point now) {
  value = trim_whitespace(value);
  if (value.empty()) return std::nullopt;
  if (std::all_of(value.begin(), value.end(), is_digit)) {
    std::int64_t delay = 0;
    for (char c : value) {
      if (delay < kLongestDelaySeconds) delay = delay * 10 + (c - '0');
    }
    return seconds(std::min(delay, kLongestDelaySeconds));
  }
  const std::optional<sys_seconds> date = parse_http_date(value, now);
  if (!date) return std::nullopt;
  // Whole seconds from the start of now's second: `date` - `now` rounded up.
  return std::max(*date - std::chrono::floor<seconds>(now), seconds(0));
}

std::optional<milliseconds> retry_wait(int attempt, std::optional<seconds> retry_after,
                                       const RetryLimits& limits, RetryRandom& random) {
  const milliseconds::rep cap = std::max<milliseconds::rep>(limits.max_wait.count(), 0);
  if (retry_after) {
    const seconds asked = std::max(*retry_after, seconds(0));
    // Compared in whole seconds, which cannot overflow: `asked` is whole.
    if (asked > std::chrono::floor<seconds>(milliseconds(cap))) return std::nullopt;
    return milliseconds(asked);
  }
  // base * 2^(attempt - 1), without overflowing past the cap.
  const int doublings = std::max(attempt, 1) - 1;
  milliseconds::rep ceiling = std::max<milliseconds::rep>(limits.base.count(), 0);
  if (ceiling > 0) {
    ceiling = doublings >= std::numeric_limits<milliseconds::rep>::digits ||
                      ceiling > (cap >> doublings)
                  ? cap
                  : ceiling << doublings;
  }
  ceiling = std::min(ceiling, cap);
  // Uniform over 0 to ceiling; the modulo's bias, below ceiling / 2^64, does not matter here.
  const std::uint64_t draw = random() % (static_cast<std::uint64_t>(ceiling) + 1);
  return milliseconds(static_cast<milliseconds::rep>(draw));
}

RetryDecision RetryState::after_failure(const support::Failure& failure, RetryRandom& random) {
  return decide(is_transient(failure), std::nullopt, random);
}

RetryDecision RetryState::after_status(int code, std::string_view retry_after,
                                       system_clock::time_point now, RetryRandom& random) {
  const bool transient = is_transient_status(code);
  return decide(transient, transient ? parse_retry_after(retry_after, now) : std::nullopt,
                random);
}

RetryDecision RetryState::decide(bool transient, std::optional<seconds> retry_after,
                                 RetryRandom& random) {
  ++failed_;
  if (!transient) return {RetryVerdict::final_failure};
  if (failed_ > limits_.retries) return {RetryVerdict::retries_spent};
  const std::optional<milliseconds> wait = retry_wait(failed_, retry_after, limits_, random);
  if (!wait) return {RetryVerdict::retry_after_too_long};
  return {RetryVerdict::retry, *wait};
}

}  // namespace crawl
