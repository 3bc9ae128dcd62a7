// The running host: the parts of one run, composed, and how host code reaches each of them.
#pragma once

#include <atomic>

#include "catalogue.h"
#include "clock.h"
#include "documents.h"
#include "event_log.h"
#include "faults.h"
#include "leftovers.h"
#include "main_loop.h"
#include "model.h"
#include "modules.h"
#include "plot_engine.h"

namespace cadhost::detail {

struct Core {
  Core();
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  HostOptions options;
  std::atomic<bool> quitting{false};
  Clock clock;
  EventLog log;
  Faults faults;
  MainLoop loop;
  Leftovers leftovers;
  Documents documents;
  Modules modules;
  CatalogueStore catalogue;
  PlotEngineState plot;

  // Drops queued work, unloads the modules and closes the documents.
  void quit();
};

// The host of this process; aborts with a message when an SDK call comes with none running.
Core& core();
Core* core_if();

inline const HostOptions& host_options() { return core().options; }
inline Clock& host_clock() { return core().clock; }
inline EventLog& event_log() { return core().log; }
inline Faults& faults() { return core().faults; }
inline MainLoop& main_loop() { return core().loop; }
inline Leftovers& leftovers() { return core().leftovers; }
inline Documents& documents() { return core().documents; }
inline Modules& modules() { return core().modules; }
inline CatalogueStore& catalogue() { return core().catalogue; }
inline PlotEngineState& plot_engine() { return core().plot; }

}  // namespace cadhost::detail
