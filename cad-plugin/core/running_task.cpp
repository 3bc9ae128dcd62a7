/*
 * Carries one task to its single result. The task takes over a drawing's write lock and may then
 * wait for a CAD command that brings back its hand-off token. Every ending goes through finish,
 * which frees the lock before the sink hears the result.
 */
#include "running_task.h"

#include <utility>

#include "drawing_services.h"
#include "text_convert.h"

namespace vkplugin {

DocumentLock DocumentLock::Write(AcApDocManager* manager, AcApDocument* document, Acad::ErrorStatus& status) {
  DocumentLock lock;
  status = manager != nullptr && document != nullptr
               ? manager->lockDocument(document, AcAp::kWrite, nullptr, nullptr, true)
               : Acad::eInvalidInput;
  if (status == Acad::eOk) {
    lock.manager_ = manager;
    lock.document_ = document;
  }
  return lock;
}

DocumentLock::DocumentLock(DocumentLock&& other) noexcept
    : manager_(std::exchange(other.manager_, nullptr)), document_(std::exchange(other.document_, nullptr)) {}

DocumentLock& DocumentLock::operator=(DocumentLock&& other) noexcept {
  if (this != &other) {
    release();
    manager_ = std::exchange(other.manager_, nullptr);
    document_ = std::exchange(other.document_, nullptr);
  }
  return *this;
}

void DocumentLock::release() {
  // Both fields are emptied before the unlock, so a second release finds nothing to unlock.
  AcApDocument* document = std::exchange(document_, nullptr);
  AcApDocManager* manager = std::exchange(manager_, nullptr);
  // The manager of the lock is the one that runs now: the module never outlives it.
  if (document != nullptr && manager != nullptr) manager->unlockDocument(document);
}

RunningTask::RunningTask(CommandTask task, ResultSink sink) : task_(std::move(task)), sink_(std::move(sink)) {}

bool RunningTask::finish(const std::string& text, bool ok) {
  if (finished_) return false;
  finished_ = true;
  VkDrawingLayouts::FinishQuery(task_.reqId);
  // The lock goes before the sink runs, because the sink moves the queue on and the next task may
  // need the same drawing.
  lock_.release();
  handOff_.reset();
  if (sink_) sink_(task_.reqId, ok, text);
  return true;
}

const std::string& RunningTask::handOff(HandOffCommand command, std::string token,
                                        std::function<std::string()> outcome) {
  handOff_ = HandOff{command, std::move(token), std::move(outcome)};
  return handOff_->token;
}

// An empty token never matches, so a cancelled prompt, which ReadHandOffToken reports as empty,
// ends no task.
bool RunningTask::awaits(HandOffCommand command, const std::string& token) const {
  return waiting() && handOff_->command == command && !token.empty() && token == handOff_->token;
}

std::string ReadHandOffToken() {
  ACHAR answer[128] = {0};
  if (acedGetString(1, L"", answer, sizeof answer / sizeof answer[0]) != RTNORM) return {};
  return WideToUtf8(answer);
}

// Must be read before finish, which drops the hand-off and its outcome; afterwards the answer is
// just "OK".
std::string RunningTask::handOffOutcome() const {
  return handOff_ && handOff_->outcome ? handOff_->outcome() : std::string("OK");
}

}  // namespace vkplugin
