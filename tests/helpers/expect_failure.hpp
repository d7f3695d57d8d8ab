#pragma once
// Checks that a call raises a Failure of the given kind with exactly the given message.

#include <functional>
#include <string_view>

#include "support/failure.hpp"

namespace test_helpers {

void expect_failure(const std::function<void()>& call, support::FailureKind kind,
                    std::string_view message);

}  // namespace test_helpers
