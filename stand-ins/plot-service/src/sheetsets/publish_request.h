// The request of a sheet-set publish run: its sources, one set of plot settings for every
// layout, and the naming of the output. Reading it checks its shape; nothing is looked up.
#pragma once

#include "naming/parser.h"
#include "util.h"

#include <map>
#include <string>
#include <vector>

namespace plot::sheetsets {

struct PlotSettings {
  std::string device_mode = "inheritLayout", printer, paper;
  std::string style_mode = "inheritLayout", style_name;
  std::string scale_mode = "inheritLayout", scale_units = "inheritLayout";
  double denominator = 1;
  std::string orientation = "inheritLayout";

  // Nothing overridden: the layout's own page setup plots it.
  bool inherits_all() const;
};

struct OutputSettings {
  bool merge = false;
  std::string root_path;
  std::string naming_template_id;
  naming::Expression path, file, page, single_path, single_file;
  bool root_sheets_as_single = false;
};

struct SourceRequest {
  enum Kind { dst, virtual_dwg, current_dwg } kind = dst;
  std::string dst_path;     // dst
  std::string dwg_path;     // virtualDwg, currentDwg
  std::string document_id;  // virtualDwg
  long long expected_revision = 0;
  std::vector<std::string> selected_sheet_ids;  // dst, virtualDwg
  std::vector<std::string> layout_names;        // currentDwg
  std::map<std::string, std::string> handles;   // currentDwg: layout name -> handle
};

struct PublishRequest {
  std::string progress_token;
  std::vector<SourceRequest> sources;
  PlotSettings plot;
  OutputSettings output;
};

// The request, or the 400 text naming what is wrong.
Result<PublishRequest> read_publish_request(const ojson& body);

// A progress token names the run's staging folder, so it must be a safe id that is not a
// relative folder name ("." or "..").
bool is_progress_token(std::string_view token);

}  // namespace plot::sheetsets
