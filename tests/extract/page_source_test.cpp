// Pages read from files and other sources: the size limit on each kind, and a mapped file that
// shrinks while it is read.
#include "extract/page_source.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "helpers/expect_failure.hpp"
#include "helpers/scratch_files.hpp"

namespace {

using support::FailureKind;

const std::string& directory() { return test_helpers::scratch_directory(); }

std::string write_file(std::string_view name, std::string_view bytes) {
  return test_helpers::write_scratch_file(name, bytes);
}

TEST(PageSource, EverySourceIsReadUpToTheLimit) {
  const std::string file = write_file("ten.html", "0123456789");
  const std::string fifo = directory() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::size_t limit;
    int error;
    std::size_t size;
  };
  const Case cases[] = {
      {file, 10, 0, 10},
      {file, 9, EFBIG, 0},
      {"/dev/zero", 4096, EFBIG, 0},
      {"/dev/zero", 100'000, EFBIG, 0},  // past the first buffer
      {"/dev/null", 1, 0, 0},
      {fifo, 3, EFBIG, 0},  // a writer gives it 10 bytes, see below
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.limit));
    pid_t writer = -1;
    if (c.path == fifo) {
      writer = fork();
      if (writer == 0) {
        signal(SIGPIPE, SIG_IGN);
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        const ssize_t written = ::write(fd, "0123456789", 10);
        _exit(written == 10 ? 0 : 1);
      }
    }
    std::string out = "old";
    EXPECT_EQ(extract::read_whole_file(c.path, out, c.limit), c.error);
    EXPECT_EQ(out.size(), c.size);
    if (writer > 0) waitpid(writer, nullptr, 0);
  }
}

TEST(PageSource, ALargeFileIsRefusedBeforeItIsMapped) {
  const std::string file = write_file("large.html", std::string(5000, 'x'));
  test_helpers::expect_failure([&] { extract::map_page(file, 4999); }, FailureKind::IOError,
                               "larger than --max-size (4999 bytes)\nAdditional info: cannot "
                               "read " + file);
  test_helpers::expect_failure([] { extract::map_page("/dev/zero", 1024); }, FailureKind::IOError,
                               "larger than --max-size (1 KiB)\nAdditional info: cannot read "
                               "/dev/zero");
  EXPECT_EQ(extract::map_page(file, 5000).view(), std::string(5000, 'x'));
}

// The file is cut between its mapping and its reading, as another process may do: the lost
// pages read as zero bytes and the guard reports the shrink.
TEST(PageSource, AMappedFileThatShrinksWhileReadIsReported) {
  const std::size_t page_size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::string file = write_file("shrinks.html", std::string(4 * page_size + 10, 'x'));
  extract::PageText page = extract::map_page(file, 1 << 30);
  ASSERT_TRUE(page.is_mapped());
  {
    extract::ShrinkGuard guard(page);
    ASSERT_EQ(truncate(file.c_str(), static_cast<off_t>(page_size + 100)), 0);
    std::size_t kept = 0;
    std::size_t zeros = 0;
    for (const char& c : page.view()) {
      const char byte = *static_cast<const volatile char*>(&c);
      kept += byte == 'x';
      zeros += byte == '\0';
    }
    EXPECT_EQ(kept, page_size + 100);
    EXPECT_EQ(kept + zeros, page.view().size());
    test_helpers::expect_failure([&] { guard.check(); }, FailureKind::IOError,
                                 "the file shrank while it was read\nAdditional info: cannot "
                                 "read " + file);
  }
  // A file read whole, or a page that was never mapped, passes the check.
  const std::string whole = write_file("whole.html", "<p>x</p>");
  extract::PageText mapped = extract::map_page(whole, 100);
  extract::ShrinkGuard mapped_guard(mapped);
  EXPECT_EQ(mapped.view(), "<p>x</p>");
  EXPECT_NO_THROW(mapped_guard.check());
  extract::PageText held(std::string("<p>y</p>"));
  extract::ShrinkGuard held_guard(held);
  EXPECT_NO_THROW(held_guard.check());
}

// A bus error that is not a fault on the guarded page still ends the process: by the signal,
// or through the handler that was there before (a sanitizer's reports it and exits).
TEST(PageSourceDeathTest, AnyOtherBusErrorStillEndsTheProcess) {
  const std::string file = write_file("other.html", "<p>x</p>");
  EXPECT_EXIT(
      {
        extract::PageText page = extract::map_page(file, 100);
        extract::ShrinkGuard guard(page);
        std::raise(SIGBUS);
        std::exit(0);
      },
      [](int status) {
        return WIFSIGNALED(status) ? WTERMSIG(status) == SIGBUS
                                   : WIFEXITED(status) && WEXITSTATUS(status) != 0;
      },
      "");
}

}  // namespace
