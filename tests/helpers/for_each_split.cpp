#include "helpers/for_each_split.hpp"

#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include "support/failure.hpp"

namespace test_helpers {

CannedSource::CannedSource(std::string bytes, std::vector<std::size_t> cuts, Ending ending)
    : bytes_(std::move(bytes)), cuts_(std::move(cuts)), ending_(ending) {}

ssize_t CannedSource::fill(char* buffer, std::size_t capacity) {
  if (position_ == bytes_.size()) return ending_ == Ending::end_of_stream ? 0 : -1;
  while (next_cut_ < cuts_.size() && cuts_[next_cut_] <= position_) ++next_cut_;
  std::size_t end = next_cut_ < cuts_.size() ? cuts_[next_cut_] : bytes_.size();
  std::size_t count = std::min({end - position_, capacity, bytes_.size() - position_});
  std::memcpy(buffer, bytes_.data() + position_, count);
  position_ += count;
  return static_cast<ssize_t>(count);
}

void CannedSource::report_read_failure() {
  if (ending_ == Ending::read_failure) {
    support::raise(support::FailureKind::OSError, "Input/output error");
  }
}

void for_each_split(std::string_view bytes, const std::function<void(CannedSource&)>& test,
                    CannedSource::Ending ending) {
  {
    SCOPED_TRACE("whole");
    CannedSource source{std::string(bytes), {}, ending};
    test(source);
  }
  {
    SCOPED_TRACE("one byte per read");
    std::vector<std::size_t> cuts(bytes.size());
    for (std::size_t i = 0; i < cuts.size(); ++i) cuts[i] = i + 1;
    CannedSource source{std::string(bytes), std::move(cuts), ending};
    test(source);
  }
  for (std::size_t at = 1; at < bytes.size(); ++at) {
    SCOPED_TRACE("split at " + std::to_string(at));
    CannedSource source{std::string(bytes), {at}, ending};
    test(source);
  }
}

}  // namespace test_helpers
