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
    const int error = errno;
    support::raise(support::FailureKind::OSError,
                   std::string(std::strerror(error)) + "\nAdditional info: cannot read " + name_);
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
    out.resize(had + got);
    if (got == 0) return false;
  }
  return true;
}

}  // namespace web_archive
