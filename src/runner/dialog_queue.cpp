/*
 * Runs zenity dialogs in two ways: modal calls block until the child process ends, while queued
 * calls return a request id and answer later. A queued request enters a linked list, is shown once
 * it is the oldest, and is watched by pollDialog from the request list. When its child ends,
 * deliver turns the exit code and output into a result text, DialogRequest_Finish or
 * DialogRequest_FinishLogin stores it, and completeDialog builds the event's map, drops the record
 * from the queue and opens the next one. A dialog that cannot be shown is answered as cancelled,
 * so the queue keeps moving.
 */
#include "runner/dialog_queue.h"

#include <cstdlib>
#include <cstring>

#include "base/console.h"
#include "base/mem_alloc.h"
#include "data/ds_ids.h"
#include "runner/runner_text.h"
#include "services/debug/debugger.h"

namespace {

// The newest queued request; the list runs towards the oldest, which is the
// one on screen.
DIALOG_REQ_CONTEXT* s_queueHead = nullptr;

const char* kindName(DialogKind kind) {
  // Indexed by the DialogKind value, so the order must match the enum.
  static const char* const names[] = {"input", "question", "message", "login"};
  return names[kind];
}

char* copyOrNull(const char* text) { return text != nullptr ? Runner_CopyText(text) : nullptr; }
char* copyText(const std::string& text) { return Runner_CopyText(text.c_str(), text.size()); }

void notShown(const char* what, const char* why) {
  g_OutputConsole->Output("The %s dialog was not shown (%s): answered as cancelled\n", what, why);
}

// zenity ends its answer with a line feed.
std::string answerOf(const DialogChild& child) {
  std::string text = child.output;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Walks the links themselves rather than the records, so removing the head needs no special case.
// A record that is not queued is left alone: the destructor calls this again after completeDialog
// has already removed it.
void queueRemove(DIALOG_REQ_CONTEXT* record) {
  for (DIALOG_REQ_CONTEXT** at = &s_queueHead; *at != nullptr; at = &(*at)->queueNext) {
    if (*at == record) {
      *at = record->queueNext;
      record->queueNext = nullptr;
      return;
    }
  }
}

// The cancelled answer of each kind; a message only has OK.
void finishCancelled(DIALOG_REQ_CONTEXT* r) {
  if (r->dialogKind == kDialogMessage) {
    DialogRequest_Finish(r->id, 1, Runner_CopyText("OK"));
  } else if (r->dialogKind == kDialogLogin) {
    DialogRequest_FinishLogin(r->id, 0, Runner_CopyText(""));
  } else {
    DialogRequest_Finish(r->id, 0, Runner_CopyText(""));
  }
}

// "user#password", each part cut so that the whole fits the result buffer.
void finishLogin(DIALOG_REQ_CONTEXT* r, const std::string& answer) {
  // Splits at the first separator. The user name may take 8192 bytes and the password gets what is
  // left of 8192, so with the "#" between them the text never exceeds kDialogTextBytes. An answer
  // without a separator is all user name.
  const size_t split = answer.find(kDialogLoginSeparator);
  const std::string user = Dialog_FitBuffer(answer.substr(0, split), kDialogTextBytes - 1);
  const std::string password = split == std::string::npos
                                   ? std::string()
                                   : Dialog_FitBuffer(answer.substr(split + 1), kDialogTextBytes - 1 - user.size());
  DialogRequest_FinishLogin(r->id, int32_t(user.size()), copyText(user + "#" + password));
}

// Exit code 0 counts as confirmed. The answer goes through the request's id, the same route as a
// result handed in by other callers.
void deliver(DIALOG_REQ_CONTEXT* r) {
  const bool confirmed = r->child.exitCode == 0;
  switch (r->dialogKind) {
    case kDialogInput:
      if (confirmed) {
        DialogRequest_Finish(r->id, 1, copyText(Dialog_FitBuffer(answerOf(r->child))));
      } else {
        finishCancelled(r);
      }
      break;
    case kDialogQuestion:
      g_OutputConsole->Output(confirmed ? "Finished dialog - IDOK\n" : "Finished dialog - IDCANCEL\n");
      DialogRequest_Finish(r->id, confirmed ? 1 : 0, Runner_CopyText(confirmed ? "1" : ""));
      break;
    // The exit code is ignored here: closing a message in whatever way counts as OK.
    case kDialogMessage:
      DialogRequest_Finish(r->id, 1, Runner_CopyText("OK"));
      break;
    case kDialogLogin:
      if (confirmed) {
        finishLogin(r, answerOf(r->child));
      } else {
        finishCancelled(r);
      }
      break;
  }
}

// The request list's poll routine: only the dialog on screen has a child.
void pollDialog(HTTP_REQ_CONTEXT* base) {
  auto* r = static_cast<DIALOG_REQ_CONTEXT*>(base);
  // A queued request that is not yet shown has no child to poll, and one that already has its
  // answer must not be delivered a second time.
  if (!r->shown || r->child.ended || r->state.load(std::memory_order_relaxed) == kRequestDone) return;
  if (DialogChild_Poll(&r->child)) deliver(r);
}

void show(DIALOG_REQ_CONTEXT* r) {
  // Set before the start is tried, and kept when it fails, so DialogQueue_ShowNext does not open
  // the same request twice.
  r->shown = true;
  const char* why = DialogBackend_ZenityMissing();
  if (why == nullptr) {
    std::vector<std::string> args;
    switch (r->dialogKind) {
      case kDialogInput: args = DialogArgs_Entry(r->caption, r->text, r->defaultText); break;
      case kDialogQuestion: args = DialogArgs_Question(r->caption, r->text); break;
      case kDialogMessage: args = DialogArgs_Message(r->caption, r->text); break;
      // zenity cannot fill in form fields, so the defaults are not shown.
      case kDialogLogin: args = DialogArgs_Login("Login"); break;
    }
    if (DialogChild_Start(&r->child, args)) return;
    why = "zenity could not be started";
  }
  // The answer is stored at once, but the record stays in the queue until completeDialog runs, and
  // only then does the next dialog open.
  notShown(kindName(r->dialogKind), why);
  finishCancelled(r);
}

// The dialog request with that id; null, with the result text freed, when
// the list no longer holds it.
DIALOG_REQ_CONTEXT* requestTaking(int32_t id, char* text) {
  // The lock covers only the search and is released on return. Comparing the poll routine picks
  // out dialog requests among the others in the list, which is what makes the downcast valid.
  DsMutexLock lock;
  for (HTTP_REQ_CONTEXT* r = AsyncRequest_Head(); r != nullptr; r = r->next) {
    if (r->id == id && r->poll == pollDialog) return static_cast<DIALOG_REQ_CONTEXT*>(r);
  }
  MemFree(text);
  return nullptr;
}

// `size`: the text's bytes with its terminator, taken before a login's "#"
// became a terminator.
void setBody(DIALOG_REQ_CONTEXT* r, int32_t status, char* text, int32_t length, int32_t size) {
  MemFree(r->body);
  r->body = reinterpret_cast<uint8_t*>(text);
  r->bodySize = size;
  r->bodyLength = length;
  r->httpStatus = status;
  // Comes last, so that the completion finds body, sizes and status already filled in.
  r->Finish();
}

// Each map entry is passed as a key, a number and a text, with a null text for numeric entries.
// For an input dialog "value" is the leading number of the text: "12abc" gives 12 and "abc" gives
// 0.
int completeDialog(HTTP_REQ_CONTEXT* base, void*, int32_t* mapId) {
  auto* r = static_cast<DIALOG_REQ_CONTEXT*>(base);
  const char* body = r->body != nullptr ? reinterpret_cast<const char*>(r->body) : "";
  const double id = r->id;
  const double status = r->httpStatus;
  switch (r->dialogKind) {
    case kDialogInput:
      *mapId = DsMap_CreateFromPairs(4, "id", id, nullptr, "result", 0.0, body, "value", std::strtod(body, nullptr),
                                     nullptr, "status", status, nullptr);
      break;
    case kDialogQuestion:
      *mapId = DsMap_CreateFromPairs(4, "id", id, nullptr, "result", 0.0, body, "value", status, nullptr, "status",
                                     status, nullptr);
      break;
    case kDialogMessage:
      *mapId = DsMap_CreateFromPairs(2, "id", id, nullptr, "status", status, nullptr);
      break;
    case kDialogLogin: {
      // The user name ends at its terminator; the password follows it.
      const int32_t n = r->bodyLength;
      // For "bob#pw" bodySize is 7, n is 3 and length is 6, so the password starts at byte 4. A
      // cancelled login has n and length both 0 and yields two empty texts.
      const int32_t length = r->bodySize - 1;
      const std::string user(body, size_t(n));
      const char* password = n < length ? body + n + 1 : "";
      *mapId = DsMap_CreateFromPairs(4, "id", id, nullptr, "username", 0.0, user.c_str(), "password", 0.0, password,
                                     "status", status, nullptr);
      break;
    }
  }
  // The record must leave the queue first: otherwise DialogQueue_ShowNext would find this one as
  // the oldest, see it already shown and open nothing.
  queueRemove(r);
  DialogQueue_ShowNext();
  return 63;
}

// New requests go in at the head. Only the first one in an empty queue is shown from here; later
// ones wait for completeDialog. The id is read beforehand because showing can finish the request
// immediately.
int32_t enqueue(DialogKind kind, const char* caption, const char* text, const char* defaultText) {
  auto* r = new DIALOG_REQ_CONTEXT(kind, caption, text, defaultText);
  const bool wasEmpty = s_queueHead == nullptr;
  r->queueNext = s_queueHead;
  s_queueHead = r;
  const int32_t id = r->id;
  if (wasEmpty) DialogQueue_ShowNext();
  return id;
}

}  // namespace

// Appended to the list, so answers given at once (no display) still fire in
// the order the requests were made.
DIALOG_REQ_CONTEXT::DIALOG_REQ_CONTEXT(DialogKind kind, const char* captionText, const char* promptText,
                                       const char* defaultValue)
    : HTTP_REQ_CONTEXT(nullptr, 0, completeDialog, nullptr, nullptr, true),
      caption(copyOrNull(captionText)),
      text(copyOrNull(promptText)),
      defaultText(copyOrNull(defaultValue)),
      dialogKind(kind) {
  // The constructor's parameter hides the base class member of the same name, hence the explicit
  // this.
  this->kind = 1;
  // Also serves as the mark by which requestTaking recognises a dialog request.
  poll = pollDialog;
}

DIALOG_REQ_CONTEXT::~DIALOG_REQ_CONTEXT() {
  queueRemove(this);
  DialogChild_End(&child);
  MemFree(caption);
  MemFree(text);
  MemFree(defaultText);
}

// Steps through UTF-8 by lead byte and stops before the first character that would pass a limit. A
// four-byte character costs two UTF-16 units, and a stray byte counts as one character. With
// maxBytes 4, "abcé" is cut to "abc", since the two-byte "é" would end at byte 5. A sequence cut
// short at the end of the text is dropped too.
std::string Dialog_FitBuffer(const std::string& text, size_t maxBytes) {
  size_t at = 0, units = 0;
  while (at < text.size()) {
    const auto c = static_cast<unsigned char>(text[at]);
    const size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    const size_t u = length == 4 ? 2 : 1;
    if (at + length > text.size() || at + length > maxBytes || units + u > kDialogEditUnits) break;
    at += length;
    units += u;
  }
  return text.substr(0, at);
}

bool InputQuery_Run(const char* caption, const char* prompt, const char* defaultText, std::string* result) {
  const std::string start = Dialog_FitBuffer(defaultText != nullptr ? defaultText : "");
  const char* why = DialogBackend_ZenityMissing();
  DialogChild child;
  if (why == nullptr && !DialogChild_Start(&child, DialogArgs_Entry(caption, prompt, start.c_str()))) {
    why = "zenity could not be started";
  }
  if (why != nullptr) {
    notShown("input", why);
    return false;
  }
  // Blocks until the child ends, with the window's events drained through the callback meanwhile.
  DialogChild_Wait(&child, DialogBackend_DrainWindowEvents);
  if (child.exitCode != 0) return false;
  *result = Dialog_FitBuffer(answerOf(child));
  return true;
}

bool ShowQuestionDialog(const char* caption, const char* text) {
  const char* why = DialogBackend_BoxMissing();
  // A negative answer means no box appeared, which is reported separately from a plain No although
  // both return false.
  int answer = -1;
  if (why == nullptr) {
    answer = DialogBackend_AskYesNo(caption, text);
    if (answer < 0) why = "no message box could be shown";
  }
  if (why != nullptr) {
    notShown("question", why);
    return false;
  }
  g_OutputConsole->Output(answer == 1 ? "Finished dialog - IDOK\n" : "Finished dialog - IDCANCEL\n");
  return answer == 1;
}

std::string Dialog_FileName(bool save, const char* filter, const char* fileName, const char* folder,
                            const char* title) {
  std::string start = fileName != nullptr ? fileName : "";
  // The folder applies only to a relative or empty name: "/home/a" with "x.txt" gives
  // "/home/a/x.txt", and with no name it gives "/home/a/". An absolute name wins over the folder.
  if (folder != nullptr && *folder != '\0' && (start.empty() || start[0] != '/')) {
    start = std::string(folder) + (folder[std::strlen(folder) - 1] == '/' ? "" : "/") + start;
  }
  const char* why = DialogBackend_ZenityMissing();
  DialogChild child;
  if (why == nullptr && !DialogChild_Start(&child, DialogArgs_File(save, title, filter, start.c_str()))) {
    why = "zenity could not be started";
  }
  if (why != nullptr) {
    notShown("file", why);
    return std::string();
  }
  DialogChild_Wait(&child, DialogBackend_DrainWindowEvents);
  return child.exitCode == 0 ? answerOf(child) : std::string();
}

int32_t DialogQueue_InputQuery(const char* caption, const char* prompt, const char* defaultText) {
  const std::string start = Dialog_FitBuffer(defaultText != nullptr ? defaultText : "");
  return enqueue(kDialogInput, caption, prompt, start.c_str());
}
int32_t DialogQueue_Question(const char* caption, const char* text) {
  return enqueue(kDialogQuestion, caption, text, nullptr);
}
int32_t DialogQueue_Message(const char* caption, const char* text) {
  return enqueue(kDialogMessage, caption, text, nullptr);
}
int32_t DialogQueue_Login(const char* defaultUser, const char* defaultPassword) {
  const std::string user = Dialog_FitBuffer(defaultUser != nullptr ? defaultUser : "");
  const std::string password = Dialog_FitBuffer(defaultPassword != nullptr ? defaultPassword : "");
  // The password travels in the text field and the user name in defaultText.
  return enqueue(kDialogLogin, nullptr, password.c_str(), user.c_str());
}

// Links run towards older requests, so the last record is the oldest. Nothing happens while that
// one is already shown, which keeps a single queued dialog open at a time.
void DialogQueue_ShowNext() {
  DIALOG_REQ_CONTEXT* oldest = s_queueHead;
  if (oldest == nullptr) return;
  while (oldest->queueNext != nullptr) oldest = oldest->queueNext;
  if (!oldest->shown) show(oldest);
}

void DialogRequest_Finish(int32_t id, int32_t status, char* text) {
  DIALOG_REQ_CONTEXT* r = requestTaking(id, text);
  if (r == nullptr) return;
  const int32_t size = int32_t(std::strlen(text)) + 1;
  setBody(r, status, text, size, size);
}

void DialogRequest_FinishLogin(int32_t id, int32_t userBytes, char* text) {
  DIALOG_REQ_CONTEXT* r = requestTaking(id, text);
  if (r == nullptr) return;
  const int32_t size = int32_t(std::strlen(text)) + 1;
  // A length outside the text is treated as no user name, which leaves the text unsplit.
  if (userBytes < 0 || userBytes >= size) userBytes = 0;
  int32_t status = userBytes;
  if (userBytes != 0) {
    // Overwrites the "#" so that the body holds two terminated texts in one block. For "bob#pw"
    // with userBytes 3 the status becomes 4, the offset of the password.
    text[userBytes] = '\0';
    status = userBytes + 1;
  }
  setBody(r, status, text, userBytes, size);
}

// The connection state is remembered, so the destructor stops the service exactly when this
// started it, even if the debugger connects or leaves in between.
ModalDialogScope::ModalDialogScope() : m_debugger(Debug_IsConnected()) {
  if (m_debugger) Debug_StartModalService();
}

ModalDialogScope::~ModalDialogScope() {
  if (m_debugger) Debug_StopModalService();
}
