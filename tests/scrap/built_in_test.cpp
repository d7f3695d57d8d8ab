#include "scrap/built_in.hpp"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(BuiltIn, AddressSplitsIntoTheListingPage) {
  EXPECT_EQ(scrap::target_address(),
            "https://" + std::string(scrap::kTargetHost) +
                "/immobilien/marktplatz/lenzburg/mieten?page=2");
}

}  // namespace
