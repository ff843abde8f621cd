// Binary-file slots 1 to 31: in-memory handles, written back on close.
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

constexpr int kSlots = 32;
// 256 MiB: the largest position file_bin_seek accepts.
constexpr int32_t kBinaryFileMaxBytes = 1 << 28;

struct BinaryFileSlot {
  uint8_t open;
  int32_t mode;  // as given to file_bin_open: 0 read, 1 write, others read and write
  char* name;    // owned resolved path
  LoadSaveFile* handle;
};
BinaryFileSlot s_bin[kSlots];

BinaryFileSlot* openSlot(int argc, RValue* args, const char* message) {
  int id = IntArg(argc, args, 0);
  if (id < 1 || id >= kSlots || !s_bin[id].open) {
    Error_Report(message, false);
    return nullptr;
  }
  return &s_bin[id];
}

void closeSlot(BinaryFileSlot& slot) {
  LoadSaveFOpen_Close(slot.handle);
  slot.handle = nullptr;
  MemFree(slot.name);
  slot.name = nullptr;
  slot.open = 0;
}

}  // namespace

void BinaryFiles_Clear() { std::memset(s_bin, 0, sizeof s_bin); }

void BinaryFiles_Shutdown() {
  for (BinaryFileSlot& slot : s_bin) {
    if (slot.handle != nullptr || slot.name != nullptr) closeSlot(slot);
  }
}

void F_FileBinOpen(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  RValue_SetReal(result, -1);
  int id = 1;
  while (id < kSlots && s_bin[id].open) ++id;
  if (id == kSlots) {
    Error_Report("Cannot open another file (maximum exceeded).", false);
    return;
  }
  BinaryFileSlot& slot = s_bin[id];
  closeSlot(slot);
  const char* name = StringArg(argc, args, 0);
  int32_t mode = IntArg(argc, args, 1);
  std::string path = ExistingPath(name);
  if (path.empty()) path = LoadSave_ResolveSavePath(name);
  slot.name = CopyText(path.c_str(), path.size());
  const char* modeText = mode == 0 ? "rb" : mode == 1 ? "wb" : "rw";
  if (mode != 0) File_EnsureDirectoryOf(path.c_str());
  // A refused name resolves to nothing; a writable handle on it would lose
  // everything written without a word.
  slot.handle = path.empty() ? nullptr : LoadSaveFOpen_Open(path.c_str(), modeText);
  if (slot.handle == nullptr) {
    g_OutputConsole->Output("Error opening binary file %s\n", name != nullptr ? name : "");
    return;
  }
  slot.mode = mode;
  slot.open = 1;
  RValue_SetReal(result, id);
}

void F_FileBinRewrite(RValue*, CInstance*, CInstance*, int argc, RValue* args) {
  BinaryFileSlot* slot = openSlot(argc, args, "Trying to rewrite unopened file.");
  if (slot == nullptr) return;
  LoadSaveFOpen_Close(slot->handle);
  slot->handle = LoadSaveFOpen_Open(slot->name, "wb+");
  LoadSaveFOpen_Seek(slot->handle, 0, 0);
  slot->mode = 1;
}

void F_FileBinClose(RValue*, CInstance*, CInstance*, int argc, RValue* args) {
  BinaryFileSlot* slot = openSlot(argc, args, "Trying to close unopened file.");
  if (slot == nullptr) return;
  closeSlot(*slot);
}

void F_FileBinPosition(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  BinaryFileSlot* slot = openSlot(argc, args, "File is not opened.");
  if (slot == nullptr) return;
  RValue_SetReal(result, LoadSaveFOpen_Tell(slot->handle));
}

void F_FileBinSize(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  BinaryFileSlot* slot = openSlot(argc, args, "File is not opened.");
  if (slot == nullptr) return;
  RValue_SetReal(result, LoadSaveFOpen_Size(slot->handle));
}

void F_FileBinSeek(RValue*, CInstance*, CInstance*, int argc, RValue* args) {
  BinaryFileSlot* slot = openSlot(argc, args, "File is not opened.");
  if (slot == nullptr) return;
  // A write past the end grows the file to the position: a position beyond
  // the largest binary file is refused before it can exhaust the memory
  // (read as a real, since the integer reader wraps 2^32 and up).
  const double requested = RealArg(argc, args, 1);
  if (requested > kBinaryFileMaxBytes) {
    char text[128];
    std::snprintf(text, sizeof text, "file_bin_seek: position %.0f is past the largest binary file (%d bytes)",
                  requested, kBinaryFileMaxBytes);
    Error_Report(text, false);
    return;
  }
  int32_t position = IntArg(argc, args, 1);
  LoadSaveFOpen_Seek(slot->handle, position < 0 ? 0 : position, 0);
}

void F_FileBinReadByte(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  BinaryFileSlot* slot = openSlot(argc, args, "File is not opened.");
  if (slot == nullptr) return;
  uint8_t byte = 0;
  // Mode 1 is write-only; every other mode but 0 opened "rw" and reads too.
  if (slot->mode == 1 || LoadSaveFOpen_Read(&byte, 1, 1, slot->handle) != 1) {
    Error_Report("Error reading byte.", false);
    return;
  }
  RValue_SetReal(result, byte);
}

void F_FileBinWriteByte(RValue*, CInstance*, CInstance*, int argc, RValue* args) {
  BinaryFileSlot* slot = openSlot(argc, args, "File is not opened.");
  if (slot == nullptr || slot->mode == 0) return;
  uint8_t byte = static_cast<uint8_t>(IntArg(argc, args, 1) & 0xFF);
  LoadSaveFOpen_Write(&byte, 1, 1, slot->handle);
}

}  // namespace filefn
