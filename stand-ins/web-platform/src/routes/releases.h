// Release metadata, the updater's manifest and package downloads (update listener).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "state/platform.h"

namespace webplatform {

// Strict major.minor.patch: no leading zeros, no suffix.
std::optional<std::array<long, 3>> parse_version(std::string_view text);

// The updater manifest of a release, signed as its manifest mode says (mutex held).
nlohmann::ordered_json release_manifest(const Platform& platform, const Release& release);

}  // namespace webplatform
