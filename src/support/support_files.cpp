#include "support/support_files.h"

namespace support {

void SupportFiles::grant_drop(std::vector<std::string> paths) {
  std::lock_guard lock(drop_mutex_);
  granted_drop_paths_ = std::move(paths);
}

std::vector<std::string> SupportFiles::granted_drop_paths() const {
  std::lock_guard lock(drop_mutex_);
  return granted_drop_paths_;
}

std::string feedback_compose_destination(const std::string& locale) {
  std::string code = "zh-CN";
  if (locale == "en-US" || locale == "en") code = "en";
  if (locale == "zh-TW" || locale == "zh-Hant") code = "zh-Hant";
  return "/account/?lang=" + code + "&compose=1#feedback";
}

}  // namespace support
