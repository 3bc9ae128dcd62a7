/*
 * Supplies the built-in templates as one shared, read-only list that is built on first use.
 */
#include "builtin_templates.h"

namespace plot {

const std::vector<Template>& builtin_templates() {
  // Initialised once, even when threads make the first call together. The values are matched to
  // Template's fields by position, so a reordering of neighbouring string fields would still
  // compile but put formulas in the wrong place.
  static const std::vector<Template> list = {
      {"tpl-default", "tpl-default", "Drawing Folder",
       "One folder per drawing, one PDF per frame named after the drawing and the frame number.", "model", "single",
       true, "[frame.dwgname]-[frame.index]", "[frame.dwgname]", "[frame.dwgname]", "[frame.dwgname]",
       "[frame.dwgname]-[frame.index]", false, 1},
      {"tpl-sheetset-default", "tpl-sheetset-default", "Sheet Set - Flat",
       "One folder per sheet set, one PDF per sheet named after the sheet.", "sheetset", "single", true,
       "[sheet.name]", "[sheetset.dstname]", "[sheetset.dstname]", "[sheetset.dstname]", "[sheet.name]", false, 2},
      {"tpl-sheetset-structured", "tpl-sheetset-structured", "Sheet Set - By Subset",
       "One PDF per top-level subset; root sheets are published as single PDFs.", "sheetset", "merge", false,
       "[sheet.name]", "[sheetset.dstname]/[sheet.relativepath]", "[sheet.toplevelsubsetname]", "[sheetset.dstname]",
       "[sheet.name]", true, 3},
  };
  return list;
}

}  // namespace plot
