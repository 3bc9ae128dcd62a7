/*
 * Looks up open documents and compares drawing paths and layout names. Two paths are first
 * compared as text with their separators made alike, then by device and inode, which also matches
 * different spellings of one file. Layout names are folded in ASCII case, and the two names of
 * model space count as one. The returned document pointers are borrowed from the document manager.
 */
#include "document_facts.h"

#include <sys/stat.h>

#include "error_texts.h"
#include "text_convert.h"

namespace vkplugin {

std::string DocumentPath(const AcApDocument* document) {
  return document == nullptr ? std::string() : WideToUtf8(document->fileName());
}

std::string ActiveDwgPath(AcApDocManager* manager) {
  if (manager == nullptr) return {};
  AcApDocument* document = manager->mdiActiveDocument();
  // Without an MDI-active document the current one is used; with neither, the path is empty.
  return DocumentPath(document != nullptr ? document : manager->curDocument());
}

Result<AcApDocument*> MdiActiveDrawing() {
  using Found = Result<AcApDocument*>;
  AcApDocManager* manager = acDocManagerPtr();
  AcApDocument* document = manager != nullptr ? manager->mdiActiveDocument() : nullptr;
  if (document == nullptr) return Found::Fail(kNoActiveDocument);
  if (document->database() == nullptr) return Found::Fail(ErrorText(kNoDatabase));
  return Found::Ok(document);
}

std::string CurrentSpaceName() {
  resbuf value{};
  // A CTAB that cannot be read as text counts as model space, so callers always get a name.
  if (acedGetVar(L"CTAB", &value) != RTNORM) return "Model";
  if (value.restype != RTSTR || value.resval.rstring == nullptr) return "Model";
  std::string name = WideToUtf8(value.resval.rstring);
  acutDelString(value.resval.rstring);
  return name;
}

// "C:\a\" becomes "C:/a", while a lone "/" is kept by the size check. Letter case is not changed.
std::string NormalizeDocumentPath(std::string path) {
  for (auto& c : path) {
    if (c == '\\') c = '/';
  }
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

namespace {

std::string AsciiLower(const std::string& text) {
  std::string lower;
  // Bytes outside A to Z pass unchanged, which keeps multi-byte UTF-8 characters whole.
  for (const char c : text) lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  return lower;
}

}  // namespace

bool IsModelLayoutName(const std::string& name) { return AsciiLower(name) == "model" || name == "模型"; }

// Layout names are compared as the CAD program does, without regard to ASCII case.
bool SameLayoutName(const std::string& a, const std::string& b) {
  return AsciiLower(a) == AsciiLower(b) || (IsModelLayoutName(a) && IsModelLayoutName(b));
}

bool SameDocumentFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  // Both files must exist; if either stat fails, the answer is false.
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

bool SameDrawing(const std::string& a, const std::string& b) {
  return NormalizeDocumentPath(a) == NormalizeDocumentPath(b) || SameDocumentFile(a, b);
}

AcApDocument* FindOpenDocumentByPath(AcApDocManager* manager, const std::string& path) {
  if (manager == nullptr || path.empty()) return nullptr;
  const std::string wanted = NormalizeDocumentPath(path);
  AcApDocumentIterator* it = manager->newAcApDocumentIterator();
  if (it == nullptr) return nullptr;
  AcApDocument* found = nullptr;
  for (; !it->done() && found == nullptr; it->step()) {
    AcApDocument* document = it->document();
    if (document == nullptr || document->fileName() == nullptr || *document->fileName() == L'\0') continue;
    const std::string name = WideToUtf8(document->fileName());
    if (NormalizeDocumentPath(name) == wanted || SameDocumentFile(name, path)) found = document;
  }
  // The caller owns the iterator. The loop ends through its condition and not by a return, so this
  // line is always reached.
  delete it;
  return found;
}

}  // namespace vkplugin
