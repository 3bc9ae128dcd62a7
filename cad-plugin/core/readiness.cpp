#include "readiness.h"

#include "connection_supervisor.h"
#include "lifecycle.h"
#include "text_convert.h"

VkCadDocumentReadiness g_documentReadiness;
VkCadDocumentReactor g_documentReactor;
VkCadReadinessEditorReactor g_readinessEditorReactor;
VkCadInputContextReactor g_inputContextReactor;
std::set<AcApDocument*> g_creatingDocuments;
std::set<AcApDocument*> g_closingDocuments;
std::set<AcApDocument*> g_watchedDocuments;
bool g_readinessMonitoring = false;
bool g_documentProbeScheduled = false;

void VkCadDocumentReadiness::observe(const void* document, const void* database) {
  if (document == document_ && database == database_) return;
  document_ = document;
  database_ = database;
  invalidate();
}

void VkCadDocumentReadiness::invalidate() {
  ready_ = false;
  ++epoch_;
}

bool VkCadDocumentReadiness::isReady(const void* document, const void* database) const {
  return ready_ && document != nullptr && database != nullptr && document == document_ && database == database_;
}

bool VkCadDocumentReadiness::canRun(std::uint64_t taskEpoch, const void* document, const void* database) const {
  return taskEpoch == epoch_ && isReady(document, database);
}

bool VkCadDocumentReadiness::confirm(bool quiescent, bool current, bool noDocumentBeingCreated) {
  if (document_ != nullptr && database_ != nullptr && quiescent && current && noDocumentBeingCreated) ready_ = true;
  return ready_;
}

AcApDocument* availableActiveDocument() {
  AcApDocManager* manager = acDocManagerPtr();
  if (manager == nullptr) return nullptr;
  AcApDocument* document = manager->mdiActiveDocument();
  if (document == nullptr || g_closingDocuments.count(document) != 0) return nullptr;
  return document;
}

void watchDocument(AcApDocument* document) {
  if (document == nullptr || g_watchedDocuments.count(document) != 0 || g_closingDocuments.count(document) != 0) {
    return;
  }
  AcEdInputPointManager* input = document->inputPointManager();
  if (input != nullptr && input->addInputContextReactor(&g_inputContextReactor) == Acad::eOk) {
    g_watchedDocuments.insert(document);
  }
}

void unwatchDocument(AcApDocument* document) {
  if (g_watchedDocuments.erase(document) == 0) return;
  AcEdInputPointManager* input = document->inputPointManager();
  if (input != nullptr) input->removeInputContextReactor(&g_inputContextReactor);
}

void scheduleDocumentProbe() {
  AcApDocManager* manager = acDocManagerPtr();
  if (!g_readinessMonitoring || manager == nullptr || g_documentProbeScheduled) return;
  g_documentProbeScheduled = true;
  if (manager->beginExecuteInApplicationContext(confirmActiveDocument, nullptr) != Acad::eOk) {
    g_documentProbeScheduled = false;
  }
}

void confirmActiveDocument(void*) {
  g_documentProbeScheduled = false;
  if (!g_readinessMonitoring) return;
  AcApDocument* document = availableActiveDocument();
  watchDocument(document);
  AcDbDatabase* database = document != nullptr ? document->database() : nullptr;
  g_documentReadiness.observe(document, database);
  AcApDocManager* manager = acDocManagerPtr();
  const bool quiescent = document != nullptr && document->isQuiescent();
  const bool current = document != nullptr && manager != nullptr && manager->curDocument() == document;
  g_documentReadiness.confirm(quiescent, current, g_creatingDocuments.empty());
  publishActiveDocument();
  finishPendingWorkspace();
}

void fillActiveDocument(CadClientMetadata& metadata) {
  AcApDocument* document = availableActiveDocument();
  AcDbDatabase* database = document != nullptr ? document->database() : nullptr;
  g_documentReadiness.observe(document, database);
  metadata.documentReady = g_documentReadiness.isReady(document, database);
  metadata.documentEpoch = g_documentReadiness.epoch();
  metadata.activeDocumentName = document != nullptr ? WideToUtf8(document->docTitle()) : std::string();
  metadata.activeDocumentPath = document != nullptr ? WideToUtf8(document->fileName()) : std::string();
}

void publishActiveDocument() {
  CadClientMetadata metadata;
  fillActiveDocument(metadata);
  updateCadDocumentState(metadata.documentReady, metadata.activeDocumentName, metadata.activeDocumentPath,
                         metadata.documentEpoch);
}

bool validateCadDocumentTask(std::uint64_t documentEpoch) {
  AcApDocument* document = availableActiveDocument();
  AcDbDatabase* database = document != nullptr ? document->database() : nullptr;
  g_documentReadiness.observe(document, database);
  AcApDocManager* manager = acDocManagerPtr();
  if (manager != nullptr && g_creatingDocuments.empty() &&
      g_documentReadiness.canRun(documentEpoch, document, database)) {
    if (manager->curDocument() == document) return true;
    if (manager->setCurDocument(document, AcAp::kNone, false) != Acad::eOk) return false;
    return manager->curDocument() == document;
  }
  publishActiveDocument();
  scheduleDocumentProbe();
  return false;
}

void VkCadDocumentReactor::documentCreateStarted(AcApDocument* doc) {
  g_creatingDocuments.insert(doc);
  g_documentReadiness.invalidate();
  publishActiveDocument();
}

void VkCadDocumentReactor::documentCreated(AcApDocument* doc) {
  g_creatingDocuments.erase(doc);
  g_closingDocuments.erase(doc);
  watchDocument(doc);
  publishActiveDocument();
  scheduleDocumentProbe();
}

void VkCadDocumentReactor::documentToBeDestroyed(AcApDocument* doc) {
  unwatchDocument(doc);
  g_creatingDocuments.erase(doc);
  g_closingDocuments.insert(doc);
  AcApDocManager* manager = acDocManagerPtr();
  if (manager != nullptr && manager->mdiActiveDocument() == doc) g_documentReadiness.invalidate();
  publishActiveDocument();
}

void VkCadDocumentReactor::documentDestroyed(const ACHAR*) {
  publishActiveDocument();
  scheduleDocumentProbe();
}

void VkCadDocumentReactor::documentCreateCanceled(AcApDocument* doc) {
  g_creatingDocuments.erase(doc);
  publishActiveDocument();
  scheduleDocumentProbe();
}

void VkCadDocumentReactor::documentBecameCurrent(AcApDocument*) {
  publishActiveDocument();
  scheduleDocumentProbe();
}

void VkCadDocumentReactor::documentToBeDeactivated(AcApDocument*) { scheduleDocumentProbe(); }

void VkCadDocumentReactor::documentActivated(AcApDocument* doc) {
  watchDocument(doc);
  publishActiveDocument();
  scheduleDocumentProbe();
}

void VkCadDocumentReactor::documentTitleUpdated(AcApDocument*) { publishActiveDocument(); }

void VkCadReadinessEditorReactor::initialDwgFileOpenComplete(AcDbDatabase*) { scheduleDocumentProbe(); }
void VkCadReadinessEditorReactor::commandEnded(const ACHAR*) { scheduleDocumentProbe(); }
void VkCadReadinessEditorReactor::commandCancelled(const ACHAR*) { scheduleDocumentProbe(); }
void VkCadReadinessEditorReactor::commandFailed(const ACHAR*) { scheduleDocumentProbe(); }
void VkCadReadinessEditorReactor::lispEnded() { scheduleDocumentProbe(); }
void VkCadReadinessEditorReactor::lispCancelled() { scheduleDocumentProbe(); }

void VkCadInputContextReactor::beginQuiescentState() { scheduleDocumentProbe(); }
