// The editor: its reactors, input contexts, the command stack, system variables, selection
// sets, views and the console.
#pragma once

#include "cadsdk/db.h"
#include "cadsdk/rx.h"

// Connects a module to the host's editor, both for offering commands and for working with what the
// user has selected. A module registers a function through the command stack, and later lookups
// yield the AcEdCommand that records its names, flags and function. Reactors carry events the
// other way, from the host into the module. A selection passes from acedSSGet through acedSSLength
// and acedSSName to acdbGetObjectId, which turns an entity name into a database id, and ends with
// acedSSFree. Some calls report through int codes such as RTNORM and others through
// Acad::ErrorStatus, so the two kinds of result must not be compared with each other.
class AcDbViewport;

// This flag is zero, so it means that no other bit is set and a bitwise test can't find it. The
// others combine with |, as in ACRX_CMD_TRANSPARENT | ACRX_CMD_REDRAW, which is 0x5.
#define ACRX_CMD_MODAL 0x00000000
#define ACRX_CMD_TRANSPARENT 0x00000001
#define ACRX_CMD_USEPICKSET 0x00000002
#define ACRX_CMD_REDRAW 0x00000004
#define ACRX_CMD_UNDEFINED 0x00000200
#define ACRX_CMD_NOHISTORY 0x00800000
#define ACRX_CMD_NO_UNDO_MARKER 0x01000000

class CADSDK_API AcEditorReactor {
 public:
  virtual ~AcEditorReactor();
  virtual void commandWillStart(const ACHAR*) {}
  virtual void commandEnded(const ACHAR*) {}
  virtual void commandCancelled(const ACHAR*) {}
  virtual void commandFailed(const ACHAR*) {}
  virtual void unknownCommand(const ACHAR*) {}
  virtual void lispWillStart(const ACHAR*) {}
  virtual void lispEnded() {}
  virtual void lispCancelled() {}
  virtual void initialDwgFileOpenComplete(AcDbDatabase*) {}
};

class CADSDK_API AcEditor : public AcRxObject {
 public:
  void addReactor(AcEditorReactor* reactor);
  void removeReactor(AcEditorReactor* reactor);
};

class CADSDK_API AcEdInputContextReactor {
 public:
  virtual ~AcEdInputContextReactor();
  virtual void beginQuiescentState() {}
  virtual void endQuiescentState() {}
};

// Bound to a single document through m_doc, unlike AcEditor. A module that follows several
// documents registers its reactor with the manager of each, reached through
// AcApDocument::inputPointManager.
class CADSDK_API AcEdInputPointManager {
 public:
  Acad::ErrorStatus addInputContextReactor(AcEdInputContextReactor* reactor);
  Acad::ErrorStatus removeInputContextReactor(AcEdInputContextReactor* reactor);

 private:
  friend struct cadhost::detail::Access;
  cadhost::detail::DocData* m_doc = nullptr;
};

class CADSDK_API AcEdUIContext {
 public:
  virtual ~AcEdUIContext();
};

class CADSDK_API AcEdCommand {
 public:
  // The name getters point into strings owned by this object, so copy the text if it must outlive
  // the command.
  const ACHAR* globalName() const { return m_global.c_str(); }
  const ACHAR* localName() const { return m_local.c_str(); }
  const ACHAR* groupName() const { return m_group.c_str(); }
  Adesk::Int32 commandFlags() const { return m_flags; }
  AcRxFunctionPtr functionAddr() const { return m_fn; }

 private:
  friend struct cadhost::detail::Access;
  std::wstring m_global, m_local, m_group;
  // The default of zero equals ACRX_CMD_MODAL.
  Adesk::Int32 m_flags = 0;
  AcRxFunctionPtr m_fn = nullptr;
};

class CADSDK_API AcEdCommandStack : public AcRxObject {
 public:
  Acad::ErrorStatus addCommand(const ACHAR* groupName, const ACHAR* globalName, const ACHAR* localName,
                               Adesk::Int32 commandFlags, AcRxFunctionPtr function,
                               AcEdUIContext* uiContext = nullptr, int functionCode = -1,
                               void* resourceInstance = nullptr, AcEdCommand** commandOut = nullptr);
  Acad::ErrorStatus removeCmd(const ACHAR* groupName, const ACHAR* globalName);
  Acad::ErrorStatus removeGroup(const ACHAR* groupName);
  // The result is borrowed from the stack: don't delete it, and don't keep it past the removal of
  // the command or its group.
  const AcEdCommand* lookupGlobalCmd(const ACHAR* name) const;
  const AcEdCommand* lookupLocalCmd(const ACHAR* name) const;
};

// System variables and result buffers.
CADSDK_API int acedGetVar(const ACHAR* name, resbuf* result);
CADSDK_API int acedSetVar(const ACHAR* name, const resbuf* value);
// Takes the pointer by reference, so the argument must be a modifiable ACHAR* variable and not a
// const or temporary one.
CADSDK_API void acutDelString(ACHAR*& text);
// Arguments are pairs of a type code and a value, ended by a 0 code. Nothing checks the value
// types, so a real must be passed as 1.0, since 1 would be read wrongly. Release the list with
// acutRelRb.
CADSDK_API resbuf* acutBuildList(int restype, ...);
CADSDK_API int acutRelRb(resbuf* list);

// Selection sets.
CADSDK_API int acedSSGet(const ACHAR* mode, const void* point1, const void* point2, const resbuf* filter,
                         ads_name setOut);
CADSDK_API int acedSSLength(const ads_name set, Adesk::Int32* length);
// Indexes start at 0, so a set of length 3 has entries 0, 1 and 2.
CADSDK_API int acedSSName(const ads_name set, Adesk::Int32 index, ads_name entityOut);
CADSDK_API int acedSSFree(const ads_name set);
CADSDK_API Acad::ErrorStatus acdbGetObjectId(AcDbObjectId& id, const ads_name entity);

// Views.
CADSDK_API Acad::ErrorStatus acedSetCurrentView(const AcDbViewTableRecord* view, AcDbViewport* viewport);
CADSDK_API void acedUpdateDisplay();
CADSDK_API AcDbObjectId acedGetCurViewportObjectId();

// Console.
CADSDK_API int acutPrintf(const ACHAR* format, ...);
// A command's prompt for a text, answered from the command line: up to the line end when
// cronly is non-zero, else up to the next blank. RTNORM with the answer, RTCAN when no
// answer is waiting, RTERROR when it does not fit bufLen characters (with the end).
CADSDK_API int acedGetString(int cronly, const ACHAR* prompt, ACHAR* result, size_t bufLen);
