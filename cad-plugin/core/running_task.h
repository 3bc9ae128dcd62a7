// The task that runs now: it owns the write lock of its drawing and its one completion. The
// result goes out exactly once whatever ends the task (its work, an error, an exception, the
// hand-off time-out, unload); the lock is released on that same step, and a later attempt to
// end it again does nothing. A hand-off task also keeps here which CAD command and token end
// it. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "action_table.h"
#include "cadsdk/sdk.h"

struct CommandTask {
  std::string reqId;
  std::int32_t type = 0;
  std::string payload;
  std::uint64_t documentEpoch = 0;
};

// The internal commands that finish hand-off tasks.
enum class HandOffCommand { kNotifyLispDone, kNativeExtract, kNativeExtractPaper };

namespace vkplugin {

// Owning holder of a document's lock: unlocked when the holder goes or on release().
class DocumentLock {
 public:
  DocumentLock() = default;
  // Locks for write; on failure the holder is empty and `status` says why.
  static DocumentLock Write(AcApDocManager* manager, AcApDocument* document, Acad::ErrorStatus& status);
  ~DocumentLock() { release(); }
  DocumentLock(DocumentLock&& other) noexcept;
  DocumentLock& operator=(DocumentLock&& other) noexcept;
  DocumentLock(const DocumentLock&) = delete;
  DocumentLock& operator=(const DocumentLock&) = delete;

  AcApDocument* document() const { return document_; }
  explicit operator bool() const { return document_ != nullptr; }
  void release();

 private:
  AcApDocManager* manager_ = nullptr;
  AcApDocument* document_ = nullptr;
};

// Called once when a task ends: sends its result (none for an empty id) and moves the queue on.
using ResultSink = std::function<void(const std::string& reqId, bool ok, const std::string& text)>;

class RunningTask {
 public:
  RunningTask(CommandTask task, ResultSink sink);
  RunningTask(const RunningTask&) = delete;
  RunningTask& operator=(const RunningTask&) = delete;

  const std::string& reqId() const { return task_.reqId; }
  std::int32_t type() const { return task_.type; }
  const std::string& payload() const { return task_.payload; }
  std::uint64_t documentEpoch() const { return task_.documentEpoch; }

  // The drawing this task holds locked for write (none before hold()).
  void hold(DocumentLock lock) { lock_ = std::move(lock); }
  AcApDocument* document() const { return lock_.document(); }

  // Ends the task: releases the lock and sends the result. True for the call that ended it;
  // every later call does nothing and returns false.
  bool finish(const std::string& text, bool ok = true);
  bool finished() const { return finished_; }

  // Marks the task as waiting for `command`; returns its token, which the command line sends
  // as the answer to the command's prompt right after the command. `outcome`, when given,
  // makes the text the task ends with once its command runs (otherwise "OK").
  const std::string& handOff(HandOffCommand command, std::string token, std::function<std::string()> outcome);
  // True while the task waits for `command` with this token.
  bool awaits(HandOffCommand command, const std::string& token) const;
  bool waiting() const { return !finished_ && handOff_.has_value(); }
  // The text a hand-off ends with when its command brings none.
  std::string handOffOutcome() const;

 private:
  struct HandOff {
    HandOffCommand command;
    std::string token;
    std::function<std::string()> outcome;
  };

  CommandTask task_;
  ResultSink sink_;
  DocumentLock lock_;
  std::optional<HandOff> handOff_;
  bool finished_ = false;
};

// The running task when it waits for `command` with this token, else none: what the internal
// commands that end hand-off tasks finish. Nothing waits once the plug-in is unloading.
RunningTask* AwaitingTask(HandOffCommand command, const std::string& token);
// Reads the token that follows a hand-off command on the command line (empty when none).
std::string ReadHandOffToken();

}  // namespace vkplugin
