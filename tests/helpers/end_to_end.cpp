#include "helpers/end_to_end.hpp"

#include <atomic>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "helpers/test_certificates.hpp"
#include "records/built_in.hpp"

namespace test_helpers {
namespace {

namespace fs = std::filesystem;

// The hosts file, and a leaf certificate for the built-in host signed by the test CA.
struct Environment {
  std::string hosts;
  std::string leaf_certificate;
  std::string leaf_key;
};

const Environment& environment() {
  static const Environment made = [] {
    const TestCertificates& certificates = test_certificates();
    const std::string host(records::kTargetHost);
    const std::string directory = end_to_end_directory();
    Environment e;
    e.hosts = directory + "/hosts";
    write_file(e.hosts, "127.0.0.1 localhost\n127.0.0.1 " + host + "\n");
    e.leaf_key = directory + "/leaf.key";
    e.leaf_certificate = directory + "/leaf.pem";
    const std::string request = directory + "/leaf.csr";
    const std::string extensions = directory + "/leaf.ext";
    write_file(extensions, "subjectAltName=DNS:" + host + "\n");
    const std::vector<std::vector<std::string>> commands = {
        {"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-keyout", e.leaf_key, "-out", request, "-subj", "/CN=" + host},
        {"openssl", "x509", "-req", "-in", request, "-CA", certificates.ca_file, "-CAkey",
         certificates.directory + "/ca.key", "-CAcreateserial", "-days", "2", "-extfile",
         extensions, "-out", e.leaf_certificate},
    };
    for (const auto& command : commands) {
      ProcessResult result = run_process(command);
      if (result.exit_status != 0) ADD_FAILURE() << result.standard_error;
    }
    return e;
  }();
  return made;
}

}  // namespace

bool can_run_end_to_end() { return can_unshare(); }

std::string end_to_end_directory() {
  static const std::string directory = [] {
    std::string made = test_certificates().directory + "/end_to_end";
    fs::create_directories(made);
    return made;
  }();
  return directory;
}

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

ScrapOutcome run_scrap_end_to_end(const ScrapRun& run) {
  static std::atomic<int> runs{0};
  const Environment& e = environment();
  const std::string directory = end_to_end_directory() + "/run" + std::to_string(runs++);
  fs::create_directories(directory);
  std::vector<std::string> argv = {
      NAMESPACE_RUNNER, "--bind", e.hosts, "/etc/hosts", "--bind",
      run.ca_bundle.empty() ? test_certificates().ca_file : run.ca_bundle,
      "/etc/ssl/certs/ca-certificates.crt"};
  const std::string log = directory + "/server.log";
  if (!run.connections.empty()) {
    write_file(directory + "/script.json", script_json(run.connections));
    for (const std::string& arg :
         {std::string("--server"), directory + "/server.out", std::string("--"),
          std::string("python3"), std::string(SCRIPTED_SERVER), std::string("--script"),
          directory + "/script.json", std::string("--log"), log, std::string("--host"),
          std::string("127.0.0.1"), std::string("--port"), std::string("443"),
          std::string("--cert"), e.leaf_certificate, std::string("--key"), e.leaf_key,
          std::string("--lifetime"), std::string("240"), std::string(";")}) {
      argv.push_back(arg);
    }
  }
  argv.push_back("--");
  argv.insert(argv.end(), run.wrapper.begin(), run.wrapper.end());
  argv.push_back(SCRAP_PROGRAM);
  argv.insert(argv.end(), run.arguments.begin(), run.arguments.end());

  ScrapOutcome outcome;
  outcome.result = run_process(argv, run.options);
  std::ifstream events(log);
  for (std::string line; std::getline(events, line);) {
    if (line.rfind("request ", 0) != 0) continue;
    std::size_t space = line.find(' ', 8);
    outcome.requests.push_back(
        decode_base64(space == std::string::npos ? "" : line.substr(space + 1)));
  }
  return outcome;
}

std::string ok_head(std::size_t body_size) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_size) + "\r\n\r\n";
}

ProcessResult run_scrap_serving(const ServedPage& page, const std::vector<std::string>& wrapper) {
  ScrapRun run;
  run.connections = {{{.send = page.head,
                       .then = ScriptedExchange::Then::close,
                       .repeat = page.repeat,
                       .repeat_count = page.repeat_count}}};
  run.wrapper = wrapper;
  run.options.timeout_seconds = 240;
  return run_scrap_end_to_end(run).result;
}

}  // namespace test_helpers
