// Test support: point a tool of the table at a fake for the life of a scope.
#pragma once

#include <cstdint>
#include <filesystem>

#include "macos/tools.h"

namespace macos::testing {

// While alive, `tool` resolves to `program` for both lookup forms. Guards nest: the
// newest one for a tool wins, and each restores the previous state when it ends.
class ScopedToolOverride {
 public:
  ScopedToolOverride(Tool tool, std::filesystem::path program);
  ~ScopedToolOverride();
  ScopedToolOverride(const ScopedToolOverride&) = delete;
  ScopedToolOverride& operator=(const ScopedToolOverride&) = delete;

 private:
  std::uint64_t id_;
};

}  // namespace macos::testing
