/*
 * Turns evaluated naming expressions into output paths without touching the disk. plan_file
 * evaluates the folder and file expressions, cleans every segment, joins them below the root from
 * make_output_root and has lies_below check the result. The planned list can then go to
 * make_unique, which numbers clashing names, or to group_by_path, which gathers them. Both compare
 * paths through fold_case, so "A.pdf" and "a.pdf" count as the same file. Length limits are in
 * bytes, not characters.
 */
#include "naming/paths.h"

#include "naming/transforms.h"
#include "util.h"

#include <unordered_map>
#include <unordered_set>

namespace plot::naming {
namespace {

constexpr std::size_t kMaxSegmentBytes = 255;
constexpr std::size_t kMaxBaseNameBytes = kMaxSegmentBytes - 4;  // room for ".pdf"

// Cuts UTF-8 text to at most `max` bytes without splitting a code point.
std::string cut_utf8(std::string s, std::size_t max) {
  if (s.size() <= max) return s;
  // s[n] is the first byte to be dropped; while it is a continuation byte the cut would split a
  // character, so it moves back. Two three-byte characters with a limit of 4 end up cut at 3.
  std::size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  s.resize(n);
  return s;
}

// Drops the dots and blanks a name ends in (neither can end a file or folder name everywhere).
std::string without_trailing_dots(std::string s) {
  // Repeats until nothing changes, since trimming a blank can expose another dot: "a. ." becomes
  // "a." and then "a".
  for (;;) {
    const std::size_t before = s.size();
    while (!s.empty() && s.back() == '.') s.pop_back();
    s = trim_white_space(s);
    if (s.size() == before) return s;
  }
}

// A cut that keeps the name's end clean as well.
std::string cut_name(std::string s, std::size_t max) {
  // Only a cut can expose a new dot or blank at the end, so a name that fits is returned as it is.
  if (s.size() <= max) return s;
  return without_trailing_dots(cut_utf8(std::move(s), max));
}

bool is_windows_root(std::string_view r) {
  const bool drive = r.size() >= 2 && ((r[0] >= 'A' && r[0] <= 'Z') || (r[0] >= 'a' && r[0] <= 'z')) && r[1] == ':';
  // A backslash alone marks the Windows style only if the path does not start with "/", where it
  // may be part of a name.
  return drive || r.rfind("\\\\", 0) == 0 || r.rfind("//", 0) == 0 ||
         (r.find('\\') != std::string_view::npos && (r.empty() || r[0] != '/'));
}

std::string padded_index(const NamingFrame& f, const NamingContext& ctx) {
  return pad_number_text(std::to_string(f.index), ctx.index_width);
}

// Lexically below the root: the root, a separator, then segments none of which climbs.
bool lies_below(const OutputRoot& root, const std::string& full) {
  if (full.compare(0, root.path.size(), root.path) != 0) return false;
  // The separator must follow the root directly, or "/out2/a" would count as lying below "/out".
  if (full.size() <= root.path.size() + 1 || full[root.path.size()] != root.separator) return false;
  std::size_t start = root.path.size() + 1;
  for (;;) {
    const auto sep = full.find(root.separator, start);
    const auto seg = full.substr(start, sep == std::string::npos ? std::string::npos : sep - start);
    if (seg.empty() || seg == "." || seg == ".." || seg.find('/') != std::string::npos ||
        seg.find('\\') != std::string::npos) {
      return false;
    }
    if (sep == std::string::npos) return true;
    start = sep + 1;
  }
}

}  // namespace

OutputRoot make_output_root(std::string_view root) {
  OutputRoot r;
  // The style is read from the root as given, before its trailing separators go. The root "/"
  // leaves an empty path, and the separator added later makes it "/name" again.
  r.separator = is_windows_root(root) ? '\\' : '/';
  std::string p(root);
  while (!p.empty() && (p.back() == '/' || p.back() == '\\')) p.pop_back();
  r.path = std::move(p);
  return r;
}

std::string clean_segment(std::string_view segment, std::size_t max_bytes) {
  std::string s = trim_white_space(segment);
  // Has to come before the dots are stripped, which would leave "" and drop the segment. "..." is
  // not caught here and does become "".
  if (s == "." || s == "..") return "_";
  return cut_name(without_trailing_dots(std::move(s)), max_bytes);
}

std::optional<PlannedFile> plan_file(const OutputRoot& root, const Expression& path, const Expression& file,
                                     const NamingFrame& frame, const NamingContext& ctx) {
  const std::string folder_text = evaluate(path, frame, ctx, Target::folder);
  std::string dir = root.path;
  std::size_t start = 0;
  for (;;) {
    const auto slash = folder_text.find('/', start);
    const auto seg = clean_segment(
        std::string_view(folder_text).substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    // Empty segments add nothing, so "a//b" gives the folders a and b.
    if (!seg.empty()) dir += root.separator + seg;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  // The wide limit leaves the real cut to cut_name below, after the ".pdf" ending is off and the
  // fallback name is chosen.
  std::string base = clean_segment(evaluate(file, frame, ctx, Target::file), 4096);
  // What is left before the ".pdf" is a name of its own: never "." or "..", nor ending in a dot.
  if (plot::ends_with_pdf(base)) base = clean_segment(std::string_view(base).substr(0, base.size() - 4), 4096);
  // With no name left, the frame names the file: index 3 at width 2 and an empty dwg_name give
  // "Frame-03".
  if (base.empty()) base = (frame.dwg_name.empty() ? std::string("Frame") : clean_segment(clean_value(frame.dwg_name))) +
                           "-" + padded_index(frame, ctx);
  base = cut_name(std::move(base), kMaxBaseNameBytes);
  PlannedFile f{dir + root.separator + base + ".pdf", dir, base};
  if (!lies_below(root, f.full_path)) return std::nullopt;
  return f;
}

void make_unique(std::vector<PlannedFile>& files) {
  // Holds the new names as well as the planned ones. For "a", "a", "a (2)" the second file takes
  // "a (2)", so the third becomes "a (2) (2)".
  std::unordered_set<std::string> used;
  for (auto& f : files) {
    if (used.insert(fold_case(f.full_path)).second) continue;
    for (int n = 2;; ++n) {
      const std::string suffix = " (" + std::to_string(n) + ")";
      // Each try starts from the original base name, so suffixes do not pile up, and shortens it
      // to make room: " (2)" leaves 247 bytes.
      const std::string base = cut_name(f.base_name, kMaxBaseNameBytes - suffix.size()) + suffix;
      // The root is not at hand here, so the separator is read from the old path, right after the
      // directory.
      const std::string full = f.directory_path + f.full_path[f.directory_path.size()] + base + ".pdf";
      if (used.insert(fold_case(full)).second) {
        f.base_name = base;
        f.full_path = full;
        break;
      }
    }
  }
}

std::vector<MergeGroup> group_by_path(const std::vector<PlannedFile>& files) {
  std::vector<MergeGroup> groups;
  std::unordered_map<std::string, std::size_t> by_key;
  for (std::size_t i = 0; i < files.size(); ++i) {
    // groups.size() is the index a new group will get, so it has to be taken before the push.
    // Paths A, b, a give the groups {0, 2} and {1}, the first keeping the spelling "A".
    auto [it, fresh] = by_key.try_emplace(fold_case(files[i].full_path), groups.size());
    if (fresh) groups.push_back(MergeGroup{files[i], {}});
    groups[it->second].members.push_back(i);
  }
  return groups;
}

std::string clean_label(std::string_view label) {
  std::string s;
  s.reserve(label.size());
  for (std::size_t i = 0; i < label.size();) {
    // An unprintable sequence is skipped whole and leaves one blank; other text is copied byte by
    // byte.
    const std::size_t n = unprintable_length(label, i);
    s += n > 0 ? ' ' : label[i];
    i += n > 0 ? n : 1;
  }
  return trim_white_space(s);
}

}  // namespace plot::naming
