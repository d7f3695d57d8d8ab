#include "page_retrieval/tls_library_internal.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_tls_library.hpp"
#include "helpers/expect_failure.hpp"

namespace page_retrieval {
namespace {

using support::FailureKind;

constexpr std::string_view kCipherListCall =
    "SSL_CTX_set_cipher_list TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:"
    "TLS_CHACHA20_POLY1305_SHA256:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:"
    "ECDHE-RSA-CHACHA20-POLY1305:DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384\n";
constexpr std::string_view kCipherSuitesCall =
    "SSL_CTX_set_ciphersuites "
    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256\n";


TEST(InitTlsLibrary, InitialisesWhateverTheLibraryOffers) {
  struct Case {
    const char* label;
    std::set<std::string> present;
    std::string calls;
  };
  const Case cases[] = {
      {"current library",
       fake_tls::current_library(),
       "? SSL_in_init\n? SSL_state\n? OPENSSL_init_ssl\nOPENSSL_init_ssl 0 null\n"
       "? SSL_load_error_strings\n? ERR_load_BIO_strings\n? OPENSSL_add_all_algorithms_conf\n"},
      {"older library with the separate loaders",
       {"SSL_library_init", "SSL_load_error_strings", "ERR_load_BIO_strings",
        "OPENSSL_add_all_algorithms_conf", "SSL_state"},
       "? SSL_in_init\n? SSL_state\n? OPENSSL_init_ssl\n? SSL_library_init\nSSL_library_init\n"
       "? SSL_load_error_strings\nSSL_load_error_strings\n? ERR_load_BIO_strings\n"
       "ERR_load_BIO_strings\n? OPENSSL_add_all_algorithms_conf\n"
       "OPENSSL_add_all_algorithms_conf\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fake_tls::Scope fake(c.present);
    init_tls_library();
    EXPECT_EQ(fake_tls::call_log(), c.calls);
  }
}

TEST(InitTlsLibrary, FailsWhenInitialisationFails) {
  {
    fake_tls::Scope fake;
    fake_tls::state().init_result = 0;
    test_helpers::expect_failure([] { init_tls_library(); }, FailureKind::LibraryError,
                                 "Could not initialise the TLS library");
  }
  {
    fake_tls::Scope fake({"SSL_in_init"});
    test_helpers::expect_failure([] { init_tls_library(); }, FailureKind::LibraryError,
                                 "could not find symbol: SSL_library_init");
  }
}

TEST(TlsContext, SettingsFollowTheLibraryVersion) {
  const std::string start = "? TLS_method\nTLS_method\n? SSL_CTX_free\nSSL_CTX_new\n" + std::string(kCipherListCall);
  const std::string finish =
      "SSL_CTX_set_verify 1 null\nSSL_CTX_ctrl 33 4 null\nSSL_CTX_load_verify_locations " +
      fake_tls::fake_ca_file() + " null\n";
  const std::string suites = "? SSL_CTX_set_ciphersuites\n" + std::string(kCipherSuitesCall);
  const std::string curves = "SSL_CTX_ctrl 94 1 null\n";
  struct Case {
    const char* label;
    std::set<std::string> present;
    unsigned long version;
    std::string calls;
  };
  const std::set<std::string> current = fake_tls::current_library();
  const std::set<std::string> old = {"SSLv23_method", "SSLeay"};
  const Case cases[] = {
      {"3.0", current, 0x30000020, start + "? OpenSSL_version_num\n" + suites + finish},
      {"1.1.1", current, 0x10101000, start + "? OpenSSL_version_num\n" + suites + finish},
      {"1.1.0", current, 0x1010007f, start + "? OpenSSL_version_num\n" + finish},
      {"1.1.0 release", current, 0x10100000, start + "? OpenSSL_version_num\n" + finish},
      {"last 1.0", current, 0x100FFFFF, start + "? OpenSSL_version_num\n" + curves + finish},
      {"fixed version of a derived library", current, 0x20000000,
       start + "? OpenSSL_version_num\n" + curves + finish},
      {"1.0.2 with the old names", old, 0x1000214f,
       "? TLS_method\n? SSLv23_method\nSSLv23_method\n? SSL_CTX_free\nSSL_CTX_new\n" + std::string(kCipherListCall) +
           "? OpenSSL_version_num\n? SSLeay\n" + curves + finish},
      {"no version entry point", {"TLS_method"}, 0,
       start + "? OpenSSL_version_num\n? SSLeay\n" + curves + finish},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fake_tls::Scope fake(c.present);
    fake_tls::state().version = c.version;
    fake_tls::make_context();
    EXPECT_EQ(fake_tls::call_log(), c.calls);
  }
}

TEST(TlsContext, RejectedSettingsFail) {
  struct Case {
    const char* label;
    std::set<std::string> present;
    void (*configure)(fake_tls::State&);
    FailureKind kind;
    std::string message;
  };
  const std::set<std::string> current = fake_tls::current_library();
  const Case cases[] = {
      {"no method", {"OpenSSL_version_num"}, [](fake_tls::State&) {}, FailureKind::LibraryError,
       "Could not load TLS_method nor SSLv23_method"},
      {"null method", current, [](fake_tls::State& s) { s.null_method = true; },
       FailureKind::SslError, "Failed to create TLS context"},
      {"null context", current, [](fake_tls::State& s) { s.null_context = true; },
       FailureKind::SslError, "Failed to create TLS context"},
      {"cipher list",
       current,
       [](fake_tls::State& s) {
         s.cipher_list_result = 0;
         s.queued_error = 0x0A0000B9;
       },
       FailureKind::SslError, "error:0A0000B9:fake"},
      {"cipher list, nothing queued", current,
       [](fake_tls::State& s) { s.cipher_list_result = 0; }, FailureKind::SslError,
       "No error reported."},
      {"cipher suites",
       current,
       [](fake_tls::State& s) {
         s.ciphersuites_result = 0;
         s.queued_error = 0x0A0000B9;
       },
       FailureKind::SslError, "error:0A0000B9:fake"},
      {"cipher suites needed but absent", {"TLS_method", "OpenSSL_version_num"},
       [](fake_tls::State&) {}, FailureKind::LibraryError,
       "could not find symbol: SSL_CTX_set_ciphersuites"},
      {"curve selection",
       current,
       [](fake_tls::State& s) {
         s.version = 0x1000214f;
         s.ecdh_result = 0;
         s.queued_error = 0x1408A0C1;
       },
       FailureKind::SslError, "error:1408A0C1:fake"},
      {"no certificate store", current, [](fake_tls::State& s) { s.loadable.clear(); },
       FailureKind::IOError, "No SSL/TLS CA certificates found."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fake_tls::Scope fake(c.present);
    c.configure(fake_tls::state());
    test_helpers::expect_failure([] { fake_tls::make_context(); }, c.kind, c.message);
  }
}

TEST(QueuedError, NamesTheLibrarysLastError) {
  const std::string upgrade =
      "Please upgrade your OpenSSL library, it does not support the necessary protocols. "
      "OpenSSL error is: ";
  struct Case {
    unsigned long code;
    std::string message;
  };
  const Case cases[] = {
      {0, "No error reported."},
      {0x14077410, upgrade + "error:14077410:fake"},
      {0x1407742E, upgrade + "error:1407742E:fake"},
      {0x14077411, "error:14077411:fake"},
      {0x0A000086, "error:0A000086:fake"},
  };
  fake_tls::Scope fake;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    fake_tls::state().queued_error = c.code;
    test_helpers::expect_failure([] { tls::raise_queued_error(); }, FailureKind::SslError,
                                 c.message);
  }
}

// A directory tree of candidates: regular files, links, a directory with a hashed name and one
// without.
class CaCandidates : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/scrap-ca-candidates-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    for (const char* file : {"bundle.pem", "hashed/a1b2c3d4.0", "hashed/other.pem",
                             "fallback/a.pem", "fallback/b.crt", "fallback/.hidden.pem"}) {
      make_directories(file);
      std::ofstream(path(file)) << "not a certificate\n";
    }
    for (const char* directory : {"fallback/x.0", "fallback/sub", "empty", "directory.pem"}) {
      std::filesystem::create_directories(path(directory));
    }
    std::filesystem::create_symlink(path("bundle.pem"), path("link.crt"));
    std::filesystem::create_symlink(path("missing.pem"), path("dangling.pem"));
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::string path(std::string_view name) const { return root_ + "/" + std::string(name); }
  void make_directories(std::string_view file) {
    std::filesystem::create_directories(std::filesystem::path(path(file)).parent_path());
  }

  std::string root_;
};

TEST_F(CaCandidates, FirstCandidateThatLoadsEndsTheSearch) {
  struct Case {
    const char* label;
    std::vector<std::string> candidates;
    std::set<std::string> loadable;
    std::vector<std::string> loads;  // "file" or "directory/" arguments, in order
    bool found;
  };
  const Case cases[] = {
      {"missing file skipped", {"missing.pem", "bundle.pem", "link.crt"}, {"bundle.pem"},
       {"bundle.pem"}, true},
      {"rejected file, then a link to a file", {"bundle.pem", "link.crt", "hashed"}, {"link.crt"},
       {"bundle.pem", "link.crt"}, true},
      {"dangling link and directory named like a file skipped",
       {"dangling.pem", "directory.pem", "bundle.pem"}, {"bundle.pem"}, {"bundle.pem"}, true},
      {"hashed directory", {"hashed"}, {"hashed"}, {"hashed/"}, true},
      {"hashed directory with trailing slash", {"hashed/"}, {"hashed"}, {"hashed/"}, true},
      {"rejected hashed directory, then its files in order", {"hashed", "bundle.pem"},
       {"hashed/other.pem"}, {"hashed/", "hashed/a1b2c3d4.0", "hashed/other.pem"}, true},
      {"directory without a hashed file: its regular files in order", {"fallback"},
       {"fallback/b.crt"}, {"fallback/a.pem", "fallback/b.crt"}, true},
      {"nothing loads", {"missing.crt", "empty", "missing-directory", "fallback"}, {},
       {"fallback/a.pem", "fallback/b.crt"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fake_tls::Scope fake;
    for (const std::string& name : c.loadable) fake_tls::state().loadable.insert(path(name));
    std::vector<std::string> candidate_paths;
    for (const std::string& name : c.candidates) candidate_paths.push_back(path(name));
    std::vector<std::string_view> candidates(candidate_paths.begin(), candidate_paths.end());
    if (c.found) {
      TlsContext context(candidates);
    } else {
      test_helpers::expect_failure([&] { TlsContext context(candidates); }, FailureKind::IOError,
                                   "No SSL/TLS CA certificates found.");
    }
    std::string expected;
    for (const std::string& load : c.loads) {
      expected += "SSL_CTX_load_verify_locations " +
                  (load.ends_with('/') ? "null " + path(load.substr(0, load.size() - 1))
                                       : path(load) + " null") +
                  "\n";
    }
    std::string loads;
    for (const std::string& call : fake_tls::state().calls) {
      if (call.starts_with("SSL_CTX_load_verify_locations")) loads += call + "\n";
    }
    EXPECT_EQ(loads, expected);
  }
}

TEST_F(CaCandidates, EveryFileOfAUserDirectoryLoads) {
  struct Case {
    const char* label;
    std::string directory;
    std::set<std::string> loadable;
    std::vector<std::string> loads;  // file arguments, in order
    bool found;
  };
  const Case cases[] = {
      {"every regular file, hidden ones and directories left out", "fallback",
       {"fallback/a.pem", "fallback/b.crt"}, {"fallback/a.pem", "fallback/b.crt"}, true},
      {"a file that does not load is skipped", "fallback/", {"fallback/b.crt"},
       {"fallback/a.pem", "fallback/b.crt"}, true},
      {"hashed names are files like the others", "hashed", {"hashed/a1b2c3d4.0"},
       {"hashed/a1b2c3d4.0", "hashed/other.pem"}, true},
      {"nothing loads", "fallback", {}, {"fallback/a.pem", "fallback/b.crt"}, false},
      {"empty directory", "empty", {}, {}, false},
      {"missing directory", "missing-directory", {}, {}, false},
      {"a file", "bundle.pem", {"bundle.pem"}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fake_tls::Scope fake;
    for (const std::string& name : c.loadable) fake_tls::state().loadable.insert(path(name));
    const std::string directory = path(c.directory);
    const TlsContext::EveryFileIn every_file{directory};
    if (c.found) {
      TlsContext context(every_file);
    } else {
      test_helpers::expect_failure([&] { TlsContext context(every_file); }, FailureKind::IOError,
                                   "No SSL/TLS CA certificates found.");
    }
    std::string expected;
    for (const std::string& load : c.loads) {
      expected += "SSL_CTX_load_verify_locations " + path(load) + " null\n";
    }
    std::string loads;
    for (const std::string& call : fake_tls::state().calls) {
      if (call.starts_with("SSL_CTX_load_verify_locations")) loads += call + "\n";
    }
    EXPECT_EQ(loads, expected);
  }
}

}  // namespace
}  // namespace page_retrieval
