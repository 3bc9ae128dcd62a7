// open ARGUMENT: product links start the shell as a second launch, other URLs and paths
// go to xdg-open. Every call appends one JSON line to MacosStandIn/open.jsonl.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "macos/paths.h"
#include "macos/result.h"
#include "macos/tools.h"
#include "tool_output.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

const tool_output::Tool kTool{"open"};
// Compared without regard to ASCII case, so VASKOR-PELVAR:x reaches the shell as well.
constexpr std::string_view kProductScheme = "vaskor-pelvar";
// Longest wait for xdg-open to end. One that runs longer is taken as a success.
constexpr std::chrono::milliseconds kXdgOpenWait{5000};
// Upper bound in bytes for install.json. A larger file is treated as if there were no locator.
constexpr std::size_t kLocatorLimit = 1024 * 1024;

// The route an argument takes. main dispatches on it, and kind_text gives its spelling in the log.
enum class Kind { shell, url, path };

// One call's log line, filled in step by step and written once by finish(). `action` must be set
// before that, and optional fields left empty are written as null.
struct Record {
  std::string argument;
  Kind kind = Kind::path;
  std::string action;  // "started", "recorded" or "failed"
  std::optional<std::string> program;
  std::optional<pid_t> child_pid;
  std::optional<std::string> error;
};

// The casts are needed because std::tolower is undefined for negative values, which plain char can
// hold for bytes above 127.
bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Decides by the text before the first colon and never looks at the disk. "mailto:a" is a url, and
// so is "notes:1.txt", even if such a file exists. "./notes:1.txt" is a path because its prefix
// does not begin with a letter, and "C:x" is one because a single letter is too short for a
// scheme.
Kind classify(std::string_view argument) {
  const std::size_t colon = argument.find(':');
  if (colon == std::string_view::npos) return Kind::path;
  const std::string_view scheme = argument.substr(0, colon);
  if (iequals_ascii(scheme, kProductScheme)) return Kind::shell;
  // The length test comes first, so an argument like ":x", with an empty scheme, never reaches
  // scheme[0].
  if (scheme.size() < 2 || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return Kind::path;
  for (char c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return Kind::path;
  }
  return Kind::url;
}

std::string_view kind_text(Kind kind) {
  switch (kind) {
    case Kind::shell:
      return "shell";
    case Kind::url:
      return "url";
    case Kind::path:
      return "path";
  }
  // Reached only for a value outside the enumeration. Without a default case, compilers can warn
  // when a new kind is not handled above.
  return "path";
}

std::string utc_now() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  tm parts{};
  ::gmtime_r(&now.tv_sec, &parts);
  std::array<char, 32> text{};
  const std::size_t n = std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%S", &parts);
  std::array<char, 24> millis{};
  // The division cuts off rather than rounds, so the result stays within 000 to 999 and never
  // spills into the next second. 7,999,999 ns gives ".007Z".
  std::snprintf(millis.data(), millis.size(), ".%03ldZ", now.tv_nsec / 1000000);
  return std::string(text.data(), n) + millis.data();
}

// The file type is checked as well because folders usually pass the X_OK test too. stat follows
// links, so a link to a program qualifies.
bool is_executable_file(const fs::path& path) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Creates `folder` and its missing parents with mode 0700.
macos::Status make_private_folder(const fs::path& folder) {
  // Grows by one component per round: for /a/b it tries /a and then /a/b. Folders that already
  // exist keep their mode.
  fs::path built;
  for (const fs::path& part : folder) {
    built /= part;
    // Iterating a path yields "/" for the root and an empty part for a trailing slash, and neither
    // needs creating.
    if (part.empty() || part == "/") continue;
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) return macos::system_error(errno);
  }
  return {};
}

// Best effort: one O_APPEND write, so concurrent calls never interleave within a line.
void write_record(const Record& record) {
  // The ordered type keeps the fields in the order written here.
  nlohmann::ordered_json line = {
      {"time", utc_now()},
      {"pid", ::getpid()},
      {"argument", record.argument},
      {"kind", kind_text(record.kind)},
      {"action", record.action},
      {"program", record.program ? nlohmann::ordered_json(*record.program) : nullptr},
      {"childPid", record.child_pid ? nlohmann::ordered_json(*record.child_pid) : nullptr},
      {"error", record.error ? nlohmann::ordered_json(*record.error) : nullptr},
  };
  // Indent -1 puts everything on one line, and JSON escapes a newline inside the argument, so one
  // call stays one line. The argument may hold any bytes: invalid UTF-8 is replaced, where the
  // default handler would throw.
  const std::string text =
      line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";

  auto support = macos::application_support_dir();
  // From here on a problem is only printed. The call's own result does not depend on the log.
  if (!support) {
    kTool.line("unable to record the call: " + support.error().message);
    return;
  }
  const fs::path folder = *support / "MacosStandIn";
  if (auto made = make_private_folder(folder); !made) {
    kTool.line("unable to record the call: " + folder.string() + ": " + made.error().message);
    return;
  }
  const fs::path file = folder / "open.jsonl";
  // O_NOFOLLOW makes the open fail if open.jsonl is itself a symbolic link.
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    kTool.line("unable to record the call: " + file.string() + ": " + macos::system_message(errno));
    return;
  }
  const ssize_t written = ::write(fd, text.data(), text.size());
  // Saved before close, which may overwrite errno.
  const int error = errno;
  ::close(fd);
  // Covers both failures at once: -1 on error and a smaller count on a short write.
  if (written != static_cast<ssize_t>(text.size())) {
    kTool.line("unable to record the call: " + file.string() + ": " +
               (written < 0 ? macos::system_message(error) : std::string("short write")));
  }
}

// The shell that the plug-in's link should reach, in order: the variable, the install
// locator written by the installing shell, this build's application folder.
struct ShellLookup {
  // With neither field set, the lookup ran through but found no shell.
  std::optional<fs::path> program;
  std::optional<std::string> error;  // set when the lookup itself must fail
};

// Any problem with the locator yields none instead of an error, so find_shell can go on to the
// build folder.
std::optional<fs::path> shell_from_locator() {
  auto support = macos::application_support_dir();
  if (!support) return std::nullopt;
  std::ifstream in(*support / "VaskorPelvar" / "install.json", std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes;
  std::array<char, 4096> chunk{};
  // The last read usually comes up short and fails, but gcount still tells how much arrived. For
  // 5000 bytes the rounds deliver 4096 and 904, and the third delivers 0 and ends the loop.
  while (in.read(chunk.data(), chunk.size()) || in.gcount() > 0) {
    bytes.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > kLocatorLimit) return std::nullopt;
  }
  // With exceptions off, malformed text gives a discarded value, which the is_object test rejects.
  const auto locator = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (!locator.is_object()) return std::nullopt;
  const auto it = locator.find("shellPath");
  if (it == locator.end() || !it->is_string()) return std::nullopt;
  const fs::path path(it->get<std::string>());
  if (!path.is_absolute() || !is_executable_file(path)) return std::nullopt;
  return path;
}

ShellLookup find_shell() {
  // An empty variable counts as unset. One that is set but unusable stops the lookup with an
  // error, so a mistyped path is not hidden by falling back to another shell.
  if (const char* variable = std::getenv("PELVAR_SHELL_EXECUTABLE"); variable && *variable) {
    const fs::path path(variable);
    if (!is_executable_file(path)) {
      return {std::nullopt, "PELVAR_SHELL_EXECUTABLE is not an executable file: " + path.string()};
    }
    return {path, std::nullopt};
  }
  if (auto located = shell_from_locator()) return {located, std::nullopt};
  const fs::path built = macos::build_shell_executable();
  if (is_executable_file(built)) return {built, std::nullopt};
  return {std::nullopt, std::nullopt};
}

// Spawn attributes shared by both launches: a new session, null standard streams, no other
// descriptor inherited, and a clean signal state.
class DetachedSpawn {
 public:
  DetachedSpawn() {
    ::posix_spawnattr_init(&attr_);
    ::posix_spawn_file_actions_init(&actions_);
    // A blocked-signal mask survives exec, so the child would otherwise inherit whatever the
    // caller of open had blocked.
    sigset_t empty;
    sigemptyset(&empty);
    ::posix_spawnattr_setsigmask(&attr_, &empty);
    // Ignored signals also stay ignored across exec, so these are put back to their default
    // action.
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, sig);
    ::posix_spawnattr_setsigdefault(&attr_, &defaults);
    ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions_, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
  }
  // A copy would destroy the same attributes and actions twice.
  DetachedSpawn(const DetachedSpawn&) = delete;
  DetachedSpawn& operator=(const DetachedSpawn&) = delete;
  ~DetachedSpawn() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attr_);
  }

  // Call before spawn(). Only the shell launch uses it, so xdg-open keeps the caller's working
  // folder.
  void chdir_root() { ::posix_spawn_file_actions_addchdir_np(&actions_, "/"); }

  // Answers 0 and the pid, or the errno value of the failed spawn.
  int spawn(const std::string& program, const std::string& argument, bool search_path, pid_t& pid) {
    // argv needs mutable characters, so both texts are copied. They have to live only until the
    // spawn call returns.
    std::string arg0 = program;
    std::string arg1 = argument;
    std::array<char*, 3> argv{arg0.data(), arg1.data(), nullptr};
    return search_path
               ? ::posix_spawnp(&pid, program.c_str(), &actions_, &attr_, argv.data(), environ)
               : ::posix_spawn(&pid, program.c_str(), &actions_, &attr_, argv.data(), environ);
  }

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
};

// Waits for the child up to `limit`; none when it still runs.
std::optional<int> wait_with_limit(pid_t pid, std::chrono::milliseconds limit) {
  // A pidfd becomes readable when the child exits, so poll can sleep until then. If the kernel
  // refuses one, the loop below falls back to checking every 10 ms.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (pidfd >= 0) ::close(pidfd);
      return status;
    }
    // The status cannot be had, for instance because the child was already reaped automatically.
    // The 0 returned decodes as a normal exit with status 0.
    if (done < 0 && errno != EINTR) {
      if (pidfd >= 0) ::close(pidfd);
      return 0;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // `left` is cut to whole milliseconds, so less than one counts as expired. The child is left
    // running and unreaped.
    if (left.count() <= 0) {
      if (pidfd >= 0) ::close(pidfd);
      return std::nullopt;
    }
    if (pidfd >= 0) {
      // The result is not needed: after an exit, a timeout or a signal, the next round asks
      // waitpid again.
      pollfd p{pidfd, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left.count()));
    } else {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
    }
  }
}

// The last step of each route in main. It returns `status` unchanged even when the log line could
// not be written.
int finish(Record& record, int status, const std::optional<std::string>& printed_error) {
  if (printed_error) record.error = *printed_error;
  write_record(record);
  return status;
}

int open_product_link(Record& record, bool record_only) {
  // Looked up even when only recording, so the log shows which shell would start. A bad variable
  // therefore fails in that mode too.
  ShellLookup shell = find_shell();
  if (shell.error) {
    record.action = "failed";
    kTool.line(*shell.error);
    return finish(record, 1, "open: " + *shell.error);
  }
  if (shell.program) record.program = shell.program->string();
  // Comes before the check for a missing shell: when only recording, finding none still succeeds
  // and logs a null program.
  if (record_only) {
    record.action = "recorded";
    return finish(record, 0, std::nullopt);
  }
  if (!shell.program) {
    record.action = "failed";
    const std::string text = "cannot find the vaskor-pelvar-shell executable";
    kTool.line(text);
    return finish(record, 1, "open: " + text);
  }
  DetachedSpawn spawn;
  spawn.chdir_root();
  pid_t pid = -1;
  // posix_spawn returns the error number itself instead of setting errno.
  if (const int error = spawn.spawn(shell.program->string(), record.argument, false, pid); error != 0) {
    record.action = "failed";
    const std::string text = "unable to start " + shell.program->string() + ": " + macos::system_message(error);
    kTool.line(text);
    return finish(record, 1, "open: " + text);
  }
  // Not waited for: the shell runs on after open exits, and the system reaps the orphan.
  record.action = "started";
  record.child_pid = pid;
  return finish(record, 0, std::nullopt);
}

int open_with_xdg(Record& record, const std::string& target, bool record_only) {
  record.program = "xdg-open";
  if (record_only) {
    record.action = "recorded";
    return finish(record, 0, std::nullopt);
  }
  DetachedSpawn spawn;
  pid_t pid = -1;
  if (const int error = spawn.spawn("xdg-open", target, true, pid); error != 0) {
    record.action = "failed";
    const std::string text = "cannot run xdg-open: " + macos::system_message(error);
    kTool.line(text);
    return finish(record, 1, "open: " + text);
  }
  // Set before the wait, so a record of a failed xdg-open carries its pid as well.
  record.child_pid = pid;
  // Some fallbacks keep the browser in the foreground: still running counts as opened.
  const std::optional<int> status = wait_with_limit(pid, kXdgOpenWait);
  if (status && !(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)) {
    // A death by signal is reported the way shells do it: SIGTERM, number 15, gives 143.
    const int code = WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
    record.action = "failed";
    const std::string text = "xdg-open failed with exit status " + std::to_string(code);
    kTool.line(text);
    return finish(record, 1, "open: " + text);
  }
  // Reached by a clean exit within the limit and by a child that is still running.
  record.action = "started";
  return finish(record, 0, std::nullopt);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || *argv[1] == '\0') return kTool.usage("open ARGUMENT");
  const char* record_only_value = std::getenv("PELVAR_OPEN_RECORD_ONLY");
  // Only the exact value "1" turns this on. With it nothing is launched, but the call is still
  // logged.
  const bool record_only = record_only_value != nullptr && std::string_view(record_only_value) == "1";

  Record record;
  record.argument = argv[1];
  record.kind = classify(record.argument);

  switch (record.kind) {
    case Kind::shell:
      return open_product_link(record, record_only);
    case Kind::url:
      return open_with_xdg(record, record.argument, record_only);
    case Kind::path: {
      std::error_code ec;
      const fs::path absolute = fs::absolute(record.argument, ec);
      struct stat info{};
      // stat follows links, so a link whose target is gone is reported as missing too. If no
      // absolute form could be made, the message shows the argument as typed.
      if (ec || ::stat(absolute.c_str(), &info) != 0) {
        // The same sentence the macOS tool prints, without a name prefix.
        const std::string text = "The file " + (ec ? record.argument : absolute.string()) + " does not exist.";
        (void)tool_output::write_all(STDERR_FILENO, text + "\n");
        record.action = "failed";
        return finish(record, 1, text);
      }
      return open_with_xdg(record, absolute.string(), record_only);
    }
  }
  // Each case above returns, so only a value outside the enumeration would get here.
  return 1;
}
