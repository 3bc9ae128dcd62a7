// Attachments of a support request: the files the user picked in the native dialog or
// dropped onto a shell window, bound to the account session in which they were selected.
#pragma once

#include <sys/types.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/result.h"

namespace support {

inline constexpr std::size_t kMaxSelectedFiles = 5;
inline constexpr std::uint64_t kMaxAttachmentBytes = 10'485'760;

struct SelectedFile {
  std::string id;  // "local_" + 32 lower-case hexadecimal digits
  std::string path;
  std::string file_name;
  std::string mime_type;
  std::uint64_t size = 0;
  // Which file was selected: the upload streams only this very file.
  dev_t device = 0;
  ino_t inode = 0;
  std::uint64_t epoch = 0;
  std::optional<std::string> remote_upload_id;
};

// {id, fileName, size, mimeType}, the front end's record of a selected file.
nlohmann::ordered_json attachment_json(const SelectedFile& file);
nlohmann::ordered_json attachments_json(const std::vector<SelectedFile>& files);

// The content type by extension (the text after the last ".", or the whole name).
std::string mime_type_for(std::string_view file_name);

class SupportFiles {
 public:
  // Forgets files of other sessions, then adds all of `paths` or none: "attachment_limit",
  // "attachment_unavailable", "attachment_not_file" (not a regular file), "attachment_size",
  // "attachment_name".
  desktop::Result<std::vector<SelectedFile>> select(const std::vector<std::string>& paths, std::uint64_t epoch);

  // The last native drop replaces the set of paths a page may attach.
  void grant_drop(std::vector<std::string> paths);
  std::vector<std::string> granted_drop_paths() const;
  // Every path must be granted (compared as exact strings), else "attachment_not_selected"
  // and the grant stays; a used grant is gone, whether the selection then passes or not.
  desktop::Result<std::vector<SelectedFile>> select_dropped(const std::vector<std::string>& paths,
                                                            std::uint64_t epoch);

  void remove(const std::string& id);
  desktop::Result<SelectedFile> entry(const std::string& id) const;
  void set_remote_upload_id(const std::string& id, std::optional<std::string> remote);

  // Held for the whole of one upload, so uploads run one at a time.
  std::mutex& upload_lock() { return upload_lock_; }

 private:
  mutable std::mutex drop_mutex_;
  std::set<std::string> granted_drop_paths_;
  mutable std::mutex files_mutex_;
  std::map<std::string, SelectedFile> files_;
  std::mutex upload_lock_;
};

// The selected file's bytes, read from a descriptor opened without following a link and
// checked to be the very file selected (device, inode, type, size); "attachment_changed"
// for a swapped, grown or shrunk file, "attachment_unavailable" when it cannot be opened.
desktop::Result<std::string> read_selected_file(const SelectedFile& file);

}  // namespace support
