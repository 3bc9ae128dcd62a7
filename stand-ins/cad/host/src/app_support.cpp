/*
 * Builds the add-in folder on top of the per-user base folder, so the fallback to the working
 * directory moves both.
 */
#include "cadhost/app_support.h"

#include "macos/paths.h"

namespace cadhost {

std::filesystem::path application_support() {
  auto dir = macos::application_support_dir();
  if (dir) return *dir;
  return std::filesystem::path(".") / "Library" / "Application Support";
}

std::filesystem::path default_addins_dir() { return application_support() / "Autodesk" / "ApplicationAddins"; }

}  // namespace cadhost
