/*
 * Hands out bytes from a descriptor, from memory, from a prefix followed by another source, or
 * from a second thread. Only the pipe takes a lock: its push and pull share one buffer, one mutex
 * and one condition variable, and each side wakes the other after changing the buffer.
 */
#include "web_archive/pull_source.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "support/failure.hpp"

namespace web_archive {

std::size_t DescriptorSource::pull(char* buffer, std::size_t capacity) {
  while (true) {
    const ssize_t got = ::read(fd_, buffer, capacity);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    // Saved first, since building the message may change errno.
    const int error = errno;
    support::raise(support::FailureKind::OSError, std::strerror(error), "cannot read " + name_);
  }
}

std::size_t BytesSource::pull(char* buffer, std::size_t capacity) {
  const std::size_t count = std::min({capacity, piece_, bytes_.size()});
  std::memcpy(buffer, bytes_.data(), count);
  bytes_.remove_prefix(count);
  return count;
}

std::size_t PrefixedSource::pull(char* buffer, std::size_t capacity) {
  if (used_ < prefix_.size()) {
    const std::size_t count = std::min(capacity, prefix_.size() - used_);
    std::memcpy(buffer, prefix_.data() + used_, count);
    used_ += count;
    if (used_ == prefix_.size()) {
      // Swapping with an empty string frees the prefix's memory; later calls then go straight to
      // rest_.
      std::string().swap(prefix_);
      used_ = 0;
    }
    return count;
  }
  return rest_.pull(buffer, capacity);
}

bool pull_at_least(PullSource& source, std::string& out, std::size_t count) {
  while (out.size() < count) {
    const std::size_t had = out.size();
    out.resize(count);
    const std::size_t got = source.pull(out.data() + had, count - had);
    // Shrinks back to what came, so no filler bytes stay in out after a short read or at the end.
    out.resize(had + got);
    if (got == 0) return false;
  }
  return true;
}

std::size_t PipeSource::pull(char* buffer, std::size_t capacity) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return used_ < held_.size() || closed_; });
  if (used_ == held_.size()) {
    // Reached only once the held bytes are gone, so they are delivered before the failure.
    if (failure_) throw *failure_;
    return 0;
  }
  const std::size_t count = std::min(capacity, held_.size() - used_);
  std::memcpy(buffer, held_.data() + used_, count);
  used_ += count;
  if (used_ == held_.size()) {
    held_.clear();
    used_ = 0;
  }
  changed_.notify_all();
  return count;
}

bool PipeSource::push(std::string_view bytes) {
  std::unique_lock lock(mutex_);
  while (!bytes.empty()) {
    changed_.wait(lock, [&] { return cancelled_ || held_.size() - used_ < capacity_; });
    if (cancelled_) return false;
    // Pulled bytes are dropped before appending, so held_ never grows past capacity_: with a
    // capacity of 10, 8 held and 5 used, 3 stay and 7 more fit.
    if (used_ > 0) {
      held_.erase(0, used_);
      used_ = 0;
    }
    const std::size_t count = std::min(bytes.size(), capacity_ - held_.size());
    held_.append(bytes.substr(0, count));
    bytes.remove_prefix(count);
    changed_.notify_all();
  }
  return !cancelled_;
}

void PipeSource::close(std::optional<support::Failure> failure) {
  std::lock_guard lock(mutex_);
  closed_ = true;
  failure_ = std::move(failure);
  changed_.notify_all();
}

void PipeSource::cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  changed_.notify_all();
}

}  // namespace web_archive
