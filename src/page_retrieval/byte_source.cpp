#include "page_retrieval/byte_source.hpp"

#include <algorithm>
#include <cstring>

namespace page_retrieval {

// Returns false at the end of the stream and after a failure that only says the peer has gone;
// other failures raise from report_read_failure.
bool ByteSource::refill() {
  ssize_t count = fill(buffer_, kBufferSize);
  buffer_pos_ = 0;
  if (count > 0) {
    buffer_len_ = static_cast<std::size_t>(count);
    return true;
  }
  buffer_len_ = 0;
  if (count < 0) report_read_failure();
  return false;
}

std::string ByteSource::read_bytes(std::size_t n) {
  std::string result;
  while (result.size() < n) {
    if (buffer_pos_ == buffer_len_) {
      ssize_t count = fill(buffer_, kBufferSize);
      buffer_pos_ = 0;
      buffer_len_ = count > 0 ? static_cast<std::size_t>(count) : 0;
      if (count <= 0) {
        // A failed fill after some bytes arrived still returns those bytes.
        if (count < 0 && result.empty()) report_read_failure();
        break;
      }
    }
    std::size_t take = std::min(n - result.size(), buffer_len_ - buffer_pos_);
    result.append(buffer_ + buffer_pos_, take);
    if (tap_ != nullptr) tap_->append(buffer_ + buffer_pos_, take);
    buffer_pos_ += take;
  }
  return result;
}

std::string ByteSource::read_line(std::size_t max_length) {
  std::string line;
  std::string_view end;
  while (true) {
    if (buffer_pos_ == buffer_len_ && !refill()) {
      if (tap_ != nullptr) tap_->append(line);
      return {};
    }
    char byte = buffer_[buffer_pos_++];
    if (byte == '\r') {
      end = "\r";
      if (buffer_pos_ == buffer_len_ && !refill()) break;
      if (buffer_[buffer_pos_] == '\n') {
        ++buffer_pos_;
        end = "\r\n";
      }
      break;
    }
    if (byte == '\n') {
      end = "\n";
      break;
    }
    line.push_back(byte);
    if (line.size() > max_length) {
      if (tap_ != nullptr) tap_->append(line);
      return line;
    }
  }
  if (tap_ != nullptr) {
    tap_->append(line);
    tap_->append(end);
  }
  if (line.empty()) return "\r\n";
  return line;
}

}  // namespace page_retrieval
