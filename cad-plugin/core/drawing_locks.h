// The lock files a CAD program writes beside a drawing it holds writable: "<stem>.dwl" and
// "<stem>.dwl2", each with the holder's user name, machine name and the time it was written.
// Only a lock that is provably ours and stale may go: a colleague's lock, or one of a CAD
// process of ours that still runs, keeps the drawing read-only for everyone else.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vkplugin {

struct LockHolderContext {
  std::string user;  // this process's user name
  std::string host;  // this machine's name
  // Start times (milliseconds since the epoch) of the other CAD processes running here.
  std::vector<std::int64_t> otherCadStartsMs;
};

// True when the lock names this user on this machine and no other CAD process that could
// have written it (one started before the lock's time) still runs. An unreadable lock is
// never stale.
bool IsOwnStaleLock(std::string_view lockText, const LockHolderContext& context);

// True when the path names a drawing file (".dwg" in any case).
bool IsDrawingPath(const std::string& path);

// The user named by the first lock file beside the drawing (control characters dropped, at
// most 64 bytes), or empty when there is none.
std::string LockHolderOf(const std::string& drawingPath);

// Removes the drawing's own lock files that are ours and stale; every other lock stays.
// Links are not followed; errors are ignored.
void RemoveOwnStaleLockFiles(const std::string& drawingPath);

}  // namespace vkplugin
