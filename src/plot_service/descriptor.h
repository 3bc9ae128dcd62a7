// The Plot service's runtime descriptor runtime.json and its health reply.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "desktop/result.h"

namespace plot_service {

struct PlotRuntimeDescriptor {
  std::uint32_t schema_version = 0;
  std::string service_version;
  std::uint32_t protocol_version = 0;
  std::string instance_id;
  std::uint32_t pid = 0;
  std::uint16_t port = 0;
  std::string origin;
  std::string started_at;
  std::string shutdown_token;
  bool operator==(const PlotRuntimeDescriptor&) const = default;
};

// The nine keys in their declared order. The page never needs the shutdown token (only
// the shell stops the service), so its form carries "".
enum class TokenForm { Keep, Blank };
nlohmann::ordered_json to_json(const PlotRuntimeDescriptor&, TokenForm);

// "http://127.0.0.1:" + port.
std::string loopback_origin(std::uint32_t port);

// HOME/Library/Application Support, or "Unable to resolve the current user's
// application-data directory".
desktop::Result<std::filesystem::path> application_data_root();
desktop::Result<std::filesystem::path> runtime_file_path();

// Parses and checks a descriptor text (schema and protocol 1, a port, its loopback origin).
desktop::Result<PlotRuntimeDescriptor> parse_runtime_descriptor(std::string_view text);
desktop::Result<PlotRuntimeDescriptor> read_runtime_descriptor();

}  // namespace plot_service
