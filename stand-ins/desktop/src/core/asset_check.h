// Test support: compares an embedded asset table with the folder it was made from.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "desktop/assets.h"

namespace desktop::test {

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every file of the folder is an entry whose decompressed bytes equal the file, with the
// content type of its extension, and the table holds nothing else.
inline void expect_table_matches_folder(const AssetTable& table, const std::filesystem::path& folder) {
  std::set<std::string> seen;
  for (const auto& item : std::filesystem::recursive_directory_iterator(folder)) {
    if (!item.is_regular_file()) continue;
    const std::string key = "/" + std::filesystem::relative(item.path(), folder).generic_string();
    seen.insert(key);
    const AssetEntry* entry = table.find(key);
    ASSERT_NE(entry, nullptr) << key;
    const DecodedAsset decoded = decode_asset(*entry);
    ASSERT_TRUE(decoded.ok) << key;
    const std::string original = read_bytes(item.path());
    EXPECT_EQ(std::string(decoded.bytes.begin(), decoded.bytes.end()), original) << key;
    EXPECT_EQ(entry->content_type, content_type_for(key)) << key;
    EXPECT_LT(entry->compressed.size(), original.size() + 16) << key;
  }
  EXPECT_EQ(seen.size(), table.entries.size());
  EXPECT_TRUE(seen.contains("/index.html"));
}

}  // namespace desktop::test
