// The per-host schedule on a fake clock: connections and delays of one host, hosts apart,
// raised delays, tickets given back once, the blocking acquire, and threads hammering it.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "crawl/politeness.hpp"

namespace crawl {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// Time moves when a test advances it, or at once to the end of any timed wait; a wait without
// an end waits for a notification for real.
class FakeClock final : public Clock {
 public:
  static constexpr SteadyTime kStart = SteadyTime{} + 1h;

  SteadyTime now() const override { return SteadyTime(SteadyTime::duration(ticks_.load())); }

  // Advances the time by `step` and returns the new time.
  SteadyTime advance(milliseconds step) {
    const auto ticks = std::chrono::duration_cast<SteadyTime::duration>(step).count();
    return SteadyTime(SteadyTime::duration(ticks_.fetch_add(ticks) + ticks));
  }

  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& woken,
                  SteadyTime until) override {
    {
      std::lock_guard waits_lock(waits_mutex_);
      waits_.push_back(until);
    }
    if (until == SteadyTime::max()) {
      woken.wait(lock);
      return;
    }
    auto ticks = ticks_.load();
    while (ticks < until.time_since_epoch().count() &&
           !ticks_.compare_exchange_weak(ticks, until.time_since_epoch().count())) {
    }
  }

  // The ends of the waits asked for so far.
  std::vector<SteadyTime> waits() const {
    std::lock_guard waits_lock(waits_mutex_);
    return waits_;
  }

 private:
  std::atomic<SteadyTime::rep> ticks_{kStart.time_since_epoch().count()};
  mutable std::mutex waits_mutex_;
  std::vector<SteadyTime> waits_;
};

constexpr SteadyTime t0 = FakeClock::kStart;
constexpr std::string_view kHost = "http://a.test:80";

TEST(Politeness, KeepsTheDelayBetweenTheStartsOfAHost) {
  FakeClock clock;
  Politeness politeness({.connections = 1, .delay = 1s}, clock);
  EXPECT_EQ(politeness.next_ready(kHost), SteadyTime{});
  std::optional<Politeness::Ticket> first = politeness.try_acquire(kHost, t0);
  ASSERT_TRUE(first);
  // The one connection is taken, whatever the time.
  EXPECT_FALSE(politeness.try_acquire(kHost, t0 + 1h));
  EXPECT_EQ(politeness.next_ready(kHost), std::nullopt);
  EXPECT_EQ(politeness.wait_time(kHost, t0 + 400ms), 600ms);
  // A fetch ending early does not move the next start: the delay counts from the start.
  first->release();
  EXPECT_FALSE(first->held());
  EXPECT_EQ(politeness.next_ready(kHost), t0 + 1s);
  EXPECT_FALSE(politeness.try_acquire(kHost, t0 + 999ms));
  EXPECT_EQ(politeness.wait_time(kHost, t0 + 999ms + 1us), 1ms);
  // A time before the last start never is one after it.
  EXPECT_FALSE(politeness.try_acquire(kHost, t0 - 1h));
  std::optional<Politeness::Ticket> second = politeness.try_acquire(kHost, t0 + 1s);
  ASSERT_TRUE(second);
  second.reset();
  EXPECT_EQ(politeness.next_ready(kHost), t0 + 2s);
  EXPECT_EQ(politeness.wait_time(kHost, t0 + 5s), 0ms);
}

TEST(Politeness, LetsSeveralConnectionsStartADelayApart) {
  FakeClock clock;
  Politeness politeness({.connections = 2, .delay = 100ms}, clock);
  std::optional<Politeness::Ticket> first = politeness.try_acquire(kHost, t0);
  ASSERT_TRUE(first);
  EXPECT_FALSE(politeness.try_acquire(kHost, t0 + 99ms));
  std::optional<Politeness::Ticket> second = politeness.try_acquire(kHost, t0 + 100ms);
  ASSERT_TRUE(second);
  EXPECT_FALSE(politeness.try_acquire(kHost, t0 + 1s));
  first.reset();
  EXPECT_TRUE(politeness.try_acquire(kHost, t0 + 1s));
}

TEST(Politeness, SchedulesEachHostOnItsOwn) {
  FakeClock clock;
  Politeness politeness({.connections = 1, .delay = 1s}, clock);
  std::optional<Politeness::Ticket> held = politeness.try_acquire("http://a.test:80", t0);
  ASSERT_TRUE(held);
  // Another scheme and port are another host.
  EXPECT_TRUE(politeness.try_acquire("https://a.test:443", t0));
  EXPECT_TRUE(politeness.try_acquire("http://a.test:8080", t0));
  // Many hosts at one time, each then held back by its own delay.
  std::vector<Politeness::Ticket> tickets;
  for (int i = 0; i < 10'000; ++i) {
    std::optional<Politeness::Ticket> ticket =
        politeness.try_acquire("http://h" + std::to_string(i) + ".test:80", t0);
    ASSERT_TRUE(ticket) << i;
    tickets.push_back(std::move(*ticket));
  }
  tickets.clear();
  EXPECT_FALSE(politeness.try_acquire("http://h9999.test:80", t0 + 999ms));
  EXPECT_TRUE(politeness.try_acquire("http://h9999.test:80", t0 + 1s));
  EXPECT_EQ(politeness.next_ready("http://a.test:80"), std::nullopt);
}

TEST(Politeness, RaisesAHostsDelayButNeverLowersIt) {
  FakeClock clock;
  Politeness politeness({.connections = 1, .delay = 1s}, clock);
  // Raised before the first fetch, and then again during one.
  politeness.raise_delay(kHost, 3s);
  EXPECT_TRUE(politeness.try_acquire(kHost, t0));
  EXPECT_EQ(politeness.next_ready(kHost), t0 + 3s);
  politeness.raise_delay(kHost, 5s);
  politeness.raise_delay(kHost, 500ms);
  EXPECT_EQ(politeness.wait_time(kHost, t0 + 1s), 4s);
  EXPECT_FALSE(politeness.try_acquire(kHost, t0 + 4999ms));
  EXPECT_TRUE(politeness.try_acquire(kHost, t0 + 5s));
  // Other hosts keep the default.
  EXPECT_TRUE(politeness.try_acquire("http://b.test:80", t0));
  EXPECT_EQ(politeness.next_ready("http://b.test:80"), t0 + 1s);
  // A delay beyond the clock's range is bounded.
  politeness.raise_delay("http://c.test:80", milliseconds::max());
  EXPECT_TRUE(politeness.try_acquire("http://c.test:80", t0));
  EXPECT_FALSE(politeness.try_acquire("http://c.test:80", t0 + 24h * 365 * 30));
}

TEST(Politeness, GivesATicketBackOnce) {
  FakeClock clock;
  Politeness politeness({.connections = 1, .delay = 0ms}, clock);
  {
    std::optional<Politeness::Ticket> ticket = politeness.try_acquire(kHost, t0);
    ASSERT_TRUE(ticket);
    Politeness::Ticket moved = std::move(*ticket);
    EXPECT_FALSE(ticket->held());
    EXPECT_TRUE(moved.held());
    EXPECT_FALSE(politeness.try_acquire(kHost, t0));
    Politeness::Ticket assigned;
    assigned = std::move(moved);
    assigned = std::move(assigned);
    EXPECT_FALSE(politeness.try_acquire(kHost, t0));
    assigned.release();
    assigned.release();
  }
  // Released once however many were the moves and releases: one ticket at a time still.
  std::optional<Politeness::Ticket> again = politeness.try_acquire(kHost, t0);
  ASSERT_TRUE(again);
  EXPECT_FALSE(politeness.try_acquire(kHost, t0));
}

// A ticket given back unused (robots.txt disallowed the page) leaves the host's delay as the
// fetch before set it; each release is told, for the workers waiting on any host.
TEST(Politeness, AnUnusedTicketDoesNotMoveTheDelay) {
  FakeClock clock;
  Politeness politeness({.connections = 2, .delay = 1s}, clock);
  int releases = 0;
  politeness.on_release([&releases] { ++releases; });
  std::optional<Politeness::Ticket> fetched = politeness.try_acquire(kHost, t0);
  ASSERT_TRUE(fetched);
  fetched->release();
  std::optional<Politeness::Ticket> unused = politeness.try_acquire(kHost, t0 + 1s);
  ASSERT_TRUE(unused);
  unused->release_unused();
  EXPECT_EQ(politeness.next_ready(kHost), t0 + 1s);
  // The first ticket of a host given back unused leaves it as never fetched.
  std::optional<Politeness::Ticket> first = politeness.try_acquire("http://b.test:80", t0);
  ASSERT_TRUE(first);
  first->release_unused();
  EXPECT_EQ(politeness.next_ready("http://b.test:80"), SteadyTime{});
  // Another start since: the delay counts from it.
  std::optional<Politeness::Ticket> a = politeness.try_acquire(kHost, t0 + 2s);
  std::optional<Politeness::Ticket> b = politeness.try_acquire(kHost, t0 + 3s);
  ASSERT_TRUE(a && b);
  a->release_unused();
  b->release();
  EXPECT_EQ(politeness.next_ready(kHost), t0 + 4s);
  EXPECT_EQ(releases, 5);
}

TEST(Politeness, AcquireWaitsForAReleaseThenForTheDelay) {
  FakeClock clock;
  Politeness politeness({.connections = 1, .delay = 1s}, clock);
  std::optional<Politeness::Ticket> held = politeness.try_acquire(kHost, t0);
  ASSERT_TRUE(held);
  std::optional<Politeness::Ticket> got;
  std::thread waiter([&] { got = politeness.acquire(kHost); });
  // The waiter waits for the ticket to come back, without an end: release it once it does.
  while (clock.waits().empty()) std::this_thread::yield();
  EXPECT_EQ(clock.waits().front(), SteadyTime::max());
  held.reset();
  waiter.join();
  ASSERT_TRUE(got && got->held());
  // Then it waited for the delay, and started at its end.
  EXPECT_EQ(clock.waits().back(), t0 + 1s);
  EXPECT_EQ(got->start(), t0 + 1s);
  got.reset();
  EXPECT_EQ(politeness.next_ready(kHost), t0 + 2s);

  // A deadline before the host is ready ends the wait there.
  EXPECT_FALSE(politeness.acquire(kHost, t0 + 1500ms));
  EXPECT_EQ(clock.now(), t0 + 1500ms);
  EXPECT_TRUE(politeness.acquire(kHost, t0 + 2s));
}

TEST(Politeness, HoldsUnderThreadsHammeringIt) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  constexpr milliseconds kDelay = 5ms;
  const std::string hosts[] = {"http://a.test:80", "http://b.test:80", "http://c.test:80"};
  const milliseconds delays[] = {kDelay, kDelay, 20ms};  // c's is raised
  FakeClock clock;
  Politeness politeness({.connections = 2, .delay = kDelay}, clock);
  politeness.raise_delay(hosts[2], delays[2]);
  std::atomic<int> inside[3] = {0, 0, 0};
  std::atomic<int> most{0};
  std::mutex starts_mutex;
  std::vector<SteadyTime> starts[3];
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        const int host = (t + round) % 3;
        std::optional<Politeness::Ticket> ticket;
        // Two threads block in acquire, the others take what is ready.
        if (t < 2 && round % 50 == 0) {
          ticket = politeness.acquire(hosts[host]);
        } else {
          ticket = politeness.try_acquire(hosts[host], clock.advance(1ms));
        }
        if (!ticket) continue;
        const int now_inside = ++inside[host];
        int seen = most.load();
        while (now_inside > seen && !most.compare_exchange_weak(seen, now_inside)) {
        }
        {
          std::lock_guard lock(starts_mutex);
          starts[host].push_back(ticket->start());
        }
        std::this_thread::yield();
        --inside[host];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_LE(most.load(), 2);
  for (int host = 0; host < 3; ++host) {
    SCOPED_TRACE(hosts[host]);
    std::vector<SteadyTime>& times = starts[host];
    EXPECT_GT(times.size(), 10u);
    std::sort(times.begin(), times.end());
    for (std::size_t i = 1; i < times.size(); ++i) {
      ASSERT_GE(times[i] - times[i - 1], delays[host]) << i;
    }
  }
}

}  // namespace
}  // namespace crawl
