// The drawing services this build does not provide yet. Each answers with an error object
// (success false and a clear message), never with a made-up result; the extraction commands
// finish a waiting extraction task the same way.
#include "command_queue.h"
#include "drawing_services.h"
#include "json_text.h"

std::string DrawingServiceUnavailable(const std::string& action) {
  return "{\"success\":false,\"errorCode\":\"action_unavailable\",\"message\":\"" +
         EscapeJsonString("The CAD plug-in cannot run " + action + " in this build yet.") + "\"}";
}


namespace VkDrawingLayouts {
// No query runs in this build, so there is nothing to register, cancel or finish.
void RegisterQuery(const std::string&, std::uint64_t) {}
void Cancel(const std::string&) {}
bool IsCancelled(const std::string&) { return false; }
bool IsCurrentConnection(const std::string&, std::uint64_t) { return true; }
void FinishQuery(const std::string&) {}

std::string Query(AcApDocManager*, const std::string&, const std::string&, const Unescape&, const FindOpenDocument&,
                  const ShouldContinue&) {
  return DrawingServiceUnavailable("queryDrawingLayouts");
}
}  // namespace VkDrawingLayouts
