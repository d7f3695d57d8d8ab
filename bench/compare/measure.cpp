// Runs a command several times as a whole process and reports its fastest wall-clock time and
// its largest peak resident set (from wait4's resource usage), for the comparison script.
// Standard output and standard error of the last run go to OUTPUT and OUTPUT.err.
// Usage: measure RUNS OUTPUT COMMAND [ARGUMENT]...
// Prints: "BEST_SECONDS MEDIAN_SECONDS PEAK_KB EXIT_STATUS".

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: measure RUNS OUTPUT COMMAND [ARGUMENT]...\n");
    return 2;
  }
  const int runs = std::max(1, std::atoi(argv[1]));
  const std::string output = argv[2];
  const std::string errors = output + ".err";
  std::vector<double> times;
  long peak_kb = 0;
  int status = 0;
  for (int run = 0; run < runs; ++run) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    if (posix_spawnp(&child, argv[3], &actions, nullptr, argv + 3, environ) != 0) {
      std::perror(argv[3]);
      return 2;
    }
    rusage usage{};
    int wait_status = 0;
    if (wait4(child, &wait_status, 0, &usage) != child) {
      std::perror("wait4");
      return 2;
    }
    times.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    posix_spawn_file_actions_destroy(&actions);
    peak_kb = std::max(peak_kb, usage.ru_maxrss);
    status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  }
  std::sort(times.begin(), times.end());
  std::printf("%.6f %.6f %ld %d\n", times.front(), times[times.size() / 2], peak_kb, status);
  return 0;
}
