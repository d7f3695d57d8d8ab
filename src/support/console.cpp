#include "support/console.hpp"

#include <cerrno>
#include <string>

#include <unistd.h>

namespace support {

namespace {

// Writes all of `bytes` to `fd`, going on after partial writes and interruptions; stops at the
// first error, which the caller ignores.
void write_all(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

// The line is assembled first and reaches the file in one write, whatever the size of its
// pieces and of the stream's buffer (the trace holds lines of many megabytes): anything the
// stream still buffers goes first, then the line straight to the stream's descriptor. A stream
// without one (a memory stream) takes the line through its buffer. The assembly buffer is kept
// for the next line, so a trace costs no allocation per line once its longest line was seen.
void write_line(std::FILE* stream, std::initializer_list<std::string_view> pieces) noexcept {
  thread_local std::string line;
  line.clear();
  std::size_t size = 1;
  for (std::string_view piece : pieces) size += piece.size();
  line.reserve(size);  // exhausted memory ends the process in the new-handler
  for (std::string_view piece : pieces) line += piece;
  line += '\n';
  flockfile(stream);
  fflush_unlocked(stream);
  const int fd = fileno_unlocked(stream);
  if (fd >= 0) {
    write_all(fd, line);
  } else {
    fwrite_unlocked(line.data(), 1, line.size(), stream);
    fflush_unlocked(stream);
  }
  clearerr_unlocked(stream);
  funlockfile(stream);
}

}  // namespace support
