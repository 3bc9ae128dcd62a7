// Attachments of a support request: the files the user picked or dropped.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace support {

class SupportFiles {
 public:
  // The last native drop replaces the set of paths a page may attach.
  void grant_drop(std::vector<std::string> paths);
  std::vector<std::string> granted_drop_paths() const;

 private:
  mutable std::mutex drop_mutex_;
  std::vector<std::string> granted_drop_paths_;
};

// "/account/?lang=" + en | zh-Hant | zh-CN + "&compose=1#feedback".
std::string feedback_compose_destination(const std::string& locale);

}  // namespace support
