// Update packages: gzip-compressed tar archives whose one top-level entry is the
// application folder, built in memory with libarchive.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace webplatform {

inline constexpr const char* kAppFolderName = "Draftory Pelvar.app";

struct PackageEntry {
  std::string path;  // inside the application folder
  std::string contents;
  int mode = 0644;
};

std::string pack_entries(const std::vector<PackageEntry>& entries);
// Packs a folder as the application folder; throws std::runtime_error when it cannot.
std::string pack_directory(const std::filesystem::path& folder);

}  // namespace webplatform
