// The retry policy: which of the client's failures are transient (as the client makes them, and
// as it raises them over loopback), HTTP-dates and Retry-After, the jittered backoff and its
// cap, and the decisions over a page's attempts.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "crawl/retry.hpp"
#include "helpers/scripted_server.hpp"
#include "page_retrieval/connection_internal.hpp"
#include "page_retrieval/fetch_client.hpp"
#include "page_retrieval/fetch_rules.hpp"
#include "support/failure.hpp"

namespace crawl {
namespace {

using namespace std::chrono_literals;
using page_retrieval::detail::os_failure;
using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::sys_days;
using std::chrono::sys_seconds;
using std::chrono::system_clock;
using support::Failure;
using support::FailureKind;

// 1994-11-06 08:49:37 UTC, the date of RFC 9110's examples.
constexpr sys_seconds kExampleDate = sys_days(std::chrono::year(1994) / 11 / 6) + 8h + 49min + 37s;

// A UTC time, midnight when no time of day is given; the cases below use it for the "now" that
// dates are read against.
system_clock::time_point at(int y, unsigned m, unsigned d, std::chrono::seconds time = 0s) {
  return sys_days(std::chrono::year(y) / m / d) + time;
}

// Failures are built by hand here, so that error numbers and texts hard to provoke over a
// connection are covered too. The transient ones are refused, reset and timed-out connections and
// the statuses 408, 429, 500, 502, 503 and 504; neighbours such as 428, 501 and 505 are final.
TEST(TransientFailure, SortsTheFailuresAsTheClientMakesThem) {
  using enum FailureKind;
  struct Case {
    Failure failure;
    bool transient;
    // Empty for a failure that is no HTTP error. For the others the number can only come from the
    // start of the message, which may hold nothing else, as in "504".
    std::optional<int> status;
  };
  const Case cases[] = {
      {os_failure(ECONNREFUSED), true, {}},
      {os_failure(ECONNRESET), true, {}},
      // A reset on TLS, and the other errors the client reports as one.
      {os_failure(ECONNRESET, "IO error has occurred in the BIO layer"), true, {}},
      {os_failure(EPIPE, "connection reset by peer"), true, {}},
      {os_failure(ENETRESET, "connection reset by peer"), true, {}},
      // Each time limit: connect, TLS handshake, a read, the whole fetch.
      {os_failure(ETIMEDOUT, "no connection within the connect timeout of 30 s"), true, {}},
      {os_failure(ETIMEDOUT, "the TLS handshake took longer than the connect timeout of 2 s"),
       true, {}},
      {os_failure(ETIMEDOUT, "no data within 200 ms"), true, {}},
      {os_failure(ETIMEDOUT, "the fetch took longer than its time limit of 250 ms"), true, {}},
      {os_failure(EHOSTUNREACH), false, {}},
      {os_failure(0, "Name or service not known"), false, {}},
      {os_failure(0, "No valid socket error code available"), false, {}},
      {Failure(IOError, "Couldn't resolve address: example.invalid"), false, {}},
      {Failure(ProtocolError, "Connection was closed before full request has been made"), false,
       {}},
      {Failure(ProtocolError, "Got disconnected while trying to read body."), false, {}},
      {Failure(SslError, "TLS connection closed without close_notify"), false, {}},
      {Failure(SslError, "SSL Certificate check failed."), false, {}},
      {Failure(ValueError, "invalid address: http://[x/"), false, {}},
      // The system's error number decides, not the text.
      {Failure(OSError, "Connection refused by policy"), false, {}},
      {Failure(OSError, "Connection refused"), false, {}},
      {Failure(HttpRequestError, "408 Request Timeout"), true, 408},
      {Failure(HttpRequestError, "429 Too Many Requests"), true, 429},
      {Failure(HttpRequestError, "500 Internal Server Error"), true, 500},
      {Failure(HttpRequestError, "502 Bad Gateway"), true, 502},
      {Failure(HttpRequestError, "503 Service Unavailable"), true, 503},
      {Failure(HttpRequestError, "504"), true, 504},
      {Failure(HttpRequestError, "400 Bad Request"), false, 400},
      {Failure(HttpRequestError, "404 Not Found"), false, 404},
      {Failure(HttpRequestError, "409 Conflict"), false, 409},
      {Failure(HttpRequestError, "428 Precondition Required"), false, 428},
      {Failure(HttpRequestError, "501 Not Implemented"), false, 501},
      {Failure(HttpRequestError, "505 HTTP Version Not Supported"), false, 505},
  };
  for (const Case& c : cases) {
    // Many cases share a kind or an error number, so the message is what tells them apart in a
    // failed run.
    SCOPED_TRACE(c.failure.message());
    EXPECT_EQ(is_transient(c.failure), c.transient);
    EXPECT_EQ(failure_status(c.failure), c.status);
  }
}

// The table above assumes how the client words and numbers its failures; here real fetches raise
// them, so a change in the client that the policy no longer recognizes shows up.
TEST(TransientFailure, HoldsForWhatTheClientRaisesOverLoopback) {
  using test_helpers::ScriptedServer;
  using Then = test_helpers::ScriptedExchange::Then;
  page_retrieval::FetchClient client = page_retrieval::open_client(
      std::string(page_retrieval::kDefaultAgent), page_retrieval::kDefaultRedirectLimit, nullptr,
      100, {});
  client.rules = page_retrieval::extract_rules();
  // Gives the failure a fetch raised, or nothing when the fetch succeeded, which the callers below
  // treat as a failed test.
  const auto failure_of = [&](const std::string& address) -> std::optional<Failure> {
    try {
      page_retrieval::fetch(client, address);
    } catch (const Failure& failure) {
      // Closing the client drops its connection, so that the next fetch opens a new one and meets
      // the next script of the server.
      page_retrieval::close_client(client);
      return failure;
    }
    return std::nullopt;
  };

  // The scripts are used up in order, one for each fetch of the loop below. The last one sends
  // nothing and holds the connection open, so that only the client's own time limit can end the
  // fetch.
  ScriptedServer server({
      {{.send = "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 5\r\nContent-Length: 0\r\n\r\n",
        .then = Then::close}},
      {{.send = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", .then = Then::close}},
      {{.send = "", .then = Then::reset}},
      {{.send = "", .then = Then::hold}},
  });
  struct Case {
    std::string_view name;
    bool transient;
  };
  // The names must stay in the order of the server's scripts, since nothing else ties a case to
  // its answer.
  for (const Case& c : {Case{"503", true}, Case{"404", false}, Case{"reset", true},
                        Case{"read timeout", true}}) {
    SCOPED_TRACE(c.name);
    std::optional<Failure> failure = failure_of(server.url("/"));
    ASSERT_TRUE(failure);
    SCOPED_TRACE(failure->message());
    EXPECT_EQ(is_transient(*failure), c.transient);
  }

  // A bound socket that does not listen refuses connections.
  int reserved = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(reserved, 0);
  // Zeroing the address leaves the port 0, which makes bind pick a free one.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(reserved, reinterpret_cast<sockaddr*>(&address), length), 0);
  // Reads back the port that bind chose, for the address to fetch.
  ASSERT_EQ(getsockname(reserved, reinterpret_cast<sockaddr*>(&address), &length), 0);
  std::optional<Failure> refused =
      failure_of("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/");
  // Closed only after the fetch: while the socket holds the port, no other program can listen
  // there and accept the connection.
  close(reserved);
  ASSERT_TRUE(refused);
  SCOPED_TRACE(refused->message());
  EXPECT_TRUE(is_transient(*refused));
}

TEST(HttpDate, ReadsTheThreeFormatsAndNothingElse) {
  // Matters only to the two-digit years: seen from 2025, 94 can't be 2094, more than fifty years
  // ahead, so it is 1994, while 24 is 2024.
  const system_clock::time_point now = at(2025, 6, 1);
  const sys_seconds leap_day = sys_days(std::chrono::year(2024) / 2 / 29) + 23h + 59min + 59s;
  // What 23:59:60 on 31 December 2016 must come to, as system time has no leap seconds.
  const sys_seconds new_year = sys_days(std::chrono::year(2017) / 1 / 1);
  struct Case {
    std::string_view text;
    std::optional<sys_seconds> date;
  };
  // The accepted texts come first. The refused ones mostly differ from them in a single point,
  // such as letter case, a blank, the zone, the width of a number or a separator of another
  // format, so the parser can't be loosened in one of these without a case failing.
  const Case cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", kExampleDate},
      {"Sunday, 06-Nov-94 08:49:37 GMT", kExampleDate},
      {"Sun Nov  6 08:49:37 1994", kExampleDate},
      {"Sun Nov 06 08:49:37 1994", kExampleDate},
      // The day name is not checked against the date.
      {"Mon, 06 Nov 1994 08:49:37 GMT", kExampleDate},
      {"Thu, 29 Feb 2024 23:59:59 GMT", leap_day},
      {"Wednesday, 29-Feb-24 23:59:59 GMT", leap_day},
      {"Thu Feb 29 23:59:59 2024", leap_day},
      // A leap second is the next minute's first.
      {"Sat, 31 Dec 2016 23:59:60 GMT", new_year},
      {"", {}},
      {"Sun", {}},
      {"Sunday", {}},
      {"Sun,", {}},
      {"sun, 06 nov 1994 08:49:37 gmt", {}},
      {"Sun, 06 Nov 1994 08:49:37 UTC", {}},
      {"Sun, 06 Nov 1994 08:49:37 GMT ", {}},
      {" Sun, 06 Nov 1994 08:49:37 GMT", {}},
      {"Sun, 06 Nov 1994 08:49:37", {}},
      {"Sun, 06 Nov 1994 08:49:3", {}},
      {"Sun,06 Nov 1994 08:49:37 GMT", {}},
      {"Sun, 6 Nov 1994 08:49:37 GMT", {}},
      {"Sun, 06 Nov 94 08:49:37 GMT", {}},
      {"Sun, 06-Nov-1994 08:49:37 GMT", {}},
      {"Sunday, 06-Nov-1994 08:49:37 GMT", {}},
      {"Sunday, 06 Nov 1994 08:49:37 GMT", {}},
      {"Sun Nov 6 08:49:37 1994", {}},
      {"Sun Nov  6 08:49:37 1994 GMT", {}},
      {"Sun Nov  6 08:49:37 94", {}},
      {"Xyz, 06 Nov 1994 08:49:37 GMT", {}},
      {"Sun, 06 Nox 1994 08:49:37 GMT", {}},
      {"Sun, 00 Nov 1994 08:49:37 GMT", {}},
      {"Sun, 31 Nov 1994 08:49:37 GMT", {}},
      {"Wed, 29 Feb 2023 08:49:37 GMT", {}},
      {"Sun, 06 Nov 1994 24:00:00 GMT", {}},
      {"Sun, 06 Nov 1994 08:60:00 GMT", {}},
      {"Sun, 06 Nov 1994 08:49:61 GMT", {}},
      {"Sun, 06 Nov 1994 8:49:37 GMT", {}},
      {"Sun, 06 Nov 1994 08:49:37 GMT\r\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_http_date(c.text, now), c.date);
  }
}

// A two-digit year takes the latest century that puts the whole date, not just its year, at most
// fifty years after now. From noon on 1 June 2025, 01-Jun-75 12:00:00 is exactly fifty years ahead
// and stays 2075; one second later it becomes 1975. Seen from 2099, the year 01 is 2101.
TEST(HttpDate, PutsATwoDigitYearAtMostFiftyYearsAhead) {
  struct Case {
    system_clock::time_point now;
    std::string_view text;
    int year;
  };
  const Case cases[] = {
      {at(2025, 6, 1, 12h), "Wednesday, 01-Jan-25 00:00:00 GMT", 2025},
      {at(2025, 6, 1, 12h), "Friday, 01-Jan-75 00:00:00 GMT", 2075},
      // Fifty years and a second ahead.
      {at(2025, 6, 1, 12h), "Saturday, 01-Jun-75 12:00:01 GMT", 1975},
      {at(2025, 6, 1, 12h), "Saturday, 01-Jun-75 12:00:00 GMT", 2075},
      {at(2025, 6, 1, 12h), "Sunday, 06-Nov-94 08:49:37 GMT", 1994},
      {at(2099, 6, 1), "Friday, 01-Jan-01 00:00:00 GMT", 2101},
      {at(1970, 1, 1), "Thursday, 01-Jan-70 00:00:00 GMT", 1970},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<sys_seconds> date = parse_http_date(c.text, c.now);
    ASSERT_TRUE(date);
    // The date has to be cut down to whole days first, as year_month_day is made from days only.
    EXPECT_EQ(std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(*date)).year(),
              std::chrono::year(c.year));
  }
}

TEST(RetryAfter, ReadsDelaySecondsOrADateFromNow) {
  // A quarter of a second into kExampleDate - 7 s.
  const system_clock::time_point now = kExampleDate - 7s + 250ms;
  struct Case {
    std::string_view value;
    // Empty when the value is neither plain digits nor a date; a date already past is a delay of 0
    // instead.
    std::optional<seconds> delay;
  };
  // Blanks around the digits are dropped and leading zeros allowed, but a sign, a fraction or a
  // unit makes the value invalid. A number too large to hold becomes 2^32 seconds rather than
  // overflowing. Dates round up so that a retry is never early: from 08:49:30.25 to 08:50:30 is
  // 59.75 s, which gives 60.
  const Case cases[] = {
      {"120", 120s},
      {"0", 0s},
      {"007", 7s},
      {" \t7 \t", 7s},
      {"99999999999999999999999999", seconds(std::int64_t{1} << 32)},
      // 6.75 s ahead, rounded up.
      {"Sun, 06 Nov 1994 08:49:37 GMT", 7s},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 7s},
      {"Sun Nov  6 08:50:30 1994", 60s},
      // A quarter of a second ago, and long ago.
      {"Sun, 06 Nov 1994 08:49:30 GMT", 0s},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0s},
      {"", {}},
      {" \t ", {}},
      {"-1", {}},
      {"+5", {}},
      {"1.5", {}},
      {"5s", {}},
      {"12 34", {}},
      {"soon", {}},
      {"Sun, 06 Nov 1994 08:49:37 GMT, 5", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(parse_retry_after(c.value, now), c.delay);
  }
}

// The ceiling is the base doubled for each attempt after the first: attempt 7 gives 500 ms * 64 =
// 32000 ms, and attempt 8 would give 64000 ms, so the cap of 60000 ms holds. Attempts below 1
// count as the first, and INT_MAX must reach the cap without the doubling overflowing.
TEST(RetryWait, DrawsFullJitterUnderADoublingCeilingUpToTheCap) {
  const RetryLimits limits{.retries = 5, .base = 500ms, .max_wait = 60s};
  // A fixed seed, so that a run draws the same waits as the last and the bounds below don't fail
  // by chance.
  RetryRandom random(12345);
  struct Case {
    int attempt;
    milliseconds ceiling;
  };
  const Case cases[] = {
      {1, 500ms},  {2, 1000ms}, {3, 2000ms}, {7, 32000ms}, {8, 60000ms},
      {0, 500ms},  {-3, 500ms}, {64, 60000ms}, {INT_MAX, 60000ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attempt);
    // Starting from the opposite extremes lets the first draw set both.
    milliseconds least = milliseconds::max();
    milliseconds most = milliseconds::min();
    // With 2000 even draws, missing the lowest or the highest twentieth of the window is
    // practically impossible, so a failure means the draws are not spread over all of it.
    for (int draw = 0; draw < 2000; ++draw) {
      std::optional<milliseconds> wait = retry_wait(c.attempt, std::nullopt, limits, random);
      ASSERT_TRUE(wait);
      least = std::min(least, *wait);
      most = std::max(most, *wait);
    }
    // The whole window is used: from near 0 to near the ceiling, never beyond.
    EXPECT_GE(least, 0ms);
    // For a ceiling of 500 ms the smallest draw must be below 25 ms and the largest, checked
    // below, above 475 ms. Jitter over only the upper half of the window would fail here.
    EXPECT_LT(least, c.ceiling / 20);
    EXPECT_LE(most, c.ceiling);
    EXPECT_GT(most, c.ceiling * 19 / 20);
  }
  // A base beyond the cap, and no base.
  EXPECT_LE(*retry_wait(3, std::nullopt, {.base = milliseconds(std::int64_t{1} << 61)}, random),
            kDefaultMaxRetryWait);
  // Doubling nothing stays nothing, so a base of 0 retries at once however many attempts have
  // failed.
  EXPECT_EQ(retry_wait(40, std::nullopt, {.base = 0ms}, random), 0ms);
}

// A server's Retry-After is never shortened to fit: up to and including max_wait it is waited in
// full, and beyond it there is no wait to give. With a limit of 60 s, 60 is waited and 61 refused;
// with a limit of 0 only a Retry-After of 0 passes. seconds::max() has no value in milliseconds,
// so it must be refused without overflowing.
TEST(RetryWait, WaitsARetryAfterExactlyOrNotAtAll) {
  RetryRandom random(1);
  struct Case {
    milliseconds max_wait;
    seconds retry_after;
    std::optional<milliseconds> wait;
  };
  const Case cases[] = {
      {60s, 0s, 0ms},     {60s, 5s, 5000ms}, {60s, 60s, 60000ms},
      {60s, 61s, {}},     {0ms, 0s, 0ms},    {0ms, 1s, {}},
      {60s, seconds(std::int64_t{1} << 32), {}}, {60s, seconds::max(), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.retry_after.count());
    // The backoff ceilings of attempts 1 and 9 differ widely, so equal results show that neither
    // the attempt nor the jitter touches a Retry-After.
    for (int attempt : {1, 9}) {
      EXPECT_EQ(retry_wait(attempt, c.retry_after, {.max_wait = c.max_wait}, random), c.wait);
    }
  }
}

TEST(RetryState, DecidesEachAttemptOfAPage) {
  using enum RetryVerdict;
  // Puts the date in the cases below exactly 30 s ahead, hence its wait of 30000 ms.
  const system_clock::time_point now = kExampleDate - 30s;
  // One attempt's outcome: a status and its Retry-After, or (status 0) a failure.
  struct Step {
    // Status 0 stands for a read timeout, a transient failure that brings no Retry-After.
    int status;
    std::string_view retry_after;
    RetryVerdict verdict;
    // For verdicts that end the page this is 0, so the decision must not carry a wait either.
    milliseconds most;   // the longest wait allowed: the backoff's ceiling
    bool exact = false;  // the wait is `most`: a Retry-After waited
  };
  struct Case {
    std::string_view name;
    // Retries come on top of the first attempt: with 2, the third failure is the one that finds
    // them spent.
    int retries;
    std::vector<Step> steps;
  };
  // The first case allows 500 ms and then 1000 ms, the ceiling doubling as failures add up. A 404
  // is final even with a Retry-After. A date 30 s ahead is waited in full although the backoff's
  // ceiling at that attempt is 1000 ms, and a Retry-After that can't be read falls back to the
  // backoff.
  const Case cases[] = {
      {"backoff until the retries are spent", 2,
       {{503, "", retry, 500ms}, {0, "", retry, 1000ms}, {502, "", retries_spent, 0ms}}},
      {"no retries", 0, {{503, "", retries_spent, 0ms}}},
      {"final at once", 2, {{404, "5", final_failure, 0ms}}},
      {"final after a retry", 2, {{429, "", retry, 500ms}, {403, "", final_failure, 0ms}}},
      {"Retry-After seconds and date", 3,
       {{429, "5", retry, 5000ms, true},
        {503, "Sun, 06 Nov 1994 08:49:37 GMT", retry, 30000ms, true}}},
      {"Retry-After beyond the cap", 3, {{503, "61", retry_after_too_long, 0ms}}},
      {"invalid Retry-After is none", 3, {{503, "soon", retry, 500ms}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One state lives through all the steps of a case, as the count of failed attempts it keeps
    // decides both the ceiling and when the retries are spent.
    RetryState state({.retries = c.retries, .base = 500ms, .max_wait = 60s});
    RetryRandom random(7);
    int count = 0;
    for (const Step& step : c.steps) {
      // Counts the step as well as naming it: the check of failed_attempts below relies on this
      // increment.
      SCOPED_TRACE(++count);
      const RetryDecision decision =
          step.status == 0
              ? state.after_failure(os_failure(ETIMEDOUT, "no data within 200 ms"), random)
              : state.after_status(step.status, step.retry_after, now, random);
      EXPECT_EQ(decision.verdict, step.verdict);
      EXPECT_EQ(decision.retry(), step.verdict == retry);
      // A jittered wait can be checked only against its ceiling, while a Retry-After has one right
      // value.
      if (step.exact) {
        EXPECT_EQ(decision.wait, step.most);
      } else {
        EXPECT_LE(decision.wait, step.most);
      }
      // The attempt that ends the page counts as failed too, whatever the verdict.
      EXPECT_EQ(state.failed_attempts(), count);
    }
  }
  RetryState state({.retries = 2});
  RetryRandom random(7);
  // An HTTP error can also arrive as a failure instead of a status. It is sorted by its number all
  // the same: 410 is final at once, with both retries left.
  EXPECT_EQ(state.after_failure(Failure(FailureKind::HttpRequestError, "410 Gone"), random).verdict,
            final_failure);
}

}  // namespace
}  // namespace crawl
