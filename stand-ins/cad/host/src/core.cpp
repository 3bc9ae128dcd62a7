// The host core: clock, logs, diagnostics, faults, the work queue and main-loop step,
// documents and their events, reactors, modules and quit.
#include <dlfcn.h>
#include <fnmatch.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>

#include <tinyxml2.h>

#include "internal.h"

namespace cadhost::detail {

json facts_for(const Node* n);
bool has_foreign_lock(const std::filesystem::path& file);

namespace {
Core* g_core = nullptr;
}

Core& core() {
  if (g_core == nullptr) {
    std::fprintf(stderr, "[cad-host] an SDK call was made with no host running\n");
    std::abort();
  }
  return *g_core;
}
Core* core_if() { return g_core; }

Core::Core() {
  mainThread = std::this_thread::get_id();
  eventFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  diag = json{{"openObjects", json::array()},       {"selectionSets", json::array()}, {"iterators", json::array()},
              {"strings", json::array()},           {"threadViolations", json::array()},
              {"formatViolations", json::array()},  {"leftovers", json::array()},
              {"residentDeleted", json::array()},   {"refusedCloses", json::array()},
              {"lockedAtQuit", json::array()},      {"lockedAtUnload", json::array()}};
  g_core = this;
}

Core::~Core() {
  Access::releasing = true;
  for (auto& d : allDocs) {
    if (d->db) d->db->data()->doc = nullptr;
    d->db.reset();
  }
  allDocs.clear();
  Access::releasing = false;
  if (eventFd >= 0) close(eventFd);
  g_core = nullptr;
}

// ---- clock ----
Adesk::UInt64 Core::steadyMs() const {
  std::lock_guard lock(clockMutex);
  if (options.clock == ClockMode::Manual) return manualSteady;
  return static_cast<Adesk::UInt64>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}
Adesk::Int64 Core::wallMs() const {
  std::lock_guard lock(clockMutex);
  if (options.clock == ClockMode::Manual) return manualWall;
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}
void Core::sleepMs(Adesk::UInt32 ms) {
  {
    std::lock_guard lock(clockMutex);
    if (options.clock == ClockMode::Manual) {
      manualSteady += ms;
      manualWall += ms;
      return;
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
void Core::advance(Adesk::UInt64 ms) {
  std::lock_guard lock(clockMutex);
  manualSteady += ms;
  manualWall += static_cast<Adesk::Int64>(ms);
}

// ---- logs ----
void Core::print(const std::string& source, const std::string& text, const DocData* doc) {
  json entry;
  {
    std::lock_guard lock(logMutex);
    const DocData* d = doc ? doc : (commandDoc ? commandDoc : current);
    entry = {{"seq", ++seq}, {"timeMs", 0}, {"doc", d ? json(d->id) : json(nullptr)}, {"source", source}, {"text", text}};
  }
  entry["timeMs"] = steadyMs();
  {
    std::lock_guard lock(logMutex);
    transcript.push_back(entry);
  }
  if (!options.quiet) {
    std::cout << text;
    std::cout.flush();
  }
  if (listener) listener("console", entry);
}

void Core::event(const std::string& kind, json fields) {
  fields["kind"] = kind;
  fields["timeMs"] = steadyMs();
  {
    std::lock_guard lock(logMutex);
    fields["seq"] = ++seq;
    events.push_back(fields);
  }
  if (listener) listener("events", fields);
}

void Core::diagnostic(const std::string& list, json entry) {
  std::lock_guard lock(logMutex);
  diag[list].push_back(std::move(entry));
}

void Core::plotRecord(json record) {
  {
    std::lock_guard lock(logMutex);
    plots.push_back(record);
  }
  if (listener) listener("plots", record);
}

void Core::checkThread(const char* call) {
  if (onMainThread()) return;
  diagnostic("threadViolations", {{"call", call}, {"thread", "other"}});
  if (options.strictThreads) {
    std::fprintf(stderr, "[cad-host] thread violation: %s called off the main thread\n", call);
    std::abort();
  }
}

// ---- faults ----
int FaultHit::status(int fallback) const {
  if (spec && spec->contains("status") && (*spec)["status"].is_number_integer()) return (*spec)["status"].get<int>();
  return fallback;
}
bool FaultHit::absent() const { return spec && spec->value("absent", false); }
std::optional<json> FaultHit::result() const {
  if (spec && spec->contains("result")) return (*spec)["result"];
  return std::nullopt;
}

FaultHit Core::fault(const std::string& call, const json& facts) {
  std::lock_guard lock(faultMutex);
  if (faults.empty()) return {};
  for (auto& rule : faults) {
    if (rule.spec.value("call", "") != call) continue;
    bool match = true;
    if (rule.spec.contains("match"))
      for (auto it = rule.spec["match"].begin(); it != rule.spec["match"].end() && match; ++it) {
        const std::string want = it.value().is_string() ? it.value().get<std::string>() : it.value().dump();
        if (it.key() == "thread") {
          match = want == (onMainThread() ? "main" : "other");
          continue;
        }
        if (!facts.contains(it.key()) || !facts[it.key()].is_string()) {
          match = false;
          continue;
        }
        const std::string have = facts[it.key()].get<std::string>();
        if (it.key() == "path") match = fnmatch(want.c_str(), have.c_str(), 0) == 0;
        else if (it.key() == "class") match = want == have;
        else match = iequals(want, have);
      }
    if (!match) continue;
    if (rule.spec.contains("count") && rule.hits >= rule.spec["count"].get<int>()) continue;
    if (rule.passed < rule.spec.value("skip", 0)) {
      ++rule.passed;
      return {};
    }
    ++rule.hits;
    json e = {{"call", call}, {"rule", rule.id}, {"facts", facts}};
    {
      std::lock_guard l2(logMutex);
      e["kind"] = "faultHit";
      e["seq"] = ++seq;
      events.push_back(e);
    }
    return {true, std::make_shared<const json>(rule.spec)};
  }
  return {};
}

// ---- work ----
void Core::wake() {
  const std::uint64_t one = 1;
  if (eventFd >= 0) (void)!write(eventFd, &one, sizeof one);
}

Acad::ErrorStatus Core::post(WorkItem item) {
  {
    std::lock_guard lock(queueMutex);
    if (quitting) return Acad::eQueueClosed;
    queue.push_back(std::move(item));
  }
  wake();
  return Acad::eOk;
}

namespace {

bool db_present(Core& c, DocData* d) { return c.docDatabase(d) != nullptr; }

}  // namespace

// Reads the next complete item of a command line; false when nothing complete is there.
bool next_item(const std::wstring& in, std::size_t& pos, std::wstring& item, bool& lisp) {
  std::size_t i = pos;
  while (i < in.size() && (in[i] == L' ' || in[i] == L'\t' || in[i] == L'\r' || in[i] == L'\n')) ++i;
  if (i >= in.size()) {
    pos = i;
    return false;
  }
  if (in[i] == L'(') {
    int depth = 0;
    bool str = false, comment = false;
    for (std::size_t k = i; k < in.size(); ++k) {
      const wchar_t ch = in[k];
      if (comment) {
        if (ch == L'\n') comment = false;
        continue;
      }
      if (str) {
        if (ch == L'\\') ++k;
        else if (ch == L'"') str = false;
        continue;
      }
      if (ch == L'"') str = true;
      else if (ch == L';') comment = true;
      else if (ch == L'(') ++depth;
      else if (ch == L')' && --depth == 0) {
        item = in.substr(i, k + 1 - i);
        lisp = true;
        pos = k + 1;
        return true;
      }
    }
    return false;
  }
  if (in[i] == L')') {
    item = L")";
    lisp = true;
    pos = i + 1;
    return true;
  }
  std::size_t k = i;
  while (k < in.size() && in[k] != L' ' && in[k] != L'\t' && in[k] != L'\n' && in[k] != L'\r') ++k;
  if (k >= in.size()) return false;  // typed without Enter: waits
  item = in.substr(i, k - i);
  lisp = false;
  pos = k + 1;
  return true;
}

namespace {

bool has_runnable(DocData* d) {
  if (!d->activeCommand.empty() || d->inCommand) return false;
  std::size_t pos = 0;
  std::wstring item;
  bool lisp = false;
  return next_item(d->input, pos, item, lisp);
}

bool quiescent_now(Core& c, DocData* d) {
  return db_present(c, d) && !d->inCommand && d->activeCommand.empty() && !has_runnable(d);
}

}  // namespace

bool Core::idleNoLock() {
  if (!queue.empty()) return false;
  if (activationRequest || (active && has_runnable(active))) return false;
  if (!quiescenceNotices.empty()) return false;
  for (DocData* d : docs)
    if (!d->dbOpenNotified && db_present(*this, d)) return false;
  return true;
}

bool Core::idle() const {
  auto* self = const_cast<Core*>(this);
  std::lock_guard lock(self->queueMutex);
  return self->idleNoLock();
}

bool Core::step() {
  bool did = false;
  // 1. timers: databases that appeared
  for (DocData* d : std::vector<DocData*>(docs)) {
    if (!d->dbOpenNotified && db_present(*this, d)) {
      d->dbOpenNotified = true;
      did = true;
      AcDbDatabase* db = d->db.get();
      fireEditor("initialDwgFileOpenComplete", [db](AcEditorReactor* r) { r->initialDwgFileOpenComplete(db); }, d);
      queueQuiescence(d);
    }
  }
  // 2. a pending activation, then the active document's input
  if (DocData* req = activationRequest) {
    activationRequest = nullptr;
    did = true;
    if (req->open) activate(req);
  }
  if (DocData* a = active) {
    if (has_runnable(a)) {
      did = true;
      stepContext = "input of " + a->id;
      runInput(a);
      endOfStep(stepContext);
    }
  }
  // 3. quiescence notices
  while (!quiescenceNotices.empty()) {
    DocData* d = quiescenceNotices.front();
    quiescenceNotices.pop_front();
    did = true;
    if (d->open && quiescent_now(*this, d) && !d->quiescent) {
      d->quiescent = true;
      fireInput(d, true);
    }
  }
  // 4. one work item
  WorkItem item;
  bool have = false;
  {
    std::lock_guard lock(queueMutex);
    if (!queue.empty()) {
      item = std::move(queue.front());
      queue.pop_front();
      have = true;
    }
  }
  if (have) {
    did = true;
    if (item.type == WorkItem::Callback) {
      Dl_info info{};
      std::string symbol, module;
      if (dladdr(reinterpret_cast<void*>(item.fn), &info) != 0 && info.dli_sname) symbol = info.dli_sname;
      if (ModuleRec* m = moduleContaining(reinterpret_cast<void*>(item.fn))) module = m->name;
      char addr[32];
      std::snprintf(addr, sizeof addr, "%p", reinterpret_cast<void*>(item.fn));
      event("callbackRun", {{"function", addr}, {"module", module}, {"symbol", symbol}, {"thread", item.postingThread}});
      stepContext = "callback " + (symbol.empty() ? std::string(addr) : symbol);
      inAppContext = true;
      item.fn(item.data);
      inAppContext = false;
    } else {
      stepContext = "control request";
      item.request();
    }
    endOfStep(stepContext);
    stepContext = "top level";
  }
  return did;
}

void Core::endOfStep(const std::string& context) {
  for (auto& [node, info] : openObjects) {
    json e = {{"handle", hex_handle(node->handle)},
              {"class", to_utf8(node->cls->name())},
              {"mode", info.write ? "write" : "read"},
              {"context", info.context.empty() ? context : info.context}};
    bool seen = false;
    {
      std::lock_guard lock(logMutex);
      for (const auto& x : diag["openObjects"]) seen = seen || x == e;
    }
    if (!seen) diagnostic("openObjects", e);
  }
  auto once = [&](const char* list, json e) {
    bool seen = false;
    {
      std::lock_guard lock(logMutex);
      for (const auto& x : diag[list]) seen = seen || x == e;
    }
    if (!seen) diagnostic(list, e);
  };
  for (auto& [id, set] : selectionSets) once("selectionSets", {{"set", id}, {"length", set.size()}});
  for (const void* it : liveIterators) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", it);
    once("iterators", {{"iterator", buf}});
  }
  for (const ACHAR* s : liveStrings) once("strings", {{"text", to_utf8(s)}});
}

// ---- reactors ----
void Core::fireDoc(const char* name, const std::function<void(AcApDocManagerReactor*)>& call, DocData* d) {
  event("reactor", {{"reactor", "docManager"}, {"callback", name}, {"doc", d ? json(d->id) : json(nullptr)}});
  const auto copy = docReactors;
  for (AcApDocManagerReactor* r : copy)
    if (std::find(docReactors.begin(), docReactors.end(), r) != docReactors.end()) call(r);
}
void Core::fireEditor(const char* name, const std::function<void(AcEditorReactor*)>& call, DocData* d) {
  event("reactor", {{"reactor", "editor"}, {"callback", name}, {"doc", d ? json(d->id) : json(nullptr)}});
  const auto copy = editorReactors;
  for (AcEditorReactor* r : copy)
    if (std::find(editorReactors.begin(), editorReactors.end(), r) != editorReactors.end()) call(r);
}
void Core::fireInput(DocData* d, bool begin) {
  event("reactor", {{"reactor", "inputContext"},
                    {"callback", begin ? "beginQuiescentState" : "endQuiescentState"},
                    {"doc", d->id}});
  const auto copy = d->inputReactors;
  for (AcEdInputContextReactor* r : copy)
    if (std::find(d->inputReactors.begin(), d->inputReactors.end(), r) != d->inputReactors.end()) {
      if (begin) r->beginQuiescentState();
      else r->endQuiescentState();
    }
}

// ---- documents ----
DocData* Core::find(const AcApDocument* doc) const {
  if (doc == nullptr) return nullptr;
  for (DocData* d : docs)
    if (d->facade.get() == doc) return d;
  return nullptr;
}
DocData* Core::findId(const std::string& id) const {
  for (DocData* d : docs)
    if (d->id == id) return d;
  return nullptr;
}

AcDbDatabase* Core::docDatabase(DocData* d) {
  if (d == nullptr || !d->db) return nullptr;
  if (d->dbNever) return nullptr;
  if (d->dbReadyAt && steadyMs() < *d->dbReadyAt) return nullptr;
  return d->db.get();
}

void Core::queueQuiescence(DocData* d) {
  if (std::find(quiescenceNotices.begin(), quiescenceNotices.end(), d) == quiescenceNotices.end())
    quiescenceNotices.push_back(d);
}

void Core::checkQuiescent(DocData* d) {
  if (d->open && !d->quiescent && quiescent_now(*this, d)) queueQuiescence(d);
}

void Core::setCurrentInternal(DocData* d) {
  if (current == d) return;
  current = d;
  if (d) fireDoc("documentBecameCurrent", [d](AcApDocManagerReactor* r) { r->documentBecameCurrent(d->facade.get()); }, d);
}

void Core::activateEvents(DocData* d) {
  if (active && active != d) {
    DocData* old = active;
    fireDoc("documentToBeDeactivated", [old](AcApDocManagerReactor* r) { r->documentToBeDeactivated(old->facade.get()); },
            old);
  }
  active = d;
  setCurrentInternal(d);
  fireDoc("documentToBeActivated", [d](AcApDocManagerReactor* r) { r->documentToBeActivated(d->facade.get()); }, d);
  activationHistory.erase(std::remove(activationHistory.begin(), activationHistory.end(), d), activationHistory.end());
  activationHistory.push_back(d);
  event("activate", {{"doc", d->id}});
  fireDoc("documentActivated", [d](AcApDocManagerReactor* r) { r->documentActivated(d->facade.get()); }, d);
}

Acad::ErrorStatus Core::activate(DocData* d) {
  if (d == nullptr) return Acad::eInvalidInput;
  if (active == d && current == d) return Acad::eOk;
  if (!activationEnabled) return Acad::eActivationDisabled;
  activateEvents(d);
  return Acad::eOk;
}

Acad::ErrorStatus Core::makeCurrent(DocData* d) {
  if (d == nullptr) return Acad::eInvalidInput;
  setCurrentInternal(d);
  return Acad::eOk;
}

namespace {

std::string user_name() {
  const char* u = std::getenv("USER");
  return u && *u ? u : "user";
}

std::string host_name() {
  char buf[256] = {0};
  gethostname(buf, sizeof buf - 1);
  return buf;
}

std::string lock_owner(const std::filesystem::path& file) {
  std::filesystem::path base = file;
  base.replace_extension();
  for (const char* ext : {".dwl", ".dwl2"}) {
    std::filesystem::path lock = base;
    lock += ext;
    std::ifstream in(lock);
    std::string line;
    if (in && std::getline(in, line) && !line.empty()) return line;
  }
  return "another user";
}

void write_lock_files(Core& c, DocData* d) {
  std::filesystem::path base = d->path;
  base.replace_extension();
  std::vector<std::filesystem::path> paths;
  for (const char* ext : {".dwl", ".dwl2"}) {
    std::filesystem::path p = base;
    p += ext;
    paths.push_back(p);
  }
  std::error_code ec;
  for (const auto& p : paths)
    if (std::filesystem::exists(std::filesystem::symlink_status(p, ec))) return;
  d->lockContent = user_name() + "\n" + host_name() + "\n" + iso_time(c.wallMs()) + "\n";
  for (const auto& p : paths) {
    std::filesystem::path tmp = p;
    tmp += ".tmp";
    {
      std::ofstream out(tmp, std::ios::trunc);
      if (!out) continue;
      out << d->lockContent;
    }
    std::filesystem::rename(tmp, p, ec);
    if (!ec) d->lockFilesWritten.push_back(p);
  }
}

void remove_lock_files(DocData* d) {
  for (const auto& p : d->lockFilesWritten) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    if (in && ss.str() == d->lockContent) {
      std::error_code ec;
      std::filesystem::remove(p, ec);
    }
  }
  d->lockFilesWritten.clear();
}

}  // namespace

DocData* Core::newDocument(const std::filesystem::path&) {
  auto owned = std::make_unique<DocData>();
  DocData* d = owned.get();
  d->id = "d" + std::to_string(++docCounter);
  if (options.reuseDocumentAddresses && lastClosed && lastClosed->facade) {
    d->facade = std::move(lastClosed->facade);
    Access::rebindDoc(d->facade.get(), d);
  } else {
    d->facade.reset(Access::makeDoc(d));
  }
  allDocs.push_back(std::move(owned));
  return d;
}

Acad::ErrorStatus Core::openDocument(const std::filesystem::path& file, bool readOnly, DocData** out) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path path = file.empty() ? fs::path() : fs::absolute(file, ec).lexically_normal();
  const bool isNew = file.empty();
  if (!isNew) {
    if (!fs::exists(path, ec)) return Acad::eFileNotFound;
    struct stat st {};
    const bool haveStat = ::stat(path.c_str(), &st) == 0;
    for (DocData* d : docs) {
      struct stat ds {};
      const bool same = d->path == path || (haveStat && d->named && ::stat(d->path.c_str(), &ds) == 0 &&
                                            ds.st_dev == st.st_dev && ds.st_ino == st.st_ino);
      if (same) {
        if (out) *out = d;
        if (!(active == d && current == d)) activateEvents(d);
        return Acad::eOk;
      }
    }
  }
  DocData* d = newDocument({});
  AcApDocument* facade = d->facade.get();
  d->ipm.reset(Access::makeIpm(d));
  fireDoc("documentCreateStarted", [facade](AcApDocManagerReactor* r) { r->documentCreateStarted(facade); }, d);
  auto data = std::make_unique<DbData>();
  LoadResult r;
  if (isNew) {
    std::error_code e2;
    if (!options.templateDrawing.empty() && fs::exists(options.templateDrawing, e2)) r = load_drawing(options.templateDrawing, *data);
    if (!data->loaded) {
      data = std::make_unique<DbData>();
      build_empty_drawing(*data);
      r = {};
    }
    data->fileName.clear();
    d->fileName = L"Drawing" + std::to_wstring(++newDrawingCounter) + L".dwg";
    d->title = d->fileName;
  } else {
    if (access(path.c_str(), R_OK) != 0) r = {Acad::eFileAccessDenied, path.string() + ": cannot be read"};
    else r = load_drawing(path, *data);
    d->fileName = from_utf8(path.string());
    d->title = from_utf8(path.filename().string());
    d->path = path;
    d->named = true;
  }
  if (r.status != Acad::eOk) {
    print("host", "[host] " + r.message + "\n", d);
    event("openFailed", {{"doc", d->id}, {"path", path.string()}, {"status", r.status}, {"message", r.message}});
    fireDoc("documentCreateCanceled", [facade](AcApDocManagerReactor* rr) { rr->documentCreateCanceled(facade); }, d);
    d->open = false;
    return r.status;
  }
  d->db.reset(make_database(std::move(data)));
  d->db->data()->doc = facade;
  // read-only rules
  d->readOnly = readOnly;
  if (d->named) {
    if (access(path.c_str(), W_OK) != 0) d->readOnly = true;
    if (has_foreign_lock(path)) {
      d->readOnly = true;
      print("host", "[host] " + path.filename().string() + " is in use by " + lock_owner(path) + "; opened read-only.\n", d);
    }
    if (readOnly) {
      if (FaultHit h = fault("openReadOnly", {{"path", path.string()}, {"doc", d->id}});
          h.hit && h.result() && *h.result() == "writable")
        d->readOnly = false;
    }
    if (!d->readOnly && options.lockFiles) write_lock_files(*this, d);
  }
  docs.push_back(d);
  event("open", {{"doc", d->id}, {"path", d->named ? json(path.string()) : json(nullptr)}, {"readOnly", d->readOnly}});
  activateEvents(d);
  // database delay
  if (FaultHit h = fault("databaseDelay", {{"path", path.string()}, {"doc", d->id}}); h.hit) {
    if (h.spec->value("never", false)) d->dbNever = true;
    else d->dbReadyAt = steadyMs() + h.spec->value("delayMs", 0);
    d->dbOpenNotified = false;
  } else {
    AcDbDatabase* db = d->db.get();
    fireEditor("initialDwgFileOpenComplete", [db](AcEditorReactor* rr) { rr->initialDwgFileOpenComplete(db); }, d);
  }
  fireDoc("documentCreated", [facade](AcApDocManagerReactor* rr) { rr->documentCreated(facade); }, d);
  sendDocMessage(AcRx::kLoadDwgMsg, d);
  for (const auto& lsp : perDocLisp) {
    std::string err;
    lispLoadFile(d, lsp, err);
  }
  if (db_present(*this, d)) queueQuiescence(d);
  if (out) *out = d;
  return Acad::eOk;
}

Acad::ErrorStatus Core::closeDocument(DocData* d) {
  if (d == nullptr) return Acad::eNotAnOpenDocument;
  if (d->lockCount > 0) {
    diagnostic("refusedCloses", {{"doc", d->id}, {"lockCount", d->lockCount}});
    return Acad::eLockViolation;
  }
  AcApDocument* facade = d->facade.get();
  sendDocMessage(AcRx::kUnloadDwgMsg, d);
  fireDoc("documentToBeDestroyed", [facade](AcApDocManagerReactor* r) { r->documentToBeDestroyed(facade); }, d);
  docs.erase(std::remove(docs.begin(), docs.end(), d), docs.end());
  activationHistory.erase(std::remove(activationHistory.begin(), activationHistory.end(), d), activationHistory.end());
  quiescenceNotices.erase(std::remove(quiescenceNotices.begin(), quiescenceNotices.end(), d), quiescenceNotices.end());
  if (activationRequest == d) activationRequest = nullptr;
  if (active == d) {
    fireDoc("documentToBeDeactivated", [facade](AcApDocManagerReactor* r) { r->documentToBeDeactivated(facade); }, d);
    active = nullptr;
    current = nullptr;
    if (activationEnabled && !activationHistory.empty()) activateEvents(activationHistory.back());
  } else if (current == d) {
    current = nullptr;
    setCurrentInternal(active);
  }
  if (!d->input.empty()) {
    event("inputDiscarded", {{"doc", d->id}, {"text", to_utf8(d->input)}});
    d->input.clear();
  }
  remove_lock_files(d);
  d->open = false;
  const std::wstring name = d->fileName;
  event("close", {{"doc", d->id}, {"discardedChanges", d->modified}});
  fireDoc("documentDestroyed", [name](AcApDocManagerReactor* r) { r->documentDestroyed(name.c_str()); }, nullptr);
  lastClosed = d;
  return Acad::eOk;
}

void Core::sendDocMessage(AcRx::AppMsgCode msg, DocData* d) {
  for (ModuleRec* m : loadOrder) {
    if (!m->loaded) continue;
    const auto rc = m->entry(msg, m);
    if (rc != AcRx::kRetOK) event("moduleMessageFailed", {{"module", m->name}, {"message", msg}, {"doc", d ? d->id : ""}});
  }
}

// ---- modules ----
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

ModuleRec* Core::moduleOf(const void* appId) {
  for (auto& m : modules)
    if (m.get() == appId) return m.get();
  return nullptr;
}

ModuleRec* Core::moduleContaining(const void* address) {
  for (auto& m : modules)
    if (m->contains(address)) return m.get();
  return nullptr;
}

ModuleRec* Core::findModule(const std::string& nameOrPath) {
  std::error_code ec;
  for (auto& m : modules)
    if (m->name == nameOrPath || iequals(m->name, nameOrPath) || m->path == std::filesystem::weakly_canonical(nameOrPath, ec))
      return m.get();
  return nullptr;
}

std::filesystem::path Core::resolveModulePath(const std::filesystem::path& p) {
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
  const bool bundle = s.size() > 7 && (s.compare(s.size() - 7, 7, ".bundle") == 0 || s.compare(s.size() - 8, 8, ".bundle/") == 0);
  if (bundle && fs::is_directory(candidate, ec)) {
    std::string exe = candidate.filename().string();
    if (exe.empty()) exe = candidate.parent_path().filename().string();
    exe = exe.substr(0, exe.size() - 7);
    tinyxml2::XMLDocument plist;
    const fs::path info = candidate / "Contents" / "Info.plist";
    if (plist.LoadFile(info.c_str()) == tinyxml2::XML_SUCCESS) {
      if (auto* dict = plist.FirstChildElement("plist") ? plist.FirstChildElement("plist")->FirstChildElement("dict") : nullptr)
        for (auto* k = dict->FirstChildElement("key"); k; k = k->NextSiblingElement("key"))
          if (k->GetText() && std::string(k->GetText()) == "CFBundleExecutable")
            if (auto* v = k->NextSiblingElement(); v && v->GetText()) exe = v->GetText();
    }
    candidate = candidate / "Contents" / "MacOS" / exe;
  }
  return fs::weakly_canonical(candidate, ec);
}

Result<ModuleRec*> Core::startModule(ModuleRec* rec) {
  rec->loaded = true;
  rec->locked = true;
  ++rec->loads;
  if (std::find(loadOrder.begin(), loadOrder.end(), rec) == loadOrder.end()) loadOrder.push_back(rec);
  const std::string saved = stepContext;
  stepContext = "load of " + rec->name;
  const auto rc = rec->entry(AcRx::kInitAppMsg, rec);
  stepContext = saved;
  if (rc != AcRx::kRetOK) {
    rec->loaded = false;
    loadOrder.erase(std::remove(loadOrder.begin(), loadOrder.end(), rec), loadOrder.end());
    event("moduleLoadFailed", {{"module", rec->name}, {"return", rc}});
    print("host", "[host] module " + rec->name + " failed to initialise (" + std::to_string(rc) + ").\n");
    return Result<ModuleRec*>::failure("initialisation returned " + std::to_string(rc), "status");
  }
  event("moduleLoad", {{"module", rec->name}, {"path", rec->path.string()}, {"loads", rec->loads}});
  endOfStep("load of " + rec->name);
  return rec;
}

Result<ModuleRec*> Core::loadModule(const std::filesystem::path& p) {
  const std::filesystem::path path = resolveModulePath(p);
  for (auto& m : modules)
    if (m->path == path) {
      if (m->loaded) return m.get();
      return startModule(m.get());
    }
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (h == nullptr) {
    const char* err = dlerror();
    const std::string msg = err ? err : "dlopen failed";
    event("moduleLoadFailed", {{"path", path.string()}, {"error", msg}});
    return Result<ModuleRec*>::failure(msg, "load_failed");
  }
  auto* entry = reinterpret_cast<EntryPoint>(dlsym(h, "acrxEntryPoint"));
  if (entry == nullptr) {
    event("moduleLoadFailed", {{"path", path.string()}, {"error", "not an application module"}});
    return Result<ModuleRec*>::failure("not an application module", "load_failed");
  }
  auto rec = std::make_unique<ModuleRec>();
  rec->name = path.filename().string();
  if (rec->name.size() > 3 && rec->name.compare(rec->name.size() - 3, 3, ".so") == 0)
    rec->name = rec->name.substr(0, rec->name.size() - 3);
  rec->path = path;
  rec->handle = h;
  rec->entry = entry;
  ModuleRec* raw = rec.get();
  modules.push_back(std::move(rec));
  return startModule(raw);
}

Result<ModuleRec*> Core::loadEntry(EntryPoint entry, const std::string& name) {
  for (auto& m : modules)
    if (m->entry == entry) {
      if (m->loaded) return m.get();
      return startModule(m.get());
    }
  auto rec = std::make_unique<ModuleRec>();
  rec->name = name;
  rec->entry = entry;
  ModuleRec* raw = rec.get();
  modules.push_back(std::move(rec));
  return startModule(raw);
}

Result<ModuleRec*> Core::unloadModule(ModuleRec* rec, bool atQuit) {
  if (!rec->loaded) return rec;
  if (rec->locked) {
    if (atQuit) {
      rec->entry(AcRx::kQuitMsg, rec);
      event("moduleQuit", {{"module", rec->name}});
      return rec;
    }
    return Result<ModuleRec*>::failure("application is locked and cannot be unloaded: " + rec->name, "locked");
  }
  const auto rc = rec->entry(AcRx::kUnloadAppMsg, rec);
  if (rc != AcRx::kRetOK) event("moduleUnloadFailed", {{"module", rec->name}, {"return", rc}});
  // A lock still held now can only be released by code that is gone: reported at once, not
  // first at quit.
  for (DocData* d : docs)
    if (d->lockCount > 0) diagnostic("lockedAtUnload", {{"module", rec->name}, {"doc", d->id}, {"lockCount", d->lockCount}});
  rec->loaded = false;
  loadOrder.erase(std::remove(loadOrder.begin(), loadOrder.end(), rec), loadOrder.end());
  // Leftovers: commands and reactors that still point into the module.
  for (auto g = groups.begin(); g != groups.end();) {
    for (auto c = g->commands.begin(); c != g->commands.end();) {
      if (rec->contains(reinterpret_cast<void*>((*c)->functionAddr()))) {
        diagnostic("leftovers", {{"module", rec->name}, {"kind", "command"}, {"group", to_utf8(g->name)},
                                 {"command", to_utf8((*c)->globalName())}});
        c = g->commands.erase(c);
      } else {
        ++c;
      }
    }
    g = g->commands.empty() ? groups.erase(g) : g + 1;
  }
  auto inModule = [rec](const void* obj) {
    return rec->contains(obj) || rec->contains(*reinterpret_cast<void* const*>(obj));
  };
  auto sweep = [&](auto& list, const char* kind) {
    for (auto it = list.begin(); it != list.end();) {
      if (inModule(*it)) {
        diagnostic("leftovers", {{"module", rec->name}, {"kind", kind}});
        it = list.erase(it);
      } else {
        ++it;
      }
    }
  };
  sweep(docReactors, "docManagerReactor");
  sweep(editorReactors, "editorReactor");
  for (DocData* d : docs) sweep(d->inputReactors, "inputContextReactor");
  std::size_t queued = 0;
  {
    std::lock_guard lock(queueMutex);
    for (const auto& w : queue)
      if (w.type == WorkItem::Callback && rec->contains(reinterpret_cast<void*>(w.fn))) ++queued;
  }
  event("moduleUnload", {{"module", rec->name}, {"queuedCallbacks", queued}});
  return rec;
}

json Core::autoload(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  json loaded = json::array(), skipped = json::array();
  std::error_code ec;
  std::vector<fs::path> bundles;
  if (fs::is_directory(dir, ec))
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      const std::string n = e.path().filename().string();
      if (e.is_directory() && n.size() > 7 && n.compare(n.size() - 7, 7, ".bundle") == 0) bundles.push_back(e.path());
    }
  std::sort(bundles.begin(), bundles.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().string() < b.filename().string();
  });
  auto series_value = [](const std::string& s) -> std::optional<std::pair<int, int>> {
    int major = 0, minor = 0;
    if (std::sscanf(s.c_str(), "R%d.%d", &major, &minor) != 2) return std::nullopt;
    return std::make_pair(major, minor);
  };
  const auto host = series_value(options.series);
  for (const auto& b : bundles) {
    tinyxml2::XMLDocument xml;
    if (xml.LoadFile((b / "PackageContents.xml").c_str()) != tinyxml2::XML_SUCCESS || !xml.RootElement()) {
      print("host", "[host] skipped " + b.filename().string() + ": PackageContents.xml is missing or malformed.\n");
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
          print("host", "[host] skipped component " + attr(ce, "ModuleName") + " of type " + attr(ce, "AppType") + ".\n");
          skipped.push_back({{"bundle", b.filename().string()}, {"module", attr(ce, "ModuleName")}, {"reason", "not a LISP component"}});
          continue;
        }
        const fs::path lsp = rel(attr(ce, "ModuleName").c_str());
        if (iequals(attr(ce, "PerDocument"), "True")) {
          perDocLisp.push_back(lsp);
          for (DocData* d : std::vector<DocData*>(docs)) {
            std::string err;
            lispLoadFile(d, lsp, err);
          }
        } else {
          std::string err;
          lispLoadFile(current ? current : nullptr, lsp, err);
        }
        loaded.push_back(lsp.string());
      }
    }
  }
  event("autoload", {{"dir", dir.string()}, {"loaded", loaded}, {"skipped", skipped}});
  return {{"loaded", loaded}, {"skipped", skipped}};
}

// ---- quit ----
void Core::quit() {
  if (quitting.exchange(true)) return;
  {
    std::lock_guard lock(queueMutex);
    for (const auto& w : queue) event("workDropped", {{"type", w.type == WorkItem::Callback ? "callback" : "request"}});
    queue.clear();
  }
  const std::vector<ModuleRec*> order(loadOrder.rbegin(), loadOrder.rend());
  for (ModuleRec* m : order) unloadModule(m, true);
  for (DocData* d : std::vector<DocData*>(docs)) {
    if (d->lockCount > 0) {
      diagnostic("lockedAtQuit", {{"doc", d->id}, {"lockCount", d->lockCount}});
      d->lockCount = 0;
    }
    closeDocument(d);
  }
  endOfStep("quit");
}

}  // namespace cadhost::detail
