// What a publish run works on and writes: the items of each source (one layout each) and
// the output files they are named into, single files or merged ones.
#pragma once

#include "naming/evaluator.h"
#include "naming/paths.h"
#include "sheetsets/model.h"
#include "sheetsets/publish_request.h"

#include <optional>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

namespace plot::sheetsets {

struct RunItem {
  std::string dwg_path;  // the drawing that holds the layout
  std::string layout_name, layout_handle, sheet_title;
  std::optional<std::size_t> sheet;  // into the source's sheet set; none for a drawing's layout list
  enum Status { pending, completed, failed, cancelled } status = pending;
  std::string message;
  std::string staged_path;  // the plotted PDF in the staging folder
  // Read from the layout in CAD when the naming needs them.
  std::optional<std::string> actual_layout_name;
  std::vector<naming::BlockAttributes> blocks;
};

struct RunSource {
  SourceRequest::Kind kind = SourceRequest::dst;
  std::string name;  // sheet-set name, virtual document name or drawing file name
  std::optional<SheetSet> set;
  std::vector<RunItem> items;
};

struct OutputFile {
  naming::PlannedFile file;        // full_path "" when the items cannot be named
  std::vector<std::size_t> items;  // into RunSource::items, in item order
  std::vector<std::string> page_names;  // per item: merge label, or the file name without ".pdf"
  bool merged = false;
  std::string staged_merge;  // the merged file in the staging folder
  bool written = false;
};

// The files of one source from what is known of its items now; runtime values (layout
// contexts) are used where they were read.
std::vector<OutputFile> plan_outputs(const RunSource& source, const OutputSettings& output,
                                     const naming::NamingContext& ctx);

// Gives every file whose path an earlier file of the run already holds (ignoring case)
// " (2)", " (3)", ...; `used` carries the run's paths from source to source. Only files that
// `writes` says will be written hold a path: one whose items all failed takes no name away.
void make_unique_in_run(std::vector<OutputFile>& files, std::unordered_set<std::string>& used,
                        const std::function<bool(const OutputFile&)>& writes);

// Whether the rule's expressions need values read from the layout in CAD, and block
// attributes among them.
struct ContextNeeds {
  bool context = false;
  bool blocks = false;
};
ContextNeeds context_needs(const OutputSettings& output);

}  // namespace plot::sheetsets
