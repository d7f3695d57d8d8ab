#pragma once
// The retry policy of a crawl: which failed fetches are worth another attempt, what a server's
// Retry-After asks for, and how long a worker waits before the next attempt.
//
// A failure is transient when the same request may well succeed later: the connection was
// refused or reset, a time limit ran out (the connect, a read, the whole fetch), or the server
// answered 408, 429, 500, 502, 503 or 504. Everything else is final: the same request would
// fail the same way.
//
// The waits are exponential backoff with full jitter: attempt n waits a uniform draw from 0 to
// min(max_wait, base * 2^(n-1)). Full jitter needs no state beyond the attempt number, and it
// spreads the retries of many workers that failed together over the whole window rather than
// bunching them at its end; a draw near 0 does not hammer a host, since every attempt still
// takes its turn through the host's politeness schedule. A Retry-After wins over the backoff
// and is waited exactly; one longer than max_wait is not waited at all: the failure is final.
//
// A page's fetch loop, with --retries and --max-retry-wait in `limits`:
//
//   RetryState retry(limits);
//   while (true) {
//     try {
//       return fetch(client, address);
//     } catch (const support::Failure& failure) {
//       close_client(client);
//       RetryDecision decision = retry.after_failure(failure, random);
//       if (!decision.retry()) throw;
//       ... try again after decision.wait (taking the host's turn again)
//     }
//   }

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string_view>

#include "support/failure.hpp"

namespace crawl {

// The ceiling of the first retry's wait; each further retry's ceiling doubles.
inline constexpr std::chrono::milliseconds kDefaultRetryBase{500};
// The default of --max-retry-wait.
inline constexpr std::chrono::milliseconds kDefaultMaxRetryWait{60'000};
// The default of --retries while following links; without --follow it is 0.
inline constexpr int kDefaultFollowRetries = 2;

struct RetryLimits {
  int retries = 0;                                       // attempts after the first
  std::chrono::milliseconds base = kDefaultRetryBase;    // the first retry's ceiling
  std::chrono::milliseconds max_wait = kDefaultMaxRetryWait;  // no wait is longer
};

// The source of the jitter. Each worker owns one; a seeded one makes the waits reproducible.
using RetryRandom = std::mt19937_64;

// 408, 429, 500, 502, 503 and 504.
bool is_transient_status(int code) noexcept;

// The status code of a fetch that failed on the server's answer: the client raises a final 400
// to 599 as "HttpRequestError" with the status text ("503 Service Unavailable"), whose first
// three characters are the code. nullopt for every other failure.
std::optional<int> failure_status(const support::Failure& failure) noexcept;

// Whether a failure raised by a fetch is transient (above). A refused or reset connection and a
// timeout come from the connection as "OSError" with the system's text for ECONNREFUSED,
// ECONNRESET (EPIPE and ENETRESET, which the client also reports as a reset) or ETIMEDOUT,
// whatever additional information follows; the failure carries no error number, so that text
// is compared with the system's.
bool is_transient(const support::Failure& failure);

// An HTTP-date (RFC 9110 section 5.6.7) in any of its three formats, case-sensitive, nothing
// around it: IMF-fixdate "Sun, 06 Nov 1994 08:49:37 GMT", the obsolete RFC 850 form
// "Sunday, 06-Nov-94 08:49:37 GMT" and asctime's "Sun Nov  6 08:49:37 1994". The two-digit
// year of the RFC 850 form is the latest year ending in those digits that does not put the
// date more than 50 years after `now`. The day name is checked to be one but not
// against the date; the date must exist and the second may be 60 (a leap second, read as the
// next minute's 0). nullopt for anything else.
std::optional<std::chrono::sys_seconds> parse_http_date(std::string_view text,
                                                        std::chrono::system_clock::time_point now);

// A Retry-After value (RFC 9110 section 10.2.3), spaces and tabs around it ignored: delay-seconds
// (digits only; values beyond about 136 years are taken as that) or an HTTP-date, as the
// seconds from `now` until then, rounded up; a date not after `now` gives 0. nullopt when the
// value is neither.
std::optional<std::chrono::seconds> parse_retry_after(std::string_view value,
                                                      std::chrono::system_clock::time_point now);

// The wait before retry `attempt` (1 for the first retry; below 1 is taken as 1): the
// `retry_after` when given, else the backoff with full jitter drawn from `random`; capped at
// `limits.max_wait`. nullopt when `retry_after` is longer than `limits.max_wait`: the server
// asks for more than the crawl is willing to wait.
std::optional<std::chrono::milliseconds> retry_wait(int attempt,
                                                    std::optional<std::chrono::seconds> retry_after,
                                                    const RetryLimits& limits, RetryRandom& random);

enum class RetryVerdict {
  retry,                 // try again after `wait`
  final_failure,         // the failure is not transient
  retries_spent,         // every retry of `limits.retries` was made
  retry_after_too_long,  // the server's Retry-After is longer than `limits.max_wait`
};

struct RetryDecision {
  RetryVerdict verdict = RetryVerdict::final_failure;
  std::chrono::milliseconds wait{0};  // with RetryVerdict::retry; 0 otherwise
  bool retry() const noexcept { return verdict == RetryVerdict::retry; }
};

// The attempts of one page. Each call counts one failed attempt and tells what to do next.
class RetryState {
 public:
  explicit RetryState(const RetryLimits& limits) noexcept : limits_(limits) {}

  // After a fetch raised `failure` (which carries no headers, so no Retry-After).
  RetryDecision after_failure(const support::Failure& failure, RetryRandom& random);
  // After a response with status `code` and the Retry-After value `retry_after` (empty when the
  // response has none; an invalid one counts as none), received at `now`.
  RetryDecision after_status(int code, std::string_view retry_after,
                             std::chrono::system_clock::time_point now, RetryRandom& random);

  // The failed attempts counted so far.
  int failed_attempts() const noexcept { return failed_; }

 private:
  RetryDecision decide(bool transient, std::optional<std::chrono::seconds> retry_after,
                       RetryRandom& random);

  RetryLimits limits_;
  int failed_ = 0;
};

}  // namespace crawl
