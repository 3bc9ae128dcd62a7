/*
 * Holds the table of publish runs under way and the phase text of a run. A run enters through
 * begin and leaves through end; in between, cancel and cancel_all reach it by raising its flag.
 * The table's mutex guards the map, while the run's own mutex guards its phase.
 */
#include "sheetsets/publish_runs.h"

namespace plot::sheetsets {

void ActiveRun::set_phase(std::string phase) {
  std::lock_guard lock(mu_);
  phase_ = std::move(phase);
}

std::string ActiveRun::phase() const {
  std::lock_guard lock(mu_);
  return phase_;
}

Result<std::shared_ptr<ActiveRun>> PublishRuns::begin(const std::string& token, const std::string& client_id) {
  using R = Result<std::shared_ptr<ActiveRun>>;
  std::lock_guard lock(mu_);
  if (runs_.count(token)) return R::failure("A publish run with this progress token is already under way");
  for (const auto& [t, run] : runs_) {
    if (run->client_id == client_id) return R::failure("Another publish run is under way for CAD client " + client_id);
  }
  auto run = std::make_shared<ActiveRun>();
  run->progress_token = token;
  run->client_id = client_id;
  runs_[token] = run;
  return run;
}

void PublishRuns::end(const ActiveRun& run) {
  std::lock_guard lock(mu_);
  auto it = runs_.find(run.progress_token);
  // The address is compared too, so a late end for an old run cannot remove a newer one that
  // reuses its token.
  if (it != runs_.end() && it->second.get() == &run) runs_.erase(it);
}

bool PublishRuns::cancel(const std::string& token, const std::string& client_id) {
  std::lock_guard lock(mu_);
  auto it = runs_.find(token);
  if (it == runs_.end() || it->second->client_id != client_id || it->second->finalizing) return false;
  it->second->cancel_requested = true;
  return true;
}

void PublishRuns::cancel_all() {
  std::lock_guard lock(mu_);
  for (auto& [t, run] : runs_) run->cancel_requested = true;
}

ojson PublishRuns::list() const {
  std::lock_guard lock(mu_);
  ojson out = ojson::array();
  for (const auto& [t, run] : runs_) {
    ojson e;
    e["progressToken"] = t;
    e["clientId"] = run->client_id;
    // Takes the run's mutex while the table's is held; code holding a run's mutex must not lock
    // the table.
    e["phase"] = run->phase();
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace plot::sheetsets
