/*
 * Renders the install locator and puts it in place by writing a temporary file and renaming it.
 * Everything that can fail without touching the locator, such as finding the folder and the
 * executable and rendering the text, comes before the temporary file is opened. Until the rename
 * succeeds, an existing install.json keeps its old content.
 */
#include "plot_service/install_locator.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "mac_cad_install/files.h"
#include "mac_cad_install/text.h"
#include "macos/paths.h"
#include "macos/process.h"

namespace plot_service {
namespace {

using desktop::fail;

// A JSON string: standard escapes, UTF-8 kept, "/" left alone.
std::string quoted(const std::string& text) { return nlohmann::json(text).dump(); }

}  // namespace

desktop::Result<std::string> render_install_locator(const std::string& shell_path, const std::string& shell_version) {
  // Both texts are tested before quoted sees them, because dump throws on invalid UTF-8.
  if (mac_cad_install::utf8_error(shell_path)) return fail("The shell executable path is not valid UTF-8");
  if (mac_cad_install::utf8_error(shell_version)) return fail("The shell version is not valid UTF-8");
  return "{\n  \"launchUri\": " + quoted(std::string(kShellLaunchUri)) + ",\n  \"schemaVersion\": 1,\n" +
         "  \"shellPath\": " + quoted(shell_path) + ",\n  \"shellVersion\": " + quoted(shell_version) + "\n}";
}

desktop::Status write_install_locator(const PackagedApp& app) {
  auto support = macos::application_support_dir();
  if (!support) return fail(support.error().message);
  const std::filesystem::path folder = support.value() / "VaskorPelvar";
  if (auto made = mac_cad_install::make_directories(folder); !made) return made;

  // Only a placeholder: each branch below replaces it.
  desktop::Result<std::filesystem::path> exe = fail("unset");
  if (app.executable_path) {
    exe = app.executable_path();
  } else if (auto own = macos::current_executable_path()) {
    exe = own.value();
  } else {
    exe = fail(own.error().message);
  }
  if (!exe) return fail(exe.error());
  auto bytes = render_install_locator(exe.value().string(), app.shell_version);
  if (!bytes) return fail(bytes.error());

  // The pid keeps two processes from writing the same file, and using the target's folder keeps
  // the rename within one file system.
  const std::filesystem::path temp = folder / ("install." + std::to_string(::getpid()) + ".tmp");
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return fail(mac_cad_install::system_text(errno));
  const std::string& data = bytes.value();
  std::size_t done = 0;
  while (done < data.size()) {
    // write may take only part of the data, so the loop goes on from done.
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close may change errno.
      const int err = errno;
      ::close(fd);
      return fail(mac_cad_install::system_text(err));
    }
    done += static_cast<std::size_t>(n);
  }
  // close can report a late write error, so it is checked before the file replaces the old
  // locator.
  if (::close(fd) != 0) return fail(mac_cad_install::system_text(errno));
  if (::rename(temp.c_str(), (folder / "install.json").c_str()) != 0) {
    return fail(mac_cad_install::system_text(errno));
  }
  return {};
}

}  // namespace plot_service
