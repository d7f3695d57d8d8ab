#pragma once
// The one way bytes enter the archive reader: "give me up to N bytes". A file, standard input,
// a pipe or a fetched body can each stand behind it, and the reader never asks for the whole
// input, so an archive of any size is read with bounded memory.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "support/failure.hpp"

namespace web_archive {

class PullSource {
 public:
  virtual ~PullSource() = default;

  // Copies at most `capacity` (> 0) bytes to `buffer` and returns their count; 0 only at the
  // end of the input. Waits for bytes when none is there yet. A read that fails raises a
  // support::Failure.
  virtual std::size_t pull(char* buffer, std::size_t capacity) = 0;
};

// An open file descriptor (not owned): a file, standard input, a pipe or a socket. Interrupted
// reads are retried; a failed one raises "OSError" with the system's text, then the line
// "Additional info: cannot read " + `name`.
class DescriptorSource final : public PullSource {
 public:
  DescriptorSource(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  std::size_t pull(char* buffer, std::size_t capacity) override;

 private:
  int fd_;
  std::string name_;
};

// Bytes held in memory (not copied), handed out in pieces of at most `piece` bytes, so that a
// test or fuzz target can cut the input anywhere.
class BytesSource final : public PullSource {
 public:
  explicit BytesSource(std::string_view bytes, std::size_t piece = static_cast<std::size_t>(-1))
      : bytes_(bytes), piece_(piece == 0 ? 1 : piece) {}
  std::size_t pull(char* buffer, std::size_t capacity) override;

 private:
  std::string_view bytes_;
  std::size_t piece_;
};

// `prefix` first, then the rest of `rest`: gives back the bytes that were taken from a source
// to decide whether it is an archive (see probe_archive), so that standard input or a pipe
// need not be read twice.
class PrefixedSource final : public PullSource {
 public:
  PrefixedSource(std::string prefix, PullSource& rest) : prefix_(std::move(prefix)), rest_(rest) {}
  std::size_t pull(char* buffer, std::size_t capacity) override;

 private:
  std::string prefix_;
  std::size_t used_ = 0;
  PullSource& rest_;
};

// A bounded byte pipe from a producing thread to the thread that pulls: `push` waits while
// `capacity` bytes are held, so memory stays within it whatever the input's size. The producer
// ends the input with `close` (an end, or a failure that the puller raises once the bytes
// before it were pulled). `cancel` (the puller gave up) makes every later or waiting push
// return false at once.
class PipeSource final : public PullSource {
 public:
  explicit PipeSource(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}
  std::size_t pull(char* buffer, std::size_t capacity) override;

  // Appends `bytes`, waiting for room; false when the pipe was cancelled.
  bool push(std::string_view bytes);
  void close(std::optional<support::Failure> failure = std::nullopt);
  void cancel();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string held_;
  std::size_t used_ = 0;  // bytes of `held_` already pulled
  std::size_t capacity_;
  bool closed_ = false;
  bool cancelled_ = false;
  std::optional<support::Failure> failure_;
};

// Pulls from `source` until `out` holds `count` bytes or the input ends (appending to `out`);
// returns false when it ended first.
bool pull_at_least(PullSource& source, std::string& out, std::size_t count);

}  // namespace web_archive
