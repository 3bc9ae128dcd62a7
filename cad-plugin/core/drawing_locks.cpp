#include "drawing_locks.h"

#include <pwd.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>

#include "platform.h"

namespace vkplugin {

namespace {

// A lock's time has whole seconds; a process started within this margin after it may still
// be the one that wrote it.
constexpr std::int64_t kLockTimeMarginMs = 2000;

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// "2026-12-17T04:05:06Z" as milliseconds since the epoch; false for any other form.
bool ParseLockTime(std::string_view text, std::int64_t& ms) {
  std::tm tm{};
  const std::string copy(text);
  const char* end = ::strptime(copy.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm);
  if (end == nullptr || *end != '\0') return false;
  ms = static_cast<std::int64_t>(::timegm(&tm)) * 1000;
  return true;
}

std::string OwnUserName() {
  const char* user = std::getenv("USER");
  if (user != nullptr && *user != '\0') return user;
  if (const passwd* entry = ::getpwuid(::geteuid()); entry != nullptr && entry->pw_name != nullptr) {
    return entry->pw_name;
  }
  return {};
}

std::string OwnHostName() {
  char buffer[256] = {0};
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return {};
  return buffer;
}

}  // namespace

bool IsOwnStaleLock(std::string_view lockText, const LockHolderContext& context) {
  const auto lines = Lines(lockText);
  if (lines.size() < 3 || context.user.empty() || context.host.empty()) return false;
  if (lines[0] != context.user || lines[1] != context.host) return false;
  std::int64_t written = 0;
  if (!ParseLockTime(lines[2], written)) return false;
  for (const std::int64_t started : context.otherCadStartsMs) {
    if (started <= written + kLockTimeMarginMs) return false;
  }
  return true;
}

bool IsDrawingPath(const std::string& path) {
  const std::string ext = std::filesystem::path(path).extension().string();
  return ext.size() == 4 && (ext[1] == 'd' || ext[1] == 'D') && (ext[2] == 'w' || ext[2] == 'W') &&
         (ext[3] == 'g' || ext[3] == 'G');
}

namespace {

// A lock file's first bytes; empty when it is not a regular file.
std::string ReadLockFile(const std::filesystem::path& lock) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(lock, error))) return {};
  // A lock holds three short lines; more is read of no file.
  std::ifstream in(lock, std::ios::binary);
  std::string text(4096, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

std::filesystem::path LockPath(const std::filesystem::path& drawing, const char* suffix) {
  return drawing.parent_path() / (drawing.stem().string() + suffix);
}

}  // namespace

std::string LockHolderOf(const std::string& drawingPath) {
  for (const char* suffix : {".dwl", ".dwl2"}) {
    const std::string text = ReadLockFile(LockPath(drawingPath, suffix));
    const auto lines = Lines(text);
    if (lines.empty() || lines[0].empty()) continue;
    std::string holder;
    for (const char c : lines[0].substr(0, 64)) {
      if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) holder.push_back(c);
    }
    if (!holder.empty()) return holder;
  }
  return {};
}

void RemoveOwnStaleLockFiles(const std::string& drawingPath) {
  namespace fs = std::filesystem;
  const fs::path drawing(drawingPath);
  if (!IsDrawingPath(drawingPath) || !drawing.has_parent_path() || drawing.parent_path().empty()) return;
  std::error_code error;
  if (!fs::is_regular_file(drawing, error)) return;
  // The running CAD processes are listed only when a lock is there to judge: most drawings
  // of a batch have none, and listing them costs a walk of every process.
  std::optional<LockHolderContext> context;
  for (const char* suffix : {".dwl", ".dwl2"}) {
    const fs::path lock = LockPath(drawing, suffix);
    const std::string text = ReadLockFile(lock);
    if (text.empty()) continue;
    if (!context) context = LockHolderContext{OwnUserName(), OwnHostName(), vkplatform::OtherCadProcessStartTimesMs()};
    if (IsOwnStaleLock(text, *context)) fs::remove(lock, error);
  }
}

}  // namespace vkplugin
