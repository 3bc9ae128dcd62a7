// Sheet-set archives (ZIP only, read with libarchive): every entry is checked before anything
// is written, then extracted below a new folder of the destination through directory
// descriptors, so that no name can reach outside it.
#pragma once

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace plot::sheetsets {

struct ArchiveLimits {
  std::size_t max_entries = 10000;
  std::uint64_t max_total = 2ull << 30;  // 2 GiB
  std::uint64_t max_ratio = 200;         // total at most this many times the archive's size
};

struct Extracted {
  std::filesystem::path root;
  std::vector<std::filesystem::path> dst_files;  // below the root, in path order
};

struct ImportError {
  int status;
  std::string message;
};

// Checks, then extracts `archive` into a new folder of `destination` named after the archive
// (" (2)", " (3)", ... when taken). On any failure the folder is removed again.
std::variant<Extracted, ImportError> extract_archive(const std::filesystem::path& archive,
                                                     const std::filesystem::path& destination,
                                                     const ArchiveLimits& limits = {});

}  // namespace plot::sheetsets
