// One line per event, into logs/plot-service.log (rotated) and optionally standard error.
#pragma once

#include "config.h"

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace plot {

class Logger {
 public:
  static Logger& instance();

  void configure(LogLevel level, bool to_stderr);
  // Opens (creating, mode 0600) the log file; false when it cannot be opened.
  bool open(const std::filesystem::path& file);
  void close();

  bool enabled(LogLevel level) const { return level <= level_; }
  void write(LogLevel level, std::string_view text);

  static constexpr std::uintmax_t kRotateBytes = 5u * 1024u * 1024u;

 private:
  void rotate_locked();

  std::mutex mu_;
  LogLevel level_ = LogLevel::info;
  bool to_stderr_ = false;
  std::filesystem::path path_;
  std::FILE* file_ = nullptr;
  std::uintmax_t size_ = 0;
};

// Control characters become \n, \t or \xNN so that one event stays one line.
std::string escape_log_text(std::string_view text);

inline void log_error(std::string_view t) { Logger::instance().write(LogLevel::error, t); }
inline void log_warn(std::string_view t) { Logger::instance().write(LogLevel::warn, t); }
inline void log_info(std::string_view t) { Logger::instance().write(LogLevel::info, t); }
inline void log_debug(std::string_view t) { Logger::instance().write(LogLevel::debug, t); }

}  // namespace plot
