// Seed files and the records the control API adds: accounts, notifications, releases.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "state/records.h"

namespace webplatform {

Account parse_account(const nlohmann::json& spec);
Notification parse_notification(const nlohmann::json& spec, std::int64_t id);
// Builds the release's package; `package_from` replaces a seeded package (the demo).
Release parse_release(const nlohmann::json& spec, const std::optional<std::filesystem::path>& package_from);
Delivery parse_delivery(const nlohmann::json& spec);

// The seed file shipped beside the sources, found from the executable or the build.
nlohmann::json load_seed_file(const std::filesystem::path& path);

}  // namespace webplatform
