#pragma once
// The real scrap binary, run as a user runs it, in a private mount and network namespace (root
// only): loopback up, a hosts file that maps the built-in host to 127.0.0.1 and a test CA bundle
// bind-mounted over the system's, and a scripted HTTPS server on 127.0.0.1:443 with a
// certificate for the built-in host.

#include <string>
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

// A directory for the files a test writes; removed with the test certificates at exit.
std::string end_to_end_directory();
void write_file(const std::string& path, std::string_view bytes);

}  // namespace test_helpers
