/*
 * Turns the objects, selection sets, iterators and strings still registered as held into
 * diagnostic entries. It only reads those containers, so what a module never gives back is met
 * again on each call, and equal entries are then dropped by diagnosticOnce.
 */
#include "leftovers.h"

#include <cstdio>

#include "core.h"

namespace cadhost::detail {

void Leftovers::report(const std::string& context) {
  // Each leftover is reported once however often the check runs.
  EventLog& log = event_log();
  for (auto& [node, info] : openObjects) {
    // The context stored with the object wins; the caller's is used if there is none.
    log.diagnosticOnce("openObjects", {{"handle", hex_handle(node->handle)},
                                       {"class", to_utf8(node->cls->name())},
                                       {"mode", info.write ? "write" : "read"},
                                       {"context", info.context.empty() ? context : info.context}});
  }
  for (auto& [id, set] : selectionSets)
    log.diagnosticOnce("selectionSets", {{"set", id}, {"length", set.size()}});
  for (const void* it : liveIterators) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", it);
    log.diagnosticOnce("iterators", {{"iterator", buf}});
  }
  for (const ACHAR* s : liveStrings) log.diagnosticOnce("strings", {{"text", to_utf8(s)}});
}

}  // namespace cadhost::detail
