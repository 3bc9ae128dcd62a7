/*
 * Formats each enabled event as one escaped line and appends it to the log file, standard error or
 * both. write builds the line first, then takes the mutex to rotate if needed, write and flush.
 * size_ counts the bytes in the current file, so no line needs a file size lookup.
 */
#include "logging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plot {

Logger& Logger::instance() {
  static Logger logger;
  return logger;
}

void Logger::configure(LogLevel level, bool to_stderr) {
  std::lock_guard lock(mu_);
  level_ = level;
  to_stderr_ = to_stderr;
}

bool Logger::open(const std::filesystem::path& file) {
  std::lock_guard lock(mu_);
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::fchmod(fd, 0600);
  file_ = ::fdopen(fd, "a");
  if (file_ == nullptr) {
    ::close(fd);
    return false;
  }
  path_ = file;
  std::error_code ec;
  // The file is opened for appending, so the count starts from what earlier runs left in it.
  size_ = std::filesystem::file_size(file, ec);
  if (ec) size_ = 0;
  return true;
}

void Logger::close() {
  std::lock_guard lock(mu_);
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

// The caller holds mu_ and file_ is open. The old ".1" must move to ".2" before the current file
// takes its name, or it would be overwritten. A missing ".1" only sets ec.
void Logger::rotate_locked() {
  std::fclose(file_);
  file_ = nullptr;
  std::error_code ec;
  const auto p1 = std::filesystem::path(path_.string() + ".1");
  const auto p2 = std::filesystem::path(path_.string() + ".2");
  std::filesystem::rename(p1, p2, ec);
  std::filesystem::rename(path_, p1, ec);
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd >= 0) file_ = ::fdopen(fd, "a");
  size_ = 0;
}

void Logger::write(LogLevel level, std::string_view text) {
  if (!enabled(level)) return;
  static constexpr const char* names[] = {"ERROR", "WARN", "INFO", "DEBUG"};
  std::string line = iso8601_utc_now() + " [Vaskor Plot] " + names[static_cast<int>(level)] + " " +
                     escape_log_text(text) + "\n";
  std::lock_guard lock(mu_);
  if (file_ != nullptr) {
    // The test for size_ > 0 keeps a line longer than the limit from rotating an empty file.
    if (size_ + line.size() > kRotateBytes && size_ > 0) rotate_locked();
    if (file_ != nullptr) {
      std::fwrite(line.data(), 1, line.size(), file_);
      std::fflush(file_);
      size_ += line.size();
    }
  }
  if (to_stderr_) std::fwrite(line.data(), 1, line.size(), stderr);
}

std::string escape_log_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Unsigned matters: as negative chars, UTF-8 bytes from 0x80 up would pass the c < 0x20 test and
  // be escaped.
  for (unsigned char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

}  // namespace plot
