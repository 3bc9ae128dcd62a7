// Support uploads: a record first (its name, size and type checked against the shell's
// extension table), then the raw bytes, every check but the signature made before the body
// is accepted. Contents stay in memory under the upload id.
#include <array>
#include <memory>

#include "crypto/tokens.h"
#include "routes/routes.h"
#include "server/parse.h"
#include "state/platform.h"
#include "state/support_store.h"

namespace webplatform {
namespace {

using ojson = nlohmann::ordered_json;

// Takes support attachments in two calls: the first records a file's name, size and type, the
// second delivers its bytes and yields the attachment id that a thread can name. For the second
// call check_content runs before the body is read and store_content after it, each taking
// store.mutex for itself, so the record may change in between. The extension table serves both the
// lookup of a type by file name and the list of allowed types, so a new row affects both.
struct ExtensionType {
  const char* extension;
  const char* mime_type;
};
// Extensions must be in lower case, because the file's own is lowered before it is compared. The
// array size has to grow with the list: too many rows do not compile, and too few would leave null
// pointers for the loops to compare.
constexpr std::array<ExtensionType, 10> kExtensionTypes{{{"png", "image/png"},
                                                         {"jpg", "image/jpeg"},
                                                         {"jpeg", "image/jpeg"},
                                                         {"gif", "image/gif"},
                                                         {"webp", "image/webp"},
                                                         {"pdf", "application/pdf"},
                                                         {"txt", "text/plain"},
                                                         {"log", "text/plain"},
                                                         {"zip", "application/zip"},
                                                         {"json", "application/json"}}};
// This type is allowed and is also what an unlisted extension maps to, so a ".dwg" file has to be
// declared with it. A ".png" declared this way is refused as a mismatch.
constexpr const char* kOctetStream = "application/octet-stream";

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // The length is tested before the continuation bytes are read, so the inner loop stays inside
    // the text. Lead bytes C0 and C1 could only begin overlong forms, and those above F4 lie past
    // the last code point.
    if (n == 0 || i + n > s.size() || (n == 2 && c < 0xC2) || (n == 4 && c > 0xF4)) return false;
    // The shift keeps the lead byte's payload bits: 1F for two bytes, 0F for three, 07 for four.
    // For E2 82 AC the value goes from 2 to 82 to 20AC in hexadecimal.
    std::uint32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Refuses code points written with more bytes than they need, the surrogates D800 to DFFF, and
    // values above 10FFFF.
    if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
      return false;
    }
    i += n;
  }
  return true;
}

// The first bytes each binary format must carry; text and JSON types have none.
bool carries_signature(const std::string& mime_type, std::string_view bytes) {
  // A body shorter than the prefix gives a shorter piece, which is simply unequal.
  const auto starts = [&](std::string_view prefix) { return bytes.substr(0, prefix.size()) == prefix; };
  if (mime_type == "image/png") return starts("\x89PNG\r\n\x1a\n");
  if (mime_type == "image/jpeg") return starts("\xFF\xD8\xFF");
  if (mime_type == "image/gif") return starts("GIF87a") || starts("GIF89a");
  // The size test has to come first, because substr throws when its start lies past the end. Bytes
  // 4 to 7 hold a length that varies by file and are not compared.
  if (mime_type == "image/webp") return bytes.size() >= 12 && starts("RIFF") && bytes.substr(8, 4) == "WEBP";
  if (mime_type == "application/pdf") return starts("%PDF-");
  // The second prefix is how an empty zip archive begins.
  if (mime_type == "application/zip") return starts(std::string_view("PK\x03\x04", 4)) || starts(std::string_view("PK\x05\x06", 4));
  return true;
}

// The status is not stored but follows from the attachment id, and the expiry follows from the
// creation time.
ojson upload_json(const UploadRecord& u) {
  return {{"id", u.id},
          {"fileName", u.file_name},
          {"size", u.size},
          {"mimeType", u.mime_type},
          {"status", u.attachment_id ? "uploaded" : "pending"},
          {"expiresAt", rfc3339(u.created_at + SupportStore::kUploadLifetimeMs)}};
}

Response create(Platform& platform, SupportStore& store, Exchange& ex) {
  auto body = read_json_body(ex.request, "invalid_request");
  if (body.refusal) return *body.refusal;
  const ojson& v = *body.value;
  // Three members, all of them named here, leave no room for an extra one.
  if (!v.is_object() || v.size() != 3 || !v.contains("fileName") || !v.contains("size") || !v.contains("mimeType")) {
    return error_reply(400, "invalid_request");
  }
  const ojson& name = v["fileName"];
  const ojson& size = v["size"];
  const ojson& type = v["mimeType"];
  if (!name.is_string() || !type.is_string() || !size.is_number_integer()) return error_reply(400, "invalid_request");
  const std::string file_name = name.get<std::string>();
  // The 255 limit is in bytes, so a name in a non-Latin script reaches it with fewer characters.
  if (file_name.empty() || file_name.size() > 255 || !valid_utf8(file_name) ||
      file_name.find('/') != std::string::npos || file_name.find('\0') != std::string::npos) {
    ex.check("file_name", false);
    return error_reply(400, "invalid_request");
  }
  if (size.is_number_unsigned() ? false : size.get<std::int64_t>() < 0) return error_reply(400, "invalid_request");
  // A size beyond the signed range would not survive the conversion, so it is replaced by the
  // largest signed value. 9223372036854775808 is thus answered with file_too_large and not taken
  // for a negative number.
  const bool huge = size.is_number_unsigned() && size.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX);
  const std::int64_t bytes = huge ? INT64_MAX : size.get<std::int64_t>();
  if (bytes == 0) return error_reply(400, "file_size_invalid");
  if (bytes > SupportStore::kFileLimit) return error_reply(413, "file_too_large");
  const std::string mime_type = type.get<std::string>();
  if (!is_allowed_mime_type(mime_type)) return error_reply(415, "file_type_not_allowed");
  // The declared type must be the one the name leads to: "a.jpg" with image/png fails although
  // both types are allowed.
  const bool matches = mime_type == mime_type_for_name(file_name);
  ex.check("extension_type", matches);
  if (!matches) return error_reply(400, "invalid_mime");

  UploadRecord u;
  u.id = "upl_" + crypto::random_base64url(16);
  u.account = ex.account;
  u.file_name = file_name;
  u.size = bytes;
  u.mime_type = mime_type;
  u.created_at = platform.clock.now_ms();
  std::lock_guard lock(store.mutex);
  // The declared size is weighed against the cap before any byte has arrived. Reaching the cap
  // exactly is still accepted.
  if (store.stored_bytes() + static_cast<std::size_t>(bytes) > SupportStore::kContentCap) {
    return error_reply(507, "storage_full");
  }
  // The reply is built while the record is still whole, since it is moved into the store below.
  const ojson reply{{"upload", upload_json(u)}};
  store.upload_order.push_back(u.id);
  store.uploads[u.id] = std::move(u);
  return json_reply(201, reply);
}

Response unauthorized() {
  Response r = error_reply(401, "unauthorized");
  r.set_header("WWW-Authenticate", "Bearer error=\"invalid_token\"");
  return r;
}

// Everything the content upload can refuse without its body, in the documented order.
std::optional<Response> check_content(Platform& platform, SupportStore& store, Exchange& ex) {
  const std::string& id = ex.params["uploadId"];
  // The id's form is checked before the bearer, so a malformed id gets 400 even without a token.
  if (!is_safe_id(id)) {
    ex.check("upload_id", false);
    return error_reply(400, "invalid_upload_id");
  }
  std::optional<std::string> account;
  {
    // The bearer is looked up here because the route's authorization is custom. The lock ends with
    // this block, before store.mutex is taken.
    std::lock_guard lock(platform.mutex);
    account = platform.bearer_account(ex.request.header("Authorization"));
  }
  ex.check("bearer", account.has_value());
  if (!account) return unauthorized();
  ex.account = *account;
  const Request& rq = ex.request;
  const auto length = rq.header("Content-Length");
  // Eighteen digits at most keep the std::stoll below in range, as 999,999,999,999,999,999 fits a
  // signed 64-bit integer. A body without a declared length is refused.
  if (rq.header("Transfer-Encoding") || !length || !is_plain_decimal(*length) || length->size() > 18) {
    return error_reply(411, "length_required");
  }
  const std::int64_t now = platform.clock.now_ms();
  std::lock_guard lock(store.mutex);
  auto it = store.uploads.find(id);
  // An upload of another account is answered like one that does not exist.
  if (it == store.uploads.end() || it->second.account != ex.account) return error_reply(404, "not_found");
  const UploadRecord& u = it->second;
  if (now - u.created_at > SupportStore::kUploadLifetimeMs) return error_reply(410, "upload_expired");
  // Content may be sent again while no thread uses the upload; once one does, it is closed.
  if (u.thread_id) return error_reply(409, "upload_completed");
  const auto type = rq.header("Content-Type");
  // The header is compared as a whole, so "text/plain; charset=utf-8" does not match a record of
  // text/plain.
  if (!type || *type != u.mime_type) return error_reply(415, "invalid_mime");
  if (std::stoll(*length) != u.size) return error_reply(400, "file_size_invalid");
  return std::nullopt;
}

Response store_content(SupportStore& store, Exchange& ex) {
  std::lock_guard lock(store.mutex);
  // The upload is looked up again because the lock was released while the body came in, and a
  // reset may have emptied the store meanwhile.
  auto it = store.uploads.find(ex.params["uploadId"]);
  if (it == store.uploads.end()) return error_reply(404, "not_found");
  UploadRecord& u = it->second;
  const bool signed_ok = carries_signature(u.mime_type, ex.request.body);
  ex.check("file_signature", signed_ok);
  // Refusing here leaves content and attachment id from an earlier delivery as they were.
  if (!signed_ok) return error_reply(422, "file_signature_invalid");
  // A repeated delivery replaces the bytes but keeps the attachment id, so an id the client
  // already holds stays valid.
  if (!u.attachment_id) {
    u.attachment_id = "att_" + crypto::random_base64url(16);
    store.attachment_uploads[*u.attachment_id] = u.id;
  }
  u.content = ex.request.body;
  return json_reply(200, ojson{{"attachment",
                                {{"id", *u.attachment_id},
                                 {"uploadId", u.id},
                                 {"fileName", u.file_name},
                                 {"size", u.size},
                                 {"mimeType", u.mime_type},
                                 {"sha256", crypto::sha256_hex(u.content)}}}});
}

}  // namespace

// Uses what follows the last dot, in lower case: "Scan.PDF" gives application/pdf. A name without
// a dot is taken whole as the extension, so a file called "png" gives image/png.
std::string mime_type_for_name(const std::string& file_name) {
  const auto dot = file_name.rfind('.');
  const std::string extension = lower(dot == std::string::npos ? file_name : file_name.substr(dot + 1));
  for (const auto& e : kExtensionTypes) {
    if (extension == e.extension) return e.mime_type;
  }
  return kOctetStream;
}

bool is_allowed_mime_type(const std::string& mime_type) {
  if (mime_type == kOctetStream) return true;
  for (const auto& e : kExtensionTypes) {
    if (mime_type == e.mime_type) return true;
  }
  return false;
}

void add_upload_routes(Router& router, Platform& platform, const std::shared_ptr<SupportStore>& store) {
  Route r;
  r.listener = Listener::api;
  r.authorization = Authorization::bearer;
  r.method = "POST";
  r.pattern = "/v1/support/uploads";
  r.handle = [&platform, store](Exchange& ex) { return create(platform, *store, ex); };
  router.add(r);

  Route content;
  content.listener = Listener::api;
  // With custom authorization the handler chain must check the bearer itself, which check_content
  // does. Dropping before_body would leave this route without that check.
  content.authorization = Authorization::custom;
  content.method = "PUT";
  content.pattern = "/v1/support/uploads/{uploadId}/content";
  content.body_limit = static_cast<std::size_t>(SupportStore::kFileLimit);
  // A body over the limit thus gets the same code as a declared size over it in create.
  content.too_large_code = "file_too_large";
  content.before_body = [&platform, store](Exchange& ex) { return check_content(platform, *store, ex); };
  content.handle = [store](Exchange& ex) { return store_content(*store, ex); };
  router.add(content);
}

}  // namespace webplatform
