// A tiny module for the host's own tests: commands, a reactor, posted callbacks, and switches
// that make it misbehave on purpose (stay locked, leave its commands behind).
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "cadsdk/sdk.h"

namespace {

// Implements a loadable module whose entry point registers a command group and a document reactor
// at init and takes both down at unload. The commands report through acutPrintf with a "[test]"
// prefix, which lets a test recognise their effects in the console text. The application id saved
// at init is what the unlock command later passes to the linker, so init has to come first.
void* g_appId = nullptr;
int g_inits = 0;
// Once TESTLEAVE sets this, nothing here clears it, so a later unload skips its cleanup.
bool g_leave = false;

struct DocWatcher : AcApDocManagerReactor {
  void documentCreated(AcApDocument* doc) override { acutPrintf(L"[test] created %ls\n", doc->docTitle()); }
};
DocWatcher g_watcher;

AcApDocument* cur() { return acDocManager->curDocument(); }

void cmdHello() { acutPrintf(L"[test] TESTCMD ran in %ls\n", cur() ? cur()->docTitle() : L"(none)"); }
void cmdHidden() { acutPrintf(L"[test] hidden ran\n"); }
// Init does not unlock the module, so it stays as the host loaded it until this command runs. The
// printed 1 or 0 is the linker's answer.
void cmdUnlock() {
  auto* linker = static_cast<AcRxDynamicLinker*>(acrxSysRegistry()->at(L"DynamicLinker"));
  acutPrintf(L"[test] unlock %d\n", linker->unlockApplication(g_appId) ? 1 : 0);
}
void cmdLeave() { g_leave = true; }
void callback(void*) {
  acutPrintf(L"[test] callback ran, app context=%d\n", acDocManager->isApplicationContext() ? 1 : 0);
}
// The callback and this command print different lines, so their order in the console shows which
// ran first.
void cmdPost() {
  acDocManager->beginExecuteInApplicationContext(callback, nullptr);
  acutPrintf(L"[test] posted\n");
}
// The newline in the string acts as Enter and submits the command.
void cmdSend() {
  acDocManager->sendStringToExecute(cur(), L"TESTCMD\n");
  acutPrintf(L"[test] sent\n");
}
// Nothing in the module catches this, so the exception reaches whoever called the command.
void cmdThrow() { throw std::runtime_error("boom"); }
// Takes a write lock on the current drawing and never releases it.
void cmdLock() { acutPrintf(L"[test] lock %d\n", acDocManager->lockDocument(cur(), AcAp::kWrite) == Acad::eOk ? 1 : 0); }

}  // namespace

// C linkage and default visibility let the symbol be looked up by its plain name. The count lives
// in the loaded image: a fresh image starts from 0, while another init of the same image raises it
// further.
extern "C" __attribute__((visibility("default"))) int cadhost_testmod_inits() { return g_inits; }

extern "C" AcRx::AppRetCode acrxEntryPoint(AcRx::AppMsgCode msg, void* appId) {
  switch (msg) {
    case AcRx::kInitAppMsg: {
      g_appId = appId;
      ++g_inits;
      acutPrintf(L"[test] init %d\n", g_inits);
      auto* stack = static_cast<AcEdCommandStack*>(acrxSysRegistry()->at(L"ACAD_REGISTERED_COMMANDS"));
      stack->addCommand(L"TESTMOD_GROUP", L"TESTCMD", L"TESTCMD", ACRX_CMD_MODAL, cmdHello);
      stack->addCommand(L"TESTMOD_GROUP", L"TESTHIDDEN", L"TESTHIDDEN", 0x01800200, cmdHidden);
      stack->addCommand(L"TESTMOD_GROUP", L"TESTUNLOCK", L"TESTUNLOCK", ACRX_CMD_MODAL, cmdUnlock);
      stack->addCommand(L"TESTMOD_GROUP", L"TESTLEAVE", L"TESTLEAVE", ACRX_CMD_MODAL, cmdLeave);
      stack->addCommand(L"TESTMOD_GROUP", L"TESTPOST", L"TESTPOST", ACRX_CMD_MODAL, cmdPost);
      stack->addCommand(L"TESTMOD_GROUP", L"TESTSEND", L"TESTSEND", ACRX_CMD_MODAL, cmdSend);
      stack->addCommand(L"TESTMOD_GROUP", L"TESTTHROW", L"TESTTHROW", ACRX_CMD_MODAL, cmdThrow);
      stack->addCommand(L"TESTMOD_GROUP", L"TESTLOCK", L"TESTLOCK", ACRX_CMD_MODAL, cmdLock);
      // The host receives the address of a static object inside this module, so it must be removed
      // before the module's memory goes away.
      acDocManager->addReactor(&g_watcher);
      return AcRx::kRetOK;
    }
    case AcRx::kUnloadAppMsg: {
      acutPrintf(L"[test] unload\n");
      // Without TESTLEAVE, unload undoes both registrations from init; removing the group covers
      // all eight commands in one call.
      if (!g_leave) {
        static_cast<AcEdCommandStack*>(acrxSysRegistry()->at(L"ACAD_REGISTERED_COMMANDS"))->removeGroup(L"TESTMOD_GROUP");
        acDocManager->removeReactor(&g_watcher);
      }
      return AcRx::kRetOK;
    }
    case AcRx::kLoadDwgMsg:
      acutPrintf(L"[test] message 3\n");
      return AcRx::kRetOK;
    case AcRx::kQuitMsg:
      // Lets a test show the quit watchdog: the module never returns from its quit message.
      if (std::getenv("CADHOST_TESTMOD_HANG_AT_QUIT") != nullptr)
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
      return AcRx::kRetOK;
    default:
      return AcRx::kRetOK;
  }
}
