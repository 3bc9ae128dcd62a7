/*
 * Hands out numeric ids for shared resources and looks them up again under one mutex. An id comes
 * from add, stays valid until close or clear, and is reported as not available afterwards.
 */
#include "desktop/invocation.h"

namespace desktop {

Resource::~Resource() = default;

std::uint32_t ResourceTable::add(std::shared_ptr<Resource> resource) {
  std::lock_guard lock(mutex_);
  const std::uint32_t rid = next_++;
  items_.emplace(rid, std::move(resource));
  return rid;
}

Result<std::shared_ptr<Resource>> ResourceTable::get_any(std::uint32_t rid) const {
  std::lock_guard lock(mutex_);
  auto it = items_.find(rid);
  if (it == items_.end()) return fail("resource id " + std::to_string(rid) + " is not available");
  // The caller gets a shared reference of its own, so the resource outlives a close that happens
  // while it is in use.
  return it->second;
}

std::string ResourceTable::wrong_kind(std::uint32_t rid, std::string_view kind_text) {
  return "resource id " + std::to_string(rid) + " does not hold " + std::string(kind_text);
}

Status ResourceTable::close(std::uint32_t rid) {
  std::lock_guard lock(mutex_);
  if (items_.erase(rid) == 0) return fail("resource id " + std::to_string(rid) + " is not available");
  return {};
}

void ResourceTable::clear() {
  std::lock_guard lock(mutex_);
  items_.clear();
}

}  // namespace desktop
