#pragma once
// The one seam through which bytes enter the HTTP code: a source of bytes behind a 4000-byte
// read buffer. `Connection` is the real source; tests and fuzz targets derive sources that hand
// out canned bytes cut at any point.

#include <cstddef>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace page_retrieval {

class ByteSource {
 public:
  static constexpr std::size_t kBufferSize = 4000;

  virtual ~ByteSource() = default;

  // n bytes, or fewer only when the stream ends first (empty when nothing arrived before the
  // end or when the peer has gone). A failed read with nothing copied goes to
  // `report_read_failure`.
  std::string read_bytes(std::size_t n);

  // One line without its terminator. A line ends at CR LF, at a CR not followed by LF, or at a
  // lone LF; an empty line is returned as "\r\n". At the end of the stream (or when the peer has
  // gone) the result is empty, even if part of a line had been read. A line longer than
  // `max_length` is returned with its first max_length + 1 bytes; the rest is the next line.
  std::string read_line(std::size_t max_length);

  // The bytes read from the stream and not yet taken.
  std::size_t buffered() const noexcept { return buffer_len_ - buffer_pos_; }

  // When set, every byte taken by read_bytes and read_line (line ends included) is appended
  // to `tap` as it was received: a response's bytes, for a web archive. Null: none.
  void set_tap(std::string* tap) noexcept { tap_ = tap; }

 protected:
  // Reads up to `capacity` bytes: a positive count, 0 at the end of the stream, or a negative
  // value for a failed read (the source keeps what it needs to report it).
  virtual ssize_t fill(char* buffer, std::size_t capacity) = 0;
  // Called after a failed fill: raises the failure, or returns when it only says that the peer
  // has gone (the read then yields the end of the stream).
  virtual void report_read_failure() = 0;

 private:
  // Makes at least one unread byte available; false at the end of the stream.
  bool refill();

  char buffer_[kBufferSize];
  std::size_t buffer_pos_ = 0;
  std::size_t buffer_len_ = 0;
  std::string* tap_ = nullptr;
};

}  // namespace page_retrieval
