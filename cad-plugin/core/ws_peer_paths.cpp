// Kept apart from the other build paths: the peer runs only where Node is found.
#include "test_build_paths.h"

namespace vkplugin {

namespace plugin_test {

const char* ws_peer_node() { return WS_PEER_NODE; }
const char* ws_peer_script() { return WS_PEER_SCRIPT; }

}  // namespace plugin_test

}  // namespace vkplugin
