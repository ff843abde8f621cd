/*
 * Swaps the console, error services, error dialog and message box for recorders during a test, so
 * that a reported error leaves a trace in g_ErrorRecord or the fixture instead of ending the
 * process. SetUp saves the console, services and settings before replacing them and TearDown puts
 * them back, while the dialog and message box backend go back to null. The file also runs shell
 * commands for tests and turns off the enforcement of bytecode verification.
 */
#include "vm_test_support.h"

#include <cstdlib>

#include "base/message_box.h"
#include "vm/code_verify.h"
#include "vm/error.h"

ErrorRecord g_ErrorRecord;

namespace {
void recordExit(int code) { g_ErrorRecord.exitCodes.push_back(code); }
void recordRoom(int request) { g_ErrorRecord.roomRequests.push_back(request); }
void recordEndGame() { ++g_ErrorRecord.endGameCalls; }
void recordPostQuit() { ++g_ErrorRecord.postQuitCalls; }
void recordClearInput() { ++g_ErrorRecord.clearInputCalls; }
void recordBeforeDialog() { ++g_ErrorRecord.beforeDialogCalls; }
void recordFatalMessage(const char* text, const char*) { g_ErrorRecord.fatalMessage = text; }
}  // namespace

void VmErrorFixture::SetUp() {
  // Clearing here, not in TearDown, gives each test an empty record whatever ran before it.
  g_ErrorRecord = ErrorRecord{};
  m_savedConsole = g_OutputConsole;
  m_savedServices = g_ErrorServices;
  m_savedSettings = g_ErrorSettings;
  g_OutputConsole = &console;
  g_ErrorServices.exitProcess = recordExit;
  g_ErrorServices.setRoomRequest = recordRoom;
  g_ErrorServices.endGame = recordEndGame;
  g_ErrorServices.postQuit = recordPostQuit;
  g_ErrorServices.clearInput = recordClearInput;
  g_ErrorServices.beforeDialog = recordBeforeDialog;
  MessageBox_SetBackend(recordFatalMessage);
  g_ErrorSettings.dialogsEnabled = false;
  g_ErrorDialog = &dialog;
  g_EventContext = EventContext{0, 0, -1, 0, nullptr, 0};
  Error_ClearFatalShown();
  g_ErrorState.errorOccurred = 0;
  g_ErrorState.runtimeError = false;
}

void VmErrorFixture::TearDown() {
  g_OutputConsole = m_savedConsole;
  g_ErrorServices = m_savedServices;
  g_ErrorSettings = m_savedSettings;
  g_ErrorDialog = nullptr;
  MessageBox_SetBackend(nullptr);
  Error_ClearFatalShown();
  Error_Free();
}

std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // A non-zero exit status discards the output already read, so partial text never passes for a
  // result.
  if (pclose(p) != 0) return "";
  return out;
}

bool HaveTool(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// The tests of the loop's mechanics run hand-made programs whose replaced
// handlers break the stack discipline on purpose; the verifier's own tests
// turn the proof back on with VerifyEnforcedScope.
namespace {
// The comma expression makes the assignment run during static initialisation, before any test
// body; the constant itself only carries the true.
const bool s_loopMechanics = (VM_VerifyEnforced = false, true);
}  // namespace
