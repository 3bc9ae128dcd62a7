// The password throttle on its own: what it answers, and that it forgets.
#include <gtest/gtest.h>

#include <string>

#include "state/signin_throttle.h"

namespace webplatform {
namespace {

TEST(SignInThrottle, ForgetsEveryNameAndAddressOnceTheirFailuresLeaveTheWindow) {
  SignInThrottle throttle;
  throttle.limits = {.per_account = 2, .per_address = 3, .window_ms = 1000};
  // Asking about names and addresses never tried adds nothing.
  for (int i = 0; i < 500; ++i) EXPECT_EQ(throttle.wait_ms("user" + std::to_string(i) + "@example.com", "10.0.0.1", 0), 0);
  EXPECT_EQ(throttle.tracked(), 0u);

  throttle.record_failure("a@example.com", "10.0.0.2", 0);
  throttle.record_failure("a@example.com", "10.0.0.2", 100);
  EXPECT_EQ(throttle.wait_ms("a@example.com", "10.0.0.2", 200), 800);
  EXPECT_EQ(throttle.tracked(), 2u);
  // Past the window nothing is counted, and nothing is kept.
  EXPECT_EQ(throttle.wait_ms("a@example.com", "10.0.0.2", 1200), 0);
  EXPECT_EQ(throttle.tracked(), 0u);
}

}  // namespace
}  // namespace webplatform
