// Text-file slots 1 to 31 (in-memory handles written back on close) and the
// legacy single file (a stream, opened through the same sandbox rules).
#include <cstdio>
#include <cstring>
#include <string>

#include "base/console.h"
#include "base/file_sandbox.h"
#include "base/load_save_file.h"
#include "base/mem_alloc.h"
#include "base/text_helpers.h"
#include "filefn/file_fn_internal.h"
#include "vm/error.h"

namespace filefn {
namespace {

// Index 0 is never handed out, which leaves 31 usable slots and lets a missing id, read as 0, be
// refused.
constexpr int kSlots = 32;
// Must remain 0: TextFiles_Clear zeroes the tables, and a zeroed slot has to count as closed.
constexpr int kModeClosed = 0;
constexpr int kModeReading = 1;
constexpr int kModeWriting = 2;

// The mode decides whether a slot is in use. It is set last when opening, after the handle, so a
// failed open leaves the slot free.
struct TextFileSlot {
  int32_t mode;  // 0 closed, 1 reading, 2 writing
  char* name;    // owned; kept after a failed open until the slot's next open
  LoadSaveFile* handle;
};
TextFileSlot s_text[kSlots];

// The legacy file: its own stream. The platform stream on the original
// system translated line ends; the reads and writes below do the same so
// the file holds CR LF and the script sees LF.
struct LegacyFile {
  // Uses the same kMode values as the slots.
  int32_t mode;
  char* name;
  FILE* stream;
};
// Static storage starts zeroed, so the legacy file counts as closed even before TextFiles_Clear
// has run.
LegacyFile s_legacy;

// Stands in for null wherever text is printed, measured or written, since strlen and "%s" need a
// real pointer.
const char* shown(const char* text) { return text != nullptr ? text : ""; }

// The lowest closed slot 1..31 with its old name freed, or -1 after the report.
int takeSlot() {
  for (int id = 1; id < kSlots; ++id) {
    if (s_text[id].mode == kModeClosed) {
      // Frees the path that a failed open left behind. The slot is not marked as taken here, so
      // until a mode is set the next call returns the same id.
      MemFree(s_text[id].name);
      s_text[id].name = nullptr;
      return id;
    }
  }
  Error_Report("Cannot open another file (maximum exceeded).", false);
  return -1;
}

void failedOpen(const char* what) { g_OutputConsole->Output("ERROR!!! :: Failed to open file: %s\n", shown(what)); }

// The common end of the opens: the slot keeps the path (also after a
// failure) and, when the handle opens, the mode; the result is the id.
// A refused name (empty path) never opens: for writing, its text would be
// lost at close without a word.
void openInSlot(RValue* result, int id, const std::string& path, const char* mode, int32_t slotMode) {
  TextFileSlot& slot = s_text[id];
  // Overwrites the pointer without freeing it, which is right only because takeSlot has just
  // released the old name.
  slot.name = CopyText(path.c_str(), path.size());
  slot.handle = path.empty() ? nullptr : LoadSaveFOpen_Open(path.c_str(), mode);
  if (slot.handle == nullptr) {
    failedOpen(path.c_str());
    // The result keeps the -1 that the calling handler wrote before asking for a slot.
    return;
  }
  // The folder must exist by the time the contents are written back on close; files opened for
  // reading need none.
  if (slotMode == kModeWriting) File_EnsureDirectoryOf(path.c_str());
  slot.mode = slotMode;
  RValue_SetReal(result, id);
}

TextFileSlot* slotFor(int argc, RValue* args, int mode, const char* message) {
  int id = IntArg(argc, args, 0);
  // The mode must match exactly, so a slot open for writing is refused by the read functions and
  // the other way round. The range test comes first because it guards the array access.
  if (id < 1 || id >= kSlots || s_text[id].mode != mode) {
    Error_Report(message, false);
    return nullptr;
  }
  return &s_text[id];
}

TextFileSlot* reading(int argc, RValue* args) { return slotFor(argc, args, kModeReading, "File is not opened for reading."); }
TextFileSlot* writing(int argc, RValue* args) { return slotFor(argc, args, kModeWriting, "File not opened for writing."); }

void closeLegacy() {
  // fclose also flushes what was written. Afterwards all fields are reset, so calling this again,
  // as each open and the shutdown do, closes nothing twice.
  if (s_legacy.mode != kModeClosed && s_legacy.stream != nullptr) std::fclose(s_legacy.stream);
  s_legacy.stream = nullptr;
  MemFree(s_legacy.name);
  s_legacy.name = nullptr;
  s_legacy.mode = kModeClosed;
}

// One character with CR LF read as LF; EOF at the end.
int legacyGetC() {
  int c = std::fgetc(s_legacy.stream);
  if (c == '\r') {
    // A CR needs a look at the next character. "a", CR, LF, "b" reads as "a", LF, "b", while a CR
    // followed by anything else is returned as it is.
    int next = std::fgetc(s_legacy.stream);
    if (next == '\n') return '\n';
    // Puts the looked-at character back for the next call; C guarantees room for one such
    // character.
    if (next != EOF) std::ungetc(next, s_legacy.stream);
  }
  return c;
}

// Writes text with every LF as CR LF, as a translating stream does.
void legacyPut(const char* text) {
  for (const char* p = text; *p != '\0'; ++p) {
    // The CR goes out just before its LF: "a\nb" is three characters in the script and four bytes
    // in the file.
    if (*p == '\n') std::fputc('\r', s_legacy.stream);
    std::fputc(*p, s_legacy.stream);
  }
}

void openLegacyForWriting(const char* name, const char* mode) {
  // The previous legacy file is closed before the new one is opened, so its data is flushed even
  // when both are the same file.
  closeLegacy();
  std::string path = LoadSave_ResolveSavePath(name);
  // Keeps the name the script gave, not the resolved path. It stays after a failed open, too, and
  // closeLegacy frees it later.
  s_legacy.name = CopyText(shown(name), std::strlen(shown(name)));
  // A refused name resolves to nothing and the open fails: the file is never
  // made beside the process. The save area itself may not exist yet.
  if (!path.empty()) File_EnsureDirectoryOf(path.c_str());
  s_legacy.stream = LoadSave_fopen(path.c_str(), mode);
  // The mode follows the stream, so a writing mode guarantees a usable stream to the write
  // handlers, which do not test it again.
  s_legacy.mode = s_legacy.stream != nullptr ? kModeWriting : kModeClosed;
}

bool legacyReading(const char* message) {
  // The handlers return at once on false, leaving their result untouched.
  if (s_legacy.mode == kModeReading) return true;
  Error_Report(message, false);
  return false;
}

bool legacyWriting() {
  if (s_legacy.mode == kModeWriting) return true;
  Error_Report("File not opened for writing.", false);
  return false;
}

}  // namespace

// Forgets handles, streams and names without closing or freeing them; TextFiles_Shutdown is the
// one that releases them.
void TextFiles_Clear() {
  std::memset(s_text, 0, sizeof s_text);
  std::memset(&s_legacy, 0, sizeof s_legacy);
}

void TextFiles_Shutdown() {
  for (TextFileSlot& slot : s_text) {
    if (slot.mode != kModeClosed) LoadSaveFOpen_Close(slot.handle);
    // Names are freed for closed slots as well, because a failed open keeps its path there.
    MemFree(slot.name);
    slot = TextFileSlot{};
  }
  closeLegacy();
}

void F_FileTextOpenRead(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  RValue_SetReal(result, -1);
  // The slot is looked for before the file, so with all 31 in use the script gets the slot report
  // even for a name that does not exist.
  int id = takeSlot();
  if (id < 0) return;
  const char* name = StringArg(argc, args, 0);
  std::string path = ExistingPath(name);
  if (path.empty()) {
    // Prints the script's own name, since there is no resolved path to show.
    failedOpen(name);
    return;
  }
  openInSlot(result, id, path, "rt", kModeReading);
}

void F_FileTextOpenWrite(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  RValue_SetReal(result, -1);
  int id = takeSlot();
  if (id < 0) return;
  // Always goes to the save area, even when a file of that name exists in the game folder.
  openInSlot(result, id, LoadSave_ResolveSavePath(StringArg(argc, args, 0)), "w", kModeWriting);
}

void F_FileTextOpenAppend(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  RValue_SetReal(result, -1);
  int id = takeSlot();
  if (id < 0) return;
  const char* name = StringArg(argc, args, 0);
  std::string path = LoadSave_ResolveSavePath(name);
  // All three conditions matter: a refused name has nowhere to be copied to, and an existing
  // save-area file must not be overwritten by the game's copy.
  if (!path.empty() && !LoadSave_SaveFileExists(name) && LoadSave_BundleFileExists(name)) {
    // Appending to a file of the game folder: copy it into the save area first.
    LoadSaveFile* from = LoadSaveFOpen_Open(name, "rb");
    LoadSaveFile* to = LoadSaveFOpen_Open(path.c_str(), "wb");
    if (from != nullptr && to != nullptr) {
      uint32_t size = LoadSaveFOpen_Size(from);
      std::string bytes(size, '\0');
      LoadSaveFOpen_Seek(from, 0, 0);
      LoadSaveFOpen_Read(bytes.data(), 1, size, from);
      LoadSaveFOpen_Write(bytes.data(), 1, size, to);
    }
    LoadSaveFOpen_Close(from);
    // Must be closed before the open below: the handle writes its contents back on close, and
    // opening for append needs to find them.
    LoadSaveFOpen_Close(to);
  }
  openInSlot(result, id, path, "a+", kModeWriting);
}

void F_FileTextOpenFromString(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  RValue_SetReal(result, -1);
  int id = takeSlot();
  if (id < 0) return;
  // Checked before args[0] is touched; the test also fails when no argument was given. The slot
  // found above stays closed and is available to the next open.
  if (!IsStringArg(argc, args, 0)) {
    g_OutputConsole->Output("ERROR!!! :: wrong type for filename\n");
    return;
  }
  const RefString* text = args[0].pRefString;
  // A string without a text record opens as an empty file instead of failing.
  const char* bytes = text != nullptr && text->m_text != nullptr ? text->m_text : "";
  TextFileSlot& slot = s_text[id];
  slot.handle = LoadSaveFOpen_OpenMemory(bytes, static_cast<uint32_t>(std::strlen(bytes)));
  // A placeholder of 14 characters, copied like a real path because F_FileTextClose frees the name
  // of any open slot.
  slot.name = CopyText("FileFromString", 14);
  slot.mode = kModeReading;
  RValue_SetReal(result, id);
}

void F_FileTextClose(RValue*, CInstance*, CInstance*, int argc, RValue* args) {
  int id = IntArg(argc, args, 0);
  if (id < 1 || id >= kSlots) {
    Error_Report("Trying to close text file that has not been opened.", false);
    return;
  }
  TextFileSlot& slot = s_text[id];
  // Closing a slot twice is silently accepted; only an id outside 1 to 31 is reported. slotFor is
  // not used because a slot may be closed in either mode.
  if (slot.mode == kModeClosed) return;
  MemFree(slot.name);
  slot.name = nullptr;
  LoadSaveFOpen_Close(slot.handle);
  slot.handle = nullptr;
  slot.mode = kModeClosed;
}

void F_FileTextReadString(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  TextFileSlot* slot = reading(argc, args);
  if (slot == nullptr) return;
  std::string text;
  text.reserve(1024);
  while (!LoadSaveFOpen_EOF(slot->handle)) {
    int c = LoadSaveFOpen_GetC(slot->handle);
    if (c == '\r' || c == '\n') {
      // The line end stays unread.
      LoadSaveFOpen_Seek(slot->handle, -1, 1);
      break;
    }
    // The value 0xFF is left out of the text but does not end the loop; only a line end or the end
    // of the file does.
    if (c != 0xFF) text += static_cast<char>(c);
  }
  SetText(result, text);
}

void F_FileTextReadln(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  TextFileSlot* slot = reading(argc, args);
  if (slot == nullptr) return;
  std::string text;
  while (!LoadSaveFOpen_EOF(slot->handle)) {
    int c = LoadSaveFOpen_GetC(slot->handle);
    // The LF is part of the returned text, and a CR does not stop the loop, unlike in
    // F_FileTextReadString.
    text += static_cast<char>(c);
    if (c == '\n') break;
  }
  SetText(result, text);
}

void F_FileTextReadReal(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  TextFileSlot* slot = reading(argc, args);
  if (slot == nullptr) return;
  // Starts at 0 so the script gets a defined number if no value is stored.
  double value = 0.0;
  LoadSaveFOpen_ReadNumber(slot->handle, &value);
  RValue_SetReal(result, value);
}

void F_FileTextEof(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  TextFileSlot* slot = reading(argc, args);
  // Also stops a slot that is open for writing: it gets the report, not an answer.
  if (slot == nullptr) return;
  RValue_SetReal(result, LoadSaveFOpen_EOF(slot->handle) ? 1 : 0);
}

void F_FileTextEoln(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  TextFileSlot* slot = reading(argc, args);
  if (slot == nullptr) return;
  RValue_SetReal(result, LoadSaveFOpen_EOL(slot->handle) ? 1 : 0);
}

void F_FileTextWriteString(RValue*, CInstance*, CInstance*, int argc, RValue* args) {
  TextFileSlot* slot = writing(argc, args);
  if (slot == nullptr) return;
  LoadSaveFOpen_WriteText(slot->handle, StringArg(argc, args, 1));
}

void F_FileTextWriteReal(RValue*, CInstance*, CInstance*, int argc, RValue* args) {
  TextFileSlot* slot = writing(argc, args);
  if (slot == nullptr) return;
  char text[64];
  // Six significant digits and a trailing space that keeps consecutive numbers apart: 3.14159265
  // is written as "3.14159 " and 1234567 as "1.23457e+06 ".
  std::snprintf(text, sizeof text, "%g ", RealArg(argc, args, 1));
  LoadSaveFOpen_WriteText(slot->handle, text);
}

void F_FileTextWriteln(RValue*, CInstance*, CInstance*, int argc, RValue* args) {
  TextFileSlot* slot = writing(argc, args);
  if (slot == nullptr) return;
  LoadSaveFOpen_WriteText(slot->handle, "\n");
}

void F_FileOpenRead(RValue*, CInstance*, CInstance*, int argc, RValue* args) {
  // Comes before the lookup, so a name that is not found still closes the previous legacy file and
  // leaves none open.
  closeLegacy();
  const char* name = StringArg(argc, args, 0);
  std::string path = ExistingPath(name);
  if (path.empty()) return;
  s_legacy.name = CopyText(shown(name), std::strlen(shown(name)));
  s_legacy.stream = LoadSave_fopen(path.c_str(), "rb");
  s_legacy.mode = s_legacy.stream != nullptr ? kModeReading : kModeClosed;
}

void F_FileOpenWrite(RValue*, CInstance*, CInstance*, int argc, RValue* args) {
  const char* name = StringArg(argc, args, 0);
  // Tested before openLegacyForWriting, so a call without a name leaves the current legacy file
  // open, unlike F_FileOpenRead.
  if (name == nullptr) {
    Error_Report("Error opening file for writing.", false);
    return;
  }
  // Empties an existing file. The "+" permits reading on the stream, but the mode is writing, so
  // the read handlers still refuse it.
  openLegacyForWriting(name, "wb+");
}

void F_FileOpenAppend(RValue*, CInstance*, CInstance*, int argc, RValue* args) {
  const char* name = StringArg(argc, args, 0);
  if (name == nullptr) {
    Error_Report("Error opening file for appending.", false);
    return;
  }
  // Append mode sends every write to the end of the file and keeps what is there.
  openLegacyForWriting(name, "ab+");
}

void F_FileClose(RValue*, CInstance*, CInstance*, int, RValue*) { closeLegacy(); }

void F_FileReadString(RValue* result, CInstance*, CInstance*, int, RValue*) {
  if (!legacyReading("File not opened for reading.")) return;
  std::string text;
  // At most 1023 characters per call; the rest of a longer line stays in the stream for the next
  // read.
  while (text.size() < 1023) {
    int c = legacyGetC();
    // The line end that stops the loop has already been taken from the stream, unlike in
    // F_FileTextReadString, so the next read starts on the following line.
    if (c == EOF || c == '\r' || c == '\n') break;
    text += static_cast<char>(c);
  }
  SetText(result, text);
}

void F_FileReadln(RValue* result, CInstance*, CInstance*, int, RValue*) {
  if (!legacyReading("File not opened for reading.")) return;
  std::string text;
  while (text.size() < 1023) {
    int c = legacyGetC();
    if (c == EOF) break;
    text += static_cast<char>(c);
    // The LF is added before the loop stops, so the script can tell a complete line from one cut
    // off by the limit or by the end of the file.
    if (c == '\n') break;
  }
  SetText(result, text);
}

void F_FileReadReal(RValue* result, CInstance*, CInstance*, int, RValue*) {
  if (!legacyReading("File not opened for reading.")) return;
  double value = 0.0;
  // Reads the stream directly: "%lf" skips leading white space, CR and LF included, so no line-end
  // translation is needed. Text that is not a number gives 0.
  if (std::fscanf(s_legacy.stream, "%lf", &value) != 1) value = 0.0;
  RValue_SetReal(result, value);
}

void F_FileEof(RValue* result, CInstance*, CInstance*, int, RValue*) {
  if (!legacyReading("File is not opened for reading.")) return;
  // feof turns true only after a read has hit the end, so right after the last complete line it
  // still gives 0.
  RValue_SetReal(result, std::feof(s_legacy.stream) ? 1 : 0);
}

void F_FileWriteString(RValue*, CInstance*, CInstance*, int argc, RValue* args) {
  if (!legacyWriting()) return;
  legacyPut(shown(StringArg(argc, args, 0)));
}

void F_FileWriteReal(RValue*, CInstance*, CInstance*, int argc, RValue* args) {
  if (!legacyWriting()) return;
  // Four decimals, padded on the left to ten characters: 3.5 is written as four spaces and
  // "3.5000". There is no LF in it, so legacyPut is not needed.
  std::fprintf(s_legacy.stream, "%10.4f", RealArg(argc, args, 0));
}

void F_FileWriteln(RValue*, CInstance*, CInstance*, int, RValue*) {
  if (!legacyWriting()) return;
  // Goes through legacyPut so that the file receives CR LF.
  legacyPut("\n");
}

}  // namespace filefn
