/*
 * Sends one selected file in two requests, first a record and then the content, holding the upload
 * lock throughout. The session epoch and the file itself are checked before the first request. The
 * record's id is kept in SupportFiles, so a later attempt goes straight to the content until a
 * reply reports the record gone.
 */
#include "support/upload.h"

#include "support/requests.h"

namespace support {

desktop::Result<nlohmann::ordered_json> upload_file(SupportFiles& files, SupportSession& session, const std::string& id) {
  std::lock_guard one_at_a_time(files.upload_lock());
  auto found = files.entry(id);
  if (!found) return desktop::fail(found.error());
  const SelectedFile file = std::move(found).value();
  if (file.epoch != session.session_epoch()) return desktop::fail("authentication_required");
  // Read before anything is sent: a file changed since its selection never reaches the platform.
  auto bytes = read_selected_file(file);
  if (!bytes) return desktop::fail(bytes.error());

  std::string remote;
  if (file.remote_upload_id) {
    remote = *file.remote_upload_id;
  } else {
    const nlohmann::ordered_json record{{"fileName", file.file_name}, {"size", file.size}, {"mimeType", file.mime_type}};
    auto reply = session.request("POST", "/v1/support/uploads", record, file.epoch);
    if (!reply) return desktop::fail(reply.error());
    auto value = response(reply.value().status, reply.value().body);
    if (!value) return desktop::fail(value.error());
    const nlohmann::ordered_json::json_pointer at("/upload/id");
    // The id becomes part of the next request's path, so a missing, non-string or unsafe one ends
    // the upload here.
    if (!value.value().contains(at) || !value.value()[at].is_string() ||
        !safe_id(value.value()[at].get<std::string>())) {
      return desktop::fail("invalid_response");
    }
    remote = value.value()[at].get<std::string>();
    // Stored before the content is sent, so a failed transfer can be retried on the same record.
    files.set_remote_upload_id(id, remote);
  }

  auto put = session.upload_content("/v1/support/uploads/" + remote + "/content", file.mime_type, bytes.value(),
                                    file.epoch);
  if (!put) return desktop::fail(put.error());
  auto value = response(put.value().status, put.value().body);
  // A record the platform no longer has: the next attempt makes a new one.
  if (!value && (value.error() == "not_found" || value.error() == "upload_expired")) {
    files.set_remote_upload_id(id, std::nullopt);
  }
  return value;
}

}  // namespace support
