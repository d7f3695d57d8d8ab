// Registrable domains by the system's Public Suffix List.
#include "crawl/domains.hpp"

#include <gtest/gtest.h>

namespace {

TEST(RegistrableDomain, IsTheLabelBelowThePublicSuffix) {
  const struct {
    const char* host;
    const char* domain;
  } cases[] = {
      {"www.example.com", "example.com"},
      {"example.com", "example.com"},
      {"a.b.example.co.uk", "example.co.uk"},
      {"user.github.io", "user.github.io"},     // a private suffix counts too
      {"www.xn--80ak6aa92e.xn--p1ai", "xn--80ak6aa92e.xn--p1ai"},
      {"co.uk", "co.uk"},                        // a suffix is its own
      {"localhost", "localhost"},
      {"127.0.0.1", "127.0.0.1"},                // addresses are their own
      {"10.1.2.3", "10.1.2.3"},
      {"[::1]", "[::1]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(crawl::registrable_domain(c.host), c.domain) << c.host;
  }
}

}  // namespace
