#pragma once
// The call chain: a per-thread record of the active routines (file, line, name), read by the
// failure report, the signal report and the guard on nested calls.
//
// Routines that matter for reports, and every routine that recurses once per level of nesting,
// hold a `Frame` for their duration. Entering and leaving a frame is a few stores into a fixed
// array: no allocation, so the signal reporter can read the chain at any moment.
//
// The guard: at most `kMaxActiveFrames` frames may be active. Entering the next one writes the
// chain and a one-line message to standard error and ends the process with the failure exit
// status, so no nesting of the input ever reaches the machine stack's limit.

#include <cstddef>
#include <string>
#include <vector>

namespace support {

inline constexpr std::size_t kMaxActiveFrames = 2000;

// One active routine. `file` and `routine` point at static strings.
struct FrameRecord {
  const char* file;
  int line;
  const char* routine;
};

namespace detail {
struct ChainState {
  std::size_t depth = 0;
  FrameRecord frames[kMaxActiveFrames]{};
};
// Constant-initialised, so entering a frame needs no initialisation check.
extern constinit thread_local ChainState chain_state;
[[noreturn]] void trip_guard();
}  // namespace detail

class Frame {
 public:
  // The file and line default to the place where the frame is declared. (The builtins rather
  // than std::source_location, so every compiler of the project builds it.)
  explicit Frame(const char* routine, const char* file = __builtin_FILE(),
                 int line = __builtin_LINE()) noexcept {
    detail::ChainState& state = detail::chain_state;
    if (state.depth == kMaxActiveFrames) detail::trip_guard();
    index_ = state.depth++;
    state.frames[index_] = {file, line, routine};
  }
  ~Frame() { --detail::chain_state.depth; }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  // Moves this frame's line to the statement being executed (the driver marks its steps).
  void at(int line = __builtin_LINE()) noexcept;

 private:
  std::size_t index_;
};

// A copy of the active frames, outermost first.
using CallChain = std::vector<FrameRecord>;
CallChain capture_call_chain();
std::size_t active_frame_count() noexcept;

// One call-chain line: file name, "(line)" when the line is positive, blanks up to column 25
// (at least one), the routine name, a line feed.
void append_chain_line(std::string& out, const FrameRecord& frame);

// Writes the chain lines into `buffer` without allocating; returns the bytes written
// (truncated at `capacity`). Safe to call from a signal handler.
std::size_t format_active_chain(char* buffer, std::size_t capacity) noexcept;

}  // namespace support
