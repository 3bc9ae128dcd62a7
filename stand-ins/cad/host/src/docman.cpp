// The document manager facade: documents, iterators, locks, activation, the command line
// feed and the application context.
#include "internal.h"

using namespace cadhost::detail;

namespace {
AcApDocManager g_docManager;

json doc_facts(DocData* d) {
  json f = json::object();
  if (d) {
    f["doc"] = d->id;
    f["path"] = d->path.string();
  }
  return f;
}
}  // namespace

AcApDocManager* acDocManagerPtr() {
  Core* c = core_if();
  if (c == nullptr) return nullptr;
  if (c->fault("docManager").hit) return nullptr;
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
  return core().docDatabase(m_data);
}
bool AcApDocument::isQuiescent() const {
  note_thread("AcApDocument::isQuiescent");
  Core& c = core();
  if (c.fault("isQuiescent", doc_facts(m_data)).hit) return false;
  if (c.docDatabase(m_data) == nullptr || m_data->inCommand || !m_data->activeCommand.empty()) return false;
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
  if (core().fault("inputPointManager", doc_facts(m_data)).hit) return nullptr;
  return m_data->ipm.get();
}
AcAp::DocLockMode AcApDocument::lockMode() const {
  note_thread("AcApDocument::lockMode");
  int strongest = 0;
  for (int m : m_data->lockModes) strongest = std::max(strongest, m == AcAp::kRead ? 1 : (m == AcAp::kWrite ? 2 : 3));
  static const AcAp::DocLockMode modes[] = {AcAp::kNone, AcAp::kRead, AcAp::kWrite, AcAp::kExclusiveWrite};
  return modes[strongest];
}

AcApDocumentIterator::~AcApDocumentIterator() {
  if (Core* c = core_if()) c->liveIterators.erase(this);
}
void AcApDocumentIterator::skipClosed() {
  while (m_pos < m_docs.size() && (m_docs[m_pos]->data() == nullptr || !m_docs[m_pos]->data()->open)) ++m_pos;
}
bool AcApDocumentIterator::done() const {
  note_thread("AcApDocumentIterator::done");
  return m_pos >= m_docs.size();
}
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
  Core& c = core();
  c.checkThread("curDocument");
  return c.current ? c.current->facade.get() : nullptr;
}
AcApDocument* AcApDocManager::mdiActiveDocument() const {
  Core& c = core();
  c.checkThread("mdiActiveDocument");
  return c.active ? c.active->facade.get() : nullptr;
}
AcApDocument* AcApDocManager::document(const AcDbDatabase* db) const {
  note_thread("AcApDocManager::document");
  if (db == nullptr || db->data() == nullptr) return nullptr;
  AcApDocument* d = db->data()->doc;
  return d && core().find(d) ? d : nullptr;
}
int AcApDocManager::documentCount() const {
  note_thread("documentCount");
  return static_cast<int>(core().docs.size());
}
AcApDocumentIterator* AcApDocManager::newAcApDocumentIterator() {
  Core& c = core();
  c.checkThread("newAcApDocumentIterator");
  if (c.fault("documentIterator").hit) return nullptr;
  std::vector<AcApDocument*> snapshot;
  for (DocData* d : c.docs) snapshot.push_back(d->facade.get());
  auto* it = Access::makeDocIterator(std::move(snapshot));
  c.liveIterators.insert(it);
  return it;
}
void AcApDocManager::addReactor(AcApDocManagerReactor* r) {
  Core& c = core();
  c.checkThread("AcApDocManager::addReactor");
  if (r && std::find(c.docReactors.begin(), c.docReactors.end(), r) == c.docReactors.end()) c.docReactors.push_back(r);
}
void AcApDocManager::removeReactor(AcApDocManagerReactor* r) {
  Core& c = core();
  c.checkThread("AcApDocManager::removeReactor");
  c.docReactors.erase(std::remove(c.docReactors.begin(), c.docReactors.end(), r), c.docReactors.end());
}

Acad::ErrorStatus AcApDocManager::setCurDocument(AcApDocument* doc, AcAp::DocLockMode mode, bool activate) {
  Core& c = core();
  c.checkThread("setCurDocument");
  if (FaultHit h = c.fault("setCurDocument", doc_facts(c.find(doc))); h.hit) return static_cast<Acad::ErrorStatus>(h.status());
  if (doc == nullptr) return Acad::eInvalidInput;
  DocData* d = c.find(doc);
  if (d == nullptr) return Acad::eNotAnOpenDocument;
  Acad::ErrorStatus es = activate ? c.activate(d) : c.makeCurrent(d);
  if (es != Acad::eOk) return es;
  if (mode != AcAp::kNone) return lockDocument(doc, mode);
  return Acad::eOk;
}

Acad::ErrorStatus AcApDocManager::lockDocument(AcApDocument* doc, AcAp::DocLockMode mode, const ACHAR*, const ACHAR*, bool) {
  Core& c = core();
  c.checkThread("lockDocument");
  if (FaultHit h = c.fault("lockDocument", doc_facts(c.find(doc))); h.hit) return static_cast<Acad::ErrorStatus>(h.status());
  if (doc == nullptr) return Acad::eInvalidInput;
  DocData* d = c.find(doc);
  if (d == nullptr) return Acad::eNotAnOpenDocument;
  const bool commandActive = d->inCommand || !d->activeCommand.empty();
  if (commandActive && !(c.commandDoc == d && !c.inAppContext)) return Acad::eLockViolation;
  ++d->lockCount;
  d->lockModes.push_back(mode);
  c.event("lock", {{"doc", d->id}, {"mode", mode}, {"count", d->lockCount}});
  return Acad::eOk;
}

Acad::ErrorStatus AcApDocManager::unlockDocument(AcApDocument* doc) {
  Core& c = core();
  c.checkThread("unlockDocument");
  if (FaultHit h = c.fault("unlockDocument", doc_facts(c.find(doc))); h.hit) return static_cast<Acad::ErrorStatus>(h.status());
  DocData* d = c.find(doc);
  if (d == nullptr) return doc == nullptr ? Acad::eInvalidInput : Acad::eNotAnOpenDocument;
  if (d->lockCount == 0) return Acad::eNotLocked;
  --d->lockCount;
  d->lockModes.pop_back();
  c.event("unlock", {{"doc", d->id}, {"count", d->lockCount}});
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
  Core& c = core();
  c.checkThread("appContextOpenDocument");
  if (!c.inAppContext) return Acad::eNotInApplicationContext;
  if (p == nullptr) return Acad::eInvalidInput;
  const Adesk::UInt32 known = AcApOpenDocumentParams::kReadOnlyRequired | AcApOpenDocumentParams::kUseWideFileName;
  if ((p->flags & ~known) != 0 || p->initialViewType < 0 || p->initialViewType > 3) return Acad::eInvalidInput;
  if ((p->initialViewType == 2 || p->initialViewType == 3) && (p->viewOrLayoutName == nullptr || *p->viewOrLayoutName == 0))
    return Acad::eInvalidInput;
  std::string file;
  if (p->flags & AcApOpenDocumentParams::kUseWideFileName) {
    if (p->fileName == nullptr || *p->fileName == 0) return Acad::eInvalidInput;
    file = to_utf8(p->fileName);
  } else {
    if (p->narrowFileName == nullptr || *p->narrowFileName == 0) return Acad::eInvalidInput;
    file = p->narrowFileName;
  }
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return Acad::eFileNotFound;
  if (FaultHit h = c.fault("appContextOpenDocument", {{"path", std::filesystem::absolute(file, ec).string()}}); h.hit)
    return static_cast<Acad::ErrorStatus>(h.status());
  DocData* d = nullptr;
  Acad::ErrorStatus es = c.openDocument(file, (p->flags & AcApOpenDocumentParams::kReadOnlyRequired) != 0, &d);
  if (es == Acad::eOk && d && p->initialViewType == 3) {
    if (Node* l = find_layout(d->db->data(), to_utf8(p->viewOrLayoutName))) switch_layout(d->db->data(), l);
  }
  return es;
}

Acad::ErrorStatus AcApDocManager::appContextCloseDocument(AcApDocument* doc) {
  Core& c = core();
  c.checkThread("appContextCloseDocument");
  if (!c.inAppContext) return Acad::eNotInApplicationContext;
  DocData* d = c.find(doc);
  if (d == nullptr) return doc == nullptr ? Acad::eInvalidInput : Acad::eNotAnOpenDocument;
  if (d->lockCount > 0) {
    c.diagnostic("refusedCloses", {{"doc", d->id}, {"lockCount", d->lockCount}});
    return Acad::eLockViolation;
  }
  if (FaultHit h = c.fault("appContextCloseDocument", doc_facts(d)); h.hit) return static_cast<Acad::ErrorStatus>(h.status());
  return c.closeDocument(d);
}

Acad::ErrorStatus AcApDocManager::sendStringToExecute(AcApDocument* doc, const ACHAR* text, bool activate, bool wrapUp,
                                                      bool echo) {
  Core& c = core();
  c.checkThread("sendStringToExecute");
  if (FaultHit h = c.fault("sendStringToExecute", doc_facts(c.find(doc))); h.hit) return static_cast<Acad::ErrorStatus>(h.status());
  if (doc == nullptr || text == nullptr) return Acad::eInvalidInput;
  DocData* d = c.find(doc);
  if (d == nullptr) return Acad::eNotAnOpenDocument;
  c.feed(d, text, "sendString", echo);
  if (activate && !(c.active == d && c.current == d)) c.activationRequest = d;
  if (wrapUp) c.event("wrapUpInactiveDoc", {{"doc", d->id}});
  return Acad::eOk;
}

bool AcApDocManager::isDocumentActivationEnabled() const {
  note_thread("isDocumentActivationEnabled");
  return core().activationEnabled;
}
Acad::ErrorStatus AcApDocManager::disableDocumentActivation() {
  Core& c = core();
  c.checkThread("disableDocumentActivation");
  if (FaultHit h = c.fault("disableDocumentActivation"); h.hit) return static_cast<Acad::ErrorStatus>(h.status());
  c.activationEnabled = false;
  c.fireDoc("documentActivationModified", [](AcApDocManagerReactor* r) { r->documentActivationModified(false); }, nullptr);
  return Acad::eOk;
}
Acad::ErrorStatus AcApDocManager::enableDocumentActivation() {
  Core& c = core();
  c.checkThread("enableDocumentActivation");
  if (FaultHit h = c.fault("enableDocumentActivation"); h.hit) return static_cast<Acad::ErrorStatus>(h.status());
  c.activationEnabled = true;
  c.fireDoc("documentActivationModified", [](AcApDocManagerReactor* r) { r->documentActivationModified(true); }, nullptr);
  if (c.active == nullptr && !c.activationHistory.empty()) c.activateEvents(c.activationHistory.back());
  return Acad::eOk;
}

Acad::ErrorStatus AcApDocManager::beginExecuteInApplicationContext(void (*fn)(void*), void* data) {
  Core& c = core();
  const bool main = c.onMainThread();
  if (FaultHit h = c.fault("beginExecuteInApplicationContext"); h.hit) return static_cast<Acad::ErrorStatus>(h.status());
  if (fn == nullptr) return Acad::eInvalidInput;
  WorkItem w;
  w.type = WorkItem::Callback;
  w.fn = fn;
  w.data = data;
  w.postingThread = main ? "main" : "other";
  char addr[32];
  std::snprintf(addr, sizeof addr, "%p", reinterpret_cast<void*>(fn));
  const Acad::ErrorStatus es = c.post(std::move(w));
  c.event("callbackPosted", {{"function", addr}, {"thread", main ? "main" : "other"}, {"status", es}});
  return es;
}

bool AcApDocManager::isApplicationContext() const {
  note_thread("isApplicationContext");
  Core& c = core();
  return c.onMainThread() && c.inAppContext;
}
