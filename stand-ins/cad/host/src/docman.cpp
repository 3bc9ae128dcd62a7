// The document manager facade: documents, iterators, locks, activation, the command line
// feed and the application context.
#include "internal.h"

using namespace cadhost::detail;

namespace {
AcApDocManager g_docManager;

// Accepts null and then returns an empty object, so callers can pass the result of find() straight
// in before they have validated the document.
json doc_facts(DocData* d) {
  json f = json::object();
  if (d) {
    f["doc"] = d->id;
    f["path"] = d->path.string();
  }
  return f;
}
}  // namespace

// Returns null when there is no core or when the "docManager" fault hits, so callers must test the
// result before using it.
AcApDocManager* acDocManagerPtr() {
  Core* c = core_if();
  if (c == nullptr) return nullptr;
  if (c->faults.hit("docManager").hit) return nullptr;
  return &g_docManager;
}

AcApDocManagerReactor::~AcApDocManagerReactor() = default;

// ---- documents ----
const ACHAR* AcApDocument::fileName() const {
  note_thread("AcApDocument::fileName");
  return m_data->fileName.c_str();
}
const ACHAR* AcApDocument::docTitle() const {
  note_thread("AcApDocument::docTitle");
  return m_data->title.c_str();
}
AcDbDatabase* AcApDocument::database() const {
  note_thread("AcApDocument::database");
  return documents().docDatabase(m_data);
}
// Applies the same conditions as Documents::quiescentNow, with a fault hook in front: the database
// must be available, no command may be running and the pending input must hold no item. The scan's
// outputs are dropped, since only whether next_item finds something matters.
bool AcApDocument::isQuiescent() const {
  note_thread("AcApDocument::isQuiescent");
  if (faults().hit("isQuiescent", doc_facts(m_data)).hit) return false;
  if (documents().docDatabase(m_data) == nullptr || m_data->inCommand || !m_data->activeCommand.empty()) return false;
  std::size_t pos = 0;
  std::wstring item;
  bool lisp = false;
  return !next_item(m_data->input, pos, item, lisp);
}
bool AcApDocument::isReadOnly() const {
  note_thread("AcApDocument::isReadOnly");
  return m_data->readOnly;
}
bool AcApDocument::isNamedDrawing() const {
  note_thread("AcApDocument::isNamedDrawing");
  return m_data->named;
}
AcEdInputPointManager* AcApDocument::inputPointManager() const {
  note_thread("AcApDocument::inputPointManager");
  if (faults().hit("inputPointManager", doc_facts(m_data)).hit) return nullptr;
  return m_data->ipm.get();
}
// Reports the strongest lock held rather than the latest. Modes are ranked read 1, write 2,
// anything else 3, and the highest rank wins: locks {kRead, kWrite, kRead} give rank 2, hence
// kWrite. With no locks the rank stays 0 and the answer is kNone.
AcAp::DocLockMode AcApDocument::lockMode() const {
  note_thread("AcApDocument::lockMode");
  int strongest = 0;
  for (int m : m_data->lockModes) strongest = std::max(strongest, m == AcAp::kRead ? 1 : (m == AcAp::kWrite ? 2 : 3));
  // Indexed by the rank computed above, not by the enum's own values, so the order here must match
  // the ranking.
  static const AcAp::DocLockMode modes[] = {AcAp::kNone, AcAp::kRead, AcAp::kWrite, AcAp::kExclusiveWrite};
  return modes[strongest];
}

// Uses core_if() because an iterator may be deleted when the core no longer exists; in that case
// there is no registry left to update.
AcApDocumentIterator::~AcApDocumentIterator() {
  if (Core* c = core_if()) c->leftovers.liveIterators.erase(this);
}
// Moves past snapshot entries that were closed after the iterator was made. The pointers can still
// be followed because closeDocument leaves the DocData in allDocs and only clears its open flag.
void AcApDocumentIterator::skipClosed() {
  while (m_pos < m_docs.size() && (m_docs[m_pos]->data() == nullptr || !m_docs[m_pos]->data()->open)) ++m_pos;
}
bool AcApDocumentIterator::done() const {
  note_thread("AcApDocumentIterator::done");
  return m_pos >= m_docs.size();
}
// Does not advance beyond the end. With three documents of which the second has been closed, a
// step from position 0 goes to 1 and skipClosed then moves on to 2.
void AcApDocumentIterator::step() {
  note_thread("AcApDocumentIterator::step");
  if (!done()) ++m_pos;
  skipClosed();
}
AcApDocument* AcApDocumentIterator::document() const {
  note_thread("AcApDocumentIterator::document");
  return done() ? nullptr : m_docs[m_pos];
}

// ---- manager ----
AcApDocument* AcApDocManager::curDocument() const {
  main_loop().checkThread("curDocument");
  return documents().current ? documents().current->facade.get() : nullptr;
}
AcApDocument* AcApDocManager::mdiActiveDocument() const {
  main_loop().checkThread("mdiActiveDocument");
  return documents().active ? documents().active->facade.get() : nullptr;
}
AcApDocument* AcApDocManager::document(const AcDbDatabase* db) const {
  note_thread("AcApDocManager::document");
  if (db == nullptr || db->data() == nullptr) return nullptr;
  AcApDocument* d = db->data()->doc;
  // A closed document's database still carries its back pointer, so the document is looked up
  // among the open ones before it is returned.
  return d && documents().find(d) ? d : nullptr;
}
int AcApDocManager::documentCount() const {
  note_thread("documentCount");
  return static_cast<int>(documents().docs.size());
}
AcApDocumentIterator* AcApDocManager::newAcApDocumentIterator() {
  main_loop().checkThread("newAcApDocumentIterator");
  if (faults().hit("documentIterator").hit) return nullptr;
  // The iterator walks a copy of the list, so opening or closing documents during the walk does
  // not disturb its position, and documents opened later are not visited.
  std::vector<AcApDocument*> snapshot;
  for (DocData* d : documents().docs) snapshot.push_back(d->facade.get());
  auto* it = Access::makeDocIterator(std::move(snapshot));
  // The entry stays registered until the iterator's destructor erases it, so the caller has to
  // delete the iterator.
  leftovers().liveIterators.insert(it);
  return it;
}
void AcApDocManager::addReactor(AcApDocManagerReactor* r) {
  main_loop().checkThread("AcApDocManager::addReactor");
  auto& reactors = documents().docReactors;
  // Null and already registered reactors are ignored, so a reactor gets each notification once
  // however often it was added. Only the raw pointer is kept: the reactor must be removed before
  // it is destroyed.
  if (r && std::find(reactors.begin(), reactors.end(), r) == reactors.end()) reactors.push_back(r);
}
void AcApDocManager::removeReactor(AcApDocManagerReactor* r) {
  main_loop().checkThread("AcApDocManager::removeReactor");
  auto& reactors = documents().docReactors;
  // May be called from inside a callback, because fireDoc iterates over a copy and checks that
  // each reactor is still registered.
  reactors.erase(std::remove(reactors.begin(), reactors.end(), r), reactors.end());
}

Acad::ErrorStatus AcApDocManager::setCurDocument(AcApDocument* doc, AcAp::DocLockMode mode, bool activate) {
  main_loop().checkThread("setCurDocument");
  // The fault check precedes argument validation, so an injected status is returned even for a
  // null or unknown document.
  if (FaultHit h = faults().hit("setCurDocument", doc_facts(documents().find(doc))); h.hit) return static_cast<Acad::ErrorStatus>(h.status());
  if (doc == nullptr) return Acad::eInvalidInput;
  DocData* d = documents().find(doc);
  if (d == nullptr) return Acad::eNotAnOpenDocument;
  // activate() can refuse with eActivationDisabled, while makeCurrent() ignores that setting. The
  // lock is taken only after the switch succeeded, and a failed lock does not undo the switch.
  Acad::ErrorStatus es = activate ? documents().activate(d) : documents().makeCurrent(d);
  if (es != Acad::eOk) return es;
  if (mode != AcAp::kNone) return lockDocument(doc, mode);
  return Acad::eOk;
}

Acad::ErrorStatus AcApDocManager::lockDocument(AcApDocument* doc, AcAp::DocLockMode mode, const ACHAR*, const ACHAR*, bool) {
  main_loop().checkThread("lockDocument");
  if (FaultHit h = faults().hit("lockDocument", doc_facts(documents().find(doc))); h.hit) return static_cast<Acad::ErrorStatus>(h.status());
  if (doc == nullptr) return Acad::eInvalidInput;
  DocData* d = documents().find(doc);
  if (d == nullptr) return Acad::eNotAnOpenDocument;
  const bool commandActive = d->inCommand || !d->activeCommand.empty();
  // While a command runs in the document, only that command may lock it, and only outside the
  // application context. If commandDoc is d but inAppContext is true, the result is
  // eLockViolation. A document with no command running can be locked from either context.
  if (commandActive && !(documents().commandDoc == d && !main_loop().inAppContext)) return Acad::eLockViolation;
  // lockCount and lockModes must change together: unlockDocument tests the count before popping
  // the vector.
  ++d->lockCount;
  d->lockModes.push_back(mode);
  event_log().event("lock", {{"doc", d->id}, {"mode", mode}, {"count", d->lockCount}});
  return Acad::eOk;
}

Acad::ErrorStatus AcApDocManager::unlockDocument(AcApDocument* doc) {
  main_loop().checkThread("unlockDocument");
  if (FaultHit h = faults().hit("unlockDocument", doc_facts(documents().find(doc))); h.hit) return static_cast<Acad::ErrorStatus>(h.status());
  DocData* d = documents().find(doc);
  // find() returns null for a null argument as well, so the two error cases are told apart only
  // here.
  if (d == nullptr) return doc == nullptr ? Acad::eInvalidInput : Acad::eNotAnOpenDocument;
  if (d->lockCount == 0) return Acad::eNotLocked;
  --d->lockCount;
  // Locks are released last in, first out. After locking for read and then write, one unlock
  // leaves the read lock, and lockMode() drops from kWrite to kRead.
  d->lockModes.pop_back();
  event_log().event("unlock", {{"doc", d->id}, {"count", d->lockCount}});
  return Acad::eOk;
}

Acad::ErrorStatus AcApDocManager::appContextOpenDocument(const ACHAR* fileName) {
  AcApOpenDocumentParams p;
  p.fileName = fileName;
  p.flags = AcApOpenDocumentParams::kUseWideFileName;
  if (fileName == nullptr) return Acad::eInvalidInput;
  return appContextOpenDocument(&p);
}

Acad::ErrorStatus AcApDocManager::appContextOpenDocument(const AcApOpenDocumentParams* p) {
  main_loop().checkThread("appContextOpenDocument");
  if (!main_loop().inAppContext) return Acad::eNotInApplicationContext;
  if (p == nullptr) return Acad::eInvalidInput;
  // Unknown flag bits are rejected rather than ignored. View types run from 0 to 3, and types 2
  // and 3 also need a non-empty view or layout name.
  const Adesk::UInt32 known = AcApOpenDocumentParams::kReadOnlyRequired | AcApOpenDocumentParams::kUseWideFileName;
  if ((p->flags & ~known) != 0 || p->initialViewType < 0 || p->initialViewType > 3) return Acad::eInvalidInput;
  if ((p->initialViewType == 2 || p->initialViewType == 3) && (p->viewOrLayoutName == nullptr || *p->viewOrLayoutName == 0))
    return Acad::eInvalidInput;
  std::string file;
  // The flag decides which of the two name fields is read; the other is not looked at. Empty names
  // must be refused here because Documents::openDocument takes an empty path as a request for a
  // new drawing.
  if (p->flags & AcApOpenDocumentParams::kUseWideFileName) {
    if (p->fileName == nullptr || *p->fileName == 0) return Acad::eInvalidInput;
    file = to_utf8(p->fileName);
  } else {
    if (p->narrowFileName == nullptr || *p->narrowFileName == 0) return Acad::eInvalidInput;
    file = p->narrowFileName;
  }
  std::error_code ec;
  // The error_code overload does not throw on a file system error but returns false, so such an
  // error is reported as eFileNotFound too.
  if (!std::filesystem::exists(file, ec)) return Acad::eFileNotFound;
  if (FaultHit h = faults().hit("appContextOpenDocument", {{"path", std::filesystem::absolute(file, ec).string()}}); h.hit)
    return static_cast<Acad::ErrorStatus>(h.status());
  DocData* d = nullptr;
  Acad::ErrorStatus es = documents().openDocument(file, (p->flags & AcApOpenDocumentParams::kReadOnlyRequired) != 0, &d);
  if (es == Acad::eOk && d && p->initialViewType == 3) {
    // A layout name that is not found leaves the layout as it is, and the open still counts as
    // successful.
    if (Node* l = find_layout(d->db->data(), to_utf8(p->viewOrLayoutName))) switch_layout(d->db->data(), l);
  }
  return es;
}

Acad::ErrorStatus AcApDocManager::appContextCloseDocument(AcApDocument* doc) {
  main_loop().checkThread("appContextCloseDocument");
  if (!main_loop().inAppContext) return Acad::eNotInApplicationContext;
  DocData* d = documents().find(doc);
  if (d == nullptr) return doc == nullptr ? Acad::eInvalidInput : Acad::eNotAnOpenDocument;
  // Tested before the fault hook, so a locked document is refused as locked whatever faults are
  // set. closeDocument repeats the test for callers that reach it directly.
  if (d->lockCount > 0) {
    event_log().diagnostic("refusedCloses", {{"doc", d->id}, {"lockCount", d->lockCount}});
    return Acad::eLockViolation;
  }
  if (FaultHit h = faults().hit("appContextCloseDocument", doc_facts(d)); h.hit) return static_cast<Acad::ErrorStatus>(h.status());
  return documents().closeDocument(d);
}

Acad::ErrorStatus AcApDocManager::sendStringToExecute(AcApDocument* doc, const ACHAR* text, bool activate, bool wrapUp,
                                                      bool echo) {
  main_loop().checkThread("sendStringToExecute");
  if (FaultHit h = faults().hit("sendStringToExecute", doc_facts(documents().find(doc))); h.hit) return static_cast<Acad::ErrorStatus>(h.status());
  if (doc == nullptr || text == nullptr) return Acad::eInvalidInput;
  DocData* d = documents().find(doc);
  if (d == nullptr) return Acad::eNotAnOpenDocument;
  documents().feed(d, text, "sendString", echo);
  Documents& docs = documents();
  // Activation is only requested here, not carried out. There is a single slot, so a later request
  // for another document replaces this one, and closeDocument clears it if its document goes away.
  if (activate && !(docs.active == d && docs.current == d)) docs.activationRequest = d;
  if (wrapUp) event_log().event("wrapUpInactiveDoc", {{"doc", d->id}});
  return Acad::eOk;
}

bool AcApDocManager::isDocumentActivationEnabled() const {
  note_thread("isDocumentActivationEnabled");
  return documents().activationEnabled;
}
Acad::ErrorStatus AcApDocManager::disableDocumentActivation() {
  main_loop().checkThread("disableDocumentActivation");
  if (FaultHit h = faults().hit("disableDocumentActivation"); h.hit) return static_cast<Acad::ErrorStatus>(h.status());
  // From here activate() refuses to switch to another document, and closing the active document no
  // longer activates a successor. Changing only the current document still works.
  documents().activationEnabled = false;
  documents().fireDoc("documentActivationModified", [](AcApDocManagerReactor* r) { r->documentActivationModified(false); }, nullptr);
  return Acad::eOk;
}
Acad::ErrorStatus AcApDocManager::enableDocumentActivation() {
  main_loop().checkThread("enableDocumentActivation");
  if (FaultHit h = faults().hit("enableDocumentActivation"); h.hit) return static_cast<Acad::ErrorStatus>(h.status());
  documents().activationEnabled = true;
  documents().fireDoc("documentActivationModified", [](AcApDocManagerReactor* r) { r->documentActivationModified(true); }, nullptr);
  Documents& docs = documents();
  // Makes up for an activation skipped while disabled. If d2 was active over d1 and was closed in
  // that time, no document is active; d1 is now last in the history and gets activated.
  if (docs.active == nullptr && !docs.activationHistory.empty()) docs.activateEvents(docs.activationHistory.back());
  return Acad::eOk;
}

// Unlike its neighbours this does not call checkThread: posts from other threads are accepted and
// the origin is recorded in the work item. The function is handed to the main loop, so data must
// stay valid until the callback has run.
Acad::ErrorStatus AcApDocManager::beginExecuteInApplicationContext(void (*fn)(void*), void* data) {
  const bool main = main_loop().onMainThread();
  if (FaultHit h = faults().hit("beginExecuteInApplicationContext"); h.hit) return static_cast<Acad::ErrorStatus>(h.status());
  if (fn == nullptr) return Acad::eInvalidInput;
  WorkItem w;
  w.type = WorkItem::Callback;
  w.fn = fn;
  w.data = data;
  w.postingThread = main ? "main" : "other";
  char addr[32];
  std::snprintf(addr, sizeof addr, "%p", reinterpret_cast<void*>(fn));
  const Acad::ErrorStatus es = main_loop().post(std::move(w));
  event_log().event("callbackPosted", {{"function", addr}, {"thread", main ? "main" : "other"}, {"status", es}});
  return es;
}

bool AcApDocManager::isApplicationContext() const {
  note_thread("isApplicationContext");
  // The thread is tested first, so another thread gets false even while the main thread is in the
  // application context.
  return main_loop().onMainThread() && main_loop().inAppContext;
}
