/*
 * Records what the host says and does: transcript lines, events, plot records and named diagnostic
 * lists. One counter numbers transcript lines and events together, so a reader can interleave the
 * two by number. Printing, events and plot records are stored under the log mutex and passed to
 * the listener after its release, so a listener may read the logs back without deadlock.
 */
#include "event_log.h"

#include <iostream>

#include "core.h"

namespace cadhost::detail {

EventLog::EventLog() {
  diag = json{{"openObjects", json::array()},       {"selectionSets", json::array()}, {"iterators", json::array()},
              {"strings", json::array()},           {"threadViolations", json::array()},
              {"formatViolations", json::array()},  {"leftovers", json::array()},
              {"residentDeleted", json::array()},   {"refusedCloses", json::array()},
              {"lockedAtQuit", json::array()},      {"lockedAtUnload", json::array()}};
}

void EventLog::print(const std::string& source, const std::string& text, const DocData* doc) {
  json entry;
  const auto timeMs = host_clock().steadyMs();
  {
    // Numbered and added in one step, so each list stays in the order of its numbers.
    std::lock_guard lock(logMutex);
    const Documents& docs = documents();
    // The line belongs to the given document, else to the one whose command is running, else to
    // the current one; with none of these the entry carries null.
    const DocData* d = doc ? doc : (docs.commandDoc ? docs.commandDoc : docs.current);
    entry = {{"seq", ++seq}, {"timeMs", timeMs}, {"doc", d ? json(d->id) : json(nullptr)}, {"source", source}, {"text", text}};
    transcript.push_back(entry);
  }
  if (!host_options().quiet) {
    std::cout << text;
    std::cout.flush();
  }
  if (listener) listener("console", entry);
}

void EventLog::event(const std::string& kind, json fields) {
  fields["kind"] = kind;
  fields["timeMs"] = host_clock().steadyMs();
  {
    std::lock_guard lock(logMutex);
    fields["seq"] = ++seq;
    events.push_back(fields);
  }
  if (listener) listener("events", fields);
}

void EventLog::diagnostic(const std::string& list, json entry) {
  std::lock_guard lock(logMutex);
  // Indexing an unknown list name adds a null value, which push_back turns into an array.
  diag[list].push_back(std::move(entry));
}

void EventLog::plotRecord(json record) {
  {
    std::lock_guard lock(logMutex);
    // The record is stored as it comes, so the caller must have numbered it: Host::plots searches
    // by "seq".
    plots.push_back(record);
  }
  if (listener) listener("plots", record);
}

void EventLog::quietEvent(const std::string& kind, json fields) {
  std::lock_guard lock(logMutex);
  fields["kind"] = kind;
  fields["seq"] = ++seq;
  events.push_back(std::move(fields));
}

void EventLog::diagnosticOnce(const std::string& list, json entry) {
  {
    std::lock_guard lock(logMutex);
    for (const auto& x : diag[list])
      if (x == entry) return;
  }
  diagnostic(list, std::move(entry));
}

}  // namespace cadhost::detail
