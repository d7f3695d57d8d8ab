// Reading and splitting web archives built from real pages (tools/build_web_archive_bench.py:
// the python3-doc HTML pages, 20 copies, about 1 GB), plain and one gzip member a record,
// beside cat and zcat of the same files in the same run. Each is run as a process of its own
// (the reader in a forked child), so that its peak resident set comes from wait4; rates are in
// MB (10^6 bytes) per second of the uncompressed archive. The archives are read from
// $WEB_ARCHIVE_BENCH_DIR (default: web-archive-bench in the build folder).

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "web_archive/archive_reader.hpp"
#include "web_archive/pull_source.hpp"

extern char** environ;

namespace {

std::string archive_path(const char* name) {
  const char* directory = std::getenv("WEB_ARCHIVE_BENCH_DIR");
  return std::string(directory != nullptr ? directory : WEB_ARCHIVE_BENCH_DIR) + "/" + name;
}

std::uint64_t file_size(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
}

struct Outcome {
  double seconds = 0;
  long peak_kb = 0;
  bool ok = false;
  std::uint64_t pages = 0;
  std::uint64_t largest = 0;  // the largest page body
};

// Waits for `child`, started at `start`.
Outcome wait_for(pid_t child, std::chrono::steady_clock::time_point start) {
  Outcome outcome;
  int status = 0;
  struct rusage usage {};
  if (::wait4(child, &status, 0, &usage) != child) return outcome;
  outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  outcome.peak_kb = usage.ru_maxrss;
  outcome.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return outcome;
}

Outcome read_archive(const std::string& path) {
  int report[2];
  if (::pipe(report) != 0) return {};
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) ::_exit(1);
    std::uint64_t counts[2] = {0, 0};
    try {
      web_archive::DescriptorSource source(fd, path);
      web_archive::ArchiveReader reader(source);
      web_archive::Event event;
      while (reader.next(event)) {
        if (event.kind != web_archive::Event::Kind::page) ::_exit(2);
        ++counts[0];
        counts[1] = std::max<std::uint64_t>(counts[1], event.page.body.size());
        benchmark::DoNotOptimize(event.page.body.data());
      }
    } catch (...) {
      ::_exit(3);
    }
    if (::write(report[1], counts, sizeof counts) != sizeof counts) ::_exit(4);
    ::_exit(0);
  }
  ::close(report[1]);
  std::uint64_t counts[2] = {0, 0};
  const bool reported = child > 0 && ::read(report[0], counts, sizeof counts) == sizeof counts;
  ::close(report[0]);
  if (child < 0) return {};
  Outcome outcome = wait_for(child, start);
  outcome.ok = outcome.ok && reported;
  outcome.pages = counts[0];
  outcome.largest = counts[1];
  return outcome;
}

// `program file` with its standard output to /dev/null.
Outcome run_program(const char* program, const std::string& path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>(program), const_cast<char*>(path.c_str()), nullptr};
  const auto start = std::chrono::steady_clock::now();
  pid_t child = 0;
  const int error = ::posix_spawnp(&child, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return {};
  return wait_for(child, start);
}

void report(benchmark::State& state, const Outcome& outcome, std::uint64_t uncompressed) {
  if (!outcome.ok) {
    state.SkipWithError("the run failed: build the archives with tools/build_web_archive_bench.py");
    return;
  }
  state.SetIterationTime(outcome.seconds);
  state.counters["MB_per_s"] = static_cast<double>(uncompressed) / 1e6 / outcome.seconds;
  state.counters["peak_RSS_MB"] = static_cast<double>(outcome.peak_kb) / 1024.0;
  if (outcome.pages > 0) {
    state.counters["pages"] = static_cast<double>(outcome.pages);
    state.counters["largest_page_MB"] = static_cast<double>(outcome.largest) / 1e6;
  }
}

const char* name_of(bool compressed) { return compressed ? "pages.warc.gz" : "pages.warc"; }

void BM_ReadArchive(benchmark::State& state, bool compressed) {
  const std::uint64_t uncompressed = file_size(archive_path("pages.warc"));
  for (auto _ : state) report(state, read_archive(archive_path(name_of(compressed))), uncompressed);
}

void BM_Program(benchmark::State& state, const char* program, bool compressed) {
  const std::uint64_t uncompressed = file_size(archive_path("pages.warc"));
  for (auto _ : state) report(state, run_program(program, archive_path(name_of(compressed))), uncompressed);
}

BENCHMARK_CAPTURE(BM_Program, cat_plain, "cat", false)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadArchive, plain, false)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Program, zcat_gzip, "zcat", true)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadArchive, gzip, true)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

}  // namespace
