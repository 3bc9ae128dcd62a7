// Evaluates a parsed naming expression for one frame (or one sheet) to text.
#pragma once

#include "naming/parser.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace plot::naming {

struct BlockAttribute {
  std::string tag;
  std::string value;
};

struct BlockAttributes {
  std::string block_name;
  std::vector<BlockAttribute> attrs;
};

// What the naming language knows of one frame or sheet.
struct NamingFrame {
  long long index = 0;
  std::string dwg_name, dwg_full_path, paper, scale, style, layout_name;
  std::vector<BlockAttributes> blocks;
  std::map<std::string, std::string> variables;  // keys lower-cased; override the frame.* fields
  std::map<std::string, std::string> values;     // keys lower-cased: sheet and sheet-set values
};

struct NamingContext {
  int index_width = 2;
  std::string locale = "en-US";
  bool preserve_block_references = false;
  std::map<std::string, std::string> system;  // "system.year" -> "2026"
  int page_index = 1;
  int total_pages = 1;
};

// How the text is used: free text (labels, subset names), a folder path, or a file name.
// For folders and files every token value has the characters a path cannot hold replaced,
// so that outside values never add separators; literal "/" stays a separator in folders.
enum class Target { text, folder, file };

std::string evaluate(const Expression& e, const NamingFrame& frame, const NamingContext& ctx, Target target);

// The bytes of a character no name may hold that starts at `i` (a C0 or C1 control, DEL, the
// line or the paragraph separator); 0 when none does.
std::size_t unprintable_length(std::string_view s, std::size_t i);

// Replaces "/", "\", ":", "*", "?", '"', "<", ">", "|" and unprintable characters by "_".
std::string clean_value(std::string_view value);

// The attribute lookup of a "Block::B::T" key; nullopt when the key has another form.
struct BlockKey {
  std::string block;
  std::string tag;
};
std::optional<BlockKey> parse_block_key(std::string_view key);

}  // namespace plot::naming
