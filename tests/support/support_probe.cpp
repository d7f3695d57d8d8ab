// A small program that installs the process set-up and then does one thing the tests ask for.
//   support_probe wait        enters two frames, says "ready" on stderr, waits for a signal
//   support_probe idle        says "ready" on stderr with no frame active, waits for a signal
//   support_probe lines N     writes N console lines to standard output, exits 0
//   support_probe exhaust     allocates until memory runs out
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "support/call_chain.hpp"
#include "support/console.hpp"
#include "support/process.hpp"

namespace {

[[noreturn]] void wait_for_signal() {
  support::write_standard_error("ready\n");
  for (int i = 0; i < 600; ++i) sleep(1);
  std::_Exit(3);
}

void inner_wait() {
  support::Frame frame("inner_wait");
  wait_for_signal();
}

}  // namespace

int main(int argc, char** argv) {
  support::prepare_process();
  if (argc < 2) return 2;
  std::string mode = argv[1];
  if (mode == "wait") {
    support::Frame frame("main");
    inner_wait();
  }
  if (mode == "idle") wait_for_signal();
  if (mode == "lines" && argc > 2) {
    int count = std::atoi(argv[2]);
    for (int i = 0; i < count; ++i) support::write_line(stdout, {"line ", std::to_string(i)});
    return 0;
  }
  if (mode == "exhaust") {
    std::vector<std::string*> blocks;
    while (true) blocks.push_back(new std::string(1 << 20, 'x'));
  }
  return 2;
}
