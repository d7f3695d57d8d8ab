#pragma once
// Process-wide behaviour shared by every command: the failure exit status, the signal reporter,
// exhausted memory, and raw writes to standard error.

#include <string_view>

namespace support {

// The status that failure reports, the guard and exhausted memory end the process with
// (1 unless a command chooses another).
void set_failure_exit_status(int status) noexcept;
int failure_exit_status() noexcept;
[[noreturn]] void exit_with_failure() noexcept;

// Writes all bytes to standard error (after flushing its stdio buffer); errors are ignored.
void write_standard_error(std::string_view bytes) noexcept;

// Start-up: SIGINT, SIGSEGV, SIGABRT, SIGFPE and SIGILL go to the signal reporter, SIGPIPE is
// ignored, and exhausted memory writes "out of memory" and exits with the failure status.
void prepare_process();

// The signal report for `signal_number`, as the reporter writes it (for tests).
std::size_t format_signal_report(int signal_number, char* buffer, std::size_t capacity) noexcept;

}  // namespace support
