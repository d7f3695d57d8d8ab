#include "extract/progress_line.hpp"

#include <chrono>

#include <sys/ioctl.h>
#include <unistd.h>

#include "support/process.hpp"

namespace extract {
namespace {

constexpr std::chrono::milliseconds kRedraw{500};
// Back to the start of the line, and clear to its end.
constexpr std::string_view kErase = "\r\x1b[K";

// The terminal's columns, less one so that the cursor never wraps; 79 when it does not say.
std::size_t line_width() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1) {
    return static_cast<std::size_t>(size.ws_col) - 1;
  }
  return 79;
}

}  // namespace

ProgressLine::ProgressLine(bool enabled, std::function<std::string()> status)
    : status_(std::move(status)) {
  if (enabled) thread_ = std::thread([this] { run(); });
}

void ProgressLine::write(std::string_view text) {
  const std::lock_guard lock(mutex_);
  erase();
  support::write_standard_error(text);
}

void ProgressLine::stop() {
  {
    const std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  const std::lock_guard lock(mutex_);
  erase();
}

void ProgressLine::erase() {
  if (!drawn_) return;
  support::write_standard_error(kErase);
  drawn_ = false;
}

void ProgressLine::run() {
  std::unique_lock lock(mutex_);
  while (!wake_.wait_for(lock, kRedraw, [this] { return stopping_; })) {
    std::string line(kErase);
    std::string text = status_();
    if (text.size() > line_width()) text.resize(line_width());
    line += text;
    support::write_standard_error(line);
    drawn_ = true;
  }
}

}  // namespace extract
