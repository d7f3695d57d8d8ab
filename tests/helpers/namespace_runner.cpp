// Runs a program in a private mount and network namespace, as root, the way the end-to-end
// tests need it: loopback up, files bind-mounted over system files, a server started first.
//
//   namespace_runner [--bind SOURCE TARGET]... [--server OUTPUT_FILE -- SERVER ARGS... ;]
//                    -- PROGRAM ARGS...
//
// The server (if any) is started in the namespace with its standard output and error going to
// OUTPUT_FILE; it counts as ready once it has written its first line there. Then the program runs with this process's standard streams. SIGINT and SIGTERM are passed on
// to the program. When the program ends, the server is killed, and this process ends the same
// way as the program: with its exit status, or by its signal.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

volatile pid_t program_pid = 0;

void pass_on(int signal_number) {
  if (program_pid > 0) kill(program_pid, signal_number);
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "namespace_runner: %s: %s\n", what.c_str(), std::strerror(errno));
  _exit(125);
}

void bring_loopback_up() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) fail("socket");
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  if (ioctl(fd, SIOCGIFFLAGS, &request) != 0) fail("SIOCGIFFLAGS");
  request.ifr_flags |= IFF_UP | IFF_RUNNING;
  if (ioctl(fd, SIOCSIFFLAGS, &request) != 0) fail("SIOCSIFFLAGS");
  close(fd);
}

pid_t spawn(const std::vector<std::string>& argv, int output_fd) {
  pid_t pid = fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    if (output_fd >= 0) {
      dup2(output_fd, 1);
      dup2(output_fd, 2);
    }
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    execvp(args[0], args.data());
    std::fprintf(stderr, "namespace_runner: cannot run %s\n", args[0]);
    _exit(127);
  }
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::pair<std::string, std::string>> binds;
  std::string ready_file;
  std::vector<std::string> server;
  std::vector<std::string> program;
  int i = 1;
  for (; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--bind" && i + 2 < argc) {
      binds.emplace_back(argv[i + 1], argv[i + 2]);
      i += 2;
    } else if (arg == "--server" && i + 2 < argc) {
      ready_file = argv[i + 1];
      i += 3;  // skip READY_FILE and "--"
      for (; i < argc && std::string(argv[i]) != ";"; ++i) server.emplace_back(argv[i]);
    } else if (arg == "--") {
      for (++i; i < argc; ++i) program.emplace_back(argv[i]);
    }
  }
  if (program.empty()) {
    std::fprintf(stderr, "namespace_runner: no program\n");
    return 125;
  }

  if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) fail("unshare");
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail("mount private");
  bring_loopback_up();
  for (const auto& [source, target] : binds) {
    if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      fail("bind " + target);
    }
  }

  pid_t server_pid = 0;
  if (!server.empty()) {
    int output = open(ready_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (output < 0) fail("open " + ready_file);
    server_pid = spawn(server, output);
    struct stat info{};
    int waited_ms = 0;
    while (stat(ready_file.c_str(), &info) != 0 || info.st_size == 0) {
      if (waitpid(server_pid, nullptr, WNOHANG) == server_pid || waited_ms > 20000) {
        std::fprintf(stderr, "namespace_runner: server did not start\n");
        kill(server_pid, SIGKILL);
        return 125;
      }
      usleep(10000);
      waited_ms += 10;
    }
  }

  struct sigaction action{};
  action.sa_handler = pass_on;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  program_pid = spawn(program, -1);
  int status = 0;
  while (waitpid(program_pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (server_pid > 0) {
    kill(server_pid, SIGKILL);
    waitpid(server_pid, nullptr, 0);
  }
  if (WIFSIGNALED(status)) {
    signal(WTERMSIG(status), SIG_DFL);
    raise(WTERMSIG(status));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 125;
}
