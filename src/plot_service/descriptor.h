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
  // What every call but health must carry (as "Authorization: Bearer ..."); a service that
  // writes none takes its shutdown token for it.
  std::string connection_token;
  bool operator==(const PlotRuntimeDescriptor&) const = default;
};

// The nine keys in their declared order, then the connection token. The page never needs
// the shutdown token (only the shell stops the service), so its form carries "" there; it
// needs the connection token for every call.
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
// The file is read through descriptors and only when it is a plain file of this user in a
// real folder of this user: a link or another owner's file could hand the shell a stranger's
// service and secret.
desktop::Result<PlotRuntimeDescriptor> read_runtime_descriptor();

}  // namespace plot_service
