// The open documents: opening, activation, closing, their reactors and their command lines.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "model.h"

namespace cadhost::detail {

class Documents {
 public:
  DocData* find(const AcApDocument* doc) const;
  DocData* findId(const std::string& id) const;
  // Null while the database has not arrived yet (or never will).
  AcDbDatabase* docDatabase(DocData* d);
  Acad::ErrorStatus openDocument(const std::filesystem::path& path, bool readOnly, DocData** out);
  DocData* newDocument(const std::filesystem::path& templ);
  Acad::ErrorStatus closeDocument(DocData* d);
  Acad::ErrorStatus activate(DocData* d);
  Acad::ErrorStatus makeCurrent(DocData* d);
  void activateEvents(DocData* d);
  void setCurrentInternal(DocData* d);
  void queueQuiescence(DocData* d);
  void checkQuiescent(DocData* d);
  // Input waits to be read and nothing runs in the document.
  static bool hasRunnable(DocData* d);
  bool quiescentNow(DocData* d);
  // Releases every document's database at the end of the host.
  void releaseAll();

  // command line
  void feed(DocData* d, const std::wstring& text, const std::string& source, bool echo);
  bool runInput(DocData* d);
  bool runCommandToken(DocData* d, const std::wstring& token);
  bool runCommand(DocData* d, const AcEdCommand* cmd, const std::wstring& name);
  const AcEdCommand* lookup(const std::wstring& token, bool& builtin, std::wstring& builtinName);
  void runLisp(DocData* d, const std::wstring& expr);
  bool lispLoadFile(DocData* d, const std::filesystem::path& file, std::string& error);

  // reactors
  void fireDoc(const char* name, const std::function<void(AcApDocManagerReactor*)>& call, DocData* d);
  void fireEditor(const char* name, const std::function<void(AcEditorReactor*)>& call, DocData* d);
  void fireInput(DocData* d, bool begin);

  std::vector<DocData*> docs;  // open, in opening order
  std::vector<std::unique_ptr<DocData>> allDocs;
  std::vector<DocData*> activationHistory;
  DocData* active = nullptr;
  DocData* current = nullptr;
  bool activationEnabled = true;
  int docCounter = 0, newDrawingCounter = 0;
  DocData* commandDoc = nullptr;
  std::deque<DocData*> quiescenceNotices;
  std::vector<AcApDocManagerReactor*> docReactors;
  std::vector<AcEditorReactor*> editorReactors;
  // address reuse
  DocData* lastClosed = nullptr;
  DocData* activationRequest = nullptr;
};

}  // namespace cadhost::detail
