// The main loop: the queue of work posted from any thread, and one step of the loop that runs
// the next thing due (database arrivals, activation, command input, quiescence, a work item).
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "model.h"

namespace cadhost::detail {

struct WorkItem {
  enum Type { Callback, Request } type = Callback;
  void (*fn)(void*) = nullptr;
  void* data = nullptr;
  std::string postingThread;
  std::function<void()> request;
};

class MainLoop {
 public:
  MainLoop();
  ~MainLoop();
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  bool onMainThread() const { return std::this_thread::get_id() == mainThread; }
  // Records (or, with strict threads, aborts on) an SDK call made off the main thread.
  void checkThread(const char* call);
  Acad::ErrorStatus post(WorkItem item);
  void wake();
  bool step();
  bool idle() const;
  bool idleNoLock();
  void endOfStep(const std::string& context);

  std::thread::id mainThread;
  mutable std::mutex queueMutex;
  std::deque<WorkItem> queue;
  int eventFd = -1;
  bool inAppContext = false;
  std::string stepContext = "top level";
};

}  // namespace cadhost::detail
