// Paths of the source tree and of programs this build makes, for the host's tests.
#pragma once

namespace cadhost::testing {

const char* fixtures_dir();
// The plug-in module the tests load into the host.
const char* test_module();
const char* cad_host_exe();
const char* cadhostctl_exe();

}  // namespace cadhost::testing
