// What the host tells its observers: the console transcript, events, plot records and the
// diagnostic lists, each handed to the listener as it happens.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "model.h"

namespace cadhost::detail {

class EventLog {
 public:
  EventLog();
  void print(const std::string& source, const std::string& text, const DocData* doc = nullptr);
  void event(const std::string& kind, json fields = json::object());
  // An event recorded without a time stamp and without the listener (fault hits).
  void quietEvent(const std::string& kind, json fields);
  void diagnostic(const std::string& list, json entry);
  // Adds the entry to the list unless an equal one is there already.
  void diagnosticOnce(const std::string& list, json entry);
  void plotRecord(json record);

  mutable std::mutex logMutex;
  // Each list is in the order of its entries' "seq", so a reader finds where "since" starts
  // without reading the entries before it.
  std::vector<json> transcript, events, plots;
  std::uint64_t seq = 0;
  std::function<void(const std::string& stream, const json&)> listener;
  json diag = json::object();
};

}  // namespace cadhost::detail
