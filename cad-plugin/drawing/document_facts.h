// What the drawing services and the document tasks ask of open drawings: their paths, the
// current layout's name, and when two paths or two layout names mean the same. Main thread.
#pragma once

#include <string>

#include "cadsdk/sdk.h"
#include "result.h"

namespace vkplugin {

std::string DocumentPath(const AcApDocument* document);
std::string ActiveDwgPath(AcApDocManager* manager);
// The MDI-active drawing, which has a database; else the error that says which of the two
// is missing.
Result<AcApDocument*> MdiActiveDrawing();
std::string CurrentSpaceName();
std::string NormalizeDocumentPath(std::string path);
// Layout names alike: equal but for ASCII case, or both names of model space ("Model" in
// any case, "模型").
bool SameLayoutName(const std::string& a, const std::string& b);
bool IsModelLayoutName(const std::string& name);
bool SameDocumentFile(const std::string& a, const std::string& b);
// The same drawing: the same path once separators are made alike, or the same file (also
// through a link).
bool SameDrawing(const std::string& a, const std::string& b);
AcApDocument* FindOpenDocumentByPath(AcApDocManager* manager, const std::string& path);

}  // namespace vkplugin
