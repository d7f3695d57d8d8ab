#pragma once
// Certificates for the TLS tests, made once per test process with the `openssl` command-line
// tool in a temporary directory that is removed at exit: a test CA, leaves signed by it for
// several names and addresses, a self-signed leaf and an expired one. Every leaf comes with its
// private key; all keys are P-256.

#include <string>

namespace test_helpers {

struct LeafFiles {
  std::string certificate;  // PEM
  std::string key;          // PEM
};

struct TestCertificates {
  std::string directory;
  std::string ca_file;             // the test CA's certificate
  std::string hashed_ca_directory;  // holds the CA as "<subject hash>.0"
  std::string plain_ca_directory;   // holds the CA as "test-ca.pem" and no hashed name
  LeafFiles localhost;              // DNS:localhost, CN localhost
  LeafFiles ipv4;                   // IP:127.0.0.1 only
  LeafFiles ipv6;                   // IP:::1 only
  LeafFiles ipv4_as_name;           // DNS:127.0.0.1 and CN 127.0.0.1, but no IP entry
  LeafFiles other_name;             // DNS:other.example, CN other.example
  LeafFiles self_signed;            // localhost, signed by itself
  LeafFiles expired;                // localhost, signed by the CA, validity over
};

// Made on the first call; a failed `openssl` run fails the calling test with its output.
const TestCertificates& test_certificates();

}  // namespace test_helpers
