// The embedded web UI: a generated table of Brotli-compressed files and the pure lookup
// that serves them from the app origin.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace desktop {

// One file of the front-end build, as pelvar-embed writes it.
struct AssetEntry {
  std::string_view key;            // request path: "/index.html", "/assets/index-1a2b.js"
  std::string_view content_type;   // "text/html; charset=utf-8", ...
  std::span<const std::uint8_t> compressed;  // Brotli stream
  std::size_t original_size;
  std::array<std::uint8_t, 32> sha256;       // of the original bytes
};

// The generated table; entries are sorted by key.
struct AssetTable {
  std::span<const AssetEntry> entries;
  const AssetEntry* find(std::string_view key) const;
};

// Decompresses one entry and checks its size and digest; an empty result with ok=false
// means the stored entry is corrupt.
struct DecodedAsset {
  bool ok = false;
  std::vector<std::uint8_t> bytes;
};
DecodedAsset decode_asset(const AssetEntry& entry);

// The content type pelvar-embed fixes for a file name (by extension, case-insensitive).
std::string_view content_type_for(std::string_view file_name);

struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> bytes;
  // Set for a POST to a registered sink: the caller runs it on the main thread.
  std::function<void()> deliver;
};

// Serves the asset table for the app origin. Thread-safe; decoded entries are cached.
class AssetServer {
 public:
  using Sink = std::function<void(std::string_view body)>;
  static constexpr std::size_t kSinkBodyLimit = 1024 * 1024;

  explicit AssetServer(const AssetTable* table);
  void add_sink(std::string path, Sink sink);
  AssetResponse respond(std::string_view method, std::string_view host, std::string_view path,
                        std::string_view body) const;

 private:
  const AssetTable* table_;
  std::map<std::string, std::shared_ptr<Sink>, std::less<>> sinks_;
  mutable std::mutex cache_mutex_;
  mutable std::map<std::string, std::shared_ptr<const std::vector<std::uint8_t>>, std::less<>> cache_;
};

}  // namespace desktop
