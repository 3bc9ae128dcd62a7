// The document manager, documents and their reactors, and the application context.
#pragma once

#include "cadsdk/db.h"
#include "cadsdk/editor.h"

namespace AcAp {
// Each non-zero mode is its own bit, so kWrite | kRead gives 0x24 and both can still be told
// apart. kNone is zero, so test for it by equality, as a bitwise test can't detect it.
enum DocLockMode {
  kNone = 0x00,
  kWrite = 0x04,
  kRead = 0x20,
  kExclusiveWrite = 0x40,
};
}  // namespace AcAp

// The constructor is private, so callers get documents from AcApDocManager and hold plain pointers
// to them.
class CADSDK_API AcApDocument : public AcRxObject {
 public:
  const ACHAR* fileName() const;
  const ACHAR* docTitle() const;
  AcDbDatabase* database() const;
  bool isQuiescent() const;
  bool isReadOnly() const;
  bool isNamedDrawing() const;
  AcEdInputPointManager* inputPointManager() const;
  AcAp::DocLockMode lockMode() const;

  // Hands out a non-const pointer even from a const document, so a const AcApDocument doesn't
  // protect the state behind it. It is null until the befriended Access struct fills it in.
  cadhost::detail::DocData* data() const { return m_data; }

 private:
  friend struct cadhost::detail::Access;
  AcApDocument() = default;
  cadhost::detail::DocData* m_data = nullptr;
};

class CADSDK_API AcApDocumentIterator {
 public:
  ~AcApDocumentIterator();
  bool done() const;
  void step();
  AcApDocument* document() const;

 private:
  friend struct cadhost::detail::Access;
  AcApDocumentIterator() = default;
  void skipClosed();
  // Plain pointers: destroying the iterator releases this list but not the documents in it.
  std::vector<AcApDocument*> m_docs;
  std::size_t m_pos = 0;
};

// The text members are borrowed pointers, so the strings behind them must live through the call
// that takes this struct. Flags are bits: asking for both gives 0x02 | 0x04 = 0x06.
struct AcApOpenDocumentParams {
  enum Flags : Adesk::UInt32 { kReadOnlyRequired = 0x02, kUseWideFileName = 0x04 };
  const ACHAR* fileName = nullptr;
  const char* narrowFileName = nullptr;
  int initialViewType = 0;
  const ACHAR* viewOrLayoutName = nullptr;
  Adesk::UInt32 flags = 0;
  const ACHAR* password = nullptr;
  void* reserved = nullptr;
};

// The bodies are empty so that a subclass overrides just the events it needs. Mark overrides with
// override, because a slightly different signature would compile as a new method that is not
// called.
class CADSDK_API AcApDocManagerReactor {
 public:
  virtual ~AcApDocManagerReactor();
  virtual void documentCreateStarted(AcApDocument*) {}
  virtual void documentCreated(AcApDocument*) {}
  virtual void documentToBeDestroyed(AcApDocument*) {}
  // Receives a text, not a document, so cleanup keyed on the document pointer belongs in
  // documentToBeDestroyed.
  virtual void documentDestroyed(const ACHAR*) {}
  virtual void documentCreateCanceled(AcApDocument*) {}
  virtual void documentBecameCurrent(AcApDocument*) {}
  virtual void documentToBeActivated(AcApDocument*) {}
  virtual void documentToBeDeactivated(AcApDocument*) {}
  virtual void documentActivationModified(bool) {}
  virtual void documentActivated(AcApDocument*) {}
  virtual void documentTitleUpdated(AcApDocument*) {}
};

class CADSDK_API AcApDocManager : public AcRxObject {
 public:
  AcApDocument* curDocument() const;
  AcApDocument* mdiActiveDocument() const;
  AcApDocument* document(const AcDbDatabase* db) const;
  int documentCount() const;
  AcApDocumentIterator* newAcApDocumentIterator();
  void addReactor(AcApDocManagerReactor* reactor);
  void removeReactor(AcApDocManagerReactor* reactor);
  Acad::ErrorStatus setCurDocument(AcApDocument* doc, AcAp::DocLockMode mode = AcAp::kNone,
                                   bool activate = false);
  Acad::ErrorStatus lockDocument(AcApDocument* doc, AcAp::DocLockMode mode = AcAp::kWrite,
                                 const ACHAR* globalCmdName = nullptr, const ACHAR* localCmdName = nullptr,
                                 bool prompt = true);
  Acad::ErrorStatus unlockDocument(AcApDocument* doc);
  Acad::ErrorStatus appContextOpenDocument(const ACHAR* fileName);
  // Because of the two overloads, a bare nullptr argument is ambiguous and won't compile.
  Acad::ErrorStatus appContextOpenDocument(const AcApOpenDocumentParams* params);
  Acad::ErrorStatus appContextCloseDocument(AcApDocument* doc);
  Acad::ErrorStatus sendStringToExecute(AcApDocument* doc, const ACHAR* text, bool activate = true,
                                        bool wrapUpInactiveDoc = false, bool echo = true);
  bool isDocumentActivationEnabled() const;
  Acad::ErrorStatus disableDocumentActivation();
  Acad::ErrorStatus enableDocumentActivation();
  // A plain function pointer can't carry captures, so state travels through data. As in ObjectARX,
  // fn may run after this call returns, so data must stay valid until then.
  Acad::ErrorStatus beginExecuteInApplicationContext(void (*fn)(void*), void* data);
  bool isApplicationContext() const;
};

CADSDK_API AcApDocManager* acDocManagerPtr();
// Being a macro, the name is replaced in every scope, so code including this header can't use it
// for its own variable or member.
#define acDocManager acDocManagerPtr()
