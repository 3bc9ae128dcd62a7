// Paths of the checkout and of this build's application folder, for the shell's tests and
// benchmarks.
#pragma once

namespace pelvar_test {

const char* source_dir();
// The application folder's Contents/Resources, as this build lays it out.
const char* app_resources();
const char* web_platform_seed();

}  // namespace pelvar_test
