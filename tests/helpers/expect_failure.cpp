#include "helpers/expect_failure.hpp"

#include <gtest/gtest.h>

namespace test_helpers {

void expect_failure(const std::function<void()>& call, support::FailureKind kind,
                    std::string_view message) {
  try {
    call();
  } catch (const support::Failure& failure) {
    EXPECT_EQ(support::kind_name(failure.kind()), support::kind_name(kind));
    EXPECT_EQ(failure.message(), message);
    return;
  }
  ADD_FAILURE() << "no failure raised; expected [" << support::kind_name(kind) << "] "
                << message;
}

}  // namespace test_helpers
