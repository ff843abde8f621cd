#include "services/buffer_async.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/console.h"
#include "base/file_sandbox.h"
#include "base/file_system.h"
#include "base/mem_alloc.h"
#include "data/buffer.h"
#include "data/buffer_table.h"
#include "data/ds_ids.h"
#include "services/async_requests.h"
#include "vm/arg_readers.h"
#include "vm/error.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"

namespace {

constexpr int kSaveLoadEvent = 72;
constexpr const char* kMixed = "mixing async save and loads in the same group";

// One queued file. The buffer is kept by id and looked up when the request
// is processed: a buffer deleted meanwhile fails its entry instead of being
// written through a dangling pointer.
struct PendingEntry {
  int32_t bufferId;
  std::string fileName;
  std::vector<uint8_t> data;  // a save's bytes as they were at the call; empty for a load
  int32_t size;               // a load's byte count to copy, -1 for all
  int32_t offset;             // a save's source offset, a load's destination offset
};
// Entries are appended; every walk runs from the back, newest first.
using EntryList = std::vector<PendingEntry>;

struct ModuleState {
  bool groupOpen = false;
  std::string groupName;
  EntryList saves;
  EntryList loads;  // at most one of the two lists is non-empty
  // Kept as the game gave them; they change nothing here.
  std::string subtitle;
  std::string slotTitle;
  bool showDialog = false;
  int32_t savePadIndex = 0;
  int32_t saveSlotSize = 0;
  int32_t outOfSpaceMessage = 0;
};
ModuleState s_state;

struct ASYNC_SAVE_LOAD_REQ_CONTEXT final : HTTP_REQ_CONTEXT {
  ASYNC_SAVE_LOAD_REQ_CONTEXT(EntryList taken, const char* group, bool isSave);
  EntryList entries;
  std::string groupName;
  uint8_t save;    // 1 save, 0 load
  int32_t status;  // 1, 0 once any file failed
  int32_t error;   // always 0
};

void setReal(RValue* result, double d) {
  RValue_Release(result);
  RValue_SetReal(result, d);
}

void AsyncSaveLoad_Process(HTTP_REQ_CONTEXT* base);
int AsyncSaveLoad_Complete(HTTP_REQ_CONTEXT* base, void*, int32_t* mapId);

ASYNC_SAVE_LOAD_REQ_CONTEXT::ASYNC_SAVE_LOAD_REQ_CONTEXT(EntryList taken, const char* group, bool isSave)
    : HTTP_REQ_CONTEXT(nullptr, 0, AsyncSaveLoad_Complete, nullptr, nullptr, false),
      entries(std::move(taken)),
      groupName(group),
      save(isSave ? 1 : 0),
      status(1),
      error(0) {
  poll = AsyncSaveLoad_Process;
}

void processSave(ASYNC_SAVE_LOAD_REQ_CONTEXT* record) {
  const std::string folder = LoadSave_ResolveSavePath(record->groupName.c_str());
  for (auto e = record->entries.rbegin(); e != record->entries.rend(); ++e) {
    // A refused group folder fails every file rather than writing beside it.
    const std::string path = folder + "/" + e->fileName;
    if (folder.empty() || !LoadSave_WriteSaveFile(path.c_str(), e->data.data(), uint32_t(e->data.size()))) {
      record->status = 0;
    }
  }
}

// The file of a load entry: the group's folder, then the plain name, each in
// the save area before the game folder. Null when none can be read.
uint8_t* readLoadFile(const std::string& group, const std::string& name, uint32_t* length) {
  const std::string grouped = group + "/" + name;
  for (const std::string* candidate : {&grouped, &name}) {
    uint8_t* bytes = LoadSave_SaveFileExists(candidate->c_str()) ? LoadSave_ReadSaveFile(candidate->c_str(), length)
                                                                 : LoadSave_ReadBundleFile(candidate->c_str(), length);
    if (bytes != nullptr) return bytes;
  }
  return nullptr;
}

void processLoad(ASYNC_SAVE_LOAD_REQ_CONTEXT* record) {
  for (auto e = record->entries.rbegin(); e != record->entries.rend(); ++e) {
    uint32_t length = 0;
    uint8_t* bytes = readLoadFile(record->groupName, e->fileName, &length);
    IBuffer* buffer = Buffer_Get(e->bufferId);
    if (bytes == nullptr || buffer == nullptr) {
      record->status = 0;
    } else {
      // Every buffer may grow here, whatever its type.
      Buffer_CopyFromMemory(buffer, bytes, int32_t(length), 0, e->size, e->offset, true, false, false);
    }
    if (bytes != nullptr) MemFree(bytes);
  }
}

void AsyncSaveLoad_Process(HTTP_REQ_CONTEXT* base) {
  auto* record = static_cast<ASYNC_SAVE_LOAD_REQ_CONTEXT*>(base);
  if (record->state.load(std::memory_order_acquire) == kRequestDone) return;
  if (record->save != 0) {
    processSave(record);
  } else {
    processLoad(record);
  }
  record->Finish();
}

int AsyncSaveLoad_Complete(HTTP_REQ_CONTEXT* base, void*, int32_t* mapId) {
  auto* record = static_cast<ASYNC_SAVE_LOAD_REQ_CONTEXT*>(base);
  *mapId = DsMap_CreateFromPairs(3, "id", double(record->id), nullptr, "status", double(record->status), nullptr,
                                 "error", double(record->error), nullptr);
  return kSaveLoadEvent;
}

// The buffer, offset and size arguments shared by both queueing built-ins;
// false after the non-fatal report when they name no buffer or, for a save,
// a range outside it.
bool readEntry(RValue* args, bool save, PendingEntry* entry) {
  entry->bufferId = Arg_GetInt32(args, 0);
  entry->fileName = Arg_GetString(args, 1);
  entry->offset = Arg_GetInt32(args, 2);
  entry->size = Arg_GetInt32(args, 3);
  IBuffer* buffer = Buffer_Get(entry->bufferId);
  const char* name = save ? "buffer_save_async" : "buffer_load_async";
  if (buffer == nullptr) {
    Error_Report("Illegal Buffer Index", false);
    return false;
  }
  const int64_t end = int64_t(entry->offset) + entry->size;
  const bool badRange = save ? (entry->offset < 0 || entry->size < 0 || end > buffer->m_Size)
                             : (entry->offset < 0 || entry->size < -1);
  if (badRange) {
    char text[160];
    std::snprintf(text, sizeof text, "%s: offset %d and size %d do not fit the buffer of %d bytes", name,
                  entry->offset, entry->size, buffer->m_Size);
    Error_Report(text, false);
    return false;
  }
  if (save) entry->data.assign(buffer->m_pData + entry->offset, buffer->m_pData + end);
  return true;
}

// buffer_save_async and buffer_load_async: a group holds saves or loads, not
// both; after the mixing error nothing is queued. Outside a group the entry
// becomes its own request for the group "default".
void queueEntry(RValue* result, int argc, RValue* args, bool save) {
  setReal(result, -1);
  if (argc < 4) return;
  if (!(save ? s_state.loads : s_state.saves).empty()) {
    Error_Runtime("%s", kMixed);
    return;
  }
  PendingEntry entry;
  if (!readEntry(args, save, &entry)) return;
  (save ? s_state.saves : s_state.loads).push_back(std::move(entry));
  if (!s_state.groupOpen) setReal(result, AsyncSaveLoad_Start(save, "default"));
}

void F_BUFFER_Save_Async(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  queueEntry(result, argc, args, true);
}

void F_BUFFER_Load_Async(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  queueEntry(result, argc, args, false);
}

void F_BUFFER_Async_Group_Begin(RValue*, CInstance*, CInstance*, int argc, RValue* args) {
  if (argc < 1) return;
  if (s_state.groupOpen) {
    Error_Runtime("only one buffer group at a time");
    return;
  }
  const char* name = Arg_GetString(args, 0);
  if (std::strpbrk(name, " \t\r\n\\/") != nullptr) {
    Error_Runtime("Group name should not contain whitespace or slash characters.");
    return;
  }
  s_state.groupName = name;
  s_state.groupOpen = true;
}

void F_BUFFER_Async_Group_End(RValue* result, CInstance*, CInstance*, int, RValue*) {
  setReal(result, -1);
  if (!s_state.groupOpen) {
    Error_Runtime("no matching buffer_group_begin");
    return;
  }
  const std::string group = std::move(s_state.groupName);
  s_state.groupName.clear();
  s_state.groupOpen = false;
  if (!s_state.loads.empty()) {
    setReal(result, AsyncSaveLoad_Start(false, group.c_str()));
  } else if (!s_state.saves.empty()) {
    setReal(result, AsyncSaveLoad_Start(true, group.c_str()));
  } else {
    Error_Runtime("no content in group to save");
  }
}

// True for a folder the game may add to the write allow list: one inside the
// temporary folder or the save area. Any other folder ("/" included) would
// open the whole file system to game code.
bool mayAllowFolder(const std::string& full) {
  std::vector<std::string> roots = {LoadSave_FullPath(TempDirectory_Get())};
  if (!GetSavePrefix().empty()) roots.push_back(LoadSave_FullPath(GetSavePrefix().c_str()));
  for (const std::string& root : roots) {
    if (full == root) return true;
    const std::string below = root == "/" ? root : root + "/";
    if (full.compare(0, below.size(), below) == 0) return true;
  }
  return false;
}

void F_BUFFER_Async_Group_Option(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  setReal(result, 0);
  if (argc < 2) return;
  const char* option = Arg_GetString(args, 0);
  if (std::strcmp(option, "subtitle") == 0) {
    s_state.subtitle = Arg_GetString(args, 1);
    setReal(result, 1);
  } else if (std::strcmp(option, "slottitle") == 0) {
    s_state.slotTitle = Arg_GetString(args, 1);
    setReal(result, 1);
  } else if (std::strcmp(option, "showdialog") == 0) {
    s_state.showDialog = Arg_GetBool(args, 1);
    setReal(result, 1);
  } else if (std::strcmp(option, "temprloc") == 0) {
    const std::string full = LoadSave_FullPath(Arg_GetString(args, 1));
    if (mayAllowFolder(full)) {
      LoadSave_AllowListAdd(&SaveAllowList, full.c_str(), true);
    } else {
      g_OutputConsole->Output("temprloc: '%s' is not inside the temporary folder or the save area; not allowed\n",
                              full.c_str());
    }
  } else if (std::strcmp(option, "savepadindex") == 0) {
    s_state.savePadIndex = Arg_GetInt32(args, 1);
  } else if (std::strcmp(option, "saveslotsize") == 0) {
    s_state.saveSlotSize = Arg_GetInt32(args, 1);
  } else if (std::strcmp(option, "vita_outofspace_msg") == 0) {
    s_state.outOfSpaceMessage = Arg_GetInt32(args, 1);
  } else {
    g_OutputConsole->Output("unknown option %s passed to F_BUFFER_Async_Group_Option\n", option);
  }
}

}  // namespace

int32_t AsyncSaveLoad_Start(bool save, const char* groupName) {
  EntryList entries = std::move(save ? s_state.saves : s_state.loads);
  s_state.saves.clear();
  s_state.loads.clear();
  if (!save) {
    int checked = 0;
    bool found = false;
    for (auto e = entries.rbegin(); e != entries.rend() && !found; ++e) {
      g_OutputConsole->Output("LOAD: checking file %s\n", e->fileName.c_str());
      ++checked;
      found = LoadSave_BundleFileExists(e->fileName.c_str());
    }
    g_OutputConsole->Output("LOAD: numFiles %d, numBundleFiles %d\n", checked, found ? 1 : 0);
    if (found && checked > 1) {
      Error_Runtime("Do not mix buffer loads from bundle and savedata in one group.");
      return -1;
    }
  }
  auto* record = new ASYNC_SAVE_LOAD_REQ_CONTEXT(std::move(entries), groupName, save);
  return record->id;
}

void BufferAsync_Install() {
  g_BufferAsyncBuiltins = {F_BUFFER_Save_Async, F_BUFFER_Load_Async, F_BUFFER_Async_Group_Begin,
                           F_BUFFER_Async_Group_End, F_BUFFER_Async_Group_Option};
}

void BufferAsync_Reset() { s_state = ModuleState(); }
