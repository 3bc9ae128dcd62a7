// The service's settings, all taken from the environment at start.
#pragma once

#include "util.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace plot {

enum class LogLevel { error = 0, warn = 1, info = 2, debug = 3 };

struct Config {
  std::filesystem::path home;
  std::filesystem::path runtime_dir;  // .../Application Support/VaskorPelvar
  std::filesystem::path data_dir;
  std::optional<int> port;  // unset: 8165, falling back to a free port
  std::vector<std::string> allowed_origins;  // always starts with the app origin
  bool allow_localhost_host = false;
  LogLevel log_level = LogLevel::info;
  bool log_stderr = false;
  std::vector<std::string> unknown_variables;

  // Test hooks (only read in builds with test hooks).
  bool test_control = false;
  std::string service_version = PELVAR_PLOT_VERSION;
  int start_delay_ms = 0;
  bool no_runtime_file = false;
  std::optional<long> runtime_pid;
  std::optional<int> runtime_port;
  int health_status = 200;
  std::string health_protocol_text = "1";
  bool ignore_shutdown = false;
  std::optional<int> cad_timeout_ms;
  std::optional<int> hub_handshake_ms;  // replaces the 15 s handshake limit of both hubs
  std::optional<int> hub_silence_ms;    // replaces the 30 s silence limit of both hubs
  std::optional<ojson> system_values;
};

inline constexpr const char* kAppOrigin = "pelvar-app://localhost";

using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

// HOME + "/Library/Application Support"; fails when HOME is unset or empty.
Result<std::filesystem::path> application_support_dir(const EnvLookup& env);

// Reads every setting; the error names the offending variable.
Result<Config> load_config(const EnvLookup& env, const std::vector<std::string>& plot_variable_names);

EnvLookup process_env();
std::vector<std::string> process_plot_variable_names();

}  // namespace plot
