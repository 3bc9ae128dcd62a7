// Hub action dispatch and the command queue: the receive thread hands every ExecuteCommand
// to HandleCommand, which answers a few actions at once and queues the rest; the queue runs
// them one at a time on AutoCAD's main thread in the application context. Each task runs as
// a RunningTask, which holds its drawing's lock and sends its CadResult once when it ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "action_table.h"
#include "running_task.h"

namespace vkplugin {

std::string HandleCommand(const std::string& reqId, const std::string& action, const std::string& params);
void EnqueueAndSchedule(const CommandTask& task);
void ProcessCommandQueue(void* data);
void SendCadResult(const std::string& reqId, const std::string& ok, const std::string& text);
std::uint64_t CurrentDocumentEpoch();
void vaskorNotifyLispDoneCmd();

// Marks the running task as waiting for `command`; called right before its command line is
// sent. Returns the task's own token (see RunningTask::handOff) and starts its time-out.
std::string BeginHandOff(RunningTask& task, HandOffCommand command, std::function<std::string()> outcome = nullptr);
// Sends a hand-off task's command line; a line the CAD program refuses ends the task at once
// with that status, since no command of it will ever run.
void SendHandOffLine(AcApDocManager* manager, RunningTask& task, const std::string& line, bool activate);
// Called by the supervisor thread on every loop: ends a hand-off task whose command has not
// run within the time-out, through a callback in the application context.
void CheckHandOffDeadline();
// Called by the supervisor thread on every loop: posts the queue runner again when an
// earlier post failed, so the queue never stalls for good.
void RetryQueueRunner();
// At unload: releases the held document lock and answers the running and every queued task
// with an error (with a log line instead when the link is gone); no task runs afterwards.
void CloseCommandQueue();
// At load: the queue takes tasks again.
void OpenCommandQueue();

inline constexpr std::uint64_t kHandOffTimeoutMs = 300000;

}  // namespace vkplugin
