#pragma once
// A status line on standard error when it is a terminal, redrawn in place while a crawl goes:
// twice a second from a thread of its own, cut to the terminal's width, and erased before any
// other message so that messages never mix with it. Without a terminal nothing is drawn and
// messages are written as they are.
//
//   ProgressLine progress(isatty(STDERR_FILENO) == 1, [&] { return "12 pages done"; });
//   progress.write("scrap-extract: ADDRESS: 404 Not Found\n");   // from any thread
//   progress.stop();                                             // erased; messages as usual

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace extract {

class ProgressLine {
 public:
  // `status` gives the line's text (no line feed); it is called on the line's thread.
  ProgressLine(bool enabled, std::function<std::string()> status);
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  ~ProgressLine() { stop(); }

  // Writes `text` to standard error, the line erased first; it is drawn again at the next
  // redraw. Thread-safe.
  void write(std::string_view text);

  // Ends the redraws and erases the line.
  void stop();

 private:
  void run();
  void erase();  // mutex_ held

  std::function<std::string()> status_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool drawn_ = false;  // the line is on the terminal
  std::thread thread_;
};

}  // namespace extract
