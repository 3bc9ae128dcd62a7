/*
 * Runs the host's work in steps on the thread that built the MainLoop. Other threads hand work
 * over through post, which queues it under queueMutex and signals eventFd. Each step handles
 * documents first and then takes at most one queued item, and idle tests the same sources of work
 * without running them. stepContext names the running work for the leftovers report.
 */
#include "main_loop.h"

#include <dlfcn.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdio>

#include "core.h"

namespace cadhost::detail {


void MainLoop::endOfStep(const std::string& context) { leftovers().report(context); }

void MainLoop::checkThread(const char* call) {
  if (onMainThread()) return;
  event_log().diagnostic("threadViolations", {{"call", call}, {"thread", "other"}});
  if (host_options().strictThreads) {
    std::fprintf(stderr, "[cad-host] thread violation: %s called off the main thread\n", call);
    std::abort();
  }
}

// The constructing thread becomes the main thread. If eventfd fails, eventFd is -1, and wake and
// the destructor skip it.
MainLoop::MainLoop() : mainThread(std::this_thread::get_id()), eventFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

MainLoop::~MainLoop() {
  if (eventFd >= 0) close(eventFd);
}

void MainLoop::wake() {
  const std::uint64_t one = 1;
  if (eventFd >= 0) (void)!write(eventFd, &one, sizeof one);
}

Acad::ErrorStatus MainLoop::post(WorkItem item) {
  {
    std::lock_guard lock(queueMutex);
    if (core().quitting) return Acad::eQueueClosed;
    queue.push_back(std::move(item));
  }
  // Signalled after the lock is released, so a woken thread does not run straight into a held
  // mutex.
  wake();
  return Acad::eOk;
}
// The caller must hold queueMutex, which is not recursive, so idle locks it and then calls this.
bool MainLoop::idleNoLock() {
  if (!queue.empty()) return false;
  Documents& docs = documents();
  if (docs.activationRequest || (docs.active && Documents::hasRunnable(docs.active))) return false;
  if (!docs.quiescenceNotices.empty()) return false;
  for (DocData* d : docs.docs)
    if (!d->dbOpenNotified && docs.docDatabase(d) != nullptr) return false;
  return true;
}

bool MainLoop::idle() const {
  auto* self = const_cast<MainLoop*>(this);
  std::lock_guard lock(self->queueMutex);
  return self->idleNoLock();
}

bool MainLoop::step() {
  bool did = false;
  // 1. timers: databases that appeared
  for (DocData* d : std::vector<DocData*>(documents().docs)) {
    if (!d->dbOpenNotified && documents().docDatabase(d) != nullptr) {
      // Set before the reactors run, so that a nested idle or step does not see this arrival as
      // new.
      d->dbOpenNotified = true;
      did = true;
      AcDbDatabase* db = d->db.get();
      documents().fireEditor("initialDwgFileOpenComplete", [db](AcEditorReactor* r) { r->initialDwgFileOpenComplete(db); }, d);
      documents().queueQuiescence(d);
    }
  }
  // 2. a pending activation, then the active document's input
  if (DocData* req = documents().activationRequest) {
    // Cleared first, so a request made during activate is kept for the next step.
    documents().activationRequest = nullptr;
    did = true;
    if (req->open) documents().activate(req);
  }
  if (DocData* a = documents().active) {
    if (Documents::hasRunnable(a)) {
      did = true;
      stepContext = "input of " + a->id;
      documents().runInput(a);
      endOfStep(stepContext);
    }
  }
  // 3. quiescence notices
  while (!documents().quiescenceNotices.empty()) {
    DocData* d = documents().quiescenceNotices.front();
    documents().quiescenceNotices.pop_front();
    did = true;
    // The document may have closed or become busy since the notice was queued, and the quiescent
    // flag drops duplicates.
    if (d->open && documents().quiescentNow(d) && !d->quiescent) {
      d->quiescent = true;
      documents().fireInput(d, true);
    }
  }
  // 4. one work item
  WorkItem item;
  bool have = false;
  {
    // The lock covers just the removal: the item runs unlocked, so it can call post without
    // deadlock.
    std::lock_guard lock(queueMutex);
    if (!queue.empty()) {
      item = std::move(queue.front());
      queue.pop_front();
      have = true;
    }
  }
  if (have) {
    did = true;
    if (item.type == WorkItem::Callback) {
      Dl_info info{};
      std::string symbol, module;
      if (dladdr(reinterpret_cast<void*>(item.fn), &info) != 0 && info.dli_sname) symbol = info.dli_sname;
      if (ModuleRec* m = modules().moduleContaining(reinterpret_cast<void*>(item.fn))) module = m->name;
      char addr[32];
      std::snprintf(addr, sizeof addr, "%p", reinterpret_cast<void*>(item.fn));
      event_log().event("callbackRun", {{"function", addr}, {"module", module}, {"symbol", symbol}, {"thread", item.postingThread}});
      stepContext = "callback " + (symbol.empty() ? std::string(addr) : symbol);
      inAppContext = true;
      item.fn(item.data);
      inAppContext = false;
    } else {
      stepContext = "control request";
      item.request();
    }
    endOfStep(stepContext);
    stepContext = "top level";
  }
  return did;
}

}  // namespace cadhost::detail
