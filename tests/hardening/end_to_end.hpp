#pragma once
// The real binaries, run as a user runs them. `run_scrap` runs scrap in a private mount and
// network namespace (root only): loopback up, a hosts file that maps the built-in host to
// 127.0.0.1 and a test CA bundle bind-mounted over the system's, and a scripted HTTPS server on
// 127.0.0.1:443, with a certificate for the built-in host, that answers the one request.

#include <cstddef>
#include <string>
#include <vector>

#include "helpers/run_process.hpp"

namespace hardening {

// What the server sends after the request: `head`, then `repeat` `repeat_count` times (so a
// large page needs no large script), then it closes the connection.
struct ServedPage {
  std::string head;
  std::string repeat;
  std::size_t repeat_count = 0;
};

// "HTTP/1.1 200 OK" with a Content-Length for `body_size` bytes.
std::string ok_head(std::size_t body_size);

// True when namespaces can be made (root with unshare).
bool can_run_end_to_end();

// Runs scrap against `page`; `wrapper` comes before the binary on its command line (valgrind
// and its options, or a shell that sets a limit and execs "$0").
test_helpers::ProcessResult run_scrap(const ServedPage& page,
                                      const std::vector<std::string>& wrapper = {});

// A directory for the files a test writes; removed with the test certificates at exit.
std::string scratch_directory();
void write_file(const std::string& path, std::string_view bytes);

}  // namespace hardening
