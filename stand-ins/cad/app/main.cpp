// The simulated CAD host program: start-up options, the main loop, the control channel,
// console mode and an orderly quit.
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cadhost/app_support.h"
#include "cadhost/control.h"
#include "cadhost/host.h"
#include "default_tools_dir.h"
#ifdef CADHOST_HAVE_MACOS_STANDIN
#include "macos/tools.h"
#endif

namespace {

// An empty path or string means that the option was not given; main fills in the defaults where
// there are any.
struct Options {
  std::vector<std::string> load, open;
  bool autoload = true, newDrawing = false, loadFirst = false, noControl = false, quiet = false;
  // Unset leaves the choice to main, which looks at standard input and at whether a script was
  // given.
  std::optional<bool> console;
  std::filesystem::path addinsDir, catalogue, templ, control, script, transcript, plotLog, eventLog, toolsDir;
  std::string series, clock = "real", locale;
  bool strictThreads = false, noLockFiles = false, lispErrorFlushes = false, reuseAddresses = false, ignoreSigpipe = false;
  std::optional<unsigned> seed;
  // In milliseconds. A quit request on the control channel may replace it.
  long long quitTimeout = 10000;
};

// Exit code 2 stands for a refused start, also where main returns it itself; 3 is kept for a quit
// that hangs.
[[noreturn]] void usage(const std::string& why) {
  std::fprintf(stderr, "[cad-host] %s\n", why.c_str());
  std::exit(2);
}

// Reads the options from left to right: --load and --open collect their values in order, and for
// the others the last one wins. A bad option ends the process through usage(), so the caller gets
// only a complete set.
Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Advances the loop's own index, so it must be called exactly once for each option that takes
    // a value. The next argument is taken whatever it looks like: "--script --quiet" names a
    // script called "--quiet".
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage("option " + a + " needs a value");
      return argv[++i];
    };
    if (a == "--load") o.load.push_back(value());
    else if (a == "--autoload") o.autoload = true;
    else if (a == "--no-autoload") o.autoload = false;
    else if (a == "--addins-dir") o.addinsDir = value();
    else if (a == "--series") o.series = value();
    else if (a == "--open") o.open.push_back(value());
    else if (a == "--new") o.newDrawing = true;
    else if (a == "--load-first") o.loadFirst = true;
    else if (a == "--catalogue") o.catalogue = value();
    else if (a == "--template") o.templ = value();
    else if (a == "--control") o.control = value();
    else if (a == "--no-control") o.noControl = true;
    else if (a == "--script") o.script = value();
    else if (a == "--console") o.console = true;
    else if (a == "--clock") {
      o.clock = value();
      if (o.clock != "real" && o.clock != "manual") usage("--clock takes real or manual");
    } else if (a == "--transcript") o.transcript = value();
    else if (a == "--plot-log") o.plotLog = value();
    else if (a == "--event-log") o.eventLog = value();
    else if (a == "--strict-threads") o.strictThreads = true;
    else if (a == "--no-lock-files") o.noLockFiles = true;
    else if (a == "--lisp-error-flushes") o.lispErrorFlushes = true;
    else if (a == "--reuse-document-addresses") o.reuseAddresses = true;
    else if (a == "--tools-dir") o.toolsDir = value();
    else if (a == "--locale") o.locale = value();
    else if (a == "--srand") {
      const std::string v = value();
      char* end = nullptr;
      const unsigned long n = std::strtoul(v.c_str(), &end, 10);
      // A stop before the end of the text catches "12x". The empty string needs its own test,
      // because there the parser also stops at the terminator.
      if (v.empty() || *end) usage("--srand takes a number");
      o.seed = static_cast<unsigned>(n);
    } else if (a == "--ignore-sigpipe") o.ignoreSigpipe = true;
    else if (a == "--quit-timeout") {
      const std::string v = value();
      char* end = nullptr;
      o.quitTimeout = std::strtoll(v.c_str(), &end, 10);
      if (v.empty() || *end || o.quitTimeout < 0) usage("--quit-timeout takes milliseconds");
    } else if (a == "--quiet") o.quiet = true;
    else usage("unknown option " + a);
  }
  if (!o.series.empty()) {
    // Both numbers must convert, so "R25" is refused with one conversion. They serve only as a
    // check; the host gets the original text.
    int major = 0, minor = 0;
    if (std::sscanf(o.series.c_str(), "R%d.%d", &major, &minor) != 2) usage("--series takes R<major>.<minor>");
  }
  return o;
}

// Goes up two levels from the executable: /a/X.app/Contents/MacOS/host gives
// /a/X.app/Contents/Resources. If the link cannot be read the path is empty, and the default file
// names become relative to the working directory.
std::filesystem::path bundle_resources() {
  char buf[4096];
  // readlink adds no terminator, so one byte is held back for it.
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  buf[n] = 0;
  return std::filesystem::path(buf).parent_path().parent_path() / "Resources";
}

// Appends log entries as JSON lines to the files the options name.
struct LogFiles {
  std::ofstream transcript, plots, events;
};

// Set by the main thread once host.quit() has returned, and polled by the watchdog thread.
std::atomic<bool> g_quitDone{false};

// host.quit() runs on the calling thread and may be held up by a module that does not return, so a
// second thread keeps the time. It wakes every 5 ms and, once the deadline has passed, ends the
// whole process. On a normal quit the flag stops it and it is joined before the function returns.
void quit_with_watchdog(cadhost::Host& host, long long timeoutMs) {
  std::thread watchdog([timeoutMs] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!g_quitDone && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!g_quitDone) {
      std::fprintf(stderr, "[cad-host] module unload did not return within %lld ms\n", timeoutMs);
      std::fflush(stderr);
      // Skips destructors and exit handlers, which could block on the same stuck module.
      std::_Exit(3);
    }
  });
  host.quit();
  g_quitDone = true;
  watchdog.join();
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parse(argc, argv);
  ::prctl(PR_SET_NAME, "AutoCAD", 0, 0, 0);
  // Start from a known state: if the named locale does not exist, setlocale changes nothing and
  // "C" remains. Without --locale only the character type becomes UTF-8, so numbers keep the
  // decimal point.
  std::setlocale(LC_ALL, "C");
  if (!o.locale.empty()) std::setlocale(LC_ALL, o.locale.c_str());
  else std::setlocale(LC_CTYPE, "C.UTF-8");
  // A given seed makes a run repeatable. Otherwise the process id is mixed in, so that hosts
  // started within the same second do not simply share the time as their seed.
  std::srand(o.seed ? *o.seed : static_cast<unsigned>(std::time(nullptr)) ^ static_cast<unsigned>(getpid()));
  std::filesystem::path tools = o.toolsDir;
  if (tools.empty()) {
    // The option comes first, then a non-empty environment variable, then the built-in folder.
    const char* env = std::getenv("PELVAR_CADHOST_TOOLS_DIR");
#ifdef CADHOST_HAVE_MACOS_STANDIN
    tools = env && *env ? std::filesystem::path(env) : macos::tools_dir();
#else
    tools = env && *env ? env : cadhost_app::default_tools_dir();
#endif
  }
  const char* path = std::getenv("PATH");
  // The tools folder goes in front so that its programs are found before the system's of the same
  // name. The colon is added only if there is an old value, because an empty entry in PATH means
  // the current directory.
  const std::string newPath = tools.string() + (path && *path ? ":" + std::string(path) : "");
  ::setenv("PATH", newPath.c_str(), 1);
  if (o.ignoreSigpipe) ::signal(SIGPIPE, SIG_IGN);

  const std::filesystem::path resources = bundle_resources();
  cadhost::HostOptions ho;
  ho.catalogue = o.catalogue.empty() ? resources / "catalogue.json" : o.catalogue;
  ho.templateDrawing = o.templ.empty() ? resources / "template.dwg" : o.templ;
  ho.clock = o.clock == "manual" ? cadhost::ClockMode::Manual : cadhost::ClockMode::Real;
  ho.lockFiles = !o.noLockFiles;
  ho.strictThreads = o.strictThreads;
  ho.lispErrorFlushesInput = o.lispErrorFlushes;
  ho.reuseDocumentAddresses = o.reuseAddresses;
  ho.quiet = o.quiet;
  ho.series = o.series;
  {
    // Checked before the host exists, so an unreadable catalogue ends the start with a plain
    // message and code 2.
    std::ifstream probe(ho.catalogue);
    if (!probe) usage(ho.catalogue.string() + ": $: the catalogue cannot be read");
  }
  // Block the quit signals; they arrive through a signalfd in the loop.
  sigset_t quitSignals;
  // This has to come before the host is created: new threads inherit the signal mask, and a thread
  // with SIGTERM unblocked would let it end the process without an orderly quit.
  sigemptyset(&quitSignals);
  sigaddset(&quitSignals, SIGTERM);
  sigaddset(&quitSignals, SIGINT);
  ::sigprocmask(SIG_BLOCK, &quitSignals, nullptr);
  const int sigFd = ::signalfd(-1, &quitSignals, SFD_CLOEXEC | SFD_NONBLOCK);

  cadhost::Host host(ho);
  {
    // A catalogue that failed to parse leaves its message in the transcript; treat it as fatal.
    const std::string text = host.consoleText();
    if (text.find("catalogue") != std::string::npos || text.find(ho.catalogue.string()) != std::string::npos) {
      // Leaves out the seven characters of "[host] ", since the line gets its own prefix.
      std::fprintf(stderr, "[cad-host] %s", text.c_str() + (text.rfind("[host] ", 0) == 0 ? 7 : 0));
      return 2;
    }
  }
  LogFiles logs;
  if (!o.transcript.empty()) logs.transcript.open(o.transcript, std::ios::app);
  if (!o.plotLog.empty()) logs.plots.open(o.plotLog, std::ios::app);
  if (!o.eventLog.empty()) logs.events.open(o.eventLog, std::ios::app);
  // The highest sequence number seen in each list. They live outside the lambda so that each flush
  // asks the host to go on from where the last one stopped.
  std::uint64_t seenConsole = 0, seenEvents = 0, seenPlots = 0;
  auto flushLogs = [&] {
    auto dump = [](std::ofstream& f, const cadhost::Json& list, std::uint64_t& seen) {
      for (const auto& e : list) {
        // Advanced even when no file is open, so unlogged entries are not gone through again.
        seen = std::max<std::uint64_t>(seen, e["seq"].get<std::uint64_t>());
        // The replace handler puts a substitute character in place of invalid UTF-8; the default
        // one would throw.
        if (f.is_open()) f << e.dump(-1, ' ', false, cadhost::Json::error_handler_t::replace) << "\n";
      }
      if (f.is_open()) f.flush();
    };
    dump(logs.transcript, host.console(seenConsole), seenConsole);
    dump(logs.events, host.events(seenEvents), seenEvents);
    dump(logs.plots, host.plots(seenPlots), seenPlots);
  };

  // A drawing that cannot be opened is reported and the rest go on. The new drawing comes after
  // them.
  auto openDrawings = [&] {
    for (const auto& f : o.open) {
      auto r = host.open(f);
      if (!r) std::fprintf(stderr, "[cad-host] could not open %s: %s\n", f.c_str(), r.error().c_str());
    }
    if (o.newDrawing) host.newDrawing();
  };
  auto loadModules = [&] {
    for (const auto& m : o.load) {
      auto r = host.load(m);
      if (!r) std::fprintf(stderr, "[cad-host] could not load %s: %s\n", m.c_str(), r.error().c_str());
    }
    // Modules named by --load come before those found in the add-ins folder.
    if (o.autoload) {
      std::filesystem::path dir = o.addinsDir;
      if (dir.empty()) dir = cadhost::default_addins_dir();
      host.autoload(dir);
    }
  };
  // The order decides whether modules start with the requested drawings already open or see them
  // being opened.
  if (o.loadFirst) {
    loadModules();
    openDrawings();
  } else {
    openDrawings();
    loadModules();
  }

  std::unique_ptr<cadhost::ControlServer> control;
  if (!o.noControl) {
    control = std::make_unique<cadhost::ControlServer>(host, o.control.empty() ? cadhost::default_control_socket() : o.control);
    auto started = control->start();
    if (!started) {
      std::fprintf(stderr, "[cad-host] control socket: %s\n", started.error().c_str());
      return 2;
    }
  }
  if (!o.script.empty()) {
    std::ifstream in(o.script);
    if (!in) std::fprintf(stderr, "[cad-host] cannot read script %s\n", o.script.c_str());
    std::string line;
    // Never started, so it only carries out requests; this is what lets --script work together
    // with --no-control.
    cadhost::ControlServer scripted(host, {});
    cadhost::ControlServer& runner = control ? *control : scripted;
    while (std::getline(in, line)) {
      if (line.empty()) continue;
      // With exceptions turned off, bad input comes back as a discarded value, which the next test
      // catches.
      const auto req = cadhost::Json::parse(line, nullptr, false);
      if (req.is_discarded() || !req.is_object()) {
        std::fprintf(stderr, "[cad-host] script line is not a JSON object: %s\n", line.c_str());
        break;
      }
      // Waiting on both sides lets each request start on a settled host and its effects finish
      // before the next line, with a limit of 10 seconds each time.
      host.runUntilIdle(std::chrono::milliseconds(10000));
      const auto reply = runner.runScriptRequest(req);
      host.runUntilIdle(std::chrono::milliseconds(10000));
      // A reply without "ok" counts as failed. The rest of the script is dropped, but the host
      // goes on to its main loop.
      if (!reply.value("ok", false)) {
        std::fprintf(stderr, "[cad-host] script request failed: %s\n", reply.dump().c_str());
        break;
      }
    }
  }
  // At a terminal a script turns off console mode unless --console asks for it.
  const bool console = o.console ? *o.console : (::isatty(0) && o.script.empty());
  std::string stdinBuffer;
  bool stdinOpen = console;
  long long quitTimeout = o.quitTimeout;

  for (;;) {
    // Work is drained one step at a time with the control channel served in between, so a long run
    // of work does not keep clients waiting until its end.
    while (host.step()) {
      if (control) control->service({});
    }
    flushLogs();
    if (control) {
      control->service({});
      if (control->quitRequested()) {
        // A negative value means that the request named no timeout, so the one from the options
        // stays.
        if (control->quitTimeoutMs() >= 0) quitTimeout = control->quitTimeoutMs();
        // Let the reply reach the client before quitting.
        for (int i = 0; i < 100 && control->hasPendingOutput(); ++i) {
          // At most 100 rounds of 1 ms, so a client that does not read its reply cannot hold up
          // the quit.
          control->service({});
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        break;
      }
    }
    // Collected anew in each round, because the control server's descriptors can change as it is
    // served.
    std::vector<int> fds = control ? control->fds() : std::vector<int>{};
    if (sigFd >= 0) fds.push_back(sigFd);
    if (stdinOpen) fds.push_back(0);
    std::vector<int> ready;
    const auto timeout = control ? control->nextTimeout(std::chrono::milliseconds(1000)) : std::chrono::milliseconds(1000);
    host.waitForWork(timeout, fds, &ready);
    bool quit = false;
    for (int fd : ready) {
      // Being readable is enough: only the two quit signals are routed here, so the record need
      // not be read.
      if (fd == sigFd) quit = true;
      if (fd == 0 && stdinOpen) {
        char buf[4096];
        const ssize_t n = ::read(0, buf, sizeof buf);
        // End of input and a read error both end the session, as closing the console would.
        if (n <= 0) {
          stdinOpen = false;
          quit = true;
        } else {
          stdinBuffer.append(buf, static_cast<std::size_t>(n));
          std::size_t nl;
          // One read may hold several lines or part of one: "LINE\nCIR" types LINE and keeps CIR
          // until its newline arrives.
          while ((nl = stdinBuffer.find('\n')) != std::string::npos) {
            const std::string line = stdinBuffer.substr(0, nl);
            stdinBuffer.erase(0, nl + 1);
            if (auto active = host.activeDocument()) {
              cadhost::TypeOptions t;
              t.source = "console";
              host.type(*active, line, t);
            } else {
              std::fprintf(stderr, "[cad-host] no active drawing for: %s\n", line.c_str());
            }
          }
        }
      }
    }
    if (control) control->service(ready);
    // Tested after the control channel has been served, so requests that became ready in the same
    // round are still handled.
    if (quit) break;
  }
  // The control server works on the host, so it goes first and no request can come in while
  // modules unload.
  control.reset();
  quit_with_watchdog(host, quitTimeout);
  // Picks up what the quit itself added to the logs.
  flushLogs();
  return 0;
}
