// Integrity of what the application ships: the Plot service's folder against
// "resources.sha256.json", and a plug-in bundle folder against its "bundle-manifest.json".
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/result.h"
#include "plot_service/packaged_app.h"

namespace plot_service {

struct PackagedResourceEntry {
  std::string path;  // relative to the resource folder, "/"-separated
  std::uint64_t size = 0;
  std::string sha256;  // 64 lower-case hexadecimal digits
};

struct PackagedResourceManifest {
  std::uint32_t schema_version = 0;
  std::string version;
  std::string platform;
  std::vector<PackagedResourceEntry> resources;
};

struct CadBundleManifestEntry {
  std::string path;  // relative to the bundle folder
  std::uint64_t size = 0;
  std::string sha256;  // either case
};

struct CadBundleManifest {
  std::uint32_t schema_version = 0;
  std::string version;
  std::vector<CadBundleManifestEntry> resources;
};

// The JSON reader's error text on failure (syntax with line and column, missing or
// repeated key, wrong type naming the record).
desktop::Result<PackagedResourceManifest> parse_packaged_resource_manifest(std::string_view text);
desktop::Result<CadBundleManifest> parse_cad_bundle_manifest(std::string_view text);

// Only normal path components, no root, no leading ".", no "..", no backslash.
bool is_safe_manifest_path(std::string_view path);

// SHA-256 of the file's bytes as 64 lower-case hexadecimal digits, streamed in 64 KiB
// blocks through a descriptor opened without following a final symbolic link; the
// system's text alone on failure.
desktop::Result<std::string> file_digest(const std::filesystem::path& file);
// The same over an open descriptor, read from its current offset to its end.
desktop::Result<std::string> descriptor_digest(int fd);

desktop::Status verify_plot_resource_tree(const std::filesystem::path& resource_dir,
                                          const std::vector<PackagedResourceEntry>& resources);

desktop::Status verify_packaged_plot_resources(const PackagedApp& app);

desktop::Status verify_cad_bundle(const std::filesystem::path& bundle, std::string_view manifest,
                                  std::string_view expected_version);

// Manifests as the build writes them (two-space indented JSON, files in byte order of
// their paths). Every entry of the folder must be a regular file or a folder.
// "resources.sha256.json" for the WebServer folder inside `resource_dir`.
desktop::Result<std::string> render_packaged_resource_manifest(const std::filesystem::path& resource_dir,
                                                               std::string_view version);
// "bundle-manifest.json" for a bundle folder.
desktop::Result<std::string> render_cad_bundle_manifest(const std::filesystem::path& bundle,
                                                        std::string_view version);

}  // namespace plot_service
