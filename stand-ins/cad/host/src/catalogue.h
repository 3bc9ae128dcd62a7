// The plot catalogue: devices with their media, plot style tables and the support folders,
// read from the catalogue file and read again when the file changes.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "model.h"

namespace cadhost::detail {

struct Medium {
  std::string canonical;
  std::optional<std::string> locale;
  double widthMm = 0, heightMm = 0;
  std::array<double, 4> margins{0, 0, 0, 0};
};
struct Device {
  std::string name;
  bool canPlot = true;
  std::vector<Medium> media;
};
struct Catalogue {
  std::filesystem::path file;
  std::filesystem::file_time_type stamp;
  std::vector<Device> devices;
  std::vector<std::string> styleSheets;  // as resolved (absolute, or bare)
  std::vector<std::filesystem::path> fontFolders, supportFolders;
  const Device* device(std::string_view name) const;
};
Result<std::unique_ptr<Catalogue>> read_catalogue(const std::filesystem::path& file);
// Reads the catalogue file again when it changed since it was read.
void refresh_catalogue();

// The catalogue the host plots with.
struct CatalogueStore {
  std::unique_ptr<Catalogue> current;
};

}  // namespace cadhost::detail
