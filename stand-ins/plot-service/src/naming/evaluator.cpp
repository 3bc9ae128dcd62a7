/*
 * Builds a name by walking the pieces of a parsed expression: literal text is copied, and a token
 * is resolved to a value, transformed and then cleaned for the target. resolve tries the sources
 * in a fixed order and returns nullopt for an unknown key, which evaluate drops or, for block keys
 * on request, writes back in brackets. Lookups use lower-case keys, so the maps in NamingFrame and
 * NamingContext must be filled that way.
 */
#include "naming/evaluator.h"

#include "naming/transforms.h"
#include "util.h"

#include <optional>

namespace plot::naming {
namespace {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool forbidden_in_path(unsigned char c) {
  return c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|';
}

// Text for a file or folder name: each forbidden or unprintable character becomes "_"; a "/"
// stays when `keep_slash`.
std::string cleaned(std::string_view value, bool keep_slash) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size();) {
    // Comes before the single-byte test so that a multi-byte character gives one "_": the three
    // bytes of U+2028 become "_", not "___".
    if (const std::size_t n = unprintable_length(value, i); n > 0) {
      out += '_';
      i += n;
      continue;
    }
    const char c = value[i++];
    // With keep_slash "a/b:c" becomes "a/b_c", without it "a_b_c".
    out += (c == '/' && keep_slash) || !forbidden_in_path(static_cast<unsigned char>(c)) ? c : '_';
  }
  return out;
}

bool equals_folded(std::string_view a, std::string_view b) { return fold_case(a) == fold_case(b); }

// The first value that is not blank wins. A blank one does not end the search, which goes on
// through later attributes and later blocks of the same name. The value is returned with its outer
// spaces.
std::optional<std::string> block_value(const NamingFrame& f, const BlockKey& key) {
  for (const auto& block : f.blocks) {
    if (!equals_folded(trim_white_space(block.block_name), key.block)) continue;
    for (const auto& a : block.attrs) {
      if (equals_folded(trim_white_space(a.tag), key.tag) && !trim_white_space(a.value).empty()) return a.value;
    }
  }
  return std::nullopt;
}

std::optional<std::string> frame_field(const NamingFrame& f, const std::string& key) {
  if (auto it = f.variables.find(key); it != f.variables.end()) return it->second;
  if (key == "frame.dwgname") return f.dwg_name;
  if (key == "frame.layoutname") return f.layout_name;
  if (key == "frame.paper") return f.paper;
  if (key == "frame.scale") return f.scale;
  if (key == "frame.style") return f.style;
  return std::nullopt;
}

// The value of a key before its transforms; nullopt when unresolved.
std::optional<std::string> resolve(const NamingFrame& f, const NamingContext& ctx, const std::string& key) {
  const std::string k = ascii_lower(key);
  // Must stand before the general "frame." test, since frame_field knows the index only as a
  // variable. An overriding variable is padded as well.
  if (k == "frame.index") {
    auto it = f.variables.find(k);
    const std::string raw = it != f.variables.end() ? it->second : std::to_string(f.index);
    return pad_number_text(raw, ctx.index_width);
  }
  if (k.rfind("frame.", 0) == 0) return frame_field(f, k);
  if (k == "publish.pageindex") return std::to_string(ctx.page_index);
  if (k == "publish.totalpages") return std::to_string(ctx.total_pages);
  if (k.rfind("system.", 0) == 0) {
    auto it = ctx.system.find(k);
    if (it == ctx.system.end()) return std::nullopt;
    return it->second;
  }
  if (auto block = parse_block_key(key)) return block_value(f, *block);
  if (auto it = f.values.find(k); it != f.values.end()) return it->second;
  // A sheet key without a value counts as resolved but empty, so its transforms still run; nullopt
  // would make evaluate skip them.
  if (k.rfind("sheet.", 0) == 0 || k.rfind("sheetset.", 0) == 0 || k.rfind("sheet::", 0) == 0 ||
      k.rfind("sheetset::", 0) == 0) {
    return std::string();
  }
  return std::nullopt;
}

std::string replace_slashes(std::string s) {
  for (auto& c : s) {
    if (c == '/' || c == '\\') c = '_';
  }
  return s;
}

}  // namespace

// i may be at most s.size(), since compare throws beyond that. A tail of fewer than three bytes
// simply compares unequal.
std::size_t unprintable_length(std::string_view s, std::size_t i) {
  if (const std::size_t n = control_length(s, i); n > 0) return n;
  // U+2028 and U+2029 break a line wherever the name is shown.
  if (s.compare(i, 3, "\xE2\x80\xA8") == 0 || s.compare(i, 3, "\xE2\x80\xA9") == 0) return 3;
  return 0;
}

std::string clean_value(std::string_view value) { return cleaned(value, false); }

std::optional<BlockKey> parse_block_key(std::string_view key) {
  std::vector<std::string_view> parts;
  std::string_view rest = key;
  for (;;) {
    const auto sep = rest.find("::");
    // For the last part sep is npos, and substr then takes all that remains. "Block::A::B" gives
    // three parts; "Block::A" gives two and is refused below.
    parts.push_back(rest.substr(0, sep));
    if (sep == std::string_view::npos) break;
    rest.remove_prefix(sep + 2);
  }
  if (parts.size() != 3 || ascii_lower(trim_white_space(parts[0])) != "block") return std::nullopt;
  BlockKey k{fold_case(trim_white_space(parts[1])), fold_case(trim_white_space(parts[2]))};
  return k;
}

std::string evaluate(const Expression& e, const NamingFrame& frame, const NamingContext& ctx, Target target) {
  std::string out;
  for (const auto& piece : e.pieces) {
    if (!piece.is_token) {
      if (target == Target::text) {
        out += piece.text;
      } else {
        // Literal text keeps its "/" as a separator in folder expressions only.
        out += cleaned(piece.text, target == Target::folder);
      }
      continue;
    }
    const auto& key = piece.token.key;
    auto value = resolve(frame, ctx, key);
    if (!value) {
      // Other unresolved tokens leave no text at all. The kept reference is not passed through
      // clean_value, so its "::" survives; only its slashes are replaced, which keeps it from
      // adding a folder.
      if (ctx.preserve_block_references && parse_block_key(key)) out += replace_slashes("[" + piece.text + "]");
      continue;
    }
    std::string v = *value;
    // Transforms run in written order and before the cleaning, so characters they bring in are
    // cleaned too.
    for (const auto& t : piece.token.transforms) v = apply_transform(v, t, ctx.index_width, ctx.locale);
    if (target == Target::text) {
      out += v;
    } else if (target == Target::folder && ascii_lower(key) == "sheet.relativepath") {
      // The subset path keeps its separators; each subset name is cleaned on its own.
      std::string joined;
      // For a folder "Plans/A:1" becomes "Plans/A_1"; for a file name the branch below turns it
      // into "Plans_A_1".
      std::size_t start = 0;
      for (;;) {
        const auto slash = v.find('/', start);
        joined += clean_value(std::string_view(v).substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        joined += '/';
        start = slash + 1;
      }
      out += joined;
    } else {
      out += clean_value(v);
    }
  }
  return out;
}

}  // namespace plot::naming
