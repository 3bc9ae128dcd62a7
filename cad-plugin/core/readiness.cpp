/*
 * Decides whether work may run on the drawing that is active now. Host events post a probe, which
 * looks at the active drawing and its database, records the pair and marks it ready if the editor
 * is idle. A task's epoch is compared with the current one, so a change of drawing in between
 * refuses the task. Events, probes and tasks share one state, and each change is told outward
 * through updateCadDocumentState.
 */
#include "readiness.h"

#include "connection_supervisor.h"
#include "document_tasks.h"
#include "lifecycle.h"
#include "plugin_state.h"
#include "text_convert.h"

namespace vkplugin {

namespace {

ReadinessState& R() { return State().readiness; }

}  // namespace

// Any change in the pair, even to null, drops readiness. Document A with database X first seen at
// epoch 1 makes the epoch 2, the same pair again leaves it at 2, and A with database Y makes it 3.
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

// The epoch starts at 1 and only goes up, so a task left at its default epoch 0 is refused.
bool VkCadDocumentReadiness::canRun(std::uint64_t taskEpoch, const void* document, const void* database) const {
  return taskEpoch == epoch_ && isReady(document, database);
}

// Can only turn readiness on: an editor that is busy again does not take it away, and the return
// value then stays true. Taking it away is left to invalidate.
bool VkCadDocumentReadiness::confirm(bool quiescent, bool current, bool noDocumentBeingCreated) {
  if (document_ != nullptr && database_ != nullptr && quiescent && current && noDocumentBeingCreated) ready_ = true;
  return ready_;
}

AcApDocument* availableActiveDocument() {
  AcApDocManager* manager = acDocManagerPtr();
  if (manager == nullptr) return nullptr;
  AcApDocument* document = manager->mdiActiveDocument();
  if (document == nullptr || R().closing.count(document) != 0) return nullptr;
  return document;
}

void watchDocument(AcApDocument* document) {
  if (document == nullptr || R().watched.count(document) != 0 || R().closing.count(document) != 0) {
    return;
  }
  AcEdInputPointManager* input = document->inputPointManager();
  if (input != nullptr && input->addInputContextReactor(&R().inputContextReactor) == Acad::eOk) {
    // Recorded only once the reactor is in place, so a failed attempt is tried again on the next
    // call and unwatchDocument removes only what was added.
    R().watched.insert(document);
  }
}

void unwatchDocument(AcApDocument* document) {
  if (R().watched.erase(document) == 0) return;
  AcEdInputPointManager* input = document->inputPointManager();
  if (input != nullptr) input->removeInputContextReactor(&R().inputContextReactor);
}

void scheduleDocumentProbe() {
  AcApDocManager* manager = acDocManagerPtr();
  if (!R().monitoring || manager == nullptr || R().probeScheduled) return;
  // At most one probe is outstanding, so a burst of events posts one callback. The flag goes up
  // before the post, so that a callback run inside the call would still leave it down.
  R().probeScheduled = true;
  if (manager->beginExecuteInApplicationContext(confirmActiveDocument, nullptr) != Acad::eOk) {
    R().probeScheduled = false;
  }
}

namespace {

void confirmNow() {
  AcApDocument* document = availableActiveDocument();
  watchDocument(document);
  AcDbDatabase* database = document != nullptr ? document->database() : nullptr;
  // confirm judges the stored pair, so the drawing active now must be stored first.
  R().readiness.observe(document, database);
  AcApDocManager* manager = acDocManagerPtr();
  const bool quiescent = document != nullptr && document->isQuiescent();
  const bool current = document != nullptr && manager != nullptr && manager->curDocument() == document;
  R().readiness.confirm(quiescent, current, R().creating.empty());
  publishActiveDocument();
}

}  // namespace

void confirmActiveDocument(void*) {
  // The host may run a probe posted before the unload after it, when the state is gone.
  if (!HasState()) return;
  R().probeScheduled = false;
  if (!R().monitoring) return;
  confirmNow();
  finishPendingWorkspace();
}

void confirmDocumentOfTask() {
  if (!HasState() || !R().monitoring) return;
  // A task that left the confirmed drawing as it was has nothing new to tell the service.
  AcApDocument* document = availableActiveDocument();
  if (R().readiness.isReady(document, document != nullptr ? document->database() : nullptr)) return;
  confirmNow();
}

void fillActiveDocument(CadClientMetadata& metadata) {
  AcApDocument* document = availableActiveDocument();
  AcDbDatabase* database = document != nullptr ? document->database() : nullptr;
  // This can itself move the epoch, so it comes before the ready flag and the epoch are read; both
  // then describe the same drawing.
  R().readiness.observe(document, database);
  metadata.documentReady = R().readiness.isReady(document, database);
  metadata.documentEpoch = R().readiness.epoch();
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
  R().readiness.observe(document, database);
  AcApDocManager* manager = acDocManagerPtr();
  if (manager != nullptr && R().creating.empty() &&
      R().readiness.canRun(documentEpoch, document, database)) {
    if (manager->curDocument() == document) return true;
    if (manager->setCurDocument(document, AcAp::kNone, false) != Acad::eOk) return false;
    // The switch is judged by its effect as well as by its status.
    return manager->curDocument() == document;
  }
  // A refusal for a stale epoch or an unready drawing publishes the present state and posts a
  // probe that may confirm the drawing.
  publishActiveDocument();
  scheduleDocumentProbe();
  return false;
}

void VkCadDocumentReactor::documentCreateStarted(AcApDocument* doc) {
  R().creating.insert(doc);
  R().readiness.invalidate();
  publishActiveDocument();
}

void VkCadDocumentReactor::documentCreated(AcApDocument* doc) {
  R().creating.erase(doc);
  // A new document may get the address of a destroyed one, whose entry is still in this set; left
  // there, watchDocument would skip the new document and it would never count as active.
  R().closing.erase(doc);
  watchDocument(doc);
  publishActiveDocument();
  scheduleDocumentProbe();
}

void VkCadDocumentReactor::documentToBeDestroyed(AcApDocument* doc) {
  unwatchDocument(doc);
  ForgetDocumentOpenedByTask(doc);
  R().creating.erase(doc);
  R().closing.insert(doc);
  AcApDocManager* manager = acDocManagerPtr();
  // Closing a background drawing leaves the active one ready and its epoch unchanged.
  if (manager != nullptr && manager->mdiActiveDocument() == doc) R().readiness.invalidate();
  publishActiveDocument();
}

void VkCadDocumentReactor::documentDestroyed(const ACHAR*) {
  publishActiveDocument();
  scheduleDocumentProbe();
}

void VkCadDocumentReactor::documentCreateCanceled(AcApDocument* doc) {
  // The start of the creation dropped the active drawing's readiness too; the probe posted below
  // is what can bring it back.
  R().creating.erase(doc);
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
// The end of a command only hints that the editor may be idle; confirmNow checks that when the
// probe runs.
void VkCadReadinessEditorReactor::commandEnded(const ACHAR*) { scheduleDocumentProbe(); }
void VkCadReadinessEditorReactor::commandCancelled(const ACHAR*) { scheduleDocumentProbe(); }
void VkCadReadinessEditorReactor::commandFailed(const ACHAR*) { scheduleDocumentProbe(); }
void VkCadReadinessEditorReactor::lispEnded() { scheduleDocumentProbe(); }
void VkCadReadinessEditorReactor::lispCancelled() { scheduleDocumentProbe(); }

void VkCadInputContextReactor::beginQuiescentState() { scheduleDocumentProbe(); }

}  // namespace vkplugin
