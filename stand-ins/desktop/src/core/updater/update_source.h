// What an updater and its updates carry: the configured settings and one offered release.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/updater/bundle_install.h"
#include "core/updater/manifest.h"
#include "core/updater/minisign.h"

namespace desktop::detail {

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  PublicKey key;
  std::string target, arch, current_version, user_agent;
  std::optional<std::filesystem::path> ca_file;
  bool insecure_endpoints = false;
  InstallTarget install;
};

struct UpdateSource {
  std::shared_ptr<const UpdaterSettings> settings;
  Release release;
};

// The endpoint with its placeholders filled, percent-encoded.
std::string fill_endpoint(const std::string& endpoint, const UpdaterSettings& settings);

// The metadata the page and the shell see of an update: {rid, currentVersion, version,
// date, body, rawJson}; `date` is "pub_date" only when it is a string.
Json update_metadata(std::uint32_t rid, const class desktop::Update& update);

}  // namespace desktop::detail
