/*
 * Opens, activates and closes documents, and announces the steps to reactors and the event log.
 * allDocs owns every DocData until releaseAll, while docs lists just the open ones, so a DocData
 * pointer stays valid after its document is closed. openDocument loads the drawing, adds the
 * document to docs and activates it; closeDocument takes it out of the shared lists and may
 * activate a successor. Both go through activateEvents, which keeps active, current and
 * activationHistory in step. Reactors are called synchronously in the middle of these sequences,
 * so the order of state changes decides what a callback can see.
 */
#include "documents.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "core.h"

namespace cadhost::detail {

bool has_foreign_lock(const std::filesystem::path& file);

void Documents::fireDoc(const char* name, const std::function<void(AcApDocManagerReactor*)>& call, DocData* d) {
  event_log().event("reactor", {{"reactor", "docManager"}, {"callback", name}, {"doc", d ? json(d->id) : json(nullptr)}});
  // Callbacks may add or remove reactors, which would invalidate iterators into the live list.
  // Walking a copy avoids that, and the lookup before each call skips reactors removed by an
  // earlier callback. Reactors added meanwhile miss this event.
  const auto copy = docReactors;
  for (AcApDocManagerReactor* r : copy)
    if (std::find(docReactors.begin(), docReactors.end(), r) != docReactors.end()) call(r);
}
void Documents::fireEditor(const char* name, const std::function<void(AcEditorReactor*)>& call, DocData* d) {
  event_log().event("reactor", {{"reactor", "editor"}, {"callback", name}, {"doc", d ? json(d->id) : json(nullptr)}});
  const auto copy = editorReactors;
  for (AcEditorReactor* r : copy)
    if (std::find(editorReactors.begin(), editorReactors.end(), r) != editorReactors.end()) call(r);
}
void Documents::fireInput(DocData* d, bool begin) {
  event_log().event("reactor", {{"reactor", "inputContext"},
                    {"callback", begin ? "beginQuiescentState" : "endQuiescentState"},
                    {"doc", d->id}});
  const auto copy = d->inputReactors;
  for (AcEdInputContextReactor* r : copy)
    if (std::find(d->inputReactors.begin(), d->inputReactors.end(), r) != d->inputReactors.end()) {
      if (begin) r->beginQuiescentState();
      else r->endQuiescentState();
    }
}

// Compares addresses without dereferencing the argument, so a pointer to a closed document simply
// yields null. When facade addresses are reused, an old pointer can match a newer document.
DocData* Documents::find(const AcApDocument* doc) const {
  if (doc == nullptr) return nullptr;
  for (DocData* d : docs)
    if (d->facade.get() == doc) return d;
  return nullptr;
}
DocData* Documents::findId(const std::string& id) const {
  for (DocData* d : docs)
    if (d->id == id) return d;
  return nullptr;
}

AcDbDatabase* Documents::docDatabase(DocData* d) {
  if (d == nullptr || !d->db) return nullptr;
  if (d->dbNever) return nullptr;
  // The database exists but is withheld until its time comes. Opened at 1000 ms with a delay of
  // 500, it is null up to 1499 and returned from 1500 on.
  if (d->dbReadyAt && host_clock().steadyMs() < *d->dbReadyAt) return nullptr;
  return d->db.get();
}

void Documents::queueQuiescence(DocData* d) {
  // Keeps at most one pending notice per document.
  if (std::find(quiescenceNotices.begin(), quiescenceNotices.end(), d) == quiescenceNotices.end())
    quiescenceNotices.push_back(d);
}

void Documents::checkQuiescent(DocData* d) {
  if (d->open && !d->quiescent && quiescentNow(d)) queueQuiescence(d);
}

void Documents::setCurrentInternal(DocData* d) {
  // Without this, setting the same document again would repeat the notification. Setting null
  // changes the state but tells no reactor.
  if (current == d) return;
  current = d;
  if (d) fireDoc("documentBecameCurrent", [d](AcApDocManagerReactor* r) { r->documentBecameCurrent(d->facade.get()); }, d);
}

// Needs a non-null document and does not look at activationEnabled; callers that must respect it
// test it first, as activate() does.
void Documents::activateEvents(DocData* d) {
  if (active && active != d) {
    DocData* old = active;
    fireDoc("documentToBeDeactivated", [old](AcApDocManagerReactor* r) { r->documentToBeDeactivated(old->facade.get()); },
            old);
  }
  // The state changes before documentToBeActivated is sent, so reactors already see the new
  // document as both active and current in that callback.
  active = d;
  setCurrentInternal(d);
  fireDoc("documentToBeActivated", [d](AcApDocManagerReactor* r) { r->documentToBeActivated(d->facade.get()); }, d);
  // The history holds each document once, most recent last. Activating d1 with history d1, d2, d3
  // gives d2, d3, d1, so back() is the document to return to.
  activationHistory.erase(std::remove(activationHistory.begin(), activationHistory.end(), d), activationHistory.end());
  activationHistory.push_back(d);
  event_log().event("activate", {{"doc", d->id}});
  fireDoc("documentActivated", [d](AcApDocManagerReactor* r) { r->documentActivated(d->facade.get()); }, d);
}

Acad::ErrorStatus Documents::activate(DocData* d) {
  if (d == nullptr) return Acad::eInvalidInput;
  // Comes before the activationEnabled test, so asking for the document that is already active and
  // current succeeds even while activation is disabled.
  if (active == d && current == d) return Acad::eOk;
  if (!activationEnabled) return Acad::eActivationDisabled;
  activateEvents(d);
  return Acad::eOk;
}

Acad::ErrorStatus Documents::makeCurrent(DocData* d) {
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
  // The zeroed buffer and the size reduced by one guarantee a terminating null even if the name is
  // cut off.
  gethostname(buf, sizeof buf - 1);
  return buf;
}

std::string lock_owner(const std::filesystem::path& file) {
  std::filesystem::path base = file;
  // The drawing's extension is replaced, not extended: plan.dwg leads to plan.dwl and plan.dwl2.
  // The first non-empty first line found is the owner, which matches the user name
  // write_lock_files puts there.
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

void write_lock_files(DocData* d) {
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
  d->lockContent = user_name() + "\n" + host_name() + "\n" + iso_time(host_clock().wallMs()) + "\n";
  for (const auto& p : paths) {
    // The content goes to a temporary file that is renamed into place, so a reader does not find a
    // half-written lock. The inner block closes the stream before the rename.
    std::filesystem::path tmp = p;
    tmp += ".tmp";
    {
      std::ofstream out(tmp, std::ios::trunc);
      if (!out) continue;
      out << d->lockContent;
    }
    std::filesystem::rename(tmp, p, ec);
    // Only files that really got into place are recorded, since remove_lock_files works from this
    // list.
    if (!ec) d->lockFilesWritten.push_back(p);
  }
}

void remove_lock_files(DocData* d) {
  for (const auto& p : d->lockFilesWritten) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    // The file is deleted only if it still holds exactly what this document wrote; a lock since
    // replaced by someone else is left alone.
    if (in && ss.str() == d->lockContent) {
      std::error_code ec;
      std::filesystem::remove(p, ec);
    }
  }
  d->lockFilesWritten.clear();
}

}  // namespace

DocData* Documents::newDocument(const std::filesystem::path&) {
  auto owned = std::make_unique<DocData>();
  DocData* d = owned.get();
  d->id = "d" + std::to_string(++docCounter);
  if (host_options().reuseDocumentAddresses && lastClosed && lastClosed->facade) {
    // Moving the facade out gives the new document the closed one's address and leaves the old
    // DocData without a facade, so the same one is not taken twice.
    d->facade = std::move(lastClosed->facade);
    Access::rebindDoc(d->facade.get(), d);
  } else {
    d->facade.reset(Access::makeDoc(d));
  }
  allDocs.push_back(std::move(owned));
  return d;
}

Acad::ErrorStatus Documents::openDocument(const std::filesystem::path& file, bool readOnly, DocData** out) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // An empty path means a new, unnamed drawing; otherwise the path is made absolute and normalised
  // so that it can be compared with the open documents.
  const fs::path path = file.empty() ? fs::path() : fs::absolute(file, ec).lexically_normal();
  const bool isNew = file.empty();
  if (!isNew) {
    if (!fs::exists(path, ec)) return Acad::eFileNotFound;
    struct stat st {};
    const bool haveStat = ::stat(path.c_str(), &st) == 0;
    for (DocData* d : docs) {
      struct stat ds {};
      // Device and inode numbers also catch the same file reached through a symbolic or hard link.
      // The open document is then returned and activated, and the readOnly argument has no effect.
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
  // The document is not in docs yet, so find() does not know this facade until the load has
  // succeeded.
  fireDoc("documentCreateStarted", [facade](AcApDocManagerReactor* r) { r->documentCreateStarted(facade); }, d);
  auto data = std::make_unique<DbData>();
  LoadResult r;
  if (isNew) {
    std::error_code e2;
    if (!host_options().templateDrawing.empty() && fs::exists(host_options().templateDrawing, e2)) r = load_drawing(host_options().templateDrawing, *data);
    if (!data->loaded) {
      // A template that failed may have left partial data, so a fresh DbData is built and its
      // error is cleared, which lets the new drawing still open.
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
    event_log().print("host", "[host] " + r.message + "\n", d);
    event_log().event("openFailed", {{"doc", d->id}, {"path", path.string()}, {"status", r.status}, {"message", r.message}});
    fireDoc("documentCreateCanceled", [facade](AcApDocManagerReactor* rr) { rr->documentCreateCanceled(facade); }, d);
    // A failed document never enters docs but stays in allDocs, so the facade pointer given to
    // reactors remains valid.
    d->open = false;
    return r.status;
  }
  d->db.reset(make_database(std::move(data)));
  // This back pointer is what AcApDocManager::document follows from a database to its document.
  d->db->data()->doc = facade;
  // read-only rules
  d->readOnly = readOnly;
  if (d->named) {
    if (access(path.c_str(), W_OK) != 0) d->readOnly = true;
    if (has_foreign_lock(path)) {
      d->readOnly = true;
      event_log().print("host", "[host] " + path.filename().string() + " is in use by " + lock_owner(path) + "; opened read-only.\n", d);
    }
    if (readOnly) {
      // The fault can turn a read-only request into a writable open. It runs before the lock files
      // are considered, because those are written only for writable documents.
      if (FaultHit h = faults().hit("openReadOnly", {{"path", path.string()}, {"doc", d->id}});
          h.hit && h.result() && *h.result() == "writable")
        d->readOnly = false;
    }
    if (!d->readOnly && host_options().lockFiles) write_lock_files(d);
  }
  // Must precede activateEvents, so that reactors called from there can look the document up.
  docs.push_back(d);
  event_log().event("open", {{"doc", d->id}, {"path", d->named ? json(path.string()) : json(nullptr)}, {"readOnly", d->readOnly}});
  activateEvents(d);
  // database delay
  if (FaultHit h = faults().hit("databaseDelay", {{"path", path.string()}, {"doc", d->id}}); h.hit) {
    // With this fault docDatabase() returns null for good or until the delay has passed. The
    // editor callback is not sent here, and dbOpenNotified records that.
    if (h.spec->value("never", false)) d->dbNever = true;
    else d->dbReadyAt = host_clock().steadyMs() + h.spec->value("delayMs", 0);
    d->dbOpenNotified = false;
  } else {
    AcDbDatabase* db = d->db.get();
    fireEditor("initialDwgFileOpenComplete", [db](AcEditorReactor* rr) { rr->initialDwgFileOpenComplete(db); }, d);
  }
  fireDoc("documentCreated", [facade](AcApDocManagerReactor* rr) { rr->documentCreated(facade); }, d);
  modules().sendDocMessage(AcRx::kLoadDwgMsg, d);
  for (const auto& lsp : modules().perDocLisp) {
    std::string err;
    lispLoadFile(d, lsp, err);
  }
  if (docDatabase(d) != nullptr) queueQuiescence(d);
  if (out) *out = d;
  return Acad::eOk;
}

Acad::ErrorStatus Documents::closeDocument(DocData* d) {
  if (d == nullptr) return Acad::eNotAnOpenDocument;
  if (d->lockCount > 0) {
    event_log().diagnostic("refusedCloses", {{"doc", d->id}, {"lockCount", d->lockCount}});
    return Acad::eLockViolation;
  }
  AcApDocument* facade = d->facade.get();
  // The unload message and documentToBeDestroyed go out while the document is still in docs, so
  // the receivers can still look it up and use it.
  modules().sendDocMessage(AcRx::kUnloadDwgMsg, d);
  fireDoc("documentToBeDestroyed", [facade](AcApDocManagerReactor* r) { r->documentToBeDestroyed(facade); }, d);
  docs.erase(std::remove(docs.begin(), docs.end(), d), docs.end());
  activationHistory.erase(std::remove(activationHistory.begin(), activationHistory.end(), d), activationHistory.end());
  quiescenceNotices.erase(std::remove(quiescenceNotices.begin(), quiescenceNotices.end(), d), quiescenceNotices.end());
  if (activationRequest == d) activationRequest = nullptr;
  if (active == d) {
    fireDoc("documentToBeDeactivated", [facade](AcApDocManagerReactor* r) { r->documentToBeDeactivated(facade); }, d);
    // Cleared before the successor is activated; otherwise activateEvents would send
    // documentToBeDeactivated for this document a second time. The history was purged above, so
    // back() is an open document.
    active = nullptr;
    current = nullptr;
    if (activationEnabled && !activationHistory.empty()) activateEvents(activationHistory.back());
  } else if (current == d) {
    current = nullptr;
    // If only the current document is closed, the active one becomes current again and reactors
    // are told.
    setCurrentInternal(active);
  }
  if (!d->input.empty()) {
    event_log().event("inputDiscarded", {{"doc", d->id}, {"text", to_utf8(d->input)}});
    d->input.clear();
  }
  remove_lock_files(d);
  d->open = false;
  // The last callback passes only the file name, as the document is already closed.
  const std::wstring name = d->fileName;
  event_log().event("close", {{"doc", d->id}, {"discardedChanges", d->modified}});
  fireDoc("documentDestroyed", [name](AcApDocManagerReactor* r) { r->documentDestroyed(name.c_str()); }, nullptr);
  lastClosed = d;
  return Acad::eOk;
}


bool Documents::hasRunnable(DocData* d) {
  if (!d->activeCommand.empty() || d->inCommand) return false;
  std::size_t pos = 0;
  std::wstring item;
  bool lisp = false;
  return next_item(d->input, pos, item, lisp);
}

bool Documents::quiescentNow(DocData* d) {
  // Starts from docDatabase(), so a document whose database is delayed does not count as
  // quiescent.
  return docDatabase(d) != nullptr && !d->inCommand && d->activeCommand.empty() && !hasRunnable(d);
}

void Documents::releaseAll() {
  Access::releasing = true;
  for (auto& d : allDocs) {
    // The back pointers are cleared and the databases destroyed before allDocs releases the
    // documents, so no database is left pointing at a facade that is gone. Access::releasing stays
    // set throughout.
    if (d->db) d->db->data()->doc = nullptr;
    d->db.reset();
  }
  allDocs.clear();
  Access::releasing = false;
}

}  // namespace cadhost::detail
