// Paths of the source tree and of programs this build makes, for the plug-in's tests.
#pragma once

namespace vkplugin {

namespace plugin_test {

// The CAD host's drawing fixtures.
const char* fixtures_dir();
const char* plugin_module();
const char* plot_service_exe();
// The CAD host program (the "AutoCAD" of its bundle).
const char* cad_host_exe();

// Defined only where Node is found.
const char* ws_peer_node();
const char* ws_peer_script();

}  // namespace plugin_test

}  // namespace vkplugin
