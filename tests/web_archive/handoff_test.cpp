// The handoff between the reader thread and the workers: results come out in the order the
// items went in, however long each takes; no more than the window is in flight; cancel
// releases every waiting thread.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "web_archive/handoff.hpp"

namespace web_archive {
namespace {

TEST(Handoff, GivesResultsInOrderWithinTheWindow) {
  constexpr int kItems = 2000;
  constexpr std::size_t kWindow = 8;
  Handoff<int, std::string> handoff(kWindow);
  std::atomic<int> in_flight{0};
  std::atomic<int> most_in_flight{0};
  std::thread reader([&] {
    for (int i = 0; i < kItems; ++i) {
      ASSERT_TRUE(handoff.push(i));
      const int now = ++in_flight;
      int most = most_in_flight.load();
      while (now > most && !most_in_flight.compare_exchange_weak(most, now)) {
      }
    }
    handoff.close();
  });
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&] {
      while (auto job = handoff.pop()) {
        // Uneven work, so that later items often finish first.
        if (job->item % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        handoff.finish(job->sequence, std::to_string(job->item));
      }
    });
  }
  std::vector<std::string> results;
  while (auto result = handoff.take()) {
    results.push_back(*result);
    --in_flight;
  }
  reader.join();
  for (std::thread& worker : workers) worker.join();
  ASSERT_EQ(results.size(), static_cast<std::size_t>(kItems));
  for (int i = 0; i < kItems; ++i) ASSERT_EQ(results[static_cast<std::size_t>(i)], std::to_string(i));
  // A push is counted after it returns and a take before the count drops: one more may show.
  EXPECT_LE(most_in_flight.load(), static_cast<int>(kWindow) + 1);
}

TEST(Handoff, CancelReleasesTheReaderWorkersAndWriter) {
  Handoff<int, int> handoff(2);
  ASSERT_TRUE(handoff.push(0));
  ASSERT_TRUE(handoff.push(1));
  std::thread reader([&] { EXPECT_FALSE(handoff.push(2)); });  // waits: the window is full
  auto job = handoff.pop();
  ASSERT_TRUE(job);
  EXPECT_EQ(job->sequence, 0u);
  std::thread writer([&] { EXPECT_FALSE(handoff.take()); });  // waits for item 0
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  handoff.cancel();
  reader.join();
  writer.join();
  EXPECT_FALSE(handoff.pop());
  EXPECT_FALSE(handoff.push(3));
}

TEST(Handoff, EndsAtOnceWhenNothingWasPushed) {
  Handoff<int, int> handoff(4);
  handoff.close();
  EXPECT_FALSE(handoff.pop());
  EXPECT_FALSE(handoff.take());
}

}  // namespace
}  // namespace web_archive
