// Output paths from naming expressions: segment cleaning, confinement below the root,
// unique names and merge groups.
#pragma once

#include "naming/evaluator.h"

#include <optional>
#include <string>
#include <vector>

namespace plot::naming {

struct PlannedFile {
  std::string full_path;
  std::string directory_path;
  std::string base_name;  // the file name without ".pdf"
};

// The output root as given, with the separator its style uses.
struct OutputRoot {
  std::string path;  // trailing separators removed
  char separator = '/';
};
OutputRoot make_output_root(std::string_view root);

// Cleans one folder segment or file name; "" when the segment is to be dropped.
std::string clean_segment(std::string_view segment, std::size_t max_bytes = 255);

// Evaluates the path and file expressions to a file below the root; nullopt only when the
// result would leave the root (a fault of this code, never of the input).
std::optional<PlannedFile> plan_file(const OutputRoot& root, const Expression& path, const Expression& file,
                                     const NamingFrame& frame, const NamingContext& ctx);

// Gives every later file whose path equals an earlier one (ignoring case) " (2)", " (3)", ...
void make_unique(std::vector<PlannedFile>& files);

struct MergeGroup {
  PlannedFile file;
  std::vector<std::size_t> members;  // indexes into the planned list, in order
};
// Files with the same path (ignoring case) form one group; groups in first-seen order.
std::vector<MergeGroup> group_by_path(const std::vector<PlannedFile>& files);

// A page label: control characters become blanks, the result is trimmed.
std::string clean_label(std::string_view label);

}  // namespace plot::naming
