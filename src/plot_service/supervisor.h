// Supervision of the Plot service: find the running instance, prove it is the one this
// shell ships, reuse it, replace it or start a new one, and stop it on request.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/result.h"
#include "plot_service/descriptor.h"
#include "plot_service/process.h"

namespace plot_service {

inline constexpr std::uint16_t kProductPort = 8165;

// The waits of supervision. Tests shorten the interval so slow paths run in milliseconds.
struct PlotTimings {
  std::chrono::milliseconds poll_interval{200};
  int shutdown_polls = 25;
  int readiness_polls = 75;
  int force_stop_polls = 15;
};

// What supervision needs from the application: where the packaged service lives, the
// shell's version, and the packaged-resource and plug-in checks that run before a start.
struct PlotContext {
  std::function<desktop::Result<std::filesystem::path>()> resource_dir;
  std::string shell_version;
  std::function<desktop::Status()> verify_packaged_plot_resources;
  std::function<std::string()> cad_plugin_status;
  std::function<desktop::Result<std::string>()> install_or_repair_cad_plugin;
};

// A first-come-first-served lock with one permit, held across the waits of an ensure.
class StartLock {
 public:
  class Guard {
   public:
    explicit Guard(StartLock& lock);
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    StartLock& lock_;
  };

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
};

class PlotServiceState {
 public:
  explicit PlotServiceState(PlotTimings timings = {}) : timings_(timings) {}

  desktop::Result<PlotRuntimeDescriptor> ensure(const PlotContext&);
  const PlotTimings& timings() const { return timings_; }

 private:
  desktop::Result<PlotRuntimeDescriptor> ensure_locked(const PlotContext&);
  desktop::Result<PlotRuntimeDescriptor> start(const PlotContext&);
  bool is_verified(const std::string& instance_id);

  PlotTimings timings_;
  StartLock start_lock_;
  std::mutex verified_mutex_;
  std::optional<std::string> verified_instance_id_;
};

// The process-wide origin of the verified instance, and the connection token its calls carry.
struct PlotEndpoint {
  std::string origin;
  std::string connection_token;
};
desktop::Result<PlotEndpoint> current_endpoint();
// nullopt when no instance is verified (any more).
void set_current_endpoint(std::optional<PlotEndpoint> endpoint);
// "Bearer " + the verified instance's connection token, for the shell's own calls.
std::string bearer_of(const PlotEndpoint& endpoint);

desktop::Status stop_plot_service(const PlotContext&, const PlotTimings& = {});

// running, the descriptor's six fields, cadClientCount, cadPluginStatus; never fails.
nlohmann::ordered_json get_plot_service_status(const PlotContext&);

}  // namespace plot_service
