#pragma once
// What the comparison programs share: reading the whole file the way scrap-extract does (one
// buffer of the file's size, filled by read), the result line, and the in-process clock.
//
// Each program prints "N results, M bytes" on standard output, as scrap-extract --count does,
// and the time of its parse and extraction (without reading the file) on standard error.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace compare {

inline std::string read_file(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  struct stat status {};
  if (fd < 0 || ::fstat(fd, &status) != 0) {
    std::perror(path);
    std::exit(2);
  }
  std::string page(static_cast<std::size_t>(status.st_size), '\0');
  std::size_t used = 0;
  while (used < page.size()) {
    const ssize_t got = ::read(fd, page.data() + used, page.size() - used);
    if (got <= 0) {
      std::perror(path);
      std::exit(2);
    }
    used += static_cast<std::size_t>(got);
  }
  ::close(fd);
  return page;
}

// The texts found: how many, and their bytes in total.
struct Totals {
  std::size_t results = 0;
  std::size_t bytes = 0;
  void add(std::string_view text) {
    ++results;
    bytes += text.size();
  }
};

inline bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

constexpr std::string_view kContextClass = "css-19re50j";
constexpr std::string_view kItemClass = "css-svet6u";

class Stopwatch {
 public:
  double seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

inline int report(const Totals& totals, double seconds, std::size_t page_size) {
  std::printf("%zu results, %zu bytes\n", totals.results, totals.bytes);
  std::fprintf(stderr, "in-process %.6f s, %.1f MB/s\n", seconds, page_size / seconds / 1e6);
  return totals.results > 0 ? 0 : 1;
}

// The parse-only modes: the time of the parse alone, in the form parse_standard_file prints.
inline int report_parse(double seconds, std::size_t page_size) {
  std::fprintf(stderr, "parse %.6f s, %.1f MB/s\n", seconds, page_size / seconds / 1e6);
  return 0;
}

inline const char* page_argument(int argc, char** argv, const char* program) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PAGE\n", program);
    std::exit(2);
  }
  return argv[1];
}

}  // namespace compare
