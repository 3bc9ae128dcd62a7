// Build step: writes the packaged manifests.
//   pelvar-write-manifest plot RESOURCE_DIR VERSION OUTPUT    (resources.sha256.json)
//   pelvar-write-manifest bundle BUNDLE_DIR VERSION OUTPUT    (bundle-manifest.json)
// The output is replaced only when its content changes, so dependent steps stay idle.
#include <cstdio>
#include <string>
#include <string_view>

#include "mac_cad_install/files.h"
#include "plot_service/packaged_resource_check.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: pelvar-write-manifest plot|bundle FOLDER VERSION OUTPUT\n");
    return 64;
  }
  const std::string_view kind = argv[1];
  desktop::Result<std::string> text = desktop::fail("unknown manifest kind: " + std::string(kind));
  if (kind == "plot") text = plot_service::render_packaged_resource_manifest(argv[2], argv[3]);
  if (kind == "bundle") text = plot_service::render_cad_bundle_manifest(argv[2], argv[3]);
  if (!text) {
    std::fprintf(stderr, "pelvar-write-manifest: %s\n", text.error().c_str());
    return 1;
  }
  const std::filesystem::path output = argv[4];
  if (auto old = mac_cad_install::read_whole_file(output); old && old.value() == text.value()) return 0;
  if (auto written = mac_cad_install::write_atomic(output, text.value()); !written) {
    std::fprintf(stderr, "pelvar-write-manifest: %s: %s\n", output.c_str(), written.error().c_str());
    return 1;
  }
  return 0;
}
