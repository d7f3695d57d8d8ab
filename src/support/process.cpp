#include "support/process.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <unistd.h>

#include "support/call_chain.hpp"

namespace support {
namespace {

volatile std::sig_atomic_t failure_status = 1;

void write_all_raw(int fd, const char* bytes, std::size_t length) noexcept {
  while (length > 0) {
    ssize_t written = ::write(fd, bytes, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes += written;
    length -= static_cast<std::size_t>(written);
  }
}

std::size_t append_text(char* buffer, std::size_t used, std::size_t capacity,
                        const char* text) noexcept {
  for (; *text != '\0' && used < capacity; ++text) buffer[used++] = *text;
  return used;
}

const char* signal_line(int signal_number) noexcept {
  switch (signal_number) {
    case SIGINT: return "SIGINT: Interrupted by Ctrl-C.\n";
    case SIGSEGV: return "SIGSEGV: Illegal storage access. (Attempt to read from nil?)\n";
    case SIGABRT: return "SIGABRT: Abnormal termination.\n";
    case SIGFPE: return "SIGFPE: Arithmetic error.\n";
    case SIGILL: return "SIGILL: Illegal operation.\n";
    default: return "unknown signal\n";
  }
}

// Room for the longest chain the guard allows, a few hundred bytes a line.
char report_buffer[kMaxActiveFrames * 160 + 256];
// The reporter runs on its own stack, so it works after a stack overflow too.
alignas(16) char alternate_stack[64 * 1024];

void report_signal(int signal_number) {
  std::size_t used = format_signal_report(signal_number, report_buffer, sizeof report_buffer);
  write_all_raw(STDERR_FILENO, report_buffer, used);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

void report_exhausted_memory() {
  write_all_raw(STDERR_FILENO, "out of memory\n", 14);
  std::_Exit(failure_status);
}

}  // namespace

void set_failure_exit_status(int status) noexcept { failure_status = status; }
int failure_exit_status() noexcept { return failure_status; }

void exit_with_failure() noexcept {
  std::fflush(stdout);
  std::_Exit(failure_status);
}

void write_standard_error(std::string_view bytes) noexcept {
  std::fflush(stderr);
  write_all_raw(STDERR_FILENO, bytes.data(), bytes.size());
}

std::size_t format_signal_report(int signal_number, char* buffer, std::size_t capacity) noexcept {
  std::size_t used = 0;
  if (active_frame_count() == 0) {
    used = append_text(buffer, used, capacity, "No stack traceback available\n");
  } else {
    used = append_text(buffer, used, capacity, "Traceback (most recent call last)\n");
    // Keep room for the signal line even when the chain is long.
    constexpr std::size_t kReserve = 80;
    std::size_t chain_room = capacity > used + kReserve ? capacity - used - kReserve : 0;
    used += format_active_chain(buffer + used, chain_room);
  }
  return append_text(buffer, used, capacity, signal_line(signal_number));
}

void prepare_process() {
  stack_t stack{};
  stack.ss_sp = alternate_stack;
  stack.ss_size = sizeof alternate_stack;
  sigaltstack(&stack, nullptr);

  struct sigaction action{};
  action.sa_handler = report_signal;
  action.sa_flags = SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int signal_number : {SIGINT, SIGSEGV, SIGABRT, SIGFPE, SIGILL}) {
    sigaction(signal_number, &action, nullptr);
  }
  std::signal(SIGPIPE, SIG_IGN);
  std::set_new_handler(report_exhausted_memory);
}

}  // namespace support
