// The harness: one Host per process drives the host core from its main thread.
#include "cadhost/host.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>

#include "internal.h"
#include "resources_dir.h"

namespace cadhost {

using namespace detail;

namespace {
// The constructor fills this and the destructor empties it. The host functions below reach the
// core through core() and the detail accessors, so they need a living Host.
std::unique_ptr<Core> g_owned;
// The fault table and the clock forward to the running core, which is why one static object of
// each is enough.
FaultTable g_faults;
HostClock g_clock;

DocData* doc_or_null(const DocId& id) { return detail::documents().findId(id); }
}  // namespace

Host::Host(HostOptions options) {
  if (core_if() != nullptr) {
    std::fprintf(stderr, "[cad-host] only one Host may exist in a process\n");
    std::abort();
  }
  g_owned = std::make_unique<Core>();
  Core& c = *g_owned;
  // Empty options get their defaults before the copy into the core, because later code reads the
  // core's copy and not the caller's.
  if (options.catalogue.empty()) options.catalogue = std::filesystem::path(default_resources_dir()) / "catalogue.json";
  if (options.templateDrawing.empty()) options.templateDrawing = std::filesystem::path(default_resources_dir()) / "template.dwg";
  if (options.series.empty()) options.series = PELVAR_CADHOST_SERIES;
  c.options = options;
  detail::modules().supportFolders = options.supportFolders;
  auto cat = read_catalogue(options.catalogue);
  if (cat) detail::catalogue().current = std::move(cat.value());
  else {
    // A catalogue that can't be read doesn't stop the host: it runs with an empty one, and the
    // reason goes to the transcript.
    detail::catalogue().current = std::make_unique<Catalogue>();
    detail::event_log().print("host", "[host] " + cat.error() + "\n");
  }
}

Host::~Host() {
  // Quitting comes first, while the core still exists for the work that it does; only then is the
  // core destroyed.
  quit();
  g_owned.reset();
}

Result<ModuleId> Host::load(const std::filesystem::path& module) {
  auto r = detail::modules().loadModule(module);
  if (!r) return Result<ModuleId>::failure(r.error(), r.code());
  return r.value()->name;
}
Result<ModuleId> Host::loadEntry(EntryPoint entry, std::string name) {
  auto r = detail::modules().loadEntry(entry, name);
  if (!r) return Result<ModuleId>::failure(r.error(), r.code());
  return r.value()->name;
}
// Unloading keeps the module's record: its name is read for the answer after the unload, and
// modules() goes on listing it as "unloaded". Code that erased the record in unloadModule would
// leave m dangling here.
Result<ModuleId> Host::unload(const ModuleId& module) {
  ModuleRec* m = detail::modules().findModule(module);
  if (m == nullptr) return Result<ModuleId>::failure("no module named " + module, "no_such_module");
  auto r = detail::modules().unloadModule(m, false);
  if (!r) return Result<ModuleId>::failure(r.error(), r.code());
  return m->name;
}
Json Host::autoload(const std::filesystem::path& dir) { return detail::modules().autoload(dir); }
// Lists loaded and unloaded modules alike; "mdiAware" is null as long as the module's record holds
// no value for it.
Json Host::modules() const {
  Json out = Json::array();
  for (auto& m : detail::modules().records)
    out.push_back({{"name", m->name},
                   {"path", m->path.string()},
                   {"state", m->loaded ? "loaded" : "unloaded"},
                   {"locked", m->locked},
                   {"mdiAware", m->mdiAware ? Json(*m->mdiAware) : Json(nullptr)},
                   {"loads", m->loads}});
  return out;
}

// Opens a document without a file path, which makes it a new drawing. The template travels through
// the shared options: a given one replaces the configured template for this one call and is put
// back afterwards. The answer is an empty id when no document came out.
DocId Host::newDrawing(const std::filesystem::path& templ) {
  Core& c = core();
  const auto saved = c.options.templateDrawing;
  if (!templ.empty()) c.options.templateDrawing = templ;
  DocData* d = nullptr;
  detail::documents().openDocument({}, false, &d);
  c.options.templateDrawing = saved;
  return d ? d->id : DocId();
}
Result<DocId> Host::open(const std::filesystem::path& file, OpenOptions options) {
  DocData* d = nullptr;
  const auto es = detail::documents().openDocument(file, options.readOnly, &d);
  // A good status without a document also counts as failure. The status number serves as the error
  // code, so callers can compare it without parsing the message.
  if (es != Acad::eOk || d == nullptr) return Result<DocId>::failure("open failed with status " + std::to_string(es), std::to_string(es));
  return d->id;
}
Status Host::activate(const DocId& doc) {
  DocData* d = doc_or_null(doc);
  return d ? detail::documents().activate(d) : Acad::eNotAnOpenDocument;
}
Status Host::setCurrent(const DocId& doc) {
  DocData* d = doc_or_null(doc);
  return d ? detail::documents().makeCurrent(d) : Acad::eNotAnOpenDocument;
}
// Like activate and setCurrent, this answers eNotAnOpenDocument for an unknown id instead of
// passing a null document on.
Status Host::close(const DocId& doc) {
  DocData* d = doc_or_null(doc);
  return d ? detail::documents().closeDocument(d) : Acad::eNotAnOpenDocument;
}
void Host::setTitle(const DocId& doc, const std::string& title) {
  if (DocData* d = doc_or_null(doc)) {
    // The new title is set before the reactors run, so a reactor that asks for the title sees the
    // new one.
    d->title = from_utf8(title);
    detail::documents().fireDoc("documentTitleUpdated", [d](AcApDocManagerReactor* r) { r->documentTitleUpdated(d->facade.get()); }, d);
  }
}
Json Host::documents() const {
  Json out = Json::array();
  for (DocData* d : detail::documents().docs) {
    // A document may have no database, so this pointer has to be tested before use; "ctab" is null
    // in that case.
    AcDbDatabase* db = detail::documents().docDatabase(d);
    out.push_back({{"doc", d->id},
                   {"fileName", to_utf8(d->fileName)},
                   {"title", to_utf8(d->title)},
                   {"named", d->named},
                   {"readOnly", d->readOnly},
                   {"active", detail::documents().active == d},
                   {"current", detail::documents().current == d},
                   {"quiescent", d->facade->isQuiescent()},
                   {"hasDatabase", db != nullptr},
                   {"pendingInput", to_utf8(d->input)},
                   {"lockCount", d->lockCount},
                   {"modified", d->modified},
                   {"ctab", db ? Json(db->data()->currentLayout->name) : Json(nullptr)},
                   {"regens", d->regens}});
  }
  return out;
}
std::optional<DocId> Host::activeDocument() const {
  if (detail::documents().active == nullptr) return std::nullopt;
  return detail::documents().active->id;
}

// Queues text as if it had been typed; it adds the newline itself when the enter option is set. An
// unknown document is ignored without an error.
void Host::type(const DocId& doc, std::string_view utf8, TypeOptions options) {
  DocData* d = doc_or_null(doc);
  if (d == nullptr) return;
  std::wstring text = from_utf8(utf8);
  if (options.enter) text += L"\n";
  detail::documents().feed(d, text, options.source, options.echo);
}
// Acts as the user's cancel. A running command is cancelled; without one, an unfinished LISP
// expression is dropped. With flush, whatever input remains goes too.
void Host::cancel(const DocId& doc, bool flush) {
  DocData* d = doc_or_null(doc);
  if (d == nullptr) return;
  if (!d->activeCommand.empty()) {
    // The name is copied first because the field is cleared before the reactors run, and they
    // still need the name.
    const std::wstring name = d->activeCommand;
    d->activeCommand.clear();
    detail::event_log().event("commandCancel", {{"doc", d->id}, {"command", to_utf8(name)}});
    detail::documents().fireEditor("commandCancelled", [&name](AcEditorReactor* r) { r->commandCancelled(name.c_str()); }, d);
  } else {
    // A partial LISP expression waiting for more input is dropped.
    std::size_t i = 0;
    while (i < d->input.size() && (d->input[i] == L' ' || d->input[i] == L'\t' || d->input[i] == L'\r' || d->input[i] == L'\n')) ++i;
    std::size_t pos = 0;
    std::wstring item;
    bool lisp = false;
    // Input that opens with a bracket but from which next_item can't take a whole item is an
    // expression still waiting for its end, such as (setq a. Other pending input stays unless
    // flush is set.
    if (i < d->input.size() && d->input[i] == L'(' && !next_item(d->input, pos, item, lisp)) {
      detail::event_log().event("inputDiscarded", {{"doc", d->id}, {"text", to_utf8(d->input)}});
      d->input.clear();
      detail::documents().fireEditor("lispCancelled", [](AcEditorReactor* r) { r->lispCancelled(); }, d);
    }
  }
  // Input already dropped above is empty by now, so the same text isn't logged twice as discarded.
  if (flush && !d->input.empty()) {
    detail::event_log().event("inputDiscarded", {{"doc", d->id}, {"text", to_utf8(d->input)}});
    d->input.clear();
  }
  // This comes last, since whether the document is quiescent depends on the command and the input
  // changed above.
  detail::documents().checkQuiescent(d);
}
// Finishes a command that was left active, as if it had completed normally: reactors get
// commandEnded where cancel sends commandCancelled. Without an active command nothing happens.
void Host::resume(const DocId& doc) {
  DocData* d = doc_or_null(doc);
  if (d == nullptr || d->activeCommand.empty()) return;
  const std::wstring name = d->activeCommand;
  d->activeCommand.clear();
  detail::event_log().event("commandEnd", {{"doc", d->id}, {"command", to_utf8(name)}});
  detail::documents().fireEditor("commandEnded", [&name](AcEditorReactor* r) { r->commandEnded(name.c_str()); }, d);
  detail::documents().checkQuiescent(d);
}
Json Host::getvar(const DocId& doc, const std::string& name) {
  DocData* saved = detail::documents().current;
  // The current document is swapped by plain assignment rather than through makeCurrent, and put
  // back right after the read, so a query doesn't count as a switch of documents. An unknown id
  // leaves the current document in place and reads from that.
  if (DocData* d = doc_or_null(doc)) detail::documents().current = d;
  resbuf rb{};
  const int rt = acedGetVar(from_utf8(name).c_str(), &rb);
  detail::documents().current = saved;
  Json out = {{"rt", rt}};
  if (rt != RTNORM) return out;
  switch (rb.restype) {
    case RTSTR:
      out["value"] = to_utf8(rb.resval.rstring);
      // The string from acedGetVar belongs to the caller, so it is freed once the UTF-8 copy is
      // made.
      acutDelString(rb.resval.rstring);
      break;
    case RTSHORT: out["value"] = rb.resval.rint; break;
    case RTREAL: out["value"] = rb.resval.rreal; break;
    case RT3DPOINT: out["value"] = {rb.resval.rpoint[0], rb.resval.rpoint[1], rb.resval.rpoint[2]}; break;
    // A value of another type is answered with "rt" alone, so readers must not take "value" for
    // granted even after RTNORM.
    default: break;
  }
  return out;
}
Json Host::commands() const {
  Json out = Json::array();
  for (auto& g : detail::modules().groups)
    for (auto& cmd : g.commands)
      out.push_back({{"group", to_utf8(g.name)},
                     {"global", to_utf8(cmd->globalName())},
                     {"local", to_utf8(cmd->localName())},
                     {"flags", cmd->commandFlags()}});
  return out;
}
Json Host::reactors() const {
  Core& c = core();
  auto owner = [&c](const void* obj) {
    // The first word of an object with virtual functions is its vtable pointer in the common C++
    // ABIs. The vtable lies in the image of the module that defines the class, so it names the
    // owner even for an object on the heap, whose own address lies in no module. The object's
    // address is the second try.
    ModuleRec* m = detail::modules().moduleContaining(*reinterpret_cast<void* const*>(obj));
    if (m == nullptr) m = detail::modules().moduleContaining(obj);
    return m ? Json(m->name) : Json(nullptr);
  };
  Json out = {{"docManager", Json::array()}, {"editor", Json::array()}, {"inputContext", Json::object()}};
  for (auto* r : detail::documents().docReactors) out["docManager"].push_back({{"module", owner(r)}});
  for (auto* r : detail::documents().editorReactors) out["editor"].push_back({{"module", owner(r)}});
  for (DocData* d : detail::documents().docs) {
    Json list = Json::array();
    for (auto* r : d->inputReactors) list.push_back({{"module", owner(r)}});
    out["inputContext"][d->id] = list;
  }
  return out;
}

bool Host::step() { return detail::main_loop().step(); }
bool Host::idle() const { return detail::main_loop().idle(); }

// Sleeps until the main loop is woken, one of the extra descriptors has something to tell, or the
// time is up. It does no work itself; the caller goes on to call step().
void Host::waitForWork(std::chrono::milliseconds timeout, const std::vector<int>& extraFds, std::vector<int>* readyFds) {
  Core& c = core();
  // Only the real clock moves while the thread sleeps, so only then can a due time shorten the
  // wait.
  if (c.options.clock == ClockMode::Real) {
    // A delayed database is a timer: wake up when it becomes due.
    const auto now = detail::host_clock().steadyMs();
    for (DocData* d : detail::documents().docs)
      if (!d->dbOpenNotified && d->dbReadyAt && !d->dbNever) {
        // A time already past gives 0 instead of a subtraction below zero: due at 1200, a call at
        // 1150 waits 50 ms at most and a call at 1300 doesn't wait.
        const auto due = *d->dbReadyAt > now ? *d->dbReadyAt - now : 0;
        timeout = std::min(timeout, std::chrono::milliseconds(due));
      }
  }
  std::vector<pollfd> fds;
  fds.push_back({detail::main_loop().eventFd, POLLIN, 0});
  for (int fd : extraFds) fds.push_back({fd, POLLIN, 0});
  // A negative timeout becomes -1, which tells poll to wait without limit. Large ones are cut to
  // 1073741824 ms, so the value fits an int.
  const int ms = timeout.count() < 0 ? -1 : static_cast<int>(std::min<long long>(timeout.count(), 1 << 30));
  const int n = ::poll(fds.data(), fds.size(), ms);
  // The read takes the pending wake-up off the descriptor; left there, it would make the next poll
  // return at once.
  if (n > 0 && (fds[0].revents & POLLIN)) {
    std::uint64_t v;
    (void)!::read(detail::main_loop().eventFd, &v, sizeof v);
  }
  if (readyFds) {
    readyFds->clear();
    // Slot 0 is the main loop's own descriptor and isn't reported. Errors and hang-ups count as
    // ready too, so the caller gets to notice them.
    for (std::size_t i = 1; i < fds.size(); ++i)
      if (fds[i].revents) readyFds->push_back(fds[i].fd);
  }
}

// Steps until nothing has been done for the whole settle time, and answers false if the deadline
// comes first. Work found in between starts the settle time again: with settle 50, idle at 30 and
// a step with work at 60, the answer can't come before 110. The deadline is looked at only when a
// step found no work.
bool Host::runUntilIdle(std::chrono::milliseconds timeout, std::chrono::milliseconds settle) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto idleSince = std::chrono::steady_clock::now();
  bool wasIdle = false;
  for (;;) {
    if (step()) {
      wasIdle = false;
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!wasIdle) {
      wasIdle = true;
      idleSince = now;
    }
    // Settling is tested before the deadline, so a host that reaches both at once counts as idle.
    if (now - idleSince >= settle) return true;
    if (now >= deadline) return false;
    const auto left = std::min(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now),
                               std::chrono::duration_cast<std::chrono::milliseconds>(settle - (now - idleSince)));
    // The casts above cut fractions off, so 0.4 ms left becomes 0. Waiting at least 1 ms keeps the
    // loop from spinning through that rest.
    waitForWork(std::max(left, std::chrono::milliseconds(1)));
  }
}

bool Host::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    if (step()) continue;
    // The condition is tested again after a step without work, because it may have become true
    // since the first test; otherwise the loop would sleep first.
    if (done()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    // The wait is capped at 20 ms since the condition may depend on something that doesn't wake
    // the main loop.
    waitForWork(std::min(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now), std::chrono::milliseconds(20)));
  }
}

FaultTable& Host::faults() { return g_faults; }
HostClock& Host::clock() { return g_clock; }

namespace {
// The entries numbered after `from`. Observers poll the logs all through a long session
// (hundreds of plots, each logging several events), so a read skips what came before.
Json since(const std::vector<Json>& list, std::uint64_t from) {
  // A binary search, which works only while the list is sorted by "seq". The numbers may have
  // gaps, as several lists share the counter: with 2, 5 and 9 in the list, from 5 starts at 9, and
  // so does from 7. The first number given is 1, so from 0 answers everything.
  const auto first = std::partition_point(list.begin(), list.end(),
                                          [from](const Json& e) { return e["seq"].get<std::uint64_t>() <= from; });
  Json out = Json::array();
  for (auto it = first; it != list.end(); ++it) out.push_back(*it);
  return out;
}
}  // namespace

Json Host::console(std::uint64_t from) const {
  // The caller holds the lock for the whole copy, since since() takes none and another thread may
  // append and move the vector's storage.
  std::lock_guard lock(detail::event_log().logMutex);
  return since(detail::event_log().transcript, from);
}
Json Host::events(std::uint64_t from) const {
  std::lock_guard lock(detail::event_log().logMutex);
  return since(detail::event_log().events, from);
}
Json Host::plots(std::uint64_t from) const {
  std::lock_guard lock(detail::event_log().logMutex);
  return since(detail::event_log().plots, from);
}
std::size_t Host::plotCount() const {
  std::lock_guard lock(detail::event_log().logMutex);
  return detail::event_log().plots.size();
}
std::string Host::consoleText(std::uint64_t from) const {
  std::string out;
  // No lock is taken here: console() takes it, and the mutex can't be locked twice by one thread.
  // The texts are joined as printed, with no separator added.
  for (const auto& e : console(from)) out += e["text"].get<std::string>();
  return out;
}
Json Host::diagnostics(bool clear) {
  std::lock_guard lock(detail::event_log().logMutex);
  Json out = detail::event_log().diag;
  // Clearing empties each list but keeps its name, so the next answer has the same keys.
  if (clear)
    for (auto it = detail::event_log().diag.begin(); it != detail::event_log().diag.end(); ++it) it.value() = Json::array();
  return out;
}
bool Host::diagnosticsEmpty() const {
  std::lock_guard lock(detail::event_log().logMutex);
  for (auto it = detail::event_log().diag.begin(); it != detail::event_log().diag.end(); ++it)
    if (!it.value().empty()) return false;
  return true;
}

// Replaces the previous listener; an empty function turns the calls off, because the log tests it
// before each one.
void Host::setListener(std::function<void(const std::string&, const Json&)> listener) { detail::event_log().listener = std::move(listener); }

AcApDocument* Host::document(const DocId& doc) const {
  DocData* d = doc_or_null(doc);
  return d ? d->facade.get() : nullptr;
}
DocId Host::idOf(const AcApDocument* doc) const {
  if (doc == nullptr) return {};
  // The pointer is only compared, not followed, so even an unknown one gets a plain empty answer.
  for (auto& d : detail::documents().allDocs)
    if (d->facade.get() == doc) return d->id;
  return {};
}

// Does nothing without a core. The destructor calls this as well, so Core::quit must accept a
// second call after an explicit one.
void Host::quit() {
  if (Core* c = core_if()) c->quit();
}
bool Host::quitting() const { return core().quitting; }
std::string Host::series() const { return core().options.series; }

// ---- faults and clock ----
int FaultTable::add(const Json& rule) { return detail::faults().add(rule); }
void FaultTable::clear(std::optional<int> rule) { detail::faults().clear(rule); }
Json FaultTable::list() const { return detail::faults().list(); }

ClockMode HostClock::mode() const { return core().options.clock; }
// Mode and manual time change under the clock's mutex, so a reader that takes it sees both or
// neither. Without nowMs the manual wall time keeps its last value.
void HostClock::setMode(ClockMode mode, std::optional<long long> nowMs) {
  Core& c = core();
  std::lock_guard lock(detail::host_clock().clockMutex);
  c.options.clock = mode;
  if (nowMs) detail::host_clock().manualWall = *nowMs;
}
// Negative steps count as 0; cast to the unsigned type, -5 would become an enormous jump forward.
void HostClock::advance(long long ms) { detail::host_clock().advance(static_cast<Adesk::UInt64>(std::max(0LL, ms))); }
unsigned long long HostClock::steadyMs() const { return detail::host_clock().steadyMs(); }
long long HostClock::wallMs() const { return detail::host_clock().wallMs(); }

}  // namespace cadhost
