#include "extract/page_source.hpp"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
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

PageText::~PageText() {
  if (mapped_ != nullptr) ::munmap(const_cast<char*>(mapped_), mapped_size_);
}

PageText::PageText(PageText&& other) noexcept
    : owned_(std::move(other.owned_)),
      mapped_(std::exchange(other.mapped_, nullptr)),
      mapped_size_(std::exchange(other.mapped_size_, 0)) {}

PageText& PageText::operator=(PageText&& other) noexcept {
  if (this != &other) {
    if (mapped_ != nullptr) ::munmap(const_cast<char*>(mapped_), mapped_size_);
    owned_ = std::move(other.owned_);
    mapped_ = std::exchange(other.mapped_, nullptr);
    mapped_size_ = std::exchange(other.mapped_size_, 0);
  }
  return *this;
}

PageText map_page(const std::string& path) {
  if (path != "-") {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status {};
    if (fd >= 0 && fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
      const auto size = static_cast<std::size_t>(status.st_size);
      void* bytes = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
      ::close(fd);
      if (bytes != MAP_FAILED) {
        ::madvise(bytes, size, MADV_SEQUENTIAL);
        PageText page;
        page.mapped_ = static_cast<const char*>(bytes);
        page.mapped_size_ = size;
        return page;
      }
    } else if (fd >= 0) {
      ::close(fd);
    }
  }
  // Standard input, an empty or special file, a failed map: read it (and report what fails).
  return PageText(read_page(path));
}

}  // namespace extract
