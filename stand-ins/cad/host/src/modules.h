// The loaded modules and their command groups: loading, start-up messages, unloading with its
// check for what a module left behind, and the auto-loader of add-in bundles.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "model.h"

namespace cadhost::detail {

// Keeps one heap-allocated record per module, owned by the records vector, and groups of commands
// beside them. Load, start, unload and lookup calls hand out plain ModuleRec pointers, as
// loadOrder does. Such a pointer survives growth of the vector but dangles once its owning entry
// is erased.
struct ModuleRec {
  std::string name;
  std::filesystem::path path;
  void* handle = nullptr;
  EntryPoint entry = nullptr;
  bool loaded = false, locked = true;
  std::optional<bool> mdiAware;
  int loads = 0;
  std::vector<std::pair<std::uintptr_t, std::uintptr_t>> segments;
  bool contains(const void* p) const;
};

// Owns its commands through unique_ptr, so a group can be moved but not copied, and erasing one
// destroys its commands.
struct CmdGroup {
  std::wstring name;
  std::vector<std::unique_ptr<AcEdCommand>> commands;
  std::uint64_t order = 0;
};

class Modules {
 public:
  Result<ModuleRec*> loadModule(const std::filesystem::path& path);
  Result<ModuleRec*> loadEntry(EntryPoint entry, const std::string& name);
  Result<ModuleRec*> startModule(ModuleRec* rec);
  Result<ModuleRec*> unloadModule(ModuleRec* rec, bool atQuit);
  ModuleRec* findModule(const std::string& nameOrPath);
  ModuleRec* moduleOf(const void* appId);
  ModuleRec* moduleContaining(const void* address);
  json autoload(const std::filesystem::path& dir);
  std::filesystem::path resolveModulePath(const std::filesystem::path& p);
  void sendDocMessage(AcRx::AppMsgCode msg, DocData* d);

  std::vector<std::unique_ptr<ModuleRec>> records;
  // Non-owning: an entry must leave this list before its record is destroyed.
  std::vector<ModuleRec*> loadOrder;
  std::vector<CmdGroup> groups;
  std::uint64_t groupSeq = 0;
  std::vector<std::filesystem::path> supportFolders;
  std::vector<std::filesystem::path> perDocLisp;
};

}  // namespace cadhost::detail
