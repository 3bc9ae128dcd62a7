// Paths of programs this build makes, for the tests that run them.
#pragma once

namespace macos_test {

// The helper program the tests start in place of the shell and other applications.
const char* test_app();

}  // namespace macos_test
