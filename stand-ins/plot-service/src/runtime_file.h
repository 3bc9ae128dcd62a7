// runtime.json: how the shell and the plug-in find this instance.
#pragma once

#include "util.h"

#include <filesystem>
#include <string>

namespace plot {

struct RuntimeInfo {
  std::string service_version;
  std::string instance_id;
  long pid = 0;
  int port = 0;
  std::string started_at;
  std::string shutdown_token;
  // Every call but health must carry it (http/auth.h); a separate secret from the shutdown
  // token, so that a caller may use the service without being able to stop it.
  std::string connection_token;
};

// The descriptor's text: ten keys in fixed order, two-space indent, final newline.
std::string runtime_json_text(const RuntimeInfo& info);

// Writes `dir`/runtime.json atomically (temp file 0600, fsync, rename, fsync of the folder).
Result<bool> write_runtime_file(const std::filesystem::path& dir, const RuntimeInfo& info);

// Deletes `dir`/runtime.json only when it still names `instance_id`; true when it was deleted.
bool remove_runtime_file_if_ours(const std::filesystem::path& dir, const std::string& instance_id);

}  // namespace plot
