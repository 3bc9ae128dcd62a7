/*
 * Makes the running executable the desktop's handler for the configured link schemes. Registration
 * writes a desktop entry under the XDG data folder, then the icon, and then makes the entry the
 * default for each scheme, through GIO if it can load the entry and by editing mimeapps.list if it
 * cannot. The entry has to be on disk before GIO is asked to load it. Current state is compared
 * with the wanted state first, so a repeated start leaves matching files alone. Failures end up as
 * diagnostics and are not returned to the caller.
 */
#include "core/deep_link.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "core/app_core.h"

namespace desktop::detail {

namespace {

std::string data_home() {
  // An empty XDG_DATA_HOME counts as unset, as the XDG rules require, and falls through to the
  // folder under HOME.
  if (const char* d = std::getenv("XDG_DATA_HOME"); d != nullptr && *d != '\0') return d;
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.local/share";
}

// A file that cannot be opened gives nullopt, which is different from an empty file. Callers
// compare the result with the wanted text, so a missing file compares unequal and gets written.
std::optional<std::string> read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

Status write_atomically(const std::filesystem::path& path, std::string_view text) {
  std::error_code ec;
  // The error code is not checked here: if the folder could not be made, opening the temporary
  // file fails too and the flush check below reports it.
  std::filesystem::create_directories(path.parent_path(), ec);
  // The temporary file sits beside its target so that the rename stays within one filesystem and
  // replaces the target in one step. The process id keeps two running instances apart: for
  // mimeapps.list and process 4242 the name is ".mimeapps.list.tmp-4242".
  const auto tmp = path.parent_path() / ("." + path.filename().string() + ".tmp-" + std::to_string(getpid()));
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return fail("cannot write " + tmp.string());
  }
  std::filesystem::rename(tmp, path, ec);
  if (ec) return fail("cannot write " + path.string() + ": " + ec.message());
  return {};
}

Status write_icon(const Rgba32Image& icon) {
  const std::filesystem::path path = std::filesystem::path(data_home()) / "icons/hicolor" /
                                     (std::to_string(icon.width) + "x" + std::to_string(icon.height)) / "apps" /
                                     "com.vaskor.pelvar.shell.png";
  // The pixbuf borrows the pixels without copying them, so the icon must stay alive until the
  // unref below. The row stride is four bytes per RGBA pixel: a 32 pixel wide icon has rows of 128
  // bytes.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                               icon.height, icon.width * 4, nullptr, nullptr);
  gchar* png = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save_to_buffer(pixbuf, &png, &size, "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    std::string text = error ? error->message : "cannot encode the icon";
    g_clear_error(&error);
    return fail(text);
  }
  const std::string bytes(png, size);
  g_free(png);
  if (read_text(path) == bytes) return {};
  return write_atomically(path, bytes);
}

// The default handler written straight into mimeapps.list, as GIO would write it. Used when
// GIO cannot read the entry: it looks for the program without undoing "%%", so a path
// holding "%" is never found.
Status set_default_in_mimeapps(const std::string& type) {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  const std::filesystem::path file =
      std::filesystem::path(config != nullptr && *config != '\0' ? config : std::string(home ? home : "") + "/.config") /
      "mimeapps.list";
  GKeyFile* keys = g_key_file_new();
  // With no file yet, the load fails and the key file stays empty, so the entry set below starts a
  // new one. The flag keeps the user's comments when the file is written back.
  g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_KEEP_COMMENTS, nullptr);
  gchar* current = g_key_file_get_string(keys, "Default Applications", type.c_str(), nullptr);
  const bool same = current != nullptr && std::string_view(current) == kDesktopEntryId;
  g_free(current);
  Status result;
  if (!same) {
    g_key_file_set_string(keys, "Default Applications", type.c_str(), std::string(kDesktopEntryId).c_str());
    gsize length = 0;
    gchar* data = g_key_file_to_data(keys, &length, nullptr);
    result = write_atomically(file, std::string_view(data, length));
    g_free(data);
  }
  g_key_file_free(keys);
  return result;
}

}  // namespace

// The two passes must stay separate, because the second also doubles the backslashes added by the
// first. A "$" becomes "\$" and then "\\$", and a single backslash ends up as four. The " %u" is
// appended last, so its "%" is a live field code and is not doubled.
std::string desktop_exec_value(const std::filesystem::path& executable) {
  std::string quoted = "\"";
  for (char c : executable.string()) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += "\"";
  std::string escaped;
  for (char c : quoted) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped + " %u";
}

std::string desktop_entry_text(std::string_view product_name, const std::filesystem::path& executable,
                               const std::vector<std::string>& schemes) {
  std::string mime;
  // Each type ends with a semicolon, the last one included: schemes "a" and "b" give
  // "x-scheme-handler/a;x-scheme-handler/b;".
  for (const auto& s : schemes) mime += "x-scheme-handler/" + s + ";";
  return "[Desktop Entry]\nType=Application\nName=" + std::string(product_name) + "\nExec=" +
         desktop_exec_value(executable) +
         "\nIcon=com.vaskor.pelvar.shell\nTerminal=false\nStartupWMClass=vaskor-pelvar-shell\nMimeType=" + mime + "\n";
}

std::filesystem::path applications_folder() { return std::filesystem::path(data_home()) / "applications"; }

void register_deep_link_schemes(AppCore& core) {
  const auto& schemes = core.config().deep_link_schemes;
  if (schemes.empty()) return;
  const auto report = [&](const std::string& text) {
    for (const auto& s : schemes) diagnostic("could not register the " + s + " link handler: " + text);
  };
  const auto entry = applications_folder() / std::string(kDesktopEntryId);
  const std::string text = desktop_entry_text(core.config().product_name, core.executable(), schemes);
  if (read_text(entry) != text) {
    if (Status s = write_atomically(entry, text); !s.ok()) return report(s.error());
  }
  if (const auto& icon = core.config().default_window_icon) {
    // An icon failure is reported but does not stop the registration, since links can be handled
    // without the icon.
    if (Status s = write_icon(*icon); !s.ok()) diagnostic("could not write the application icon: " + s.error());
  }
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
  if (info == nullptr) {
    for (const auto& scheme : schemes) {
      if (Status s = set_default_in_mimeapps("x-scheme-handler/" + scheme); !s.ok()) return report(s.error());
    }
    return;
  }
  for (const auto& scheme : schemes) {
    const std::string type = "x-scheme-handler/" + scheme;
    GAppInfo* current = g_app_info_get_default_for_type(type.c_str(), FALSE);
    // The id can be null, so it is tested before a string_view is built from it.
    const bool already = current != nullptr && g_app_info_get_id(current) != nullptr &&
                         std::string_view(g_app_info_get_id(current)) == kDesktopEntryId;
    if (current != nullptr) g_object_unref(current);
    // Skipping a scheme that already points here saves GIO from writing the user's mimeapps.list
    // again.
    if (already) continue;
    GError* error = nullptr;
    // The id of an entry read from a file is unknown to GIO; look it up by its name instead.
    GDesktopAppInfo* by_id = g_desktop_app_info_new(std::string(kDesktopEntryId).c_str());
    GAppInfo* target = by_id != nullptr ? G_APP_INFO(by_id) : G_APP_INFO(info);
    if (!g_app_info_set_as_default_for_type(target, type.c_str(), &error)) {
      report(error ? error->message : "unknown error");
      g_clear_error(&error);
    }
    // by_id is a new reference on each pass, while info serves all passes and is released after
    // the loop.
    if (by_id != nullptr) g_object_unref(by_id);
  }
  g_object_unref(info);
}

}  // namespace desktop::detail
