// Matching frames to the printer's papers: ratio first, then the scale that is closest to a
// standard one; a remembered choice wins.
#pragma once

#include "http/reply.h"
#include "storage/db.h"

#include <optional>
#include <string>
#include <vector>

namespace plot::analysis {

struct Paper {
  std::string canonical_name, locale_name;
  double width = 0, height = 0;
};

struct PaperMatch {
  bool matched = false;
  std::string locale_name, canonical_name;
  double scale = 0;
};

// `cached` is the canonical name remembered for this frame size and printer, if any.
PaperMatch match_paper(double frame_width, double frame_height, const std::vector<Paper>& papers,
                       const std::optional<std::string>& cached);

http::Reply papermatch(storage::Db& db, std::string_view body);
http::Reply papermatch_cache(storage::Db& db, std::string_view body);

}  // namespace plot::analysis
