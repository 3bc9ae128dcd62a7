/*
 * Loads, starts and unloads application modules, and loads the LISP files of bundles. loadModule
 * and loadEntry find or create a ModuleRec in records, and startModule sends it the init message.
 * A record outlives an unload, so a later load reuses its entry point; loadOrder holds just the
 * started modules, in the order in which sendDocMessage calls them. unloadModule uses
 * ModuleRec::contains to find commands and reactors that still point into the module. autoload
 * goes through bundles and hands their LISP components to the documents.
 */
#include "modules.h"

#include <dlfcn.h>

#include <cstdio>

#include <tinyxml2.h>

#include "core.h"

namespace cadhost::detail {

void Modules::sendDocMessage(AcRx::AppMsgCode msg, DocData* d) {
  for (ModuleRec* m : loadOrder) {
    if (!m->loaded) continue;
    const auto rc = m->entry(msg, m);
    if (rc != AcRx::kRetOK) event_log().event("moduleMessageFailed", {{"module", m->name}, {"message", msg}, {"doc", d ? d->id : ""}});
  }
}
// Compares files, not address ranges: dladdr names the file that holds p, and heap memory belongs
// to none, so it gives false. A record from loadEntry has no path, so the file that holds its
// entry point stands in; modules linked into one binary then all match.
bool ModuleRec::contains(const void* p) const {
  if (p == nullptr) return false;
  Dl_info info{};
  if (dladdr(p, &info) == 0 || info.dli_fname == nullptr) return false;
  std::error_code ec;
  const auto where = std::filesystem::weakly_canonical(info.dli_fname, ec);
  if (!path.empty()) return where == path;
  Dl_info mine{};
  if (dladdr(reinterpret_cast<void*>(entry), &mine) == 0 || mine.dli_fname == nullptr) return false;
  return where == std::filesystem::weakly_canonical(mine.dli_fname, ec);
}

ModuleRec* Modules::moduleOf(const void* appId) {
  for (auto& m : records)
    if (m.get() == appId) return m.get();
  return nullptr;
}

ModuleRec* Modules::moduleContaining(const void* address) {
  for (auto& m : records)
    if (m->contains(address)) return m.get();
  return nullptr;
}

ModuleRec* Modules::findModule(const std::string& nameOrPath) {
  std::error_code ec;
  for (auto& m : records)
    if (m->name == nameOrPath || iequals(m->name, nameOrPath) || m->path == std::filesystem::weakly_canonical(nameOrPath, ec))
      return m.get();
  return nullptr;
}

// Turns a name into the canonical path under which records are compared. A relative path is taken
// from the first support folder that has it, else from the working directory. For a bundle,
// Tool.bundle becomes Tool.bundle/Contents/MacOS/Tool, unless Info.plist names another executable.
std::filesystem::path Modules::resolveModulePath(const std::filesystem::path& p) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path candidate = p;
  if (p.is_relative()) {
    candidate.clear();
    for (const auto& f : supportFolders)
      if (fs::exists(f / p, ec)) {
        candidate = f / p;
        break;
      }
    if (candidate.empty()) candidate = fs::absolute(p, ec);
  }
  const std::string s = candidate.string();
  // More than seven characters means at least eight, so size() - 8 cannot wrap below zero.
  const bool bundle = s.size() > 7 && (s.compare(s.size() - 7, 7, ".bundle") == 0 || s.compare(s.size() - 8, 8, ".bundle/") == 0);
  if (bundle && fs::is_directory(candidate, ec)) {
    std::string exe = candidate.filename().string();
    // With a trailing slash filename() is empty, so the bundle name comes from the parent path.
    if (exe.empty()) exe = candidate.parent_path().filename().string();
    exe = exe.substr(0, exe.size() - 7);
    tinyxml2::XMLDocument plist;
    const fs::path info = candidate / "Contents" / "Info.plist";
    if (plist.LoadFile(info.c_str()) == tinyxml2::XML_SUCCESS) {
      // In a property list dict the value is the element right after its key, hence the step to
      // the next sibling.
      if (auto* dict = plist.FirstChildElement("plist") ? plist.FirstChildElement("plist")->FirstChildElement("dict") : nullptr)
        for (auto* k = dict->FirstChildElement("key"); k; k = k->NextSiblingElement("key"))
          if (k->GetText() && std::string(k->GetText()) == "CFBundleExecutable")
            if (auto* v = k->NextSiblingElement(); v && v->GetText()) exe = v->GetText();
    }
    candidate = candidate / "Contents" / "MacOS" / exe;
  }
  return fs::weakly_canonical(candidate, ec);
}

Result<ModuleRec*> Modules::startModule(ModuleRec* rec) {
  // The module counts as loaded before its entry point runs, so code it calls during
  // initialisation finds it so; a failure takes this back below. locked starts true, and
  // unloadModule refuses the module until that is cleared.
  rec->loaded = true;
  rec->locked = true;
  ++rec->loads;
  if (std::find(loadOrder.begin(), loadOrder.end(), rec) == loadOrder.end()) loadOrder.push_back(rec);
  // A load can happen inside a step, so the outer context is put back afterwards.
  const std::string saved = main_loop().stepContext;
  main_loop().stepContext = "load of " + rec->name;
  const auto rc = rec->entry(AcRx::kInitAppMsg, rec);
  main_loop().stepContext = saved;
  if (rc != AcRx::kRetOK) {
    rec->loaded = false;
    // The record stays in records, so the next load sends the init message again without another
    // dlopen.
    loadOrder.erase(std::remove(loadOrder.begin(), loadOrder.end(), rec), loadOrder.end());
    event_log().event("moduleLoadFailed", {{"module", rec->name}, {"return", rc}});
    event_log().print("host", "[host] module " + rec->name + " failed to initialise (" + std::to_string(rc) + ").\n");
    return Result<ModuleRec*>::failure("initialisation returned " + std::to_string(rc), "status");
  }
  event_log().event("moduleLoad", {{"module", rec->name}, {"path", rec->path.string()}, {"loads", rec->loads}});
  main_loop().endOfStep("load of " + rec->name);
  return rec;
}

Result<ModuleRec*> Modules::loadModule(const std::filesystem::path& p) {
  const std::filesystem::path path = resolveModulePath(p);
  for (auto& m : records)
    if (m->path == path) {
      if (m->loaded) return m.get();
      return startModule(m.get());
    }
  // RTLD_NOW makes missing symbols fail here and not at a later call. RTLD_LOCAL keeps modules
  // from binding to each other's symbols, since each exports acrxEntryPoint. RTLD_NODELETE keeps
  // the code mapped even after a dlclose.
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (h == nullptr) {
    const char* err = dlerror();
    const std::string msg = err ? err : "dlopen failed";
    event_log().event("moduleLoadFailed", {{"path", path.string()}, {"error", msg}});
    return Result<ModuleRec*>::failure(msg, "load_failed");
  }
  auto* entry = reinterpret_cast<EntryPoint>(dlsym(h, "acrxEntryPoint"));
  if (entry == nullptr) {
    event_log().event("moduleLoadFailed", {{"path", path.string()}, {"error", "not an application module"}});
    return Result<ModuleRec*>::failure("not an application module", "load_failed");
  }
  auto rec = std::make_unique<ModuleRec>();
  rec->name = path.filename().string();
  if (rec->name.size() > 3 && rec->name.compare(rec->name.size() - 3, 3, ".so") == 0)
    rec->name = rec->name.substr(0, rec->name.size() - 3);
  rec->path = path;
  rec->handle = h;
  rec->entry = entry;
  // records owns the ModuleRec through a unique_ptr, so this address stays the same when records
  // grows. The module receives it as its application id.
  ModuleRec* raw = rec.get();
  records.push_back(std::move(rec));
  return startModule(raw);
}

// The entry point identifies the module here: a second call with another name returns the record
// under its first name. path and handle stay unset.
Result<ModuleRec*> Modules::loadEntry(EntryPoint entry, const std::string& name) {
  for (auto& m : records)
    if (m->entry == entry) {
      if (m->loaded) return m.get();
      return startModule(m.get());
    }
  auto rec = std::make_unique<ModuleRec>();
  rec->name = name;
  rec->entry = entry;
  ModuleRec* raw = rec.get();
  records.push_back(std::move(rec));
  return startModule(raw);
}

Result<ModuleRec*> Modules::unloadModule(ModuleRec* rec, bool atQuit) {
  if (!rec->loaded) return rec;
  // At quit a locked module gets kQuitMsg and stays loaded with its commands and reactors; an
  // unlocked one takes the normal unload path below.
  if (rec->locked) {
    if (atQuit) {
      rec->entry(AcRx::kQuitMsg, rec);
      event_log().event("moduleQuit", {{"module", rec->name}});
      return rec;
    }
    return Result<ModuleRec*>::failure("application is locked and cannot be unloaded: " + rec->name, "locked");
  }
  // A failing return is logged, but the unload goes on.
  const auto rc = rec->entry(AcRx::kUnloadAppMsg, rec);
  if (rc != AcRx::kRetOK) event_log().event("moduleUnloadFailed", {{"module", rec->name}, {"return", rc}});
  // A lock still held now can only be released by code that is gone: reported at once, not
  // first at quit.
  for (DocData* d : documents().docs)
    if (d->lockCount > 0) event_log().diagnostic("lockedAtUnload", {{"module", rec->name}, {"doc", d->id}, {"lockCount", d->lockCount}});
  rec->loaded = false;
  loadOrder.erase(std::remove(loadOrder.begin(), loadOrder.end(), rec), loadOrder.end());
  // Leftovers: commands and reactors that still point into the module.
  for (auto g = groups.begin(); g != groups.end();) {
    for (auto c = g->commands.begin(); c != g->commands.end();) {
      if (rec->contains(reinterpret_cast<void*>((*c)->functionAddr()))) {
        event_log().diagnostic("leftovers", {{"module", rec->name}, {"kind", "command"}, {"group", to_utf8(g->name)},
                                 {"command", to_utf8((*c)->globalName())}});
        c = g->commands.erase(c);
      } else {
        ++c;
      }
    }
    g = g->commands.empty() ? groups.erase(g) : g + 1;
  }
  // A reactor on the heap lies in no file, so its first word is tested too: with the usual C++ ABI
  // that is the vtable pointer, which leads to the module that defines the class. The object must
  // still be alive.
  auto inModule = [rec](const void* obj) {
    return rec->contains(obj) || rec->contains(*reinterpret_cast<void* const*>(obj));
  };
  auto sweep = [&](auto& list, const char* kind) {
    for (auto it = list.begin(); it != list.end();) {
      if (inModule(*it)) {
        event_log().diagnostic("leftovers", {{"module", rec->name}, {"kind", kind}});
        it = list.erase(it);
      } else {
        ++it;
      }
    }
  };
  sweep(documents().docReactors, "docManagerReactor");
  sweep(documents().editorReactors, "editorReactor");
  for (DocData* d : documents().docs) sweep(d->inputReactors, "inputContextReactor");
  std::size_t queued = 0;
  {
    // Other threads may post meanwhile. The callbacks are counted and left in the queue.
    std::lock_guard lock(main_loop().queueMutex);
    for (const auto& w : main_loop().queue)
      if (w.type == WorkItem::Callback && rec->contains(reinterpret_cast<void*>(w.fn))) ++queued;
  }
  event_log().event("moduleUnload", {{"module", rec->name}, {"queuedCallbacks", queued}});
  return rec;
}

json Modules::autoload(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  json loaded = json::array(), skipped = json::array();
  std::error_code ec;
  std::vector<fs::path> bundles;
  if (fs::is_directory(dir, ec))
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      const std::string n = e.path().filename().string();
      if (e.is_directory() && n.size() > 7 && n.compare(n.size() - 7, 7, ".bundle") == 0) bundles.push_back(e.path());
    }
  // Directory order is unspecified, so sorting by name keeps the load order the same between runs.
  std::sort(bundles.begin(), bundles.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().string() < b.filename().string();
  });
  // Pairs compare major first, then minor: R9.2 gives (9, 2) and sorts below R10.0, which as text
  // would come first. Text that does not fit gives no value.
  auto series_value = [](const std::string& s) -> std::optional<std::pair<int, int>> {
    int major = 0, minor = 0;
    if (std::sscanf(s.c_str(), "R%d.%d", &major, &minor) != 2) return std::nullopt;
    return std::make_pair(major, minor);
  };
  const auto host = series_value(host_options().series);
  for (const auto& b : bundles) {
    tinyxml2::XMLDocument xml;
    if (xml.LoadFile((b / "PackageContents.xml").c_str()) != tinyxml2::XML_SUCCESS || !xml.RootElement()) {
      event_log().print("host", "[host] skipped " + b.filename().string() + ": PackageContents.xml is missing or malformed.\n");
      skipped.push_back({{"bundle", b.filename().string()}, {"reason", "PackageContents.xml is missing or malformed"}});
      continue;
    }
    auto rel = [&](const char* v) {
      std::string s = v ? v : "";
      if (s.rfind("./", 0) == 0) s = s.substr(2);
      return b / s;
    };
    for (auto* comp = xml.RootElement()->FirstChildElement("Components"); comp;
         comp = comp->NextSiblingElement("Components")) {
      auto* req = comp->FirstChildElement("RuntimeRequirements");
      auto attr = [](tinyxml2::XMLElement* e, const char* n) { return std::string(e && e->Attribute(n) ? e->Attribute(n) : ""); };
      const auto lo = series_value(attr(req, "SeriesMin")), hi = series_value(attr(req, "SeriesMax"));
      // Both limits are inclusive: with R9.2 to R10.1, a host of R10.0 is taken. A missing limit,
      // or a host series that does not parse, rejects the block.
      const bool take = req && iequals(attr(req, "OS"), "Mac") && iequals(attr(req, "Platform"), "AutoCAD") && host && lo &&
                        hi && *lo <= *host && *host <= *hi;
      if (!take) {
        skipped.push_back({{"bundle", b.filename().string()}, {"reason", "runtime requirements do not match"}});
        continue;
      }
      const std::string support = attr(req, "SupportPath");
      if (!support.empty()) supportFolders.push_back(rel(support.c_str()));
      for (auto* ce = comp->FirstChildElement("ComponentEntry"); ce; ce = ce->NextSiblingElement("ComponentEntry")) {
        if (!iequals(attr(ce, "LoadOnAutoCADStartup"), "True")) continue;
        if (!iequals(attr(ce, "AppType"), "Lisp")) {
          event_log().print("host", "[host] skipped component " + attr(ce, "ModuleName") + " of type " + attr(ce, "AppType") + ".\n");
          skipped.push_back({{"bundle", b.filename().string()}, {"module", attr(ce, "ModuleName")}, {"reason", "not a LISP component"}});
          continue;
        }
        const fs::path lsp = rel(attr(ce, "ModuleName").c_str());
        if (iequals(attr(ce, "PerDocument"), "True")) {
          perDocLisp.push_back(lsp);
          // Documents already in the list get the file now. The loop walks a copy, because the
          // LISP code may change that list.
          for (DocData* d : std::vector<DocData*>(documents().docs)) {
            std::string err;
            documents().lispLoadFile(d, lsp, err);
          }
        } else {
          std::string err;
          documents().lispLoadFile(documents().current, lsp, err);
        }
        loaded.push_back(lsp.string());
      }
    }
  }
  event_log().event("autoload", {{"dir", dir.string()}, {"loaded", loaded}, {"skipped", skipped}});
  return {{"loaded", loaded}, {"skipped", skipped}};
}

}  // namespace cadhost::detail
