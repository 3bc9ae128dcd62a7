// The check of the plug-in package's description file (PackageContents.xml), its folders
// and its native modules' Info.plist files, read with the system's XML and plist tools.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/result.h"

namespace mac_cad_install {

// One component group as read; an absent attribute reads as "".
struct PackageComponent {
  std::string app_name;
  std::string app_type;
  std::string module_name;
  std::string os;
  std::string platform;
  std::string series_min;
  std::string series_max;
  std::string support_path;
  std::string load_on_startup;
  std::string per_document;
};

struct PackageDescription {
  std::string app_version;
  std::vector<PackageComponent> components;
};

using ProductSeries = std::pair<std::uint16_t, std::uint16_t>;

// "R<major>.<minor>", both ASCII digits within 16 bits.
desktop::Result<ProductSeries> product_series(std::string_view text);

// Runs xmllint --nonet --xpath EXPR FILE; the trimmed output.
desktop::Result<std::string> xml_string(const std::filesystem::path& file, const std::string& expression);

// Runs plutil -extract KEY raw -o - FILE; the trimmed value.
desktop::Result<std::string> plist_string(const std::filesystem::path& file, const std::string& key);

// Reads the description of `package`, then runs verify_package_description.
desktop::Status verify_package_layout(const std::filesystem::path& package, std::string_view version);

desktop::Status verify_package_description(const std::filesystem::path& package, std::string_view version,
                                           const PackageDescription& description);

}  // namespace mac_cad_install
