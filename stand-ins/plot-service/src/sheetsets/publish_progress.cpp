/*
 * Turns the position inside a run into a percent and writes progress events as hub records. The
 * meter adds the shares of the earlier sources to the finished part of the current one, and
 * remembers the highest value it gave.
 */
#include "sheetsets/publish_progress.h"

#include "hub/framing.h"

#include <algorithm>
#include <cmath>

namespace plot::sheetsets {

ProgressMeter::ProgressMeter(std::vector<std::size_t> items_per_source) : items_(std::move(items_per_source)) {
  for (auto n : items_) total_ += n;
}

int ProgressMeter::at(std::size_t source, Stage stage, std::size_t done_items) {
  if (total_ == 0 || source >= items_.size()) return last_;
  double before = 0;
  for (std::size_t i = 0; i < source; ++i) before += static_cast<double>(items_[i]);
  const double n = static_cast<double>(items_[source]);
  double inner = 0;  // percent of this source's share
  switch (stage) {
    case Stage::plotting: inner = n > 0 ? 90.0 * static_cast<double>(std::min<std::size_t>(done_items, items_[source])) / n : 90; break;
    case Stage::merging: inner = 90; break;
    case Stage::finalizing: inner = 95; break;
    case Stage::cleanup: inner = 98; break;
    case Stage::done: inner = 100; break;
  }
  const double sum = 100.0 * before / static_cast<double>(total_) + inner * n / static_cast<double>(total_);
  // The small addition keeps a sum that rounding left just under a whole number from losing a
  // point. With sources of 1 and 3 items, the first item plotted gives 90 * 1/4 = 22.5, so 22. The
  // cap leaves 100 to finished().
  const int p = std::min(99, static_cast<int>(std::floor(sum + 1e-9)));
  last_ = std::max(last_, p);
  return last_;
}

std::string progress_record(const ProgressEvent& e) {
  ojson a;
  a["progressToken"] = e.progress_token;
  a["sourceIndex"] = e.source_index;
  a["phase"] = e.phase;
  a["itemStatus"] = e.item_status;
  a["totalLayouts"] = e.total_layouts;
  a["completedLayouts"] = e.completed_layouts;
  a["percent"] = e.percent;
  a["dwgPath"] = e.dwg_path;
  a["sourceName"] = e.source_name;
  a["layoutName"] = e.layout_name;
  a["pageName"] = e.page_name;
  return hub::invocation_record("SheetSetPublishProgress", ojson::array({a}));
}

}  // namespace plot::sheetsets
