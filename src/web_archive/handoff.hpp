#pragma once
// Items handed from one reader thread to worker threads, and their results taken back in the
// order the items came: the archive's events go to workers that parse and match pages, and
// the output is written in archive order. At most `window` items are in flight (pushed and
// whose result is not yet taken), so memory stays within `window` items and results however
// fast the reader is or however long one page takes.
//
//   reader:   while (more) if (!handoff.push(item)) break;   handoff.close();
//   workers:  while (auto job = handoff.pop()) handoff.finish(job->sequence, work(job->item));
//   writer:   while (auto result = handoff.take()) write(*result);
//
// A thread that fails calls cancel(): every waiting call returns (push false, pop and take
// nullopt) and later calls do not wait, so all threads can be joined.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace web_archive {

template <typename Item, typename Result>
class Handoff {
 public:
  struct Job {
    std::uint64_t sequence;  // 0 for the first item pushed, then 1, 2, ...
    Item item;
  };

  explicit Handoff(std::size_t window) : results_(window == 0 ? 1 : window) {}

  // Waits while `window` items are in flight; false when cancelled (the item is dropped).
  bool push(Item item) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return cancelled_ || pushed_ - taken_ < results_.size(); });
    if (cancelled_) return false;
    jobs_.push_back(Job{pushed_++, std::move(item)});
    work_.notify_one();
    return true;
  }

  // No more items: pop returns nullopt once the pushed ones are handed out.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    work_.notify_all();
    done_.notify_all();
  }

  // The next item to work on; nullopt when closed and none is left, or when cancelled.
  std::optional<Job> pop() {
    std::unique_lock lock(mutex_);
    work_.wait(lock, [&] { return cancelled_ || closed_ || !jobs_.empty(); });
    if (cancelled_ || jobs_.empty()) return std::nullopt;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    return job;
  }

  // The result of the item `sequence` (from pop).
  void finish(std::uint64_t sequence, Result result) {
    std::lock_guard lock(mutex_);
    results_[sequence % results_.size()] = std::move(result);
    if (sequence == taken_) done_.notify_all();
  }

  // The result of the oldest item not yet taken, once it is finished; nullopt when closed and
  // every result was taken, or when cancelled.
  std::optional<Result> take() {
    std::unique_lock lock(mutex_);
    std::optional<Result>* slot = nullptr;
    done_.wait(lock, [&] {
      slot = &results_[taken_ % results_.size()];
      return cancelled_ || slot->has_value() || (closed_ && taken_ == pushed_);
    });
    if (cancelled_ || !slot->has_value()) return std::nullopt;
    std::optional<Result> result = std::move(*slot);
    slot->reset();
    ++taken_;
    room_.notify_one();
    return result;
  }

  void cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    room_.notify_all();
    work_.notify_all();
    done_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable room_;  // push waits for a result to be taken
  std::condition_variable work_;  // pop waits for an item
  std::condition_variable done_;  // take waits for the next result
  std::deque<Job> jobs_;
  std::vector<std::optional<Result>> results_;  // by sequence modulo the window
  std::uint64_t pushed_ = 0;
  std::uint64_t taken_ = 0;
  bool closed_ = false;
  bool cancelled_ = false;
};

}  // namespace web_archive
