#pragma once
// The ordered pool of workers of the selector mode. A pool of workers takes the sources in
// order, and their results are handed on in source order on the calling thread, each as soon
// as it and every one before it are done. What waits to be handed on is bounded twice: at most
// 32 sources for each worker are taken beyond the last one handed on (so that a slow source
// holds up the others as little as possible), and no worker takes a new source while the
// results waiting hold more than a byte budget, so memory stays bounded however many sources
// there are and however much each gives.
//
// A worker takes a run of consecutive sources at once and hands their results back together,
// and the calling thread takes every result ready in order at once: with many small sources,
// a lock and a wake-up a source would cost more than the sources themselves. A run is a
// share of what is left (a quarter of an even share among the workers, at most
// kMaxRun), so that it shrinks towards the end and the last sources still spread over the
// workers.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace extract {

class SideJobs;
namespace detail {
struct NoPick;
template <typename Result, typename Work, typename Emit, typename Weigh, typename Idle,
          typename Pick = NoPick>
class OrderedPool;
}

// The sources a worker may take beyond the last one handed on.
inline constexpr std::size_t kWindowPerJob = 32;
// The most sources a worker takes at once.
inline constexpr std::size_t kMaxRun = 16;

// Whether run_in_order runs a pool of worker threads (else everything is on the calling thread,
// and side jobs need threads of their own).
inline bool pool_runs(std::size_t count, std::size_t jobs) { return jobs > 1 && count > 1; }

// Calls `work(index, worker)` for every index below `count` on `jobs` threads (`worker`, below
// `jobs`, names the thread, for state a thread owns), and `emit(index, result)` on the calling
// thread in index order. `weigh(result)` gives the bytes a result holds, counted against
// `budget`. `work` must not throw. When `emit` throws, no further index is taken; the workers
// are joined and the exception goes on. Unless pool_runs, everything runs on the calling
// thread. `idle(worker)` is called on a worker's thread before it waits for the window to
// move, before a side job, and when it has no more to take (so that it gives back what other
// workers may wait for, such as a connection's pass); it must not throw. The jobs of `side`,
// pushed while `emit` runs, are taken by the workers before any new index, even once every
// index was taken: the workers stay until the last index was handed on (all `jobs` of them, be
// there fewer indexes). `emit` must see every job it pushed run before it returns.
template <typename Result, typename Work, typename Emit, typename Weigh, typename Idle>
void run_in_order(std::size_t count, std::size_t jobs, std::size_t budget, Work&& work,
                  Emit&& emit, Weigh&& weigh, Idle&& idle, SideJobs* side = nullptr);

// Jobs besides the sources that the workers of a pool take before any new source: the pages of
// the web archive being handed on, which the calling thread reads while the pool's workers
// match them. Thread-safe; a job must not throw. The pool waits on the same mutex and
// condition, so that one wakes a worker for either kind of work.
class SideJobs {
 public:
  using Job = std::function<void(std::size_t worker)>;

  // Adds a job and wakes a waiting worker for it.
  void push(Job job) {
    {
      const std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
  }

  // For threads that only serve side jobs (no pool runs): runs jobs on this thread as
  // `worker` until close() was called and none is left.
  void serve(std::size_t worker) {
    std::unique_lock lock(mutex_);
    while (true) {
      wake_.wait(lock, [&] { return closed_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job(worker);
      lock.lock();
    }
  }
  void close() {
    {
      const std::lock_guard lock(mutex_);
      closed_ = true;
    }
    wake_.notify_all();
  }

 private:
  template <typename Result, typename Work, typename Emit, typename Weigh, typename Idle,
            typename Pick>
  friend class detail::OrderedPool;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool closed_ = false;
};


namespace detail {

// The pool's default: indexes are taken in order.
struct NoPick {};

// The pool of run_in_order: `jobs` worker threads that take the indexes and side jobs, and the
// calling thread that hands the results on in index order.
template <typename Result, typename Work, typename Emit, typename Weigh, typename Idle,
          typename Pick>
class OrderedPool {
  static constexpr bool kPicking = !std::is_same_v<Pick, NoPick>;

 public:
  OrderedPool(std::size_t count, std::size_t jobs, std::size_t budget, Work& work, Emit& emit,
              Weigh& weigh, Idle& idle, SideJobs& shared, bool growing = false,
              Pick* pick = nullptr)
      : count_(count), growing_(growing), jobs_(jobs), budget_(budget),
        window_(kWindowPerJob * jobs),
        work_(work), emit_(emit), weigh_(weigh), idle_(idle), shared_(shared), pick_(pick),
        slots_(window_), taken_(kPicking ? window_ : 0, false) {}

  // Something a picking worker waits on may have changed (a host became free): the workers
  // waiting look again.
  void poke() {
    bool waiting = false;
    {
      const std::lock_guard lock(shared_.mutex_);
      ++changes_;
      waiting = blocked_ > 0;
    }
    if (waiting) shared_.wake_.notify_all();
  }

  // Starts the run at `first`, the indexes before it handed on already (a resumed crawl).
  void start_at(std::size_t first) {
    next_ = first;
    emitted_ = first;
  }

  // Adds `more` indexes after the last: called by `emit` (on the calling thread) while the run
  // grows (`growing`), they are taken in turn like the first ones.
  void extend(std::size_t more) {
    if (more == 0) return;
    {
      const std::lock_guard lock(shared_.mutex_);
      count_ += more;
      ++changes_;
    }
    shared_.wake_.notify_all();
  }

  void run() {
    threads_.reserve(jobs_);
    try {
      for (std::size_t worker = 0; worker < jobs_; ++worker) {
        threads_.emplace_back([this, worker] {
          if constexpr (kPicking) {
            run_picking_worker(worker);
          } else {
            run_worker(worker);
          }
        });
      }
      for (std::size_t index = emitted_; index < count_;) index = hand_on(index);
    } catch (...) {
      join();
      throw;
    }
    join();
  }

 private:
  // The next index may be taken: it is within the window, and the results waiting are within
  // the budget (the one to be handed on next is always taken, so the run goes on).
  bool open() const {
    return next_ < emitted_ + window_ && (next_ == emitted_ || waiting_bytes_ <= budget_);
  }
  bool can_go_on() const {
    return stop_ || !shared_.jobs_.empty() || emitted_ == count_ || (next_ < count_ && open());
  }

  void run_worker(std::size_t worker) {
    std::vector<Result> done;  // the results of the run taken last
    std::unique_lock lock(shared_.mutex_);
    while (true) {
      if (!can_go_on()) {
        lock.unlock();
        idle_(worker);
        lock.lock();
        if (!can_go_on()) {
          ++blocked_;
          shared_.wake_.wait(lock, [this] { return can_go_on(); });
          --blocked_;
        }
      }
      // Every index was taken; while the run grows, the last one handed on adds none.
      const bool all_taken = next_ == count_ && (!growing_ || emitted_ == count_);
      if (stop_ || (shared_.jobs_.empty() && all_taken)) {
        lock.unlock();
        idle_(worker);
        return;
      }
      if (!shared_.jobs_.empty()) {
        SideJobs::Job job = std::move(shared_.jobs_.front());
        shared_.jobs_.pop_front();
        lock.unlock();
        idle_(worker);
        job(worker);
        lock.lock();
        continue;
      }
      const std::size_t first = next_;
      const std::size_t run = run_length();
      next_ += run;
      lock.unlock();
      done.clear();
      std::size_t bytes = 0;
      for (std::size_t index = first; index < first + run; ++index) {
        done.push_back(work_(index, worker));
        bytes += weigh_(done.back());
      }
      lock.lock();
      waiting_bytes_ += bytes;
      weighed_bytes_ += bytes;
      weighed_ += run;
      for (std::size_t i = 0; i < run; ++i) {
        slots_[(first + i) % window_].emplace(std::move(done[i]));
      }
      // The writer waits for nothing but the next index in order.
      if (first <= emitted_ && emitted_ < first + run) result_ready_.notify_one();
    }
  }

  // A worker of a picking run: it takes one index at a time, the first of those it may take
  // (within the window, and past the budget only the next to be handed on) that `pick` lets
  // it take now; with none, it waits until the earliest time `pick` named, or a change.
  void run_picking_worker(std::size_t worker) {
    std::vector<std::size_t> candidates;
    std::unique_lock lock(shared_.mutex_);
    while (true) {
      if (stop_ || (next_ == count_ && emitted_ == count_)) {
        lock.unlock();
        idle_(worker);
        return;
      }
      candidates.clear();
      const std::size_t end = std::min(count_, emitted_ + window_);
      if (waiting_bytes_ <= budget_) {
        for (std::size_t index = next_; index < end; ++index) {
          if (!taken_[index % window_]) candidates.push_back(index);
        }
      } else if (emitted_ < count_ && !taken_[emitted_ % window_]) {
        candidates.push_back(emitted_);
      }
      const std::uint64_t seen = changes_;
      std::chrono::steady_clock::time_point ready_at = std::chrono::steady_clock::time_point::max();
      const std::optional<std::size_t> chosen =
          candidates.empty() ? std::nullopt
                             : (*pick_)(worker, std::span<const std::size_t>(candidates), ready_at);
      if (!chosen) {
        lock.unlock();
        idle_(worker);
        lock.lock();
        ++blocked_;
        const auto changed = [&] { return stop_ || changes_ != seen; };
        if (ready_at == std::chrono::steady_clock::time_point::max()) {
          shared_.wake_.wait(lock, changed);
        } else {
          shared_.wake_.wait_until(lock, ready_at, changed);
        }
        --blocked_;
        continue;
      }
      const std::size_t index = *chosen;
      taken_[index % window_] = true;
      while (next_ < count_ && next_ < emitted_ + window_ && taken_[next_ % window_]) ++next_;
      lock.unlock();
      Result result = work_(index, worker);
      const std::size_t bytes = weigh_(result);
      lock.lock();
      waiting_bytes_ += bytes;
      weighed_bytes_ += bytes;
      ++weighed_;
      slots_[index % window_].emplace(std::move(result));
      if (index == emitted_) result_ready_.notify_one();
    }
  }

  // How many indexes a worker takes from next_ (open() holds): a quarter of an even share of
  // what is left, at least one, at most kMaxRun, within the window; and within the budget left,
  // shared among the workers, at the average weight of the results so far (one index until a
  // result was weighed), so that runs of heavy results do not carry the waiting bytes past it.
  std::size_t run_length() const {
    const std::size_t share = (count_ - next_) / (4 * jobs_);
    const std::size_t run =
        std::min({std::max<std::size_t>(share, 1), kMaxRun, emitted_ + window_ - next_});
    if (weighed_ == 0) return 1;
    const std::size_t average = std::max<std::size_t>(1, weighed_bytes_ / weighed_);
    const std::size_t room = budget_ > waiting_bytes_ ? budget_ - waiting_bytes_ : 0;
    return std::clamp<std::size_t>(room / (average * jobs_), 1, run);
  }

  // Waits for the result of `index`, hands it on with every result ready after it, and wakes
  // the workers the move lets on. Returns the next index to wait for.
  std::size_t hand_on(std::size_t index) {
    ready_.clear();
    bool over_budget = false;  // the budget, not the window, held the workers back
    {
      std::unique_lock lock(shared_.mutex_);
      result_ready_.wait(lock, [&] { return slots_[index % window_].has_value(); });
      over_budget = waiting_bytes_ > budget_;
      for (std::size_t next = index; next < count_ && slots_[next % window_].has_value(); ++next) {
        std::optional<Result>& slot = slots_[next % window_];
        waiting_bytes_ -= weigh_(*slot);
        ready_.push_back(std::move(*slot));
        slot.reset();
        if constexpr (kPicking) taken_[next % window_] = false;
      }
    }
    for (std::size_t i = 0; i < ready_.size(); ++i) emit_(index + i, ready_[i]);
    std::size_t waiting = 0;
    {
      const std::lock_guard lock(shared_.mutex_);
      emitted_ += ready_.size();
      ++changes_;
      waiting = blocked_;
    }
    // A picking worker may wait for any index: they all look again.
    if (kPicking && waiting > 0) {
      shared_.wake_.notify_all();
      return index + ready_.size();
    }
    // Results handed on move the window by as many indexes; a single one is for one worker,
    // and waking them all would make every blocked worker contend for it. A longer move, the
    // end of the run, and a budget that held them back, concern them all.
    if (waiting > 0 && (over_budget || ready_.size() > 1 || emitted_ == count_)) {
      shared_.wake_.notify_all();
    } else if (waiting > 0) {
      shared_.wake_.notify_one();
    }
    return index + ready_.size();
  }

  void join() {
    {
      const std::lock_guard lock(shared_.mutex_);
      stop_ = true;
    }
    shared_.wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

  std::size_t count_;  // grows by extend() only, on the calling thread, under the mutex
  const bool growing_;  // the indexes taken may not be the last: a worker waits for more
  const std::size_t jobs_;
  const std::size_t budget_;
  const std::size_t window_;
  Work& work_;
  Emit& emit_;
  Weigh& weigh_;
  Idle& idle_;
  // The side jobs' mutex and condition guard the pool too, so that one wakes a worker for
  // either kind of work; a finished source wakes only the writer (result_ready_), and the
  // writer wakes the workers only when the window has moved for one that waits on it.
  SideJobs& shared_;
  Pick* const pick_;  // a picking run's choice of index
  std::condition_variable result_ready_;
  std::vector<std::optional<Result>> slots_;  // index i waits in slot i % window
  std::vector<Result> ready_;                 // the writer's: the results it hands on at once
  // A picking run's: index i, in the window, was taken (it waits in slot i % window, or is
  // being worked on); next_ is the first not taken.
  std::vector<bool> taken_;
  std::uint64_t changes_ = 0;      // counts what a picking worker waits on
  std::vector<std::thread> threads_;
  std::size_t next_ = 0;           // the next index to take
  std::size_t emitted_ = 0;        // indexes handed on
  std::size_t blocked_ = 0;        // workers waiting for the window to move
  std::size_t waiting_bytes_ = 0;  // held by the results done and not handed on
  std::size_t weighed_ = 0;        // results done so far
  std::size_t weighed_bytes_ = 0;  // the bytes they held
  bool stop_ = false;
};

}  // namespace detail

template <typename Result, typename Work, typename Emit, typename Weigh, typename Idle>
void run_in_order(std::size_t count, std::size_t jobs, std::size_t budget, Work&& work,
                  Emit&& emit, Weigh&& weigh, Idle&& idle, SideJobs* side) {
  if (!pool_runs(count, jobs)) {
    for (std::size_t index = 0; index < count; ++index) {
      Result result = work(index, std::size_t{0});
      emit(index, result);
    }
    return;
  }
  // More workers than indexes have nothing to do, unless side jobs may come.
  if (side == nullptr) jobs = std::min(jobs, count);
  SideJobs none;
  detail::OrderedPool<Result, std::remove_reference_t<Work>, std::remove_reference_t<Emit>,
                      std::remove_reference_t<Weigh>, std::remove_reference_t<Idle>>
      pool(count, jobs, budget, work, emit, weigh, idle, side != nullptr ? *side : none);
  pool.run();
}

// run_in_order over indexes that grow as they are handed on: `emit(index, result, grow)` may
// call `grow(n)` to add n indexes after the last, so that the run takes the indexes from
// `first` below `count` and all those added, in order (the caller bounds what it adds). With
// one job everything runs on the calling thread. Side jobs are not taken.
//
// With many jobs the workers take indexes out of order: `pick(worker, candidates, ready_at)`,
// called under the pool's lock with the indexes a worker may take (in order, never empty),
// returns the one it takes, or nullopt with `ready_at` lowered to when one may be ready
// (left at time_point::max(): at a change); `poke` is set, for the run's time, to what tells
// the waiting workers to look again (a host became free). With one job, the indexes are taken
// in order and `pick` is not called.
template <typename Result, typename Work, typename Emit, typename Weigh, typename Idle,
          typename Pick>
void run_growing(std::size_t first, std::size_t count, std::size_t jobs, std::size_t budget,
                 Work&& work, Emit&& emit, Weigh&& weigh, Idle&& idle, Pick&& pick,
                 std::function<void()>& poke) {
  if (jobs <= 1) {
    std::size_t total = count;
    auto grow = [&total](std::size_t more) { total += more; };
    for (std::size_t index = first; index < total; ++index) {
      Result result = work(index, std::size_t{0});
      emit(index, result, grow);
    }
    return;
  }
  using Pool = std::remove_reference_t<Work>;
  // The pool's emit adds what the caller's emit asks for to the pool, set once it exists.
  std::function<void(std::size_t)> grow;
  auto emit_growing = [&](std::size_t index, Result& result) { emit(index, result, grow); };
  SideJobs none;
  detail::OrderedPool<Result, Pool, decltype(emit_growing), std::remove_reference_t<Weigh>,
                      std::remove_reference_t<Idle>, std::remove_reference_t<Pick>>
      pool(count, jobs, budget, work, emit_growing, weigh, idle, none, true, &pick);
  pool.start_at(first);
  grow = [&pool](std::size_t more) { pool.extend(more); };
  poke = [&pool] { pool.poke(); };
  struct PokeScope {
    std::function<void()>& poke;
    ~PokeScope() { poke = nullptr; }
  } poke_scope{poke};
  pool.run();
}

template <typename Result, typename Work, typename Emit, typename Weigh>
void run_in_order(std::size_t count, std::size_t jobs, std::size_t budget, Work&& work,
                  Emit&& emit, Weigh&& weigh) {
  run_in_order<Result>(count, jobs, budget, std::forward<Work>(work), std::forward<Emit>(emit),
                       std::forward<Weigh>(weigh), [](std::size_t) noexcept {});
}

}  // namespace extract
