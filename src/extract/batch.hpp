#pragma once
// Many sources in one run: a pool of workers takes the sources in order, and their results are
// handed on in source order on the calling thread, each as soon as it and every one before it
// are done. At most twice as many sources as workers are taken beyond the last one handed on,
// so the results waiting to be written stay few however many sources there are.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "extract/options.hpp"

namespace extract {

// Calls `work(index, worker)` for every index below `count` on `jobs` threads (`worker`, below
// `jobs`, names the thread, for state a thread owns), and `emit(index, result)` on the calling
// thread in index order. `work` must not throw. When `emit` throws, no further index is taken;
// the workers are joined and the exception goes on. With one job (or one source) everything
// runs on the calling thread.
template <typename Result, typename Work, typename Emit>
void run_in_order(std::size_t count, std::size_t jobs, Work&& work, Emit&& emit) {
  if (jobs <= 1 || count <= 1) {
    for (std::size_t index = 0; index < count; ++index) {
      Result result = work(index, std::size_t{0});
      emit(index, result);
    }
    return;
  }
  jobs = std::min(jobs, count);
  const std::size_t window = 2 * jobs;
  std::vector<std::optional<Result>> slots(window);  // index i waits in slot i % window
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t next = 0;     // the next index to take
  std::size_t emitted = 0;  // indexes handed on
  bool stop = false;
  auto run_worker = [&](std::size_t worker) {
    std::unique_lock lock(mutex);
    while (true) {
      changed.wait(lock, [&] { return stop || next == count || next < emitted + window; });
      if (stop || next == count) return;
      const std::size_t index = next++;
      lock.unlock();
      Result result = work(index, worker);
      lock.lock();
      slots[index % window].emplace(std::move(result));
      changed.notify_all();
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(jobs);
  auto join = [&] {
    {
      const std::lock_guard lock(mutex);
      stop = true;
    }
    changed.notify_all();
    for (std::thread& thread : threads) thread.join();
  };
  try {
    for (std::size_t worker = 0; worker < jobs; ++worker) threads.emplace_back(run_worker, worker);
    for (std::size_t index = 0; index < count; ++index) {
      std::optional<Result> ready;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return slots[index % window].has_value(); });
        ready = std::move(slots[index % window]);
        slots[index % window].reset();
      }
      emit(index, *ready);
      {
        const std::lock_guard lock(mutex);
        ++emitted;
      }
      changed.notify_all();
    }
  } catch (...) {
    join();
    throw;
  }
  join();
}

// The selector mode over every source of `options`; returns the exit status: 2 when a source
// failed (each failure is reported on standard error as "scrap-extract: SOURCE: message"), else
// 0 when anything matched, else 1. A failed write of the output raises.
int run_selector_mode(const Options& options);

// The line reporting a failed source: "scrap-extract: SOURCE: " and the failure's message on
// one line (its "Additional info" lines in parentheses, the one naming the source left out).
std::string source_failure_line(std::string_view source, std::string_view message);

}  // namespace extract
