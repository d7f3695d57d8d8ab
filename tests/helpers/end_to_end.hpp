#pragma once
// The real scrap binary, run as a user runs it, in a private mount and network namespace (root
// only): loopback up, a hosts file that maps the built-in host to 127.0.0.1 and a test CA bundle
// bind-mounted over the system's, and a scripted HTTPS server on 127.0.0.1:443 with a
// certificate for the built-in host.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "helpers/run_process.hpp"
#include "helpers/scripted_server.hpp"

namespace test_helpers {

struct ScrapRun {
  std::vector<ScriptedConnection> connections{};  // the server's script; empty: no server
  std::vector<std::string> arguments{};         // passed to scrap
  std::string ca_bundle{};                      // mounted as the system bundle; empty: test CA
  std::vector<std::string> wrapper{};           // comes before the binary (valgrind, a shell)
  ProcessOptions options{};
};

struct ScrapOutcome {
  ProcessResult result;
  std::vector<std::string> requests;  // the request heads the server received, in order
};

// True when the namespaces can be made (root with unshare).
bool can_run_end_to_end();

ScrapOutcome run_scrap_end_to_end(const ScrapRun& run);

// What the server sends after the one request: `head`, then `repeat` `repeat_count` times (so a
// large page needs no large script), then it closes the connection.
struct ServedPage {
  std::string head;
  std::string repeat;
  std::size_t repeat_count = 0;
};

// "HTTP/1.1 200 OK" with a Content-Length for `body_size` bytes.
std::string ok_head(std::size_t body_size);

// Runs scrap against `page`, allowing minutes for slow runs (valgrind, large pages); `wrapper`
// comes before the binary on its command line (valgrind and its options, or a shell that sets
// a limit and execs "$0").
ProcessResult run_scrap_serving(const ServedPage& page,
                                const std::vector<std::string>& wrapper = {});

// A directory for the files a test writes; removed with the test certificates at exit.
std::string end_to_end_directory();
void write_file(const std::string& path, std::string_view bytes);

}  // namespace test_helpers
