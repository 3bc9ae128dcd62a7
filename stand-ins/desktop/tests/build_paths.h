// Paths of the source tree and of programs this build makes, for the desktop tests.
#pragma once

namespace desktop::test {

const char* embed_tool();
const char* fixture_site();
const char* instance_helper();
const char* probe_program();
const char* restart_probe();
// The front-end build output (defined only where the front-end table is built).
const char* frontend_dist();

}  // namespace desktop::test
