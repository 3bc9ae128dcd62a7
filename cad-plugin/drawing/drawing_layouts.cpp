/*
 * Lists the paper-space layouts of drawings, with their attributed blocks on request, and writes
 * them as JSON. Query reads the request and fills one Snapshot per drawing: an open drawing is
 * read under a lock, another file through a temporary side database, with a document fallback if
 * that is allowed. Both of these reads go through ReadLayouts, which passes each layout to
 * ReadBlocks. Errors are stored in the snapshot, or in the layout when only its blocks failed, so
 * the other drawings and layouts stay in the answer. The shouldContinue callback is asked between
 * steps.
 */
#include "drawing_layouts.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "read_object.h"
#include "text_convert.h"

namespace vkplugin {

namespace VkDrawingLayouts {

namespace {

// The 200th path is accepted and the 201st makes ReadPaths fail. The message in Query names the
// same limit, so the two must change together.
constexpr std::size_t kMaxPaths = 200;
constexpr const char* kCancelledCode = "drawing_layouts_cancelled";
constexpr const char* kCancelledMessage = "The layout query was cancelled or disconnected.";
constexpr const char* kReadFailed = "dwg_read_failed";
constexpr const char* kBlocksFailed = "layout_blocks_read_failed";

// An empty callback means that the query cannot be cancelled.
bool Continue(const ShouldContinue& shouldContinue) { return !shouldContinue || shouldContinue(); }

// Unlocks only what it locked.
class ReadDocument {
 public:
  // The constructor reports no failure itself; status() must be checked before the document is
  // read.
  ReadDocument(AcApDocManager* manager, AcApDocument* document) : manager_(manager), document_(document) {
    status_ = manager_->lockDocument(document_, AcAp::kRead, nullptr, nullptr, true);
  }
  ~ReadDocument() {
    if (status_ == Acad::eOk) manager_->unlockDocument(document_);
  }
  Acad::ErrorStatus status() const { return status_; }

 private:
  AcApDocManager* manager_;
  AcApDocument* document_;
  Acad::ErrorStatus status_;
};

std::string HandleText(const AcDbObject& object) {
  AcDbHandle handle;
  object.getAcDbHandle(handle);
  ACHAR buffer[32] = {0};
  handle.getIntoAsciiBuffer(buffer, 32);
  return WideToUtf8(buffer);
}

// Sets the flag and the error from one status, so a status outside the list in ContextError also
// resets the flag to false.
void SetContextError(Snapshot& snapshot, const std::string& message, Acad::ErrorStatus es) {
  snapshot.contextError = ContextError(es);
  SetError(snapshot, kReadFailed, message);
}

// Reads all attributed references of one layout or none: the first failure or a cancellation
// clears the list and leaves an error on the layout. The caller still keeps the layout with its
// name, handle and tab order.
void ReadBlocks(AcDbObjectId recordId, Layout& layout, const ShouldContinue& shouldContinue) {
  const auto fail = [&](const char* text, Acad::ErrorStatus es) {
    SetBlockError(layout, kBlocksFailed, StatusMessage(text, es), es);
  };
  AcDbBlockTableRecord* rawRecord = nullptr;
  Acad::ErrorStatus es = acdbOpenObject(rawRecord, recordId, AcDb::kForRead);
  if (es != Acad::eOk || rawRecord == nullptr) return fail("Cannot read the layout block record", es);
  const ReadObject<AcDbBlockTableRecord> record(rawRecord);
  AcDbBlockTableRecordIterator* rawIt = nullptr;
  es = record->newIterator(rawIt, true, true);
  if (es != Acad::eOk || rawIt == nullptr) return fail("Cannot enumerate the layout block record", es);
  const std::unique_ptr<AcDbBlockTableRecordIterator> it(rawIt);
  for (; !it->done(); it->step()) {
    // eInvalidInput only fills the status argument here; it is not in the list of ContextError, so
    // a cancellation leaves blockErrorContext false.
    if (!Continue(shouldContinue)) return SetBlockError(layout, kCancelledCode, kCancelledMessage, Acad::eInvalidInput);
    AcDbEntity* rawEntity = nullptr;
    es = it->getEntity(rawEntity, AcDb::kForRead);
    if (es != Acad::eOk || rawEntity == nullptr) return fail("Cannot read a layout entity", es);
    const ReadObject<AcDbEntity> entity(rawEntity);
    const AcDbBlockReference* reference = AcDbBlockReference::cast(entity.get());
    if (reference == nullptr) continue;
    const std::unique_ptr<AcDbObjectIterator> attributes(reference->attributeIterator());
    // References without attributes are passed over before their definition is opened, so an
    // unreadable definition of such a block cannot fail the layout.
    if (!attributes || attributes->done()) continue;
    AcDbObjectId definitionId = reference->blockTableRecord();
    AcDbDynBlockReference dynamic(reference->objectId());
    if (dynamic.isDynamicBlock() && !dynamic.dynamicBlockTableRecord().isNull()) {
      definitionId = dynamic.dynamicBlockTableRecord();  // the dynamic block's name, not its representation's
    }
    AcDbBlockTableRecord* rawDefinition = nullptr;
    es = acdbOpenObject(rawDefinition, definitionId, AcDb::kForRead);
    if (es != Acad::eOk || rawDefinition == nullptr) return fail("Cannot read a block definition", es);
    const ReadObject<AcDbBlockTableRecord> definition(rawDefinition);
    AcString name;
    es = definition->getName(name);
    if (es != Acad::eOk) return fail("Cannot read a block name", es);
    Block block;
    block.blockName = WideToUtf8(name.kwszPtr());
    block.blockHandle = HandleText(*reference);
    // The hexadecimal text becomes a number for the sort below: FF is 255 and precedes 100, which
    // is 256, though as text 100 would come first.
    block.numericHandle = std::strtoull(block.blockHandle.c_str(), nullptr, 16);
    for (attributes->start(); !attributes->done(); attributes->step()) {
      const AcDbObjectId attributeId = attributes->objectId();
      if (attributeId.isErased()) continue;
      // Asked for each attribute too, so a reference with many of them does not delay a
      // cancellation.
      if (!Continue(shouldContinue)) {
        return SetBlockError(layout, kCancelledCode, kCancelledMessage, Acad::eInvalidInput);
      }
      AcDbAttribute* rawAttribute = nullptr;
      es = acdbOpenObject(rawAttribute, attributeId, AcDb::kForRead);
      if (es != Acad::eOk || rawAttribute == nullptr) return fail("Cannot read a block attribute", es);
      const ReadObject<AcDbAttribute> attribute(rawAttribute);
      AcString tag, value;
      // Tag and value share one status: the value is read only if the tag was, and either failure
      // ends the read of this layout.
      es = attribute->tag(tag);
      if (es == Acad::eOk) es = VkAttributeText::ReadValue(attribute.get(), value);
      if (es != Acad::eOk) return fail("Cannot read a block attribute value", es);
      block.attributes.push_back({WideToUtf8(tag.kwszPtr()), WideToUtf8(value.kwszPtr())});
    }
    // A reference whose attributes are all erased can pass the earlier done() check but has
    // nothing to list, so it is dropped here.
    if (!block.attributes.empty()) layout.blocks.push_back(std::move(block));
  }
  std::stable_sort(layout.blocks.begin(), layout.blocks.end(),
                   [](const Block& a, const Block& b) { return a.numericHandle < b.numericHandle; });
}

// Collects the paper-space layouts and orders them by tab. An unreadable layout or name clears
// what was collected, so such an error never comes with a partial list; a cancellation keeps the
// layouts already read.
void ReadLayouts(AcDbDatabase* database, Snapshot& snapshot, const ShouldContinue& shouldContinue) {
  if (database == nullptr) return SetError(snapshot, kReadFailed, "The drawing database is unavailable.");
  AcDbDictionary* rawDictionary = nullptr;
  Acad::ErrorStatus es = database->getLayoutDictionary(rawDictionary, AcDb::kForRead);
  if (es != Acad::eOk || rawDictionary == nullptr) {
    return SetContextError(snapshot, "The drawing layout dictionary could not be read.", es);
  }
  const ReadObject<AcDbDictionary> dictionary(rawDictionary);
  const std::unique_ptr<AcDbDictionaryIterator> it(dictionary->newIterator());
  if (!it) return SetError(snapshot, kReadFailed, "The drawing layout dictionary could not be enumerated.");
  for (; !it->done(); it->next()) {
    if (!Continue(shouldContinue)) return SetCancelled(snapshot);
    AcDbLayout* rawLayout = nullptr;
    es = acdbOpenObject(rawLayout, it->objectId(), AcDb::kForRead);
    if (es != Acad::eOk || rawLayout == nullptr) {
      snapshot.layouts.clear();
      return SetContextError(snapshot, "A drawing layout could not be read.", es);
    }
    const ReadObject<AcDbLayout> layout(rawLayout);
    // Model space is in the layout dictionary as well and is left out.
    if (layout->modelType()) continue;
    AcString name;
    es = layout->getLayoutName(name);
    if (es != Acad::eOk || name.isEmpty()) {
      snapshot.layouts.clear();
      // An empty name can come with eOk; that is an error of the drawing, and the flag then stays
      // false.
      snapshot.contextError = es != Acad::eOk && ContextError(es);
      return SetError(snapshot, kReadFailed, "A drawing layout name could not be read.");
    }
    Layout entry;
    entry.name = WideToUtf8(name.kwszPtr());
    entry.handle = HandleText(*layout);
    entry.tabOrder = layout->getTabOrder();
    // A block failure is recorded in entry and does not stop the walk over the layouts.
    if (snapshot.blocksIncluded) ReadBlocks(layout->getBlockTableRecordId(), entry, shouldContinue);
    snapshot.layouts.push_back(std::move(entry));
  }
  // Tab order decides; on a tie the handles are compared as text, so the result does not depend on
  // the dictionary's order.
  std::stable_sort(snapshot.layouts.begin(), snapshot.layouts.end(), [](const Layout& a, const Layout& b) {
    return a.tabOrder != b.tabOrder ? a.tabOrder < b.tabOrder : a.handle < b.handle;
  });
  // A drawing that has only model space is answered with an error, not with a bare empty list.
  if (snapshot.layouts.empty()) SetError(snapshot, "no_layouts", "This drawing has no paper-space layouts.");
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Finds the first quoted key and looks at the word after its colon. A missing key, a missing colon
// or another value, such as 1 or a quoted "true", gives the fallback.
bool ReadBool(const std::string& request, const std::string& key, bool fallback) {
  const std::string needle = "\"" + key + "\"";
  const std::size_t at = request.find(needle);
  if (at == std::string::npos) return fallback;
  std::size_t i = request.find(':', at + needle.size());
  if (i == std::string::npos) return fallback;
  ++i;
  while (i < request.size() && IsBlank(request[i])) ++i;
  // i may equal the size of the text here; compare allows that position and finds no match.
  if (request.compare(i, 4, "true") == 0) return true;
  if (request.compare(i, 5, "false") == 0) return false;
  return fallback;
}

// The "dwgPaths" array: one to 200 non-empty strings, or false.
bool ReadPaths(const std::string& request, const Unescape& unescape, std::vector<std::string>& paths) {
  const std::size_t at = request.find("\"dwgPaths\"");
  if (at == std::string::npos) return false;
  // 10 is the length of the key with its two quotes.
  std::size_t i = request.find(':', at + 10);
  if (i == std::string::npos) return false;
  ++i;
  const auto skip = [&] {
    while (i < request.size() && IsBlank(request[i])) ++i;
  };
  skip();
  if (i >= request.size() || request[i] != '[') return false;
  ++i;
  skip();
  if (i >= request.size()) return false;
  // An empty array parses as true with no paths; Query rejects it through its own check for empty.
  if (request[i] == ']') return true;
  for (;;) {
    // After a comma another string must follow, so ["a",] fails here on the closing bracket.
    if (request[i] != '"') return false;
    const std::size_t start = ++i;
    bool closed = false;
    for (; i < request.size(); ++i) {
      const auto byte = static_cast<unsigned char>(request[i]);
      // JSON allows no raw control characters inside a string.
      if (byte < 0x20) return false;
      // The character after a backslash is stepped over, so \" does not end the string. A
      // backslash at the very end moves i past the text, and the string then counts as unclosed.
      if (request[i] == '\\') {
        ++i;
        continue;
      }
      if (request[i] == '"') {
        closed = true;
        break;
      }
    }
    if (!closed || i >= request.size()) return false;
    // The span is cut out with its escapes still in place and decoded afterwards, so an escaped
    // quote cannot move the end of the string.
    const std::string path = unescape(request.substr(start, i - start));
    if (path.empty() || paths.size() >= kMaxPaths) return false;
    paths.push_back(path);
    ++i;
    skip();
    if (i >= request.size()) return false;
    if (request[i] == ']') return true;
    if (request[i] != ',') return false;
    ++i;
    skip();
    if (i >= request.size()) return false;
  }
}

// The message is inserted without escaping, so it must contain no quotes, backslashes or control
// characters.
std::string RequestInvalid(const char* message) {
  return std::string("{\"success\":false,\"errorCode\":\"drawing_layouts_request_invalid\",\"message\":\"") + message +
         "\"}";
}

// Used for a file about to be read and for one cancelled before its read, so both carry the
// requested path and the same read mode.
Snapshot SideDatabaseSnapshot(const std::string& path, bool includeBlocks) {
  Snapshot snapshot;
  snapshot.dwgPath = path;
  snapshot.displayName = DisplayName(path);
  snapshot.hasFilePath = true;
  snapshot.blocksIncluded = includeBlocks;
  snapshot.blockReadMode = "sideDatabase";
  return snapshot;
}

}  // namespace

std::string Quote(const std::string& text) {
  std::string out;
  AppendJsonQuoted(out, text, false);
  return out;
}

// A snapshot holds one error, and a later call replaces an earlier one; ReadOpenDocument relies on
// this for unsaved drawings.
void SetError(Snapshot& snapshot, const std::string& code, const std::string& message) {
  snapshot.errorCode = code;
  snapshot.errorMessage = message;
}

void SetCancelled(Snapshot& snapshot) { SetError(snapshot, kCancelledCode, kCancelledMessage); }

// Clearing the blocks keeps the rule that a layout has either blocks or a block error, which
// Serialize depends on.
void SetBlockError(Layout& layout, const std::string& code, const std::string& message, int status) {
  layout.blocks.clear();
  layout.blockErrorCode = code;
  layout.blockErrorMessage = message;
  layout.blockErrorContext = ContextError(status);
}

// For example, "Could not read the DWG" with status 3 becomes "Could not read the DWG (CAD status
// 3)."
std::string StatusMessage(const std::string& text, int status) {
  return text + " (CAD status " + std::to_string(status) + ").";
}

// Both separators count: "C:\a/b.dwg" gives "b.dwg", and a path without any is returned whole.
std::string DisplayName(const std::string& path) {
  const std::size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Takes the status as a plain number and picks out these five; success, which is 0, gives false.
// The result is kept as contextError on a snapshot and as blockErrorContext on a layout.
bool ContextError(int status) {
  return status == 2 || status == 35 || status == 124 || status == 250 || status == 330;
}

// Reports every outcome inside the returned snapshot. With a non-null document the manager must
// not be null either, since it takes the lock.
Snapshot ReadOpenDocument(AcApDocManager* docManager, AcApDocument* document, bool includeBlocks,
                          const ShouldContinue& shouldContinue) {
  Snapshot snapshot;
  snapshot.blocksIncluded = includeBlocks;
  snapshot.blockReadMode = "openDocument";
  if (!Continue(shouldContinue)) {
    SetCancelled(snapshot);
    return snapshot;
  }
  if (document == nullptr) {
    SetError(snapshot, "no_active_document", "There is no active drawing in CAD.");
    return snapshot;
  }
  // The lock lasts until the function returns, so it covers the file name, the layouts and their
  // blocks.
  const ReadDocument lock(docManager, document);
  if (lock.status() != Acad::eOk) {
    SetError(snapshot, "document_lock_failed", "The drawing could not be locked for a read-only snapshot.");
    return snapshot;
  }
  const std::string fileName = WideToUtf8(document->fileName());
  snapshot.displayName = DisplayName(fileName);
  // A drawing that was never saved may still report a name, so a non-empty name alone does not
  // count as a file path.
  snapshot.hasFilePath = document->isNamedDrawing() && !fileName.empty();
  snapshot.dwgPath = snapshot.hasFilePath ? fileName : std::string();
  ReadLayouts(document->database(), snapshot, shouldContinue);
  // This comes after ReadLayouts on purpose of order: it replaces any error set there, while the
  // layouts already read stay in the snapshot.
  if (!snapshot.hasFilePath) {
    SetError(snapshot, "unsaved_document", "Save the active drawing as a DWG before importing its layouts.");
  }
  return snapshot;
}

// Writes the error beside the layouts, not instead of them, so a cancelled or unsaved drawing can
// carry both. The block keys appear only when blocks were requested.
std::string Serialize(const Snapshot& s) {
  std::string out = "{\"dwgPath\":" + Quote(s.dwgPath) + ",\"displayName\":" + Quote(s.displayName) +
                    ",\"hasFilePath\":" + (s.hasFilePath ? "true" : "false") + ",\"layouts\":[";
  for (std::size_t i = 0; i < s.layouts.size(); ++i) {
    const Layout& layout = s.layouts[i];
    if (i > 0) out += ',';
    out += "{\"name\":" + Quote(layout.name) + ",\"handle\":" + Quote(layout.handle) +
           ",\"tabOrder\":" + std::to_string(layout.tabOrder);
    if (s.blocksIncluded) {
      // An empty error code means the blocks were read, even if there are none; otherwise
      // blockError takes the place of blocks.
      if (layout.blockErrorCode.empty()) {
        out += ",\"blocks\":[";
        for (std::size_t b = 0; b < layout.blocks.size(); ++b) {
          const Block& block = layout.blocks[b];
          if (b > 0) out += ',';
          out += "{\"blockName\":" + Quote(block.blockName) + ",\"blockHandle\":" + Quote(block.blockHandle) +
                 ",\"attributes\":[";
          for (std::size_t a = 0; a < block.attributes.size(); ++a) {
            if (a > 0) out += ',';
            out += "{\"tag\":" + Quote(block.attributes[a].tag) + ",\"value\":" + Quote(block.attributes[a].value) +
                   "}";
          }
          out += "]}";
        }
        out += "]";
      } else {
        out += ",\"blockError\":{\"code\":" + Quote(layout.blockErrorCode) +
               ",\"message\":" + Quote(layout.blockErrorMessage) + "}";
      }
    }
    out += "}";
  }
  out += "]";
  if (s.blocksIncluded) out += ",\"blocksIncluded\":true,\"blockReadMode\":" + Quote(s.blockReadMode);
  if (!s.errorCode.empty()) {
    out += ",\"error\":{\"code\":" + Quote(s.errorCode) + ",\"message\":" + Quote(s.errorMessage) + "}";
  }
  return out + "}";
}

// Answers a request for the active drawing or for a list of files. The drawings come in the order
// of the requested paths, and a path given twice is read twice. Only an invalid request gives the
// error object; a failed drawing carries its own error. docManager must not be null.
std::string Query(AcApDocManager* docManager, const std::string& source, const std::string& request,
                  const Unescape& unescape, const FindOpenDocument& findOpenDocument,
                  const ShouldContinue& shouldContinue) {
  // Without these keys, blocks are left out and the document fallback is allowed.
  const bool includeBlocks = ReadBool(request, "includeBlocks", false);
  const bool allowFallback = ReadBool(request, "allowDocumentFallback", true);
  std::vector<Snapshot> snapshots;
  if (source == "active") {
    AcApDocument* document = docManager->mdiActiveDocument();
    if (document == nullptr) document = docManager->curDocument();
    snapshots.push_back(ReadOpenDocument(docManager, document, includeBlocks, shouldContinue));
  } else if (source == "files") {
    std::vector<std::string> paths;
    if (!ReadPaths(request, unescape, paths) || paths.empty()) {
      return RequestInvalid("dwgPaths must contain one to 200 DWG file paths.");
    }
    for (const std::string& path : paths) {
      // A cancellation adds one marked entry and ends the list: with five paths, cancelled before
      // the third, the answer has three drawings, the last with the error.
      if (!Continue(shouldContinue)) {
        Snapshot cancelled = SideDatabaseSnapshot(path, includeBlocks);
        SetCancelled(cancelled);
        snapshots.push_back(std::move(cancelled));
        break;
      }
      // A drawing already open is read from the editor, since the file on disk lacks its unsaved
      // changes.
      if (AcApDocument* open = findOpenDocument(docManager, path)) {
        Snapshot snapshot = ReadOpenDocument(docManager, open, includeBlocks, shouldContinue);
        // A failed lock or an early cancellation returns before the path is filled in; the
        // requested path is put back so that the caller can match the answer to its request.
        if (snapshot.dwgPath.empty()) {
          snapshot.dwgPath = path;
          snapshot.displayName = DisplayName(path);
        }
        snapshots.push_back(std::move(snapshot));
        continue;
      }
      Snapshot snapshot = SideDatabaseSnapshot(path, includeBlocks);
      {
        // Read without opening it in the editor; the side database lives only for this read.
        AcDbDatabase database(false, true);
        // The database was built without default contents, as readDwgFile requires, and without a
        // document. The share mode lets other programs keep the file open.
        const Acad::ErrorStatus es =
            database.readDwgFile(Utf8ToWide(path).c_str(), AcDbDatabase::kForReadAndAllShare, false, nullptr);
        if (es == Acad::eOk) {
          ReadLayouts(&database, snapshot, shouldContinue);
        } else {
          // A missing file gets its own code, so a caller can tell it from one that exists but
          // cannot be read.
          SetError(snapshot, es == Acad::eFileNotFound ? "dwg_not_found" : kReadFailed,
                   StatusMessage("Could not read the DWG", es));
          snapshot.contextError = ContextError(es);
        }
      }
      // The side database is already gone at this point. The callback is asked again so that a
      // cancelled query does not start the fallback, whose snapshot replaces the failed one
      // entirely, error included.
      if (allowFallback && CanUseDocumentFallback(snapshot) && Continue(shouldContinue)) {
        snapshot = ReadDocumentFallback(docManager, path, findOpenDocument, shouldContinue);
      }
      snapshots.push_back(std::move(snapshot));
    }
  } else {
    return RequestInvalid("source must be active or files.");
  }
  std::string out = "{\"drawings\":[";
  for (std::size_t i = 0; i < snapshots.size(); ++i) {
    if (i > 0) out += ',';
    out += Serialize(snapshots[i]);
  }
  return out + "]}";
}

}  // namespace VkDrawingLayouts

}  // namespace vkplugin
