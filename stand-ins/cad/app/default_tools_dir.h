// The build's tool folder, for a host built without the macOS facilities.
#pragma once

namespace cadhost_app {

const char* default_tools_dir();

}  // namespace cadhost_app
