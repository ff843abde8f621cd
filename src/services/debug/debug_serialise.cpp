// The records the debugger's replies share (strings, padded bytes, values)
// and the two replies sent once a connection: the game's static structure
// and the debug-information file.
#include <cstring>
#include <unordered_map>
#include <vector>

#include "base/console.h"
#include "data/buffer.h"
#include "services/debug/debug_request.h"
#include "services/debug/debugger.h"
#include "services/net/net_socket.h"
#include "vm/builtin_variables.h"
#include "vm/code.h"
#include "vm/code_execute.h"
#include "vm/function_table.h"
#include "vm/interpreter.h"
#include "vm/rvalue.h"
#include "vm/scripts.h"
#include "vm/value_text.h"
#include "vm/variables.h"
#include "world/event.h"
#include "world/object.h"
#include "world/room.h"
#include "world/timeline.h"

namespace {

// Turns the loaded game's tables into the byte records a debugger peer reads, and sends the two
// large packets of a connection. Debug_SendGameStructure runs the chunk writers one after another
// on a single reply, so the packet is read from start to end with no index of chunks. Lengths not
// known in advance are written as 0 and filled in later: counts by DebugPatchedCount when its
// scope ends, the packet size by Debug_PatchU32. writeNames also resets s_namedIds, which
// Debug_MarkIdSent consults later to decide whether a global's name must go along with its value.
constexpr int32_t kInstanceVariableBase = 100000;
constexpr int32_t kLocalVariableBase = 200000;
// Serves two limits: how many global slots s_namedIds tracks, and where writeObjects gives up its
// search for object indexes.
constexpr int32_t kNamedIds = 100000;

// Global-variable indexes named since the last game structure reply; empty
// before any was sent.
std::vector<bool> s_namedIds;

void put(IBuffer* reply, const void* data, int32_t n) { reply->WriteBytes(data, 1, n); }

// The first letter goes into the top byte, so in the little-endian packet the letters lie
// reversed: "VER_" arrives as "_REV". The array type makes a tag that is not four letters long
// fail to compile.
void tag(IBuffer* reply, const char (&name)[5]) {
  Debug_WriteU32(reply, uint32_t(uint8_t(name[0])) << 24 | uint32_t(uint8_t(name[1])) << 16 |
                            uint32_t(uint8_t(name[2])) << 8 | uint32_t(uint8_t(name[3])));
}

// A count written as 0 now and patched once it is known.
using PatchedCount = DebugPatchedCount;

// Null code, or code without a buffer, gives 0, so callers can pass what they found without a
// test.
uint64_t addressOf(const CCode* code) {
  return code != nullptr && code->m_code != nullptr ? uint64_t(uintptr_t(code->m_code->m_code)) : 0;
}

// Code entries by index, for the records that name code by index.
std::unordered_map<int32_t, const CCode*> codeByIndex() {
  std::unordered_map<int32_t, const CCode*> out;
  // Negative indexes are left out, and emplace keeps the first entry met when two share an index.
  for (const CCode* c = Code_ListHead(); c != nullptr; c = c->m_next)
    if (c->m_index >= 0) out.emplace(c->m_index, c);
  return out;
}

void writeVersion(IBuffer* reply) {
  tag(reply, "VER_");
  Debug_WriteU32(reply, 9);
  Debug_WriteU32(reply, 0);
}

// Every record of the CODE chunk, in index order: entries of code that has
// run and gone (the global initialisation) are named too.
void writeCode(IBuffer* reply, const std::unordered_map<int32_t, const CCode*>& codes) {
  tag(reply, "CODE");
  const uint32_t total = g_CodeGame.hasCode ? g_CodeGame.codeCount : 0;
  Debug_WriteU32(reply, total);
  for (uint32_t i = 0; i < total; ++i) {
    CodeRecordInfo info{};
    const bool ok = Code_ReadRecord(int32_t(i), &info);
    Debug_WriteU32(reply, i);
    Debug_WriteString(reply, ok ? info.name : nullptr);
    // A record with a non-zero start offset begins part-way into a bytecode block, so it is sent
    // with its name and a length of 0. A record that could not be read takes the same length.
    if (ok && info.startOffset == 0) {
      auto it = codes.find(int32_t(i));
      const CCode* live = it != codes.end() ? it->second : nullptr;
      // The live entry's bytes are preferred, and the record's own pointer serves code that is no
      // longer in the list. The length comes from the record in both cases.
      const uint8_t* bytes = live != nullptr && live->m_code != nullptr ? live->m_code->m_code : info.bytecode;
      Debug_WriteBytesPadded(reply, bytes, info.length);
    } else {
      Debug_WriteU32(reply, 0);
    }
  }
  g_OutputConsole->Output("%d code buffers added (%d)\n", int(total), reply->m_Position);
}

void writeObjects(IBuffer* reply) {
  tag(reply, "OBJ_");
  PatchedCount count(reply);
  const int32_t total = Object_Count();
  // Indexes may have gaps, so the scan runs until as many objects are found as exist: with three
  // objects at 0, 1 and 5 it stops after 5.
  for (int32_t index = 0; index < kNamedIds && int32_t(count.n) < total; ++index) {
    const CObject* o = ObjectIndex_Find(index);
    if (o == nullptr) continue;
    ++count.n;
    Debug_WriteU32(reply, uint32_t(o->m_index));
    Debug_WriteU32(reply, uint32_t(o->m_flags));
    Debug_WriteU32(reply, uint32_t(o->m_spriteIndex));
    Debug_WriteU32(reply, uint32_t(o->m_maskIndex));
    Debug_WriteU32(reply, uint32_t(o->m_depth));
    Debug_WriteU32(reply, uint32_t(o->m_parent));
    Debug_WriteString(reply, o->m_name);
    for (const CObject::EventRow& row : o->m_events) {
      // Rows carry no number, so an empty row still writes its count of 0 to keep the reader in
      // step. The count is patched at the end of each pass, before the next row begins.
      PatchedCount present(reply);
      for (int32_t number = 0; number < row.count; ++number) {
        const CEvent* e = row.events[number];
        if (e == nullptr || !e->Present()) continue;
        ++present.n;
        Debug_WriteU32(reply, uint32_t(number));
        Debug_WriteU32(reply, uint32_t(e->m_code != nullptr ? e->m_code->m_index : -1));
        Debug_WriteU64(reply, addressOf(e->m_code));
        Debug_WriteString(reply, e->m_code != nullptr ? e->m_code->m_name : nullptr);
      }
    }
  }
}

void writeScripts(IBuffer* reply) {
  tag(reply, "SCRT");
  PatchedCount count(reply);
  for (int32_t i = 0; i < Script_Count(); ++i) {
    const CScript* s = Script_Get(i);
    if (s == nullptr) continue;
    ++count.n;
    const CCode* code = s->m_code;
    const int32_t index = code != nullptr ? code->m_index : -1;
    Debug_WriteU32(reply, uint32_t(index));
    // The two addresses follow only when the index is not negative, so a reader must test the
    // index before reading on. The first is the start of the bytecode block, the second the
    // script's own entry point inside it.
    if (index >= 0) {
      Debug_WriteU64(reply, addressOf(code));
      Debug_WriteU64(reply, addressOf(code) + code->m_startOffset);
    }
    Debug_WriteString(reply, s->m_name);
  }
}

// The layout depends on layerFormat: the built-in variable names are sent without it, the string
// table with it. The bases keep the id ranges apart: instance slot 12 becomes 100012 and local
// slot 12 becomes 200012.
void writeNames(IBuffer* reply, bool layerFormat) {
  tag(reply, "FUNC");
  Debug_WriteU32(reply, uint32_t(Function_Count()));
  for (int i = 0; i < Function_Count(); ++i) {
    const char* name = nullptr;
    BuiltinFunction handler = nullptr;
    int argCount = 0;
    Function_GetInfo(i, &name, &handler, &argCount);
    Debug_WriteString(reply, name);
  }
  if (!layerFormat) {
    Debug_WriteU32(reply, uint32_t(BuiltinVariable_Count()));
    for (int32_t i = 0; i < BuiltinVariable_Count(); ++i) Debug_WriteString(reply, BuiltinVariable_GetName(i));
  }
  // Forgets what an earlier structure reply named. The loop below then marks the globals this one
  // names, so that later value records need not repeat them.
  s_namedIds.assign(kNamedIds, false);
  {
    PatchedCount count(reply);
    // Indexed as the globals record indexes them: by global object slot.
    for (int32_t entry = 0; entry < Variable_GlobalNameSlots(); ++entry) {
      const char* name = Variable_GlobalNameAt(entry);
      const int32_t slot = Variable_GlobalObjectSlot(entry);
      if (name == nullptr || slot < 0) continue;
      ++count.n;
      Debug_WriteU32(reply, uint32_t(slot));
      Debug_WriteString(reply, name);
      if (slot < kNamedIds) s_namedIds[size_t(slot)] = true;
    }
  }
  {
    PatchedCount count(reply);
    for (int32_t slot = 0; slot < Variable_InstanceNameSlots(); ++slot) {
      const char* name = Variable_InstanceNameAt(slot);
      if (name == nullptr) continue;
      ++count.n;
      Debug_WriteU32(reply, uint32_t(kInstanceVariableBase + slot));
      Debug_WriteString(reply, name);
    }
  }
  Debug_WriteU32(reply, uint32_t(CodeLocals_Count()));
  for (int32_t i = 0; i < CodeLocals_Count(); ++i) {
    const CodeLocals* set = CodeLocals_At(i);
    // A missing set still takes a name and a count of 0, so the number of records matches the
    // count sent above.
    Debug_WriteString(reply, set != nullptr ? set->codeName : nullptr);
    PatchedCount count(reply);
    for (int32_t slot = 0; set != nullptr && slot < set->count; ++slot) {
      if (set->names[slot] == nullptr) continue;
      ++count.n;
      Debug_WriteU32(reply, uint32_t(kLocalVariableBase + slot));
      Debug_WriteString(reply, set->names[slot]);
    }
  }
  if (!layerFormat) return;
  Debug_WriteU64(reply, uint64_t(uintptr_t(VM_StringTableAddress())));
  Debug_WriteU32(reply, VM_StringTableCount());
  for (uint32_t i = 0; i < VM_StringTableCount(); ++i) {
    const char* text = nullptr;
    uint32_t length = 0;
    if (!VM_StringTableEntry(i, &text, &length)) {
      Debug_WriteString(reply, nullptr);
      continue;
    }
    // The length comes from the table instead of strlen, so text with a NUL inside it goes out
    // whole. The extra 1 covers the NUL written last: a text of 5 bytes is announced as 6.
    Debug_WriteU32(reply, length + 1);
    put(reply, text, int32_t(length));
    Debug_WriteU8(reply, 0);
  }
}

void writeCreationCodes(IBuffer* reply) {
  tag(reply, "CCOD");
  Debug_WriteU32(reply, uint32_t(Room_Count()));
  int32_t written = 0;  // instance names are numbered across every room
  for (int32_t r = 0; r < Room_Count(); ++r) {
    const CRoom* room = Room_Get(r);
    Debug_WriteString(reply, room != nullptr ? room->name : nullptr);
    const CCode* creation = room != nullptr ? room->creationCode : nullptr;
    if (creation != nullptr) {
      Debug_WriteU32(reply, uint32_t(creation->m_index));
      Debug_WriteU64(reply, addressOf(creation));
    } else {
      // No address follows this marker, unlike the branch above.
      Debug_WriteU32(reply, 0xFFFFFFFFu);
    }
    PatchedCount count(reply);
    for (int32_t i = 0; room != nullptr && i < room->instanceRecordCount; ++i) {
      const RoomInstanceRecord* rec = room->instanceRecords[i];
      // The record holds an entry of the code-entry table.
      const CCode* code = rec != nullptr && rec->creationCode >= 0 ? Code_Get(rec->creationCode) : nullptr;
      // Skipped records do not advance the running number, so it counts sent entries: if the first
      // room sends 3, the first entry of the next room is named with number 3.
      if (rec == nullptr || rec->id < 0 || code == nullptr) continue;
      ++count.n;
      Debug_WriteU32(reply, uint32_t(code->m_index));
      Debug_WriteU64(reply, addressOf(code));
      const char* name = g_DebuggerServices.debugInstanceName != nullptr
                             ? g_DebuggerServices.debugInstanceName(written)
                             : nullptr;
      Debug_WriteString(reply, name);
      Debug_WriteU32(reply, uint32_t(rec->id));
      ++written;
    }
  }
}

void writeTimeLines(IBuffer* reply) {
  tag(reply, "TMLN");
  Debug_WriteU32(reply, uint32_t(TimeLine_Count()));
  for (int32_t t = 0; t < TimeLine_Count(); ++t) {
    Debug_WriteString(reply, TimeLine_GetName(t));
    const CTimeLine* line = TimeLine_Get(t);
    const int32_t moments = line != nullptr ? line->GetMomentCount() : 0;
    Debug_WriteU32(reply, uint32_t(moments));
    for (int32_t m = 0; m < moments; ++m) {
      const CTimeLine::Content content = line->GetMoment(m);
      const CCode* code = nullptr;
      // One word holds either a script or an event pointer. For a script the index sits above the
      // lowest bit, so a content of 7 gives script 3. An empty moment, 0, is sent with index -1
      // and address 0.
      if (CTimeLine::IsScript(content)) {
        code = Script_GetCode(Script_Get(int32_t(content >> 1)));
      } else if (content != 0) {
        code = reinterpret_cast<const CEvent*>(content)->m_code;
      }
      Debug_WriteU32(reply, uint32_t(line->GetMomentTime(m)));
      Debug_WriteU32(reply, uint32_t(code != nullptr ? code->m_index : -1));
      Debug_WriteU64(reply, code != nullptr ? addressOf(code) : 0);
    }
  }
}

}  // namespace

// Keeps the offset of the placeholder and not a pointer, so it stays right if the buffer's memory
// moves while the reply grows.
DebugPatchedCount::DebugPatchedCount(IBuffer* r) : reply(r), at(r->m_Position) { Debug_WriteU32(r, 0); }
// Runs at scope exit, early returns included, so the count is patched with whatever was reached.
// The reply must outlive this object.
DebugPatchedCount::~DebugPatchedCount() { Debug_PatchU32(reply, at, n); }

void Debug_WriteU8(IBuffer* reply, uint8_t v) { put(reply, &v, 1); }
void Debug_WriteU16(IBuffer* reply, uint16_t v) { put(reply, &v, 2); }
void Debug_WriteU32(IBuffer* reply, uint32_t v) { put(reply, &v, 4); }
void Debug_WriteU64(IBuffer* reply, uint64_t v) { put(reply, &v, 8); }
void Debug_WriteF32(IBuffer* reply, float v) { put(reply, &v, 4); }
void Debug_WriteF64(IBuffer* reply, double v) { put(reply, &v, 8); }

// Overwrites four bytes in place and leaves the write position alone. The sum is made in 64 bits
// so that a large offset cannot wrap past the check.
void Debug_PatchU32(IBuffer* reply, int32_t offset, uint32_t v) {
  if (offset < 0 || int64_t(offset) + 4 > reply->m_Size) return;
  std::memcpy(reply->m_pData + offset, &v, 4);
}

// The length includes the NUL: "abc" is sent as 4 and four bytes, an empty text as 1 and the NUL.
// A real string therefore never has length 0, which leaves 0 free as a marker.
void Debug_WriteString(IBuffer* reply, const char* text) {
  if (text == nullptr) text = "<null>";
  const uint32_t n = uint32_t(std::strlen(text)) + 1;
  Debug_WriteU32(reply, n);
  put(reply, text, int32_t(n));
}

// The count leaves the padding out, so the reader has to round up itself: n = 6 sends 6, the six
// bytes and two zeros, while n = 8 adds none.
void Debug_WriteBytesPadded(IBuffer* reply, const uint8_t* bytes, uint32_t n) {
  static const uint8_t kZeros[4] = {};
  Debug_WriteU32(reply, n);
  if (n > 0) put(reply, bytes, int32_t(n));
  if (n % 4 != 0) put(reply, kZeros, int32_t(4 - n % 4));
}

// The kind decides what follows: eight bytes for numbers, 64-bit integers and references, four for
// a 32-bit integer, a string record for text, and nothing for other kinds such as unset. A reader
// that does not know a kind's size loses its place in the rest of the reply.
void Debug_WriteRValue(const RValue* value, IBuffer* reply) {
  Debug_WriteU32(reply, value->kind);
  switch (RValue_Kind(value)) {
    case VALUE_REAL:
    case VALUE_BOOL: Debug_WriteF64(reply, value->val); break;
    case VALUE_STRING: Debug_WriteString(reply, RValue_GetText(value)); break;
    case VALUE_ARRAY:
    case VALUE_PTR:
    case VALUE_OBJECT: Debug_WriteU64(reply, uint64_t(uintptr_t(value->ptr))); break;
    case VALUE_INT32: Debug_WriteU32(reply, uint32_t(value->v32)); break;
    case VALUE_INT64: Debug_WriteU64(reply, uint64_t(value->v64)); break;
    default: break;
  }
}

// True tells the caller to send the name. Inside the tracked range that happens once; for an index
// outside it, or before any structure reply, it happens each time, so a name is repeated rather
// than lost.
bool Debug_MarkIdSent(int32_t index) {
  if (index < 0 || index >= kNamedIds || s_namedIds.empty()) return true;
  if (s_namedIds[size_t(index)]) return false;
  s_namedIds[size_t(index)] = true;
  return true;
}

// The reply must be empty on entry: the size is patched at absolute offset 4, the second word, and
// m_Position is taken as the length of the whole packet.
void Debug_SendGameStructure(qbSocket* link, IBuffer* reply) {
  const bool layerFormat = g_DebuggerServices.layerFormat != nullptr && g_DebuggerServices.layerFormat();
  const auto codes = codeByIndex();
  Debug_WriteU32(reply, NET_DEBUG_MAGIC);
  Debug_WriteU32(reply, 0);
  Debug_WriteU32(reply, 2);
  writeVersion(reply);
  writeCode(reply, codes);
  writeObjects(reply);
  writeScripts(reply);
  writeNames(reply, layerFormat);
  writeCreationCodes(reply);
  writeTimeLines(reply);
  Debug_PatchU32(reply, 4, uint32_t(reply->m_Position));
  g_OutputConsole->Output("Debug_SendGameStructure: packet size %d\n", reply->m_Position);
  Debug_SendBytes(link, reply->m_pData, reply->m_Position);
}

// Needs an empty reply too, for the same patch at offset 4. Without a file a zero word takes its
// place, which makes a packet of 12 bytes.
void Debug_SendQBDebug(qbSocket* link, IBuffer* reply) {
  Debug_WriteU32(reply, NET_DEBUG_MAGIC);
  Debug_WriteU32(reply, 0);
  uint32_t size = 0;
  const uint8_t* file = g_DebuggerServices.debugFile != nullptr ? g_DebuggerServices.debugFile(&size) : nullptr;
  if (file != nullptr && size > 0) {
    put(reply, file, int32_t(size));
  } else {
    Debug_WriteU32(reply, 0);
  }
  Debug_PatchU32(reply, 4, uint32_t(reply->m_Position));
  g_OutputConsole->Output("Debug_SendQBDebug: packet size %d\n", reply->m_Position);
  Debug_SendBytes(link, reply->m_pData, reply->m_Position);
}
