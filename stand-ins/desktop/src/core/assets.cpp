/*
 * Answers page requests from a table of Brotli-compressed assets held in memory, and passes POST
 * bodies to registered sinks. A request is filtered by host, its path is reduced to a table key,
 * and then it goes either to a sink or to the asset lookup. An asset is decompressed and checked
 * against its stored size and SHA-256 on first use, then kept in a cache shared between requests
 * under a mutex. Sinks are not run while answering: the response carries a function that the
 * caller has to invoke.
 */
#include "desktop/assets.h"

#include <brotli/decode.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>

#include "core/text.h"

namespace desktop {

// Binary search, so entries must be sorted by key in ascending byte order; an unsorted table would
// miss keys it holds. The result points into the table's own storage.
const AssetEntry* AssetTable::find(std::string_view key) const {
  auto it = std::lower_bound(entries.begin(), entries.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  if (it == entries.end() || it->key != key) return nullptr;
  return &*it;
}

DecodedAsset decode_asset(const AssetEntry& entry) {
  DecodedAsset out;
  // One spare byte, so a stream that decodes to more than the stored size is noticed.
  std::vector<std::uint8_t> bytes(entry.original_size + 1);
  // Passed in as the room available and overwritten with the number of bytes written. For a stored
  // size of 5 the room is 6: a stream of 6 bytes decodes but fails the size comparison, and a
  // longer one fails in the decoder.
  std::size_t size = bytes.size();
  const auto result = BrotliDecoderDecompress(entry.compressed.size(), entry.compressed.data(),
                                              &size, bytes.data());
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != entry.original_size) return out;
  bytes.resize(size);
  std::array<std::uint8_t, 32> digest{};
  SHA256(bytes.data(), bytes.size(), digest.data());
  // ok is still false and bytes empty on this return, so a caller never receives content that
  // failed the check.
  if (digest != entry.sha256) return out;
  out.ok = true;
  out.bytes = std::move(bytes);
  return out;
}

std::string_view content_type_for(std::string_view file_name) {
  struct Row {
    std::string_view extension, type;
  };
  static constexpr Row kTable[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
  };
  const auto slash = file_name.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
  // Only the last dot of the last path segment counts: "/archive.tar.gz" looks up ".gz", and
  // "/dir.js/file" has no extension. Both fall through to the generic binary type.
  const auto dot = base.rfind('.');
  if (dot != std::string_view::npos) {
    const std::string ext = text::ascii_lower(base.substr(dot));
    for (const Row& row : kTable) {
      if (row.extension == ext) return row.type;
    }
  }
  return "application/octet-stream";
}

// The table is borrowed and must outlive the server. Null is allowed and makes asset lookups
// answer 404.
AssetServer::AssetServer(const AssetTable* table) : table_(table) {}

// Registering a path again replaces its sink. No lock is taken, so registration must be finished
// before other threads call respond.
void AssetServer::add_sink(std::string path, Sink sink) {
  sinks_[std::move(path)] = std::make_shared<Sink>(std::move(sink));
}

namespace {

AssetResponse plain(int status, std::string_view text) {
  AssetResponse r;
  r.status = status;
  r.content_type = "text/plain";
  r.bytes.assign(text.begin(), text.end());
  r.headers.emplace_back("X-Content-Type-Options", "nosniff");
  return r;
}

}  // namespace

AssetResponse AssetServer::respond(std::string_view method, std::string_view host,
                                   std::string_view path, std::string_view body) const {
  if (host != "localhost") return plain(404, "Not found");
  // The cut comes before decoding, so an encoded %3F stays part of the key and doesn't start a
  // query.
  const auto cut = path.find_first_of("?#");
  if (cut != std::string_view::npos) path = path.substr(0, cut);
  std::string key = text::percent_decode(path);
  if (key.empty() || key == "/") key = "/index.html";

  if (method == "POST") {
    auto it = sinks_.find(key);
    if (it == sinks_.end()) return plain(405, "Method not allowed");
    if (body.size() > kSinkBodyLimit) return plain(413, "Payload too large");
    AssetResponse r;
    r.status = 204;
    r.headers.emplace_back("X-Content-Type-Options", "nosniff");
    // The closure shares ownership of the sink and copies the body, because it may run after the
    // request's view has expired.
    r.deliver = [sink = it->second, copy = std::string(body)] { (*sink)(copy); };
    return r;
  }
  if (method != "GET" && method != "HEAD") return plain(405, "Method not allowed");

  const AssetEntry* entry = table_ == nullptr ? nullptr : table_->find(key);
  if (entry == nullptr) return plain(404, "Not found");

  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
  {
    // The lock covers only the map access, not the decompression. Two threads may decode the same
    // asset at once; emplace then keeps the first copy, and both answer with equal bytes. Failed
    // decodes are not stored.
    std::lock_guard lock(cache_mutex_);
    auto it = cache_.find(key);
    if (it != cache_.end()) bytes = it->second;
  }
  if (!bytes) {
    DecodedAsset decoded = decode_asset(*entry);
    if (!decoded.ok) return plain(500, "asset is corrupt");
    bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(decoded.bytes));
    std::lock_guard lock(cache_mutex_);
    cache_.emplace(key, bytes);
  }
  AssetResponse r;
  r.status = 200;
  r.content_type = std::string(entry->content_type);
  r.headers.emplace_back("X-Content-Type-Options", "nosniff");
  if (key == "/index.html") r.headers.emplace_back("Cache-Control", "no-cache");
  // HEAD goes through the same decoding, so a corrupt asset answers 500 there too, and only the
  // body is left out.
  if (method == "GET") r.bytes = *bytes;
  return r;
}

}  // namespace desktop
