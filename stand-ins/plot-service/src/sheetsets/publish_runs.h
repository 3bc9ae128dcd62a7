// The publish runs under way: one per progress token and at most one per CAD client, with
// the flags a cancellation and the stop set.
#pragma once

#include "util.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace plot::sheetsets {

struct ActiveRun {
  std::string progress_token, client_id;
  std::atomic<bool> cancel_requested{false};
  // Past its last plot: a cancellation can no longer change anything.
  std::atomic<bool> finalizing{false};

  void set_phase(std::string phase);
  std::string phase() const;

 private:
  mutable std::mutex mu_;
  std::string phase_ = "planning_output";
};

class PublishRuns {
 public:
  // Registers a run; the 409 text when this token or this client already has one.
  Result<std::shared_ptr<ActiveRun>> begin(const std::string& token, const std::string& client_id);
  void end(const ActiveRun& run);
  // True when a run with that token is under way for that client and not yet finalizing.
  bool cancel(const std::string& token, const std::string& client_id);
  // The stop: every run stops before its next layout.
  void cancel_all();
  // [{progressToken, clientId, phase}] for the test state.
  ojson list() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<ActiveRun>> runs_;  // by token
};

}  // namespace plot::sheetsets
