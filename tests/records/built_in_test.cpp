#include "records/built_in.hpp"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(BuiltIn, AddressSplitsIntoTheListingPage) {
  EXPECT_EQ(records::target_address(),
            "https://" + std::string(records::kTargetHost) +
                "/immobilien/marktplatz/lenzburg/mieten?page=2");
}

}  // namespace
