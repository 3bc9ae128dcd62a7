// The drawing-layouts snapshot query: the paper-space layouts of open or closed drawings, in
// tab order with their handles, and optionally their attributed block references. A drawing
// is read from its open document, from a side database, or from a temporary read-only open
// when the side database met a context error. The query never writes to a drawing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "drawing_services.h"

namespace vkplugin {

namespace VkDrawingLayouts {

struct Attribute {
  std::string tag, value;
};

struct Block {
  std::string blockName, blockHandle;
  std::uint64_t numericHandle = 0;
  std::vector<Attribute> attributes;
};

struct Layout {
  std::string name, handle;
  std::int32_t tabOrder = 0;
  std::vector<Block> blocks;
  std::string blockErrorCode, blockErrorMessage;
  bool blockErrorContext = false;
};

struct Snapshot {
  std::string dwgPath, displayName;
  bool hasFilePath = false;
  std::vector<Layout> layouts;
  std::string errorCode, errorMessage;
  bool blocksIncluded = false;
  std::string blockReadMode;
  bool contextError = false;  // the failing read's status was a context status
};

Snapshot ReadOpenDocument(AcApDocManager* docManager, AcApDocument* document, bool includeBlocks,
                          const ShouldContinue& shouldContinue);
std::string Serialize(const Snapshot& snapshot);
std::string Quote(const std::string& text);
void SetError(Snapshot& snapshot, const std::string& code, const std::string& message);
void SetBlockError(Layout& layout, const std::string& code, const std::string& message, int status);
std::string StatusMessage(const std::string& text, int status);
std::string DisplayName(const std::string& path);
bool ContextError(int status);

void SetCancelled(Snapshot& snapshot);

// The read-only fallback.
bool CanUseDocumentFallback(const Snapshot& snapshot);
Snapshot ReadDocumentFallback(AcApDocManager* docManager, const std::string& path,
                              const FindOpenDocument& findOpenDocument, const ShouldContinue& shouldContinue);

}  // namespace VkDrawingLayouts

}  // namespace vkplugin
