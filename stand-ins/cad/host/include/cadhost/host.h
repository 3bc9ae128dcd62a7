// C++ harness of the simulated CAD host: tests and the host program drive the host through
// this API. At most one Host per process; the thread that constructs it is the main thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "cadsdk/rx.h"

class AcApDocument;

namespace cadhost {

// A value or an error text.
template <class T>
class Result {
 public:
  Result(T value) : m_value(std::move(value)) {}  // NOLINT
  static Result failure(std::string error, std::string code = "error") {
    Result r;
    r.m_error = std::move(error);
    r.m_code = std::move(code);
    return r;
  }
  bool ok() const { return m_value.has_value(); }
  explicit operator bool() const { return ok(); }
  const T& value() const { return *m_value; }
  T& value() { return *m_value; }
  const std::string& error() const { return m_error; }
  const std::string& code() const { return m_code; }

 private:
  Result() = default;
  std::optional<T> m_value;
  std::string m_error, m_code;
};

using EntryPoint = AcRx::AppRetCode (*)(AcRx::AppMsgCode, void*);
using Status = int;  // an Acad::ErrorStatus value
using DocId = std::string;
using ModuleId = std::string;  // the module's name
using Json = nlohmann::json;

enum class ClockMode { Real, Manual };

struct HostOptions {
  std::filesystem::path catalogue, templateDrawing;
  ClockMode clock = ClockMode::Real;
  bool lockFiles = true, strictThreads = false, lispErrorFlushesInput = false, reuseDocumentAddresses = false;
  bool quiet = true;  // do not copy the console to standard output
  std::string series;
  std::vector<std::filesystem::path> supportFolders;
};

struct OpenOptions {
  bool readOnly = false;
};

struct TypeOptions {
  bool echo = true;
  bool enter = true;
  std::string source = "type";
};

class FaultTable {
 public:
  int add(const Json& rule);
  void clear(std::optional<int> rule = std::nullopt);
  Json list() const;
};

class HostClock {
 public:
  ClockMode mode() const;
  void setMode(ClockMode mode, std::optional<long long> nowMs = std::nullopt);
  void advance(long long ms);
  unsigned long long steadyMs() const;
  long long wallMs() const;
};

class Host {
 public:
  explicit Host(HostOptions options = {});
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  Result<ModuleId> load(const std::filesystem::path& module);
  Result<ModuleId> loadEntry(EntryPoint entry, std::string name);
  Result<ModuleId> unload(const ModuleId& module);
  Json autoload(const std::filesystem::path& dir);
  Json modules() const;

  DocId newDrawing(const std::filesystem::path& templ = {});
  Result<DocId> open(const std::filesystem::path& file, OpenOptions options = {});
  Status activate(const DocId& doc);
  Status setCurrent(const DocId& doc);
  Status close(const DocId& doc);
  void setTitle(const DocId& doc, const std::string& title);
  Json documents() const;
  std::optional<DocId> activeDocument() const;

  void type(const DocId& doc, std::string_view utf8, TypeOptions options = {});
  void cancel(const DocId& doc, bool flush);
  void resume(const DocId& doc);
  Json getvar(const DocId& doc, const std::string& name);
  Json commands() const;
  Json reactors() const;

  // One loop step; false when there was nothing to do.
  bool step();
  // Runs until the host has been idle for `settle`; false on time-out.
  bool runUntilIdle(std::chrono::milliseconds timeout, std::chrono::milliseconds settle = {});
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  // Blocks until posted work arrives or the timeout passes (the main loop's wait).
  void waitForWork(std::chrono::milliseconds timeout, const std::vector<int>& extraFds = {},
                   std::vector<int>* readyFds = nullptr);
  bool idle() const;

  FaultTable& faults();
  HostClock& clock();

  Json console(std::uint64_t since = 0) const;
  Json events(std::uint64_t since = 0) const;
  Json plots(std::uint64_t since = 0) const;
  std::size_t plotCount() const;
  std::string consoleText(std::uint64_t since = 0) const;
  Json diagnostics(bool clear = false);
  bool diagnosticsEmpty() const;

  // Receives every new console entry, event and plot record ("console", "events", "plots").
  void setListener(std::function<void(const std::string& stream, const Json& entry)> listener);

  AcApDocument* document(const DocId& doc) const;
  DocId idOf(const AcApDocument* doc) const;

  // Quits as at shutdown (modules unloaded, documents closed). Called by the destructor.
  void quit();
  bool quitting() const;
  std::string series() const;
};

}  // namespace cadhost
