/*
 * Reads the runtime descriptor from disk, turns it into a checked structure and writes that
 * structure back as JSON. read_runtime_descriptor builds the path, fetches the text through
 * read_private_file and hands it to parse_runtime_descriptor, which collects the fields with a
 * Reader and then tests them against each other. Each stage puts its own prefix before the error
 * of the stage below, so the final text tells whether the file, its syntax or its values were
 * refused.
 */
#include "plot_service/descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <system_error>

#include "lib/files.h"
#include "lib/strict_json.h"
#include "lib/unique_fd.h"
#include "lib/url.h"
#include "macos/paths.h"

namespace plot_service {
namespace {

using Json = nlohmann::ordered_json;

// Reads one required member, naming the first problem the way a typed reader would.
struct Reader {
  const Json& object;
  // The first problem stays here and turns every later read into an empty or zero result, so a
  // caller may read all fields in a row and look at this once at the end.
  std::string error;

  const Json* member(const char* key) {
    if (!error.empty()) return nullptr;
    auto it = object.find(key);
    if (it == object.end()) {
      error = std::string("missing field `") + key + "`";
      return nullptr;
    }
    return &*it;
  }
  std::string text(const char* key) {
    const Json* v = member(key);
    if (v == nullptr) return {};
    if (!v->is_string()) {
      error = std::string("invalid type for `") + key + "`: expected a string";
      return {};
    }
    return v->get<std::string>();
  }
  std::optional<std::string> optional_text(const char* key) {
    // An absent key is no error and gives nullopt. A key that is present with the wrong type still
    // goes through text and sets the error, so it is not mistaken for absent.
    if (!error.empty() || !object.contains(key)) return std::nullopt;
    return text(key);
  }
  std::uint64_t unsigned_value(const char* key, std::uint64_t max) {
    const Json* v = member(key);
    if (v == nullptr) return 0;
    // The type is tested before the value is fetched, and the limit before the caller narrows it:
    // a port of 70000 is refused here, where a bare cast to 16 bits would turn it into 4464.
    if (!shell::is_plain_unsigned(*v) || v->get<std::uint64_t>() > max) {
      error = std::string("invalid value for `") + key + "`: expected an integer from 0 to " +
              std::to_string(max);
      return 0;
    }
    return v->get<std::uint64_t>();
  }
};

std::string system_text(int err) { return std::system_category().message(err); }

// Opens `name` in `dir` and reads it whole, refusing links and files or folders of another
// user; the checks and the read go through the same descriptors.
desktop::Result<std::string> read_private_file(const std::filesystem::path& dir, const char* name) {
  shell_files::UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) return desktop::fail(system_text(errno));
  struct stat st{};
  if (::fstat(folder.get(), &st) != 0) return desktop::fail(system_text(errno));
  if (st.st_uid != ::geteuid()) return desktop::fail("the folder belongs to another user");
  // The name is opened relative to the folder just checked, so exchanging the path in between has
  // no effect. O_NONBLOCK keeps the open from hanging on a FIFO without a writer; the regular-file
  // test below then refuses it.
  shell_files::UniqueFd file(::openat(folder.get(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) {
    // With O_NOFOLLOW the open fails with ELOOP when the last component is a link, which gets a
    // clearer text than the system's own.
    return desktop::fail(errno == ELOOP ? std::string("the file is a symbolic link") : system_text(errno));
  }
  if (::fstat(file.get(), &st) != 0) return desktop::fail(system_text(errno));
  if (!S_ISREG(st.st_mode)) return desktop::fail("not a regular file");
  if (st.st_uid != ::geteuid()) return desktop::fail("the file belongs to another user");
  return shell::read_open_file(file.get());
}

}  // namespace

std::string loopback_origin(std::uint32_t port) { return "http://127.0.0.1:" + std::to_string(port); }

// The ordered JSON type keeps the order of insertion, so the sequence of these assignments is the
// order of keys in the output.
Json to_json(const PlotRuntimeDescriptor& d, TokenForm form) {
  Json j;
  j["schemaVersion"] = d.schema_version;
  j["serviceVersion"] = d.service_version;
  j["protocolVersion"] = d.protocol_version;
  j["instanceId"] = d.instance_id;
  j["pid"] = d.pid;
  j["port"] = d.port;
  j["origin"] = d.origin;
  j["startedAt"] = d.started_at;
  j["shutdownToken"] = form == TokenForm::Keep ? d.shutdown_token : std::string();
  j["connectionToken"] = d.connection_token;
  return j;
}

desktop::Result<std::filesystem::path> application_data_root() {
  auto dir = macos::application_support_dir();
  if (!dir) return desktop::fail(dir.error().message);
  return *dir;
}

desktop::Result<std::filesystem::path> runtime_file_path() {
  auto root = application_data_root();
  if (!root) return desktop::fail(root.error());
  return root.value() / "VaskorPelvar" / "runtime.json";
}

desktop::Result<PlotRuntimeDescriptor> parse_runtime_descriptor(std::string_view text) {
  // Sanitizing leaves valid UTF-8 as it is, so any difference means that the input held invalid
  // bytes.
  if (shell::sanitize_utf8(text) != text) {
    return desktop::fail("Invalid Plot runtime descriptor: the file is not valid UTF-8");
  }
  auto parsed = shell::parse_strict_json(text);
  if (auto* e = std::get_if<shell::JsonError>(&parsed)) {
    return desktop::fail("Invalid Plot runtime descriptor: " + e->message);
  }
  const Json& value = std::get<Json>(parsed);
  if (!value.is_object()) return desktop::fail("Invalid Plot runtime descriptor: expected an object");
  Reader r{value, {}};
  constexpr auto u32 = std::numeric_limits<std::uint32_t>::max();
  PlotRuntimeDescriptor d;
  // The fields are read in this order, and the error names the first one that fails; with two bad
  // fields, moving these lines changes the message.
  d.schema_version = static_cast<std::uint32_t>(r.unsigned_value("schemaVersion", u32));
  d.service_version = r.text("serviceVersion");
  d.protocol_version = static_cast<std::uint32_t>(r.unsigned_value("protocolVersion", u32));
  d.instance_id = r.text("instanceId");
  d.pid = static_cast<std::uint32_t>(r.unsigned_value("pid", u32));
  d.port = static_cast<std::uint16_t>(r.unsigned_value("port", 65535));
  d.origin = r.text("origin");
  d.started_at = r.text("startedAt");
  d.shutdown_token = r.text("shutdownToken");
  // Only a missing key falls back to the shutdown token; one that is present but empty is kept as
  // an empty string.
  d.connection_token = r.optional_text("connectionToken").value_or(d.shutdown_token);
  // This must come before the test of the values: after a failed read the fields hold zeros and
  // empty strings, which would be reported as incompatible instead of naming the field.
  if (!r.error.empty()) return desktop::fail("Invalid Plot runtime descriptor: " + r.error);
  if (d.schema_version != 1 || d.protocol_version != 1 || d.port == 0 ||
      d.origin != loopback_origin(d.port)) {
    return desktop::fail("Plot runtime descriptor is incompatible");
  }
  return d;
}

desktop::Result<PlotRuntimeDescriptor> read_runtime_descriptor() {
  auto path = runtime_file_path();
  if (!path) return desktop::fail(path.error());
  // The folder is passed apart from the name because it is opened and checked first. The name must
  // stay the same as the last part of runtime_file_path, which the error text quotes.
  auto text = read_private_file(path.value().parent_path(), "runtime.json");
  if (!text) return desktop::fail("Unable to read " + path.value().string() + ": " + text.error());
  return parse_runtime_descriptor(text.value());
}

}  // namespace plot_service
