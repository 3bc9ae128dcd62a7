// Registry, dynamic linker, editor and input-context reactors, the command stack and the
// command line.
#include <stdexcept>

#include "internal.h"

using namespace cadhost::detail;

namespace {
// Keeps the registered commands and the reactor lists, and turns typed text into command runs.
// Commands sit in groups inside modules(). Adding one gives its group a fresh order number, and
// lookups walk the groups from the highest number down, so the group extended last wins a name
// clash. Typed text takes the path feed, runInput, next_item, then runLisp or runCommandToken,
// lookup and runCommand, with d->input as the buffer between feeding and running. runCommand
// brackets the work with reactor notices, and the flags inCommand and activeCommand stop runInput
// from reading further while a command is open.
AcRxDictionary g_registry;
AcRxDynamicLinker g_linker;
AcEditor g_editor;
AcEdCommandStack g_commands;

// Refuses null, empty names, blanks, control characters and DEL. Blanks matter most: next_item
// ends a word at a blank, so a name containing one could not be typed as a single command.
bool valid_name(const ACHAR* n) {
  if (n == nullptr || *n == 0) return false;
  for (const ACHAR* p = n; *p; ++p)
    if (*p == L' ' || *p == L'\t' || *p < 0x20 || *p == 0x7F) return false;
  return true;
}

// Folds just a-z to upper case, so accented or other non-ASCII letters must match exactly.
// Different lengths fail at once, which also keeps the index valid for both strings.
bool wiequals(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    wchar_t x = a[i], y = b[i];
    if (x >= L'a' && x <= L'z') x -= 32;
    if (y >= L'a' && y <= L'z') y -= 32;
    if (x != y) return false;
  }
  return true;
}

// Sorts pointers into modules().groups, not copies. Use the result before a group is added or
// removed.
std::vector<CmdGroup*> groups_newest_first() {
  std::vector<CmdGroup*> out;
  for (auto& g : modules().groups) out.push_back(&g);
  std::sort(out.begin(), out.end(), [](CmdGroup* a, CmdGroup* b) { return a->order > b->order; });
  return out;
}
}  // namespace

AcRxDictionary* acrxSysRegistry() { return &g_registry; }
// Keys are compared exactly, with case. The result points at one of this file's static objects, so
// the caller must not delete it; null or an unknown key gives null.
AcRxObject* AcRxDictionary::at(const ACHAR* key) const {
  if (key == nullptr) return nullptr;
  const std::wstring k(key);
  if (k == L"DynamicLinker") return &g_linker;
  if (k == L"AcEditor") return &g_editor;
  if (k == L"ACAD_REGISTERED_COMMANDS") return &g_commands;
  return nullptr;
}

// As in the three methods that follow, false means that no module belongs to appId and nothing was
// changed.
bool AcRxDynamicLinker::unlockApplication(void* appId) {
  ModuleRec* m = modules().moduleOf(appId);
  if (m) m->locked = false;
  return m != nullptr;
}
bool AcRxDynamicLinker::lockApplication(void* appId) {
  ModuleRec* m = modules().moduleOf(appId);
  if (m) m->locked = true;
  return m != nullptr;
}
bool AcRxDynamicLinker::registerAppMDIAware(void* appId) {
  ModuleRec* m = modules().moduleOf(appId);
  if (m) m->mdiAware = true;
  return m != nullptr;
}
bool AcRxDynamicLinker::registerAppNotMDIAware(void* appId) {
  ModuleRec* m = modules().moduleOf(appId);
  if (m) m->mdiAware = false;
  return m != nullptr;
}

AcEditorReactor::~AcEditorReactor() = default;
AcEdInputContextReactor::~AcEdInputContextReactor() = default;
AcEdUIContext::~AcEdUIContext() = default;

// Null and repeated registrations are dropped silently, so a reactor stands in the list once and
// gets one call per notice.
void AcEditor::addReactor(AcEditorReactor* r) {
  main_loop().checkThread("AcEditor::addReactor");
  auto& reactors = documents().editorReactors;
  if (r && std::find(reactors.begin(), reactors.end(), r) == reactors.end()) reactors.push_back(r);
}
void AcEditor::removeReactor(AcEditorReactor* r) {
  main_loop().checkThread("AcEditor::removeReactor");
  auto& reactors = documents().editorReactors;
  // A reactor that was not registered leaves an empty range to erase, so removing it twice does no
  // harm.
  reactors.erase(std::remove(reactors.begin(), reactors.end(), r), reactors.end());
}

Acad::ErrorStatus AcEdInputPointManager::addInputContextReactor(AcEdInputContextReactor* r) {
  main_loop().checkThread("addInputContextReactor");
  // The fault check comes before the argument checks, so an injected status wins even over a null
  // reactor.
  if (FaultHit h = faults().hit("addInputContextReactor", {{"doc", m_doc->id}}); h.hit) return static_cast<Acad::ErrorStatus>(h.status());
  if (r == nullptr) return Acad::eInvalidInput;
  auto& list = m_doc->inputReactors;
  // Unlike AcEditor::addReactor, a repeated registration is reported here. The list belongs to one
  // document, so the same reactor may still be added to others.
  if (std::find(list.begin(), list.end(), r) != list.end()) return Acad::eDuplicateKey;
  list.push_back(r);
  return Acad::eOk;
}
Acad::ErrorStatus AcEdInputPointManager::removeInputContextReactor(AcEdInputContextReactor* r) {
  main_loop().checkThread("removeInputContextReactor");
  auto& list = m_doc->inputReactors;
  auto it = std::find(list.begin(), list.end(), r);
  if (it == list.end()) return Acad::eKeyNotFound;
  list.erase(it);
  return Acad::eOk;
}

Acad::ErrorStatus AcEdCommandStack::addCommand(const ACHAR* groupName, const ACHAR* globalName, const ACHAR* localName,
                                               Adesk::Int32 flags, AcRxFunctionPtr fn, AcEdUIContext*, int, void*,
                                               AcEdCommand** out) {
  main_loop().checkThread("addCommand");
  // Everything is checked before a group is created, so a refused call leaves no empty group
  // behind.
  if (!valid_name(groupName) || !valid_name(globalName) || !valid_name(localName) || fn == nullptr) return Acad::eInvalidInput;
  CmdGroup* group = nullptr;
  // Group names match with case, while command names inside a group are compared without it.
  for (auto& g : modules().groups)
    if (g.name == groupName) group = &g;
  if (group == nullptr) {
    modules().groups.push_back(CmdGroup{groupName, {}, 0});
    group = &modules().groups.back();
  }
  // The clash test covers the global name within this group. Another group may hold the same name,
  // and the order number then decides which one is found.
  for (auto& cmd : group->commands)
    if (wiequals(cmd->globalName(), globalName)) return Acad::eDuplicateKey;
  group->commands.emplace_back(Access::makeCommand(groupName, globalName, localName, flags, fn));
  // Moves the whole group to the front of the search. With A at 1 and B at 2, a further command
  // for A sets it to 3, and A's commands now hide B's of the same name.
  group->order = ++modules().groupSeq;
  // The group keeps ownership; the pointer handed out is good until the command or its group is
  // removed.
  if (out) *out = group->commands.back().get();
  event_log().event("commandAdded", {{"group", to_utf8(groupName)}, {"global", to_utf8(globalName)}, {"flags", flags}});
  return Acad::eOk;
}

Acad::ErrorStatus AcEdCommandStack::removeCmd(const ACHAR* groupName, const ACHAR* globalName) {
  main_loop().checkThread("removeCmd");
  if (groupName == nullptr || globalName == nullptr) return Acad::eInvalidInput;
  for (auto g = modules().groups.begin(); g != modules().groups.end(); ++g) {
    if (g->name != groupName) continue;
    for (auto it = g->commands.begin(); it != g->commands.end(); ++it)
      if (wiequals((*it)->globalName(), globalName)) {
        g->commands.erase(it);
        // A group disappears with its last command. The erase invalidates g, so the return must
        // follow directly instead of continuing the loop.
        if (g->commands.empty()) modules().groups.erase(g);
        return Acad::eOk;
      }
  }
  return Acad::eKeyNotFound;
}

// Drops the group together with its commands. The name must match in case, as in addCommand.
Acad::ErrorStatus AcEdCommandStack::removeGroup(const ACHAR* groupName) {
  main_loop().checkThread("removeGroup");
  if (groupName == nullptr) return Acad::eInvalidInput;
  for (auto g = modules().groups.begin(); g != modules().groups.end(); ++g)
    if (g->name == groupName) {
      modules().groups.erase(g);
      return Acad::eOk;
    }
  return Acad::eKeyNotFound;
}

// Searches newest group first and ignores ACRX_CMD_UNDEFINED, so it also finds commands that
// Documents::lookup would pass over when typed without a dot.
const AcEdCommand* AcEdCommandStack::lookupGlobalCmd(const ACHAR* name) const {
  if (name == nullptr) return nullptr;
  for (CmdGroup* g : groups_newest_first())
    for (auto& cmd : g->commands)
      if (wiequals(cmd->globalName(), name)) return cmd.get();
  return nullptr;
}
const AcEdCommand* AcEdCommandStack::lookupLocalCmd(const ACHAR* name) const {
  if (name == nullptr) return nullptr;
  for (CmdGroup* g : groups_newest_first())
    for (auto& cmd : g->commands)
      if (wiequals(cmd->localName(), name)) return cmd.get();
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Command line

namespace cadhost::detail {

// Reads the next complete item of a command line; false when nothing complete is there.
bool next_item(const std::wstring& in, std::size_t& pos, std::wstring& item, bool& lisp) {
  // Scans with a local index; pos moves when an item is complete or when nothing but blanks is
  // left. An incomplete item therefore stays in the buffer untouched.
  std::size_t i = pos;
  while (i < in.size() && (in[i] == L' ' || in[i] == L'\t' || in[i] == L'\r' || in[i] == L'\n')) ++i;
  if (i >= in.size()) {
    pos = i;
    return false;
  }
  // An expression is complete when its parentheses balance, with no Enter needed: "(a (b))" takes
  // depth through 1, 2, 1, 0 and ends at the last character.
  if (in[i] == L'(') {
    int depth = 0;
    bool str = false, comment = false;
    for (std::size_t k = i; k < in.size(); ++k) {
      const wchar_t ch = in[k];
      // Parentheses and quotes in a comment do not count; the comment runs to the end of its line.
      if (comment) {
        if (ch == L'\n') comment = false;
        continue;
      }
      if (str) {
        // Skips the escaped character, so \" does not close the string.
        if (ch == L'\\') ++k;
        else if (ch == L'"') str = false;
        continue;
      }
      if (ch == L'"') str = true;
      else if (ch == L';') comment = true;
      else if (ch == L'(') ++depth;
      else if (ch == L')' && --depth == 0) {
        item = in.substr(i, k + 1 - i);
        lisp = true;
        pos = k + 1;
        return true;
      }
    }
    // Still open: pos is unchanged, and the same text is scanned again once more input has
    // arrived.
    return false;
  }
  // A stray closing parenthesis becomes a Lisp item of its own, so it is consumed and not read as
  // the start of a command word.
  if (in[i] == L')') {
    item = L")";
    lisp = true;
    pos = i + 1;
    return true;
  }
  std::size_t k = i;
  while (k < in.size() && in[k] != L' ' && in[k] != L'\t' && in[k] != L'\n' && in[k] != L'\r') ++k;
  if (k >= in.size()) return false;  // typed without Enter: waits
  item = in.substr(i, k - i);
  lisp = false;
  // Takes the one blank that ended the word. Further blanks are skipped by the next call, so an
  // empty line runs nothing.
  pos = k + 1;
  return true;
}

namespace {
// runCommand compares these with ==, so it needs this exact spelling, which lookup hands back
// whatever case was typed. A name added here also needs its branch in runCommand.
const wchar_t* const kBuiltins[] = {L"REGENALL", L"REGEN", L"PLOT", L"HOSTWAIT", L"HOSTFAIL", L"HOSTEDIT"};
}

// Only appends to the buffer and logs; the text runs when runInput is called.
void Documents::feed(DocData* d, const std::wstring& text, const std::string& source, bool echo) {
  d->input += text;
  event_log().event("inputReceived", {{"doc", d->id}, {"text", to_utf8(text)}, {"source", source}});
  if (echo) {
    // Echo every complete line as it arrives.
    std::size_t start = 0;
    // Looks at the new text alone. "REGEN\nPL" echoes REGEN, and PL is left without an echo
    // because its line has not ended.
    for (std::size_t i = 0; i < text.size(); ++i)
      if (text[i] == L'\n') {
        const std::wstring line = text.substr(start, i - start);
        if (!line.empty()) event_log().print("echo", "Command: " + to_utf8(line) + "\n", d);
        start = i + 1;
      }
  }
}

const AcEdCommand* Documents::lookup(const std::wstring& raw, bool& builtin, std::wstring& builtinName) {
  builtin = false;
  std::wstring t = raw;
  bool global = false, dot = false;
  if (!t.empty() && t[0] == L'\'') t.erase(0, 1);
  // Two passes accept the prefixes in either order, once each: "_.PLOT" and "._PLOT" both leave
  // PLOT with global and dot set, while "__PLOT" keeps one underscore and will not match PLOT.
  for (int pass = 0; pass < 2 && !t.empty(); ++pass) {
    if (t[0] == L'_' && !global) {
      global = true;
      t.erase(0, 1);
    } else if (t[0] == L'.' && !dot) {
      dot = true;
      t.erase(0, 1);
    }
  }
  if (t.empty()) return nullptr;
  for (CmdGroup* g : groups_newest_first())
    for (auto& cmd : g->commands) {
      // Without the underscore a registered command answers to its local name, not its global one.
      const bool nameMatch = global ? wiequals(cmd->globalName(), t) : wiequals(cmd->localName(), t);
      if (!nameMatch) continue;
      // An undefined command is stepped over, so an older group or a builtin of the same name can
      // take its place; the dot reaches it regardless.
      if ((cmd->commandFlags() & ACRX_CMD_UNDEFINED) && !dot) continue;
      return cmd.get();
    }
  // Builtins come last, so a registered command can replace one. The null result is then told
  // apart from "not found" by the builtin flag.
  for (const wchar_t* b : kBuiltins)
    if (wiequals(b, t)) {
      builtin = true;
      builtinName = b;
      return nullptr;
    }
  return nullptr;
}

bool Documents::runCommand(DocData* d, const AcEdCommand* cmd, const std::wstring& builtinName) {
  const std::wstring name = cmd ? std::wstring(cmd->globalName()) : builtinName;
  // The input notice goes out just on the change from quiescent to busy, before the command's own
  // start notice.
  if (d->quiescent) {
    d->quiescent = false;
    fireInput(d, false);
  }
  setCurrentInternal(d);
  // Saved and put back below, so a command started from within another one leaves the outer state
  // as it was.
  DocData* savedDoc = commandDoc;
  const bool wasIn = d->inCommand;
  commandDoc = d;
  d->inCommand = true;
  const std::string n8 = to_utf8(name);
  event_log().event("commandStart", {{"doc", d->id}, {"command", n8}});
  fireEditor("commandWillStart", [&name](AcEditorReactor* r) { r->commandWillStart(name.c_str()); }, d);
  bool failed = false;
  bool waiting = false;
  if (cmd) {
    const std::string saved = main_loop().stepContext;
    main_loop().stepContext = "command " + n8;
    // Exceptions stop here, so the saved state is restored and reactors hear commandFailed rather
    // than being left with an open commandWillStart.
    try {
      cmd->functionAddr()();
    } catch (const std::exception& e) {
      event_log().print("host", std::string("; command failed: ") + e.what() + "\n", d);
      failed = true;
    } catch (...) {
      event_log().print("host", "; command failed: unknown exception\n", d);
      failed = true;
    }
    main_loop().stepContext = saved;
  } else if (name == L"REGENALL" || name == L"REGEN") {
    ++d->regens;
    event_log().event("regen", {{"doc", d->id}, {"command", n8}});
  } else if (name == L"PLOT") {
    const bool dialog = d->dialogFlag;
    // The flag serves a single PLOT and is cleared as it is read.
    d->dialogFlag = false;
    event_log().event("plotDialog", {{"doc", d->id}, {"dialog", dialog}});
    event_log().print("host", std::string("[host] PLOT dialog requested (dialog=") + (dialog ? "on" : "off") + ").\n", d);
  } else if (name == L"HOSTWAIT") {
    // A non-empty activeCommand halts the loop in runInput, so later input stays buffered.
    d->activeCommand = L"HOSTWAIT";
    waiting = true;
  } else if (name == L"HOSTFAIL") {
    failed = true;
  } else if (name == L"HOSTEDIT") {
    // Stands for a user's edit: the drawing now has unsaved changes.
    d->modified = true;
    event_log().event("edited", {{"doc", d->id}});
  }
  // Restored before the closing notices, so reactors called below no longer see this command as
  // running.
  d->inCommand = wasIn;
  commandDoc = savedDoc;
  // A waiting command gets no end notice, history entry or undo mark here.
  if (waiting) return true;
  if (failed) {
    event_log().event("commandFail", {{"doc", d->id}, {"command", n8}});
    fireEditor("commandFailed", [&name](AcEditorReactor* r) { r->commandFailed(name.c_str()); }, d);
  } else {
    event_log().event("commandEnd", {{"doc", d->id}, {"command", n8}});
    fireEditor("commandEnded", [&name](AcEditorReactor* r) { r->commandEnded(name.c_str()); }, d);
  }
  // Builtins have no flags, so they enter the history and count an undo mark. Failed commands are
  // recorded in the same way.
  const Adesk::Int32 flags = cmd ? cmd->commandFlags() : 0;
  if (!(flags & ACRX_CMD_NOHISTORY)) d->history.push_back(name);
  if (!(flags & ACRX_CMD_NO_UNDO_MARKER)) ++d->undoMarks;
  return true;
}

// False means that the name was unknown; a command that ran and failed still gives true.
bool Documents::runCommandToken(DocData* d, const std::wstring& token) {
  bool builtin = false;
  std::wstring builtinName;
  const AcEdCommand* cmd = lookup(token, builtin, builtinName);
  if (cmd == nullptr && !builtin) {
    event_log().print("host", "Unknown command \"" + to_utf8(token) + "\".\n", d);
    event_log().event("commandUnknown", {{"doc", d->id}, {"command", to_utf8(token)}});
    fireEditor("unknownCommand", [&token](AcEditorReactor* r) { r->unknownCommand(token.c_str()); }, d);
    return false;
  }
  return runCommand(d, cmd, builtinName);
}

bool Documents::runInput(DocData* d) {
  bool did = false;
  // Tested again before each item, because the one just run may have closed the document or left a
  // command waiting. The inCommand test keeps a nested call from reading on in the middle of a
  // command.
  while (d->open && d->activeCommand.empty() && !d->inCommand) {
    std::size_t pos = 0;
    std::wstring item;
    bool lisp = false;
    if (!next_item(d->input, pos, item, lisp)) {
      // drop leading blanks and empty lines that were consumed
      d->input.erase(0, pos);
      break;
    }
    // Removed before it runs, so input fed or read during the run cannot meet the same item again.
    d->input.erase(0, pos);
    did = true;
    if (lisp) runLisp(d, item);
    else runCommandToken(d, item);
  }
  // Checked even when nothing ran, since dropping leftover blanks may have emptied the buffer.
  checkQuiescent(d);
  return did;
}

}  // namespace cadhost::detail
