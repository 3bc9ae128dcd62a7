// Virtual sheet sets: a drawing's layouts arranged in subsets, kept per drawing with a
// revision. The documents, their automatic grouping, refreshes from the drawing's current
// layouts, the structure checks of a save and the stored rows.
#pragma once

#include "sheetsets/model.h"
#include "storage/db.h"
#include "util.h"

#include <optional>
#include <string>
#include <vector>

namespace plot::sheetsets {

// The expression that names top-level subsets when a document sets none (the web UI uses the
// same text).
inline constexpr const char* kDefaultTopLevelExpression =
    "PRJ-[sheet.name]-[Block::TITLE_BLOCK::DRAWING_NAME|lineBreaksToHyphen]";

struct DrawingLayout {
  std::string name, handle;
  long long tab_order = 0;
};

// Layouts from a plug-in entry's "layouts"; entries without a text name are skipped.
std::vector<DrawingLayout> layouts_of(const ojson& entry);

// A new document with the automatic grouping: layouts other than Model with unique handles
// by tab order; a name prefix shared by two or more layouts becomes a top-level subset.
ojson auto_document(const std::string& document_id, const std::string& dwg_path, long long revision,
                    const std::vector<DrawingLayout>& layouts);

// Brings a stored document up to the drawing's layouts: missing flags, names and tab orders,
// new layouts appended under the root. True when anything changed.
bool refresh_document(ojson& document, const std::vector<DrawingLayout>& layouts);

// The group key of each subset made by the automatic grouping, by subset id.
std::map<std::string, std::string> auto_group_keys(const ojson& document);

// Checks a save or naming request against the stored document; the error is the 400 text.
// On success returns the request as a document: the request's structure and names with the
// layout fields of the store (stored sheets missing from the request are dropped).
Result<ojson> document_from_request(const ojson& request, const ojson& stored);

// The sheet set a document describes, for snapshots and naming.
SheetSet sheet_set_of(const ojson& document);

// The expression a document names its top-level subsets with ("" disables naming).
std::string top_level_expression(const ojson& document);

// The VirtualSheetSet reply.
ojson virtual_set_json(const ojson& document, const ojson& initial, const ojson& naming_results);

struct VirtualRow {
  std::string path_key, document_id, dwg_path;
  long long revision = 0;
  ojson document, initial, naming_results;
};
std::optional<VirtualRow> load_virtual(storage::Db& db, const std::string& path_key);
// Writes the row only while the stored revision is still `expected_revision`, or, without one,
// only when the drawing has no row yet; false when nothing was written.
bool store_virtual(storage::Db& db, const VirtualRow& row, std::optional<long long> expected_revision);

}  // namespace plot::sheetsets
