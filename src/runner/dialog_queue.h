// The runner's dialogs: modal input and question dialogs, file-name dialogs,
// and the asynchronous input, question, message and login dialogs, queued so
// that only the oldest is on screen; each answers through the asynchronous
// dialog event (other event 63) when its turn has come and it was closed.
#pragma once
#include <cstdint>
#include <string>

#include "platform/dialog_process.h"
#include "services/async_requests.h"

// Result texts hold at most this many bytes (an 8194-byte buffer and its
// terminator) and an edit this many UTF-16 units; longer texts are cut on a
// character boundary.
constexpr size_t kDialogTextBytes = 8193;
constexpr size_t kDialogEditUnits = 4096;

enum DialogKind : int32_t { kDialogInput = 0, kDialogQuestion = 1, kDialogMessage = 2, kDialogLogin = 3 };

// One queued asynchronous dialog. The record is in the request list from its
// construction; its destructor takes it out of the dialog queue and ends a
// child still on screen, so a list freed at shutdown leaves no queue entry
// and no child behind.
struct DIALOG_REQ_CONTEXT : HTTP_REQ_CONTEXT {
  DIALOG_REQ_CONTEXT(DialogKind kind, const char* caption, const char* text, const char* defaultText);
  ~DIALOG_REQ_CONTEXT() override;

  DIALOG_REQ_CONTEXT* queueNext = nullptr;  // towards older requests
  char* caption;       // owned copies (MemAlloc)
  char* text;          // prompt or message; the login's default password
  char* defaultText;   // the login's default user name
  DialogKind dialogKind;
  int32_t bodyLength = 0;  // bytes of body that count (the login's user name)
  DialogChild child;
  bool shown = false;
};

// The text cut to fit `maxBytes` and kDialogEditUnits, never inside a
// character.
std::string Dialog_FitBuffer(const std::string& text, size_t maxBytes = kDialogTextBytes);

// Modal text entry: true when confirmed, with the entered text in *result;
// false (result untouched) when cancelled or nothing could be shown.
bool InputQuery_Run(const char* caption, const char* prompt, const char* defaultText, std::string* result);
// Modal yes/no question; true for Yes.
bool ShowQuestionDialog(const char* caption, const char* text);
// Modal open or save dialog; the chosen path, or the empty text.
std::string Dialog_FileName(bool save, const char* filter, const char* fileName, const char* folder,
                            const char* title);

// Queue a dialog and return its request id.
int32_t DialogQueue_InputQuery(const char* caption, const char* prompt, const char* defaultText);
int32_t DialogQueue_Question(const char* caption, const char* text);
int32_t DialogQueue_Message(const char* caption, const char* text);
int32_t DialogQueue_Login(const char* defaultUser, const char* defaultPassword);
// Opens the oldest queued dialog when none is on screen.
void DialogQueue_ShowNext();

// Results handed to a request (text: MemAlloc'd, ownership taken; freed when
// no request has the id).
void DialogRequest_Finish(int32_t id, int32_t status, char* text);
void DialogRequest_FinishLogin(int32_t id, int32_t userBytes, char* text);

// Keeps the debugger's link serviced while a modal dialog blocks the frame.
class ModalDialogScope {
 public:
  ModalDialogScope();
  ~ModalDialogScope();
  ModalDialogScope(const ModalDialogScope&) = delete;
  ModalDialogScope& operator=(const ModalDialogScope&) = delete;

 private:
  bool m_debugger;
};
