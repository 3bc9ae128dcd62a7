// The host of one run: its parts, composed, and the one global that reaches them.
#include "core.h"

#include <cstdio>
#include <cstdlib>

namespace cadhost::detail {

namespace {
Core* g_core = nullptr;
}

Core& core() {
  if (g_core == nullptr) {
    std::fprintf(stderr, "[cad-host] an SDK call was made with no host running\n");
    std::abort();
  }
  return *g_core;
}
Core* core_if() { return g_core; }

void note_thread(const char* call) {
  if (Core* c = core_if()) c->loop.checkThread(call);
}

Core::Core() { g_core = this; }

Core::~Core() {
  documents.releaseAll();
  g_core = nullptr;
}

void Core::quit() {
  // The exchange lets the first call through and makes a repeated or concurrent quit a no-op.
  if (quitting.exchange(true)) return;
  {
    std::lock_guard lock(loop.queueMutex);
    for (const auto& w : loop.queue)
      log.event("workDropped", {{"type", w.type == WorkItem::Callback ? "callback" : "request"}});
    loop.queue.clear();
  }
  // Modules go in reverse load order, while the documents are still open.
  const std::vector<ModuleRec*> order(modules.loadOrder.rbegin(), modules.loadOrder.rend());
  for (ModuleRec* m : order) modules.unloadModule(m, true);
  // The loop walks a copy of the list, so closing a document may change documents.docs without
  // upsetting it.
  for (DocData* d : std::vector<DocData*>(documents.docs)) {
    if (d->lockCount > 0) {
      log.diagnostic("lockedAtQuit", {{"doc", d->id}, {"lockCount", d->lockCount}});
      // Cleared once reported, so the close that follows meets a document with no locks.
      d->lockCount = 0;
    }
    documents.closeDocument(d);
  }
  loop.endOfStep("quit");
}

}  // namespace cadhost::detail
