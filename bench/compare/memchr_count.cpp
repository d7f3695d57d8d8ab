// The physical reference: one memchr scan of the page for "<", counting the bytes found. Prints
// the count in the form of the others ("N results, 0 bytes"). With REPEAT, the scan is timed
// that many times over the page already in memory and the fastest is reported, for the
// in-process rate.
// Usage: memchr_count PAGE [REPEAT]

#include <cstring>

#include "page_file.hpp"

namespace {

std::size_t count_less_than(const std::string& page) {
  std::size_t count = 0;
  const char* at = page.data();
  const char* const end = at + page.size();
  while ((at = static_cast<const char*>(std::memchr(at, '<', end - at))) != nullptr) {
    ++count;
    ++at;
  }
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: memchr_count PAGE [REPEAT]\n");
    return 2;
  }
  const std::string page = compare::read_file(argv[1]);
  const int repeat = argc == 3 ? std::atoi(argv[2]) : 1;
  double best = 0;
  compare::Totals totals;
  for (int i = 0; i < repeat; ++i) {
    const compare::Stopwatch clock;
    totals.results = count_less_than(page);
    const double seconds = clock.seconds();
    if (i == 0 || seconds < best) best = seconds;
  }
  return compare::report(totals, best, page.size());
}
