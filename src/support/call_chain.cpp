#include "support/call_chain.hpp"

#include <cstring>
#include <string_view>

#include "support/process.hpp"

namespace support {
namespace detail {

constinit thread_local ChainState chain_state;

}  // namespace detail

namespace {

constexpr std::size_t kChainColumn = 25;

const char* base_name(const char* path) noexcept {
  const char* slash = std::strrchr(path, '/');
  return slash == nullptr ? path : slash + 1;
}

// Formats one line into a fixed buffer; returns its length (at most `capacity`).
std::size_t format_line(const FrameRecord& frame, char* out, std::size_t capacity) noexcept {
  std::size_t n = 0;
  auto put = [&](char c) {
    if (n < capacity) out[n] = c;
    ++n;
  };
  for (const char* p = base_name(frame.file); *p != '\0'; ++p) put(*p);
  if (frame.line > 0) {
    put('(');
    char digits[16];
    int count = 0;
    for (unsigned value = static_cast<unsigned>(frame.line); value != 0; value /= 10) {
      digits[count++] = static_cast<char>('0' + value % 10);
    }
    while (count > 0) put(digits[--count]);
    put(')');
  }
  do put(' ');
  while (n < kChainColumn);
  for (const char* p = frame.routine; *p != '\0'; ++p) put(*p);
  put('\n');
  return n < capacity ? n : capacity;
}

}  // namespace

void Frame::at(int line) noexcept { detail::chain_state.frames[index_].line = line; }

CallChain capture_call_chain() {
  const detail::ChainState& state = detail::chain_state;
  return CallChain(state.frames, state.frames + state.depth);
}

std::size_t active_frame_count() noexcept { return detail::chain_state.depth; }

void append_chain_line(std::string& out, const FrameRecord& frame) {
  char line[512];
  std::size_t n = format_line(frame, line, sizeof line);
  if (n < sizeof line) {
    out.append(line, n);
    return;
  }
  // Overlong names: build the line piece by piece.
  out += base_name(frame.file);
  std::size_t start = out.size() - std::strlen(base_name(frame.file));
  if (frame.line > 0) out += "(" + std::to_string(frame.line) + ")";
  do out += ' ';
  while (out.size() - start < kChainColumn);
  out += frame.routine;
  out += '\n';
}

std::size_t format_active_chain(char* buffer, std::size_t capacity) noexcept {
  const detail::ChainState& state = detail::chain_state;
  std::size_t used = 0;
  for (std::size_t i = 0; i < state.depth && used < capacity; ++i) {
    used += format_line(state.frames[i], buffer + used, capacity - used);
  }
  return used;
}

[[noreturn]] void detail::trip_guard() {
  std::string report;
  for (const FrameRecord& frame : capture_call_chain()) append_chain_line(report, frame);
  report += "Error: call depth limit exceeded: more than 2000 nested calls\n";
  write_standard_error(report);
  exit_with_failure();
}

}  // namespace support
