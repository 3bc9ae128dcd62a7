// Scripted dialog answers (the test hook PELVAR_DIALOG_SCRIPT and the recorder's answers).
#pragma once

#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "desktop/backend.h"

namespace desktop::detail {

class DialogScript {
 public:
  DialogScript(std::vector<Json> answers, std::optional<std::filesystem::path> log);
  static Result<std::unique_ptr<DialogScript>> load(const std::filesystem::path& file);
  // The request's options as one JSON object: {dialog, title, filters, parent, ...}.
  static Json describe(const DialogRequest& request);
  // The next answer; another kind, or none left, is "scripted dialog mismatch".
  DialogAnswer answer(const DialogRequest& request);

 private:
  std::mutex mutex_;
  std::deque<Json> answers_;
  std::optional<std::filesystem::path> log_;
};

}  // namespace desktop::detail
