// Document readiness: whether the MDI-active drawing has finished opening and its editor is
// idle, with an epoch that changes whenever the active drawing or its database changes, so
// that work queued for one drawing never runs on another. Main thread only; no locks.
#pragma once

#include <cstdint>
#include <set>

#include "cadsdk/sdk.h"
#include "hub_records.h"

namespace vkplugin {

class VkCadDocumentReadiness {
 public:
  void observe(const void* document, const void* database);
  void invalidate();
  bool isReady(const void* document, const void* database) const;
  bool canRun(std::uint64_t taskEpoch, const void* document, const void* database) const;
  bool confirm(bool quiescent, bool current, bool noDocumentBeingCreated);
  std::uint64_t epoch() const { return epoch_; }

 private:
  const void* document_ = nullptr;
  const void* database_ = nullptr;
  std::uint64_t epoch_ = 1;
  bool ready_ = false;
};

class VkCadDocumentReactor : public AcApDocManagerReactor {
 public:
  void documentCreateStarted(AcApDocument* doc) override;
  void documentCreated(AcApDocument* doc) override;
  void documentToBeDestroyed(AcApDocument* doc) override;
  void documentDestroyed(const ACHAR* fileName) override;
  void documentCreateCanceled(AcApDocument* doc) override;
  void documentBecameCurrent(AcApDocument* doc) override;
  void documentToBeDeactivated(AcApDocument* doc) override;
  void documentActivated(AcApDocument* doc) override;
  void documentTitleUpdated(AcApDocument* doc) override;
};

class VkCadReadinessEditorReactor : public AcEditorReactor {
 public:
  void initialDwgFileOpenComplete(AcDbDatabase* db) override;
  void commandEnded(const ACHAR* cmdName) override;
  void commandCancelled(const ACHAR* cmdName) override;
  void commandFailed(const ACHAR* cmdName) override;
  void lispEnded() override;
  void lispCancelled() override;
};

class VkCadInputContextReactor : public AcEdInputContextReactor {
 public:
  void beginQuiescentState() override;
};

AcApDocument* availableActiveDocument();
void watchDocument(AcApDocument* document);
void unwatchDocument(AcApDocument* document);
void scheduleDocumentProbe();
void confirmActiveDocument(void* data);
// Confirms the active drawing at once, from a task that has just made a loaded drawing active:
// the caller sends its next request as soon as the task answers, before the probe posted
// meanwhile may have run, and that request must not find the drawing still unconfirmed.
void confirmDocumentOfTask();
void fillActiveDocument(CadClientMetadata& metadata);
void publishActiveDocument();
bool validateCadDocumentTask(std::uint64_t documentEpoch);

}  // namespace vkplugin
