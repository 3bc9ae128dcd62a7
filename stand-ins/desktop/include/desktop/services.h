// Plug-in services: single instance, opener, deep links, dialogs and the updater.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/result.h"
#include "desktop/updater.h"

namespace desktop {

namespace detail {
class AppCore;
}

struct SingleInstanceOptions {
  bool bare_launch_is_reopen = true;
};

class Opener {
 public:
  explicit Opener(detail::AppCore* core) : core_(core) {}
  Status open_url(std::string_view url);
  Status open_path(const std::filesystem::path& path);
  Status reveal_item_in_dir(const std::filesystem::path& path);
  // Shows a folder in the file manager (the handler of folders, never the handler the
  // folder's own type or name would pick); the path is passed as data, never to a shell.
  Status open_folder(const std::filesystem::path& folder);

 private:
  detail::AppCore* core_;
};

class DeepLink {
 public:
  explicit DeepLink(detail::AppCore* core) : core_(core) {}
  // The links of a platform URL event at start (always empty on Linux).
  Result<std::vector<std::string>> current();

 private:
  detail::AppCore* core_;
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};
struct OpenOptions {
  std::string title;
  std::vector<FileFilter> filters;
  bool directory = false, multiple = false;
  std::optional<std::string> default_path, parent;  // parent: a window label
};
struct SaveOptions {
  std::string title;
  std::vector<FileFilter> filters;
  std::optional<std::string> default_name, default_path, parent;
};
enum class MessageKind { Info, Warning, Error };
struct MessageOptions {
  std::string title, message;
  MessageKind kind = MessageKind::Info;
  std::string ok_label = "OK";
  std::optional<std::string> cancel_label;
  std::optional<std::string> parent;
};
struct DialogPath {
  std::optional<std::filesystem::path> local;  // empty for a non-local item
  std::string uri;
};

using OpenResult = Result<std::optional<std::vector<DialogPath>>>;
using SaveResult = Result<std::optional<DialogPath>>;

class Dialogs {
 public:
  explicit Dialogs(detail::AppCore* core) : core_(core) {}
  // Main thread; `done` runs on the main thread. std::nullopt means cancelled.
  void open(OpenOptions, std::function<void(OpenResult)> done);
  void save(SaveOptions, std::function<void(SaveResult)> done);
  void message(MessageOptions, std::function<void(Result<bool>)> done);
  // Worker threads only.
  OpenResult blocking_open(OpenOptions);
  SaveResult blocking_save(SaveOptions);
  Result<bool> blocking_message(MessageOptions);

 private:
  detail::AppCore* core_;
};

}  // namespace desktop
