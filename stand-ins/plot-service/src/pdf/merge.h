// Merging PDFs into one file with one bookmark per source (libqpdf).
#pragma once

#include "http/reply.h"

#include <string>
#include <vector>

namespace plot::pdf {

struct Source {
  std::string pdf_path;
  std::string page_name;  // bookmark title; the file name when blank
};

struct MergeResult {
  bool success = false;
  int total_pages = 0;
  std::string error;
};

// Writes every page of the sources, in order, to a temporary file beside `output_path` and
// renames it over the output; on failure no file is left and an old output stays as it was.
MergeResult merge(const std::string& output_path, const std::vector<Source>& sources);

// POST /api/pdfmerge/specific.
http::Reply merge_tasks(std::string_view body);

inline constexpr std::size_t kMaxMergeTasks = 1000;
inline constexpr std::size_t kMaxMergeSources = 10000;
// Sources open at the same time in one merge: the descriptors stay bounded however many there are.
inline constexpr std::size_t kMaxOpenSources = 64;

}  // namespace plot::pdf
