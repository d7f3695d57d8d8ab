#include "helpers/run_process.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test_helpers {

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) return {};
  if (options.standard_error_terminal) {
    // err_pipe[0] reads the terminal's master side, err_pipe[1] is the child's side. Raw, so
    // that the bytes arrive as written (no line feed made CR LF).
    termios mode{};
    cfmakeraw(&mode);
    winsize size{};
    size.ws_col = 100;
    size.ws_row = 40;
    if (openpty(&err_pipe[0], &err_pipe[1], nullptr, &mode, &size) != 0) return {};
    fcntl(err_pipe[0], F_SETFD, FD_CLOEXEC);
    fcntl(err_pipe[1], F_SETFD, FD_CLOEXEC);
  } else if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    return {};
  }
  // A closed standard output: the read end is closed before the child starts, so that its
  // first write fails whatever the order in which the two processes run.
  if (options.close_standard_output) {
    close(out_pipe[0]);
    out_pipe[0] = -1;
  }
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    signal(SIGPIPE, SIG_DFL);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  signal(SIGPIPE, SIG_IGN);
  if (!options.standard_input.empty()) {
    (void)!write(in_pipe[1], options.standard_input.data(), options.standard_input.size());
  }
  close(in_pipe[1]);

  ProcessResult result;
  auto start = std::chrono::steady_clock::now();
  bool signal_sent = options.send_signal == 0;
  bool marker_seen = false;
  auto marker_time = start;
  bool killed = false;
  int open_streams = (out_pipe[0] >= 0 ? 1 : 0) + 1;
  while (open_streams > 0) {
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int ready = poll(fds, 2, 20);
    auto elapsed = std::chrono::steady_clock::now() - start;
    if (!signal_sent && !marker_seen) {
      marker_seen = options.signal_after.empty() ||
                    result.standard_error.find(options.signal_after) != std::string::npos ||
                    result.standard_output.find(options.signal_after) != std::string::npos;
      if (marker_seen) marker_time = std::chrono::steady_clock::now();
    }
    if (!signal_sent && marker_seen) {
      if (std::chrono::steady_clock::now() - marker_time >=
          std::chrono::milliseconds(options.signal_delay_ms)) {
        kill(pid, options.send_signal);
        signal_sent = true;
      }
    }
    if (!killed && elapsed > std::chrono::seconds(options.timeout_seconds)) {
      kill(pid, SIGKILL);
      killed = true;
    }
    if (ready <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char chunk[65536];
      ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
      if (n > 0 && i == 0 && options.take_output) {
        options.take_output(std::string_view(chunk, static_cast<std::size_t>(n)));
      } else if (n > 0) {
        (i == 0 ? result.standard_output : result.standard_error).append(chunk, n);
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        (i == 0 ? out_pipe[0] : err_pipe[0]) = -1;
        --open_streams;
      }
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal_number = WTERMSIG(status);
  return result;
}

std::string program_path(const std::string& name) {
  return std::string(SCRAP_BINARY_DIR) + "/" + name;
}

bool can_unshare() {
  if (geteuid() != 0) return false;
  ProcessResult probe = run_process({"unshare", "-n", "true"});
  return probe.exit_status == 0;
}

}  // namespace test_helpers
