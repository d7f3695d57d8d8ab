#include "extract/page_source.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/call_chain.hpp"
#include "support/failure.hpp"

namespace extract {

int read_whole_descriptor(int fd, std::string& out) {
  out.clear();
  struct stat status {};
  // A regular file is read into a buffer of its size; a stream grows the buffer as it goes.
  std::size_t capacity = 64 * 1024;
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
    capacity = static_cast<std::size_t>(status.st_size) + 1;
  }
  std::size_t used = 0;
  out.resize(capacity);
  while (true) {
    if (used == out.size()) out.resize(out.size() * 2);
    const ssize_t got = ::read(fd, out.data() + used, out.size() - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      out.clear();
      return error;
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  out.resize(used);
  return 0;
}

int read_whole_file(const std::string& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int error = read_whole_descriptor(fd, out);
  ::close(fd);
  return error;
}

std::string read_page(const std::string& path) {
  support::Frame frame("read_page");
  std::string page;
  const bool standard_input = path == "-";
  const int error = standard_input ? read_whole_descriptor(STDIN_FILENO, page)
                                   : read_whole_file(path, page);
  if (error != 0) {
    std::string message = std::strerror(error);
    message += "\nAdditional info: cannot read ";
    message += standard_input ? std::string("standard input") : path;
    support::raise(support::FailureKind::OSError, std::move(message));
  }
  return page;
}

}  // namespace extract
