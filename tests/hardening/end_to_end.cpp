#include "end_to_end.hpp"

#include "helpers/end_to_end.hpp"

namespace hardening {

std::string ok_head(std::size_t body_size) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_size) + "\r\n\r\n";
}

bool can_run_end_to_end() { return test_helpers::can_run_end_to_end(); }

std::string scratch_directory() { return test_helpers::end_to_end_directory(); }

void write_file(const std::string& path, std::string_view bytes) {
  test_helpers::write_file(path, bytes);
}

test_helpers::ProcessResult run_scrap(const ServedPage& page,
                                      const std::vector<std::string>& wrapper) {
  test_helpers::ScrapRun run;
  run.connections = {{{.send = page.head,
                       .then = test_helpers::ScriptedExchange::Then::close,
                       .repeat = page.repeat,
                       .repeat_count = page.repeat_count}}};
  run.wrapper = wrapper;
  run.options.timeout_seconds = 240;
  return test_helpers::run_scrap_end_to_end(run).result;
}

}  // namespace hardening
