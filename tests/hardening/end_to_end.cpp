#include "end_to_end.hpp"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "helpers/test_certificates.hpp"
#include "main/driver.hpp"

namespace hardening {
namespace {

namespace fs = std::filesystem;

std::string json_string(std::string_view bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
    out += escaped;
  }
  return out + "\"";
}

// The hosts file, and a leaf certificate for the built-in host signed by the test CA.
struct Environment {
  std::string hosts;
  std::string leaf_certificate;
  std::string leaf_key;
};

const Environment& environment() {
  static const Environment made = [] {
    const test_helpers::TestCertificates& certificates = test_helpers::test_certificates();
    const std::string host(driver::kTargetHost);
    const std::string directory = scratch_directory();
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
      test_helpers::ProcessResult result = test_helpers::run_process(command);
      if (result.exit_status != 0) ADD_FAILURE() << result.standard_error;
    }
    return e;
  }();
  return made;
}

}  // namespace

std::string ok_head(std::size_t body_size) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_size) + "\r\n\r\n";
}

bool can_run_end_to_end() { return test_helpers::can_unshare(); }

std::string scratch_directory() {
  static const std::string directory = [] {
    std::string made = test_helpers::test_certificates().directory + "/hardening";
    fs::create_directories(made);
    return made;
  }();
  return directory;
}

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

test_helpers::ProcessResult run_scrap(const ServedPage& page,
                                      const std::vector<std::string>& wrapper) {
  static std::atomic<int> runs{0};
  const Environment& e = environment();
  const std::string run = scratch_directory() + "/run" + std::to_string(runs++);
  fs::create_directories(run);
  std::string script = "[[{\"send\": " + json_string(page.head);
  if (page.repeat_count > 0) {
    script += ", \"repeat\": {\"text\": " + json_string(page.repeat) +
              ", \"count\": " + std::to_string(page.repeat_count) + "}";
  }
  script += ", \"then\": \"close\"}]]";
  write_file(run + "/script.json", script);

  std::vector<std::string> argv = {NAMESPACE_RUNNER,
                                   "--bind", e.hosts, "/etc/hosts",
                                   "--bind", test_helpers::test_certificates().ca_file,
                                   "/etc/ssl/certs/ca-certificates.crt",
                                   "--server", run + "/server.out", "--",
                                   "python3", SCRIPTED_SERVER, "--script", run + "/script.json",
                                   "--log", run + "/server.log", "--host", "127.0.0.1",
                                   "--port", "443", "--cert", e.leaf_certificate,
                                   "--key", e.leaf_key, "--lifetime", "120", ";",
                                   "--"};
  argv.insert(argv.end(), wrapper.begin(), wrapper.end());
  argv.push_back(SCRAP_PROGRAM);
  test_helpers::ProcessOptions options;
  options.timeout_seconds = 240;
  return test_helpers::run_process(argv, options);
}

}  // namespace hardening
