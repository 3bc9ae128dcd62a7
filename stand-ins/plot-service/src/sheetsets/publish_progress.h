// Progress of a publish run: the percent the page shows, which never goes down, and the
// SheetSetPublishProgress record sent to the run's /plotHub group.
#pragma once

#include "util.h"

#include <cstddef>
#include <string>
#include <vector>

namespace plot::sheetsets {

// Each source weighs its share of the run's items. Inside a source plotting covers 0-90 % of
// its share, merging 90-95, finalizing 95-98 and cleanup 98-100; only the run's end is 100.
class ProgressMeter {
 public:
  explicit ProgressMeter(std::vector<std::size_t> items_per_source);

  enum class Stage { plotting, merging, finalizing, cleanup, done };
  // Percent at this point of source `source` (0-based); `done_items` counts its processed items.
  int at(std::size_t source, Stage stage, std::size_t done_items = 0);
  int finished() { return last_ = 100; }

 private:
  std::vector<std::size_t> items_;
  std::size_t total_ = 0;
  int last_ = 0;
};

struct ProgressEvent {
  std::string progress_token;
  std::size_t source_index = 0;  // 1-based; 0 for the run's last event
  std::string phase, item_status;
  std::size_t total_layouts = 0, completed_layouts = 0;
  int percent = 0;
  std::string dwg_path, source_name, layout_name, page_name;
};

// The invocation record with its separator.
std::string progress_record(const ProgressEvent& e);

}  // namespace plot::sheetsets
