#include "helpers/test_certificates.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "helpers/run_process.hpp"

namespace test_helpers {
namespace {

namespace fs = std::filesystem;

class CertificateMaker {
 public:
  CertificateMaker() {
    char pattern[] = "/tmp/scrap-certificates-XXXXXX";
    if (char* made = ::mkdtemp(pattern)) files_.directory = made;
  }
  ~CertificateMaker() {
    std::error_code ignored;
    if (!files_.directory.empty()) fs::remove_all(files_.directory, ignored);
  }

  const TestCertificates& files() const { return files_; }
  const std::string& error() const { return error_; }

  void make_all() {
    if (files_.directory.empty()) {
      error_ = "could not make a temporary directory";
      return;
    }
    files_.ca_file = path("ca.pem");
    run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-keyout", path("ca.key"), "-out", files_.ca_file, "-days", "30", "-subj",
         "/CN=scrap test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
         "keyUsage=critical,keyCertSign,cRLSign"});
    files_.localhost = signed_leaf("localhost", "localhost", "DNS:localhost", "30");
    files_.ipv4 = signed_leaf("ipv4", "loopback address", "IP:127.0.0.1", "30");
    files_.ipv6 = signed_leaf("ipv6", "loopback address", "IP:::1", "30");
    files_.ipv4_as_name = signed_leaf("ipv4-as-name", "127.0.0.1", "DNS:127.0.0.1", "30");
    files_.other_name = signed_leaf("other-name", "other.example", "DNS:other.example", "30");
    // Valid from now until a day ago: expired from the start.
    files_.expired = signed_leaf("expired", "localhost", "DNS:localhost", "-1");
    files_.self_signed = {path("self-signed.pem"), path("self-signed.key")};
    run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-keyout", files_.self_signed.key, "-out", files_.self_signed.certificate,
         "-days", "30", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost"});

    files_.hashed_ca_directory = path("hashed");
    files_.plain_ca_directory = path("plain");
    fs::create_directory(files_.hashed_ca_directory);
    fs::create_directory(files_.plain_ca_directory);
    std::string hash = run({"openssl", "x509", "-hash", "-noout", "-in", files_.ca_file});
    while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
    std::error_code copy_error;
    fs::copy_file(files_.ca_file, files_.hashed_ca_directory + "/" + hash + ".0", copy_error);
    fs::copy_file(files_.ca_file, files_.plain_ca_directory + "/test-ca.pem", copy_error);
    if (copy_error) error_ += "copying the CA failed: " + copy_error.message() + "\n";
  }

 private:
  std::string path(const std::string& name) const { return files_.directory + "/" + name; }

  // Runs one openssl command; its standard output is the result.
  std::string run(const std::vector<std::string>& argv) {
    if (!error_.empty()) return {};
    ProcessResult result = run_process(argv);
    if (result.exit_status != 0) {
      error_ = argv[0] + " " + argv[1] + " failed: " + result.standard_error;
      return {};
    }
    return result.standard_output;
  }

  LeafFiles signed_leaf(const std::string& name, const std::string& common_name,
                        const std::string& alternative_names, const std::string& days) {
    LeafFiles leaf{path(name + ".pem"), path(name + ".key")};
    std::string request = path(name + ".csr");
    std::string extensions = path(name + ".ext");
    std::ofstream(extensions) << "basicConstraints=CA:FALSE\nsubjectAltName=" << alternative_names
                              << "\n";
    run({"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-keyout", leaf.key, "-out", request, "-subj", "/CN=" + common_name});
    run({"openssl", "x509", "-req", "-in", request, "-CA", files_.ca_file, "-CAkey",
         path("ca.key"), "-CAcreateserial", "-days", days, "-extfile", extensions, "-out",
         leaf.certificate});
    return leaf;
  }

  TestCertificates files_;
  std::string error_;
};

}  // namespace

const TestCertificates& test_certificates() {
  static CertificateMaker* maker = [] {
    static CertificateMaker instance;
    instance.make_all();
    return &instance;
  }();
  if (!maker->error().empty()) ADD_FAILURE() << "making test certificates: " << maker->error();
  return maker->files();
}

}  // namespace test_helpers
