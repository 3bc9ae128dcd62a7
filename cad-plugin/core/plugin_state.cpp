#include "plugin_state.h"

#include <memory>

namespace vkplugin {

namespace {

// Set and reset on the main thread at load and unload, while no other plug-in thread runs.
std::unique_ptr<PluginState>& Slot() {
  static std::unique_ptr<PluginState> state;
  return state;
}

}  // namespace

PluginState& State() { return *Slot(); }
bool HasState() { return Slot() != nullptr; }
void CreateState() { Slot() = std::make_unique<PluginState>(); }
void DestroyState() { Slot().reset(); }

}  // namespace vkplugin
