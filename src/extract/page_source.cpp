#include "extract/page_source.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <utility>

#include <signal.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "extract/byte_sizes.hpp"
#include "web_archive/archive_reader.hpp"
#include "support/call_chain.hpp"
#include "support/failure.hpp"

namespace extract {

namespace {

// Reads the rest of `fd` after the `used` bytes that `out` already holds from it; as
// read_whole_descriptor.
int read_rest_of_descriptor(int fd, std::string& out, std::size_t used, std::size_t limit) {
  out.resize(used);
  struct stat status {};
  // A regular file is read into a buffer of its size; a stream grows the buffer as it goes,
  // never past one byte beyond the limit (that byte says the source is too large).
  const std::size_t most = limit + 1;
  std::size_t capacity = std::max(used, std::min<std::size_t>(64 * 1024, most));
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
    if (static_cast<std::uint64_t>(status.st_size) > limit) {
      out.clear();
      return EFBIG;
    }
    capacity = std::max(used, static_cast<std::size_t>(status.st_size) + 1);
  }
  if (used > limit) {
    out.clear();
    return EFBIG;
  }
  out.resize(capacity);
  while (true) {
    if (used == out.size()) {
      if (used >= most) {
        out.clear();
        return EFBIG;
      }
      out.resize(std::min(out.size() * 2, most));
    }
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

}  // namespace

int read_whole_descriptor(int fd, std::string& out, std::size_t limit) {
  return read_rest_of_descriptor(fd, out, 0, limit);
}

int read_whole_file(const std::string& path, std::string& out, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int error = read_whole_descriptor(fd, out, limit);
  ::close(fd);
  return error;
}

int replace_whole_file(const std::string& path, std::string_view bytes) {
  const std::string temporary = path + ".new";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  int error = 0;
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      error = written < 0 ? errno : EIO;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) ::unlink(temporary.c_str());
  return error;
}

namespace {

[[noreturn]] void raise_too_large(std::string_view name, std::int64_t limit) {
  support::raise(support::FailureKind::IOError, "larger than --max-size (" + size_text(limit) + ")",
                 "cannot read " + std::string(name));
}

// The bytes of `fd` (or the failure of `open_error`) into `page`, reported under `name`.
void read_into_or_raise(int fd, int open_error, std::string_view name, std::int64_t limit,
                        std::string& page) {
  const int error =
      open_error != 0 ? open_error
                      : read_whole_descriptor(fd, page, static_cast<std::size_t>(limit));
  if (error == EFBIG) raise_too_large(name, limit);
  if (error != 0) {
    support::raise(support::FailureKind::OSError, std::strerror(error),
                   "cannot read " + std::string(name));
  }
}

std::string read_or_raise(int fd, int open_error, std::string_view name, std::int64_t limit) {
  std::string page;
  read_into_or_raise(fd, open_error, name, limit, page);
  return page;
}

// Closes a descriptor when the scope ends, on the failure paths too.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::string read_page(const std::string& path, std::int64_t limit) {
  support::Frame frame("read_page");
  if (path == "-") return read_or_raise(STDIN_FILENO, 0, "standard input", limit);
  const Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  return read_or_raise(file.fd, file.fd < 0 ? errno : 0, path, limit);
}

bool read_page_into(const std::string& path, std::int64_t limit, std::int64_t map_from,
                    std::string& buffer) {
  support::Frame frame("read_page_into");
  if (path == "-") {
    read_into_or_raise(STDIN_FILENO, 0, "standard input", limit, buffer);
    return true;
  }
  const Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  struct stat status {};
  if (file.fd >= 0 && fstat(file.fd, &status) == 0 && S_ISREG(status.st_mode) &&
      status.st_size >= map_from && status.st_size <= limit) {
    return false;
  }
  read_into_or_raise(file.fd, file.fd < 0 ? errno : 0, path, limit, buffer);
  return true;
}

ReadPage read_page_or_archive(const std::string& path, std::int64_t limit,
                              std::int64_t map_from, std::string& buffer, int& descriptor) {
  support::Frame frame("read_page_or_archive");
  descriptor = -1;
  const bool input = path == "-";
  const std::string_view name = input ? std::string_view("standard input") : path;
  // Standard input is never closed here.
  Descriptor file{input ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  const int fd = input ? STDIN_FILENO : file.fd;
  auto fail_on = [&](int error) {
    if (error != 0) read_into_or_raise(-1, error, name, limit, buffer);
  };
  if (fd < 0) fail_on(errno);
  // The first bytes decide, read once: a pipe cannot give them again.
  buffer.resize(web_archive::kProbeLength);
  std::size_t used = 0;
  while (used < buffer.size()) {
    const ssize_t got = ::read(fd, buffer.data() + used, buffer.size() - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      fail_on(errno);
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  buffer.resize(used);
  if (web_archive::probe_archive(buffer) != web_archive::ArchiveForm::none) {
    descriptor = std::exchange(file.fd, -1);
    return ReadPage::archive;
  }
  struct stat status {};
  if (!input && fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
      status.st_size >= map_from && status.st_size <= limit) {
    return ReadPage::map;
  }
  fail_on(read_rest_of_descriptor(fd, buffer, used, static_cast<std::size_t>(limit)));
  return ReadPage::buffer;
}

PageText::~PageText() {
  if (mapped_ != nullptr) ::munmap(const_cast<char*>(mapped_), mapped_size_);
}

PageText::PageText(PageText&& other) noexcept
    : owned_(std::move(other.owned_)),
      path_(std::move(other.path_)),
      mapped_(std::exchange(other.mapped_, nullptr)),
      mapped_size_(std::exchange(other.mapped_size_, 0)) {}

PageText& PageText::operator=(PageText&& other) noexcept {
  if (this != &other) {
    if (mapped_ != nullptr) ::munmap(const_cast<char*>(mapped_), mapped_size_);
    owned_ = std::move(other.owned_);
    path_ = std::move(other.path_);
    mapped_ = std::exchange(other.mapped_, nullptr);
    mapped_size_ = std::exchange(other.mapped_size_, 0);
  }
  return *this;
}

PageText map_page(const std::string& path, std::int64_t limit) {
  if (path == "-") return PageText(read_page(path, limit));
  support::Frame frame("map_page");
  // One open for the test and the read: a pipe opened twice could lose its writer in between.
  const Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  struct stat status {};
  if (file.fd >= 0 && fstat(file.fd, &status) == 0 && S_ISREG(status.st_mode) &&
      status.st_size > 0) {
    if (status.st_size > limit) raise_too_large(path, limit);
    const auto size = static_cast<std::size_t>(status.st_size);
    void* bytes = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, file.fd, 0);
    if (bytes != MAP_FAILED) {
      ::madvise(bytes, size, MADV_SEQUENTIAL);
      PageText page;
      page.mapped_ = static_cast<const char*>(bytes);
      page.mapped_size_ = size;
      page.path_ = path;
      return page;
    }
  }
  // An empty or special file, a failed map: read it (and report what fails).
  return PageText(read_or_raise(file.fd, file.fd < 0 ? errno : 0, path, limit));
}

namespace {

// The ranges the SIGBUS handler answers for, one slot per live guard, and whether it had to.
// The handler runs on the thread that faulted and reads the slots without a lock; a slot is
// claimed by setting its begin, and given back once its guard is done.
struct GuardSlot {
  std::atomic<char*> begin{nullptr};
  std::atomic<char*> end{nullptr};
  std::atomic<bool> shrank{false};
};
GuardSlot guard_slots[kMaxShrinkGuards];
char kClaimed;  // the begin of a slot claimed but not yet filled

// The handler is installed while any guard lives; the count and the swap are under the lock.
std::mutex install_mutex;
int live_guards = 0;
struct sigaction previous_action {};

void on_bus_error(int, siginfo_t* info, void*) {
  char* const at = static_cast<char*>(info->si_addr);
  for (GuardSlot& slot : guard_slots) {
    char* const begin = slot.begin.load();
    char* const end = slot.end.load();
    if (begin == nullptr || begin == &kClaimed || at < begin || at >= end) continue;
    const auto page_size = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    char* const page =
        reinterpret_cast<char*>(reinterpret_cast<std::uintptr_t>(at) & ~(page_size - 1));
    // Zero pages from the faulting one to the end of the range: the read goes on, and fails
    // no more on the rest of the lost tail.
    if (::mmap(page, static_cast<std::size_t>(end - page), PROT_READ,
               MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
      slot.shrank.store(true);
      return;
    }
    break;
  }
  // Not ours: the previous disposition takes it, once this handler returns.
  ::sigaction(SIGBUS, &previous_action, nullptr);
  ::raise(SIGBUS);
}

}  // namespace

ShrinkGuard::ShrinkGuard(const PageText& page) : page_(page) {
  if (!page.is_mapped()) return;
  for (std::size_t i = 0; i < kMaxShrinkGuards && slot_ < 0; ++i) {
    char* expected = nullptr;
    if (guard_slots[i].begin.compare_exchange_strong(expected, &kClaimed)) {
      slot_ = static_cast<int>(i);
    }
  }
  if (slot_ < 0) return;
  GuardSlot& slot = guard_slots[slot_];
  const std::string_view bytes = page.view();
  const auto page_size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  char* const begin = const_cast<char*>(bytes.data());
  slot.shrank.store(false);
  slot.end.store(begin + (bytes.size() + page_size - 1) / page_size * page_size);
  slot.begin.store(begin);
  const std::lock_guard lock(install_mutex);
  if (live_guards == 0) {
    struct sigaction action {};
    action.sa_sigaction = on_bus_error;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    if (::sigaction(SIGBUS, &action, &previous_action) != 0) {
      slot.begin.store(nullptr);
      slot_ = -1;
      return;
    }
  }
  ++live_guards;
}

ShrinkGuard::~ShrinkGuard() {
  if (slot_ < 0) return;
  {
    const std::lock_guard lock(install_mutex);
    if (--live_guards == 0) ::sigaction(SIGBUS, &previous_action, nullptr);
  }
  guard_slots[slot_].end.store(nullptr);
  guard_slots[slot_].begin.store(nullptr);
}

void ShrinkGuard::check() const {
  if (slot_ < 0 || !guard_slots[slot_].shrank.load()) return;
  support::Frame frame("ShrinkGuard::check");
  support::raise(support::FailureKind::IOError, "the file shrank while it was read",
                 "cannot read " + page_.path());
}

}  // namespace extract
