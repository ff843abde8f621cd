// The debugger's inspection commands and the records their replies hold:
// instances with their variables, script objects, arrays, data structures,
// buffers, surface pixels, the paused state with locals and the call stack,
// the running state, and writes into data structures.
//
// Addresses from the peer (script objects, arrays) are identities, never
// dereferenced as sent: each is looked up among the live records first and
// an unknown one gets the absent answer.
#include <cmath>
#include <string>
#include <unordered_set>

#include "base/console.h"
#include "base/mem_alloc.h"
#include "data/buffer.h"
#include "data/buffer_table.h"
#include "data/ds_containers.h"
#include "data/ds_ids.h"
#include "graphics/gpu_state.h"
#include "graphics/gr_3d.h"
#include "graphics/primitives.h"
#include "graphics/surface.h"
#include "graphics/texture_page.h"
#include "js/js_runtime.h"
#include "render/device.h"
#include "render/draw_services.h"
#include "render/texture.h"
#include "render/vertex_batch.h"
#include "services/debug/debug_request.h"
#include "services/debug/debugger.h"
#include "base/hash_map.h"
#include "vm/builtin_variables.h"
#include "vm/globals.h"
#include "vm/interpreter.h"
#include "vm/object_base.h"
#include "vm/rvalue.h"
#include "vm/variables.h"
#include "vm/world_interface.h"
#include "world/instance.h"
#include "world/room.h"

namespace {

// Decodes the inspection requests and appends the answers to the reply, reading the program's live
// state as it goes. Fields carry no names, so the reader depends on their order, and a part
// switched off by a flag leaves a marker, a count of 0 or kAbsent. Large contents go out in pages:
// the request gives a start, and the helpers send the full size along with the part. Arrays and
// objects appear in value records as addresses, which the peer sends back to Debug_ReadArrays or
// Debug_ReadObjects to get the contents. The Debug_Set functions count positions in the order the
// write functions send them, so a peer can edit what it was shown.
constexpr int32_t kInstanceVariableBase = 100000;
constexpr int32_t kLocalVariableBase = 200000;
// Stands where a size or count would be, so the reader can tell a structure that does not exist
// from an empty one.
constexpr uint32_t kAbsent = 0xFFFFFFFFu;
constexpr int32_t kPage = 50;
// A grid of up to this many cells is sent whole when no column is asked for.
constexpr int32_t kGridWhole = 400;
constexpr int32_t kArrayRows = 10;
constexpr int32_t kBufferPage = 1024;
// Ends the walk over one frame's call headers even if the chain should loop back on itself.
constexpr int32_t kInnerCalls = 100;

bool layerFormat() { return g_DebuggerServices.layerFormat != nullptr && g_DebuggerServices.layerFormat(); }

using PatchedCount = DebugPatchedCount;

// A null pointer counts as unset, so callers can pass the result of a lookup directly.
bool isSet(const RValue* v) { return v != nullptr && RValue_Kind(v) != VALUE_UNSET; }

// Sends 0 when World_AsInstance yields no instance, as for a null self or other.
uint32_t instanceId(CInstance* p) {
  CInstance* i = World_AsInstance(p);
  return i != nullptr ? uint32_t(i->i_id) : 0;
}

// A built-in variable of the instance as a number, 0 when it has none.
float builtinReal(CInstance* instance, const char* name) {
  const int32_t row = BuiltinVariable_Find(name);
  RValue v;
  RValue_InitUnset(&v);
  double d = 0;
  // Kinds that are not numeric leave the result at 0, the same as an unknown name or a failed
  // read.
  if (row >= 0 && Variable_GetValueDirect(instance, row, ARRAY_INDEX_NONE, &v)) {
    const uint32_t k = RValue_Kind(&v);
    if (k == VALUE_REAL || k == VALUE_BOOL) d = v.val;
    else if (k == VALUE_INT32) d = v.v32;
    else if (k == VALUE_INT64) d = double(v.v64);
  }
  // The read may have stored something that holds a reference, such as a string, so the value is
  // released whatever its kind was.
  RValue_Free(&v);
  return float(d);
}

// Writes a range header: the size, then the count of elements that follow
// (negative past the end, sent as its two's complement). start becomes 0
// when it was negative.
int32_t writeRange(IBuffer* reply, int32_t size, int32_t* start) {
  Debug_WriteU32(reply, uint32_t(size));
  int32_t count;
  if (*start >= 0) {
    // With size 120, start 100 gives 20, start 10 gives the full page of 50, and start 130 gives
    // -10. The callers' loops run zero times on a negative count. The subtraction is made in 64
    // bits so that it cannot overflow.
    const int64_t left = int64_t(size) - *start;
    count = left <= kPage ? int32_t(left) : kPage;
  } else {
    *start = 0;
    // A negative start asks for everything, which is granted up to one page: 50 elements are sent
    // whole, while 51 give the size and a count of 0, and the peer has to ask again with a start.
    count = size <= kPage ? size : 0;
  }
  Debug_WriteU32(reply, uint32_t(count));
  return count;
}

// An index that names no list is answered with kAbsent alone, with no range header after it. The
// stack, queue, priority and map writers do the same.
void writeList(IBuffer* reply, int32_t index, int32_t start) {
  CDS_List* list = DsList_Lookup(index);
  if (list == nullptr) return Debug_WriteU32(reply, kAbsent);
  const int32_t count = writeRange(reply, list->Size(), &start);
  for (int32_t i = 0; i < count; ++i) Debug_WriteRValue(list->Get(start + i), reply);
}

void writeStack(IBuffer* reply, int32_t index, int32_t start) {
  CDS_Stack* stack = DsStack_Lookup(index);
  if (stack == nullptr) return Debug_WriteU32(reply, kAbsent);
  const int32_t size = stack->Size();
  const int32_t count = writeRange(reply, size, &start);
  // Storage holds the top last, and the reply starts at the top: with 5 elements and start 0 the
  // first one sent is Storage()[4]. Debug_SetStackValue uses the same mapping.
  for (int32_t i = 0; i < count; ++i) Debug_WriteRValue(&stack->Storage()[size - start - 1 - i], reply);
}

void writeQueue(IBuffer* reply, int32_t index, int32_t start) {
  CDS_Queue* queue = DsQueue_Lookup(index);
  if (queue == nullptr) return Debug_WriteU32(reply, kAbsent);
  const int32_t count = writeRange(reply, queue->Size(), &start);
  // The live elements begin at HeadIndex, not at 0, so the head is added to each position.
  for (int32_t i = 0; i < count; ++i) Debug_WriteRValue(&queue->Storage()[queue->HeadIndex() + start + i], reply);
}

void writePriority(IBuffer* reply, int32_t index, int32_t start) {
  CDS_Priority* queue = DsPriority_Lookup(index);
  if (queue == nullptr) return Debug_WriteU32(reply, kAbsent);
  const int32_t count = writeRange(reply, queue->Size(), &start);
  for (int32_t i = 0; i < count; ++i) {
    // Values and priorities are parallel arrays sent as pairs in storage order, so position 0 is
    // not necessarily the lowest or highest priority.
    Debug_WriteRValue(&queue->Values()[start + i], reply);
    Debug_WriteF64(reply, queue->Priorities()[start + i].val);
  }
}

void writeMap(IBuffer* reply, int32_t index, int32_t start) {
  // Held through the lookup, the size and the walk, so that the announced count and the entries
  // sent come from one state of the map.
  DsMutexLock hold;
  CDS_Map* map = DsMap_Lookup(index);
  if (map == nullptr) return Debug_WriteU32(reply, kAbsent);
  const int32_t size = map->Size();
  const int32_t count = writeRange(reply, size, &start);
  int32_t seen = 0, written = 0;
  // The map has no access by position, so a page is cut out of a full walk: the first start
  // entries are counted and passed over, then count entries are written. The walk goes on to its
  // end, with the remaining calls returning at once.
  map->ForEach([&](DsMapEntry* e) {
    if (seen++ < start || written >= count) return;
    Debug_WriteRValue(&e->key, reply);
    Debug_WriteRValue(&e->value, reply);
    ++written;
  });
  // Reached only when the walk gave fewer entries than the map's size promised. One line is logged
  // for each missing entry; nothing is added to the reply.
  for (; written < count; ++written) {
    g_OutputConsole->Output("GetDSMap ERROR: mapSize=%d startIndex=%d count=%d\n", size, start, count);
  }
}

// Here start is a column and not an element. A 10 by 8 grid with start 2 sends one column of 8
// cells, top to bottom.
void writeGrid(IBuffer* reply, int32_t index, int32_t start) {
  CDS_Grid* grid = DsGrid_Lookup(index);
  if (grid == nullptr) return Debug_WriteU32(reply, kAbsent);
  const int32_t w = grid->Width(), h = grid->Height();
  Debug_WriteU32(reply, uint32_t(w));
  Debug_WriteU32(reply, uint32_t(h));
  int32_t first = 0, columns = 0;
  if (start >= 0) {
    // A column past the grid has no cells to send.
    first = start;
    columns = start < w ? 1 : 0;
  } else {
    // The product is made in 64 bits, since two large 32-bit sides could overflow. A 20 by 20 grid
    // makes exactly 400 cells and is sent whole; a larger one sends its sides and a column count
    // of 0.
    columns = int64_t(w) * h <= kGridWhole ? w : 0;
  }
  Debug_WriteU32(reply, uint32_t(columns));
  for (int32_t x = first; x < first + columns; ++x) {
    for (int32_t y = 0; y < h; ++y) Debug_WriteRValue(grid->Cell(x, y), reply);
  }
}

void writeDsCounts(IBuffer* reply) {
  // The order of this list is the order in the reply, and it differs from the kind numbers that
  // Debug_ReadDataStructures accepts.
  for (int kind : {DS_KIND_LIST, DS_KIND_STACK, DS_KIND_MAP, DS_KIND_QUEUE, DS_KIND_PRIORITY, DS_KIND_GRID}) {
    const DsIdTable* table = Ds_Table(kind);
    Debug_WriteU32(reply, table != nullptr ? uint32_t(table->count) : 0);
  }
}

// Set slots of a slot array, or every entry of the property map (whose keys
// are slots too), as base + slot.
void writeVariableMap(IBuffer* reply, QBObjectBase* object, bool flag, int32_t base) {
  // Placed before the early returns, so a record that is switched off or has no object still
  // carries a count of 0.
  PatchedCount count(reply);
  if (!flag || object == nullptr) return;
  if (object->m_slots != nullptr) {
    for (int32_t slot = 0; slot < object->m_slotCount; ++slot) {
      if (!isSet(&object->m_slots[slot])) continue;
      ++count.n;
      Debug_WriteU32(reply, uint32_t(base + slot));
      Debug_WriteRValue(&object->m_slots[slot], reply);
    }
    // An object with a slot array is described by that array alone; the property map is read only
    // when there is none.
    return;
  }
  if (object->m_properties == nullptr) return;
  for (int n = 0; n < object->m_properties->Count(); ++n) {
    int32_t key = 0;
    RValue* value = nullptr;
    if (!object->m_properties->GetNth(n, &key, &value) || value == nullptr) continue;
    ++count.n;
    // The base tells the reader which kind of variable it has: key 7 becomes 100007 for an
    // instance and 200007 for a local.
    Debug_WriteU32(reply, uint32_t(base + key));
    Debug_WriteRValue(value, reply);
  }
}

// The iterator belongs to this function and is deleted at the end. When none could be started, the
// loop is skipped and the count stays 0.
void writeObjectProperties(IBuffer* reply, QBObjectBase* object) {
  PatchedCount count(reply);
  JS_PropertyIterator* it = JS_PropertyIterator::Start(object, 0);
  const char* name = nullptr;
  while (it != nullptr && it->Next(&name)) {
    // The name is copied before the property is read, so the two uses below do not depend on the
    // iterator's pointer staying valid across that call.
    const std::string own = name != nullptr ? name : "";
    RValue value;
    RValue_InitUnset(&value);
    JS_GetOwnProperty(object, &value, own.c_str());
    Debug_WriteString(reply, own.c_str());
    Debug_WriteRValue(&value, reply);
    RValue_Free(&value);
    ++count.n;
  }
  delete it;
}

void writeGlobal(IBuffer* reply, int32_t slot, const RValue* v, bool names) {
  Debug_WriteU32(reply, uint32_t(slot));
  if (names) {
    // Asking also marks the name as sent, so this must run once per record and only when the name
    // really is written. A length of 0 then means the name was given earlier; a real string has at
    // least length 1 for its NUL.
    if (Debug_MarkIdSent(slot)) {
      const char* name = Variable_GlobalObjectSlotName(slot);
      g_OutputConsole->Output("Sending global name: varind:%d name:%s\n", slot, name != nullptr ? name : "<null>");
      Debug_WriteString(reply, name);
    } else {
      Debug_WriteU32(reply, 0);
    }
  }
  Debug_WriteRValue(v, reply);
}

// The global object's slot array, then the slots past it (globals made at
// run time), which live in its property map.
void writeGlobals(IBuffer* reply, bool flag) {
  PatchedCount count(reply);
  QBObjectBase* g = g_pGlobal;
  if (!flag || g == nullptr) return;
  // Names go along only in the layer format; otherwise a record is just the slot and the value.
  const bool names = layerFormat();
  for (int32_t slot = 0; g->m_slots != nullptr && slot < g->m_slotCount; ++slot) {
    if (!isSet(&g->m_slots[slot])) continue;
    ++count.n;
    writeGlobal(reply, slot, &g->m_slots[slot], names);
  }
  // Unlike writeVariableMap, this reads the property map in addition to the slot array, because
  // globals can live in both. Unset values are left out in both loops.
  for (int n = 0; g->m_properties != nullptr && n < g->m_properties->Count(); ++n) {
    int32_t slot = 0;
    RValue* value = nullptr;
    if (!g->m_properties->GetNth(n, &slot, &value) || !isSet(value)) continue;
    ++count.n;
    writeGlobal(reply, slot, value, names);
  }
}

void writeInstanceList(IBuffer* reply, bool flag) {
  PatchedCount count(reply);
  if (!flag || g_RunRoom == nullptr) return;
  for (CInstance* i = g_RunRoom->active.First(); i != nullptr; i = i->i_next) {
    ++count.n;
    Debug_WriteU32(reply, uint32_t(i->i_id));
    Debug_WriteU32(reply, uint32_t(i->i_objindex));
  }
}

// When switched off, a single 0 takes the place of the leading number and nothing follows.
void writeDrawState(IBuffer* reply, bool flag) {
  if (!flag) return Debug_WriteU32(reply, 0);
  Debug_WriteU32(reply, 38);
  GPUState::WriteRenderStates(reply);
  Debug_WriteU32(reply, GR_GetColour() & 0xFFFFFFu);  // the alpha byte goes on its own
  // Clamped before scaling so that the result fits a byte: 0.5 gives 127.5, which rounds to 128.
  // fmax also turns a NaN into 0.
  const float alpha = std::fmin(std::fmax(GR_GetAlpha(), 0.0f), 1.0f);
  Debug_WriteU32(reply, uint32_t(std::lround(alpha * 255.0f)));
  Debug_WriteU32(reply, GR_3D_GetMode() ? 1 : 0);
}

// Without surfaces the record ends after the first 0, so a reader must not expect the application
// surface's id or the second count then.
void writeIdTable(IBuffer* reply, bool flag) {
  if (!flag) return Debug_WriteU32(reply, 0);
  const int surfaces = GR_Surface_Count();
  Debug_WriteU32(reply, uint32_t(surfaces));
  if (surfaces <= 0) return;
  Debug_WriteU32(reply, uint32_t(g_AppSurface.id));
  // Counted by the visits themselves, so it matches the ids that follow even where it differs from
  // the number sent above.
  PatchedCount count(reply);
  struct Visit {
    IBuffer* reply;
    PatchedCount* count;
  } visit{reply, &count};
  // A lambda without captures is passed, so the reply and the count reach it through the user
  // pointer. visit lives on this stack frame, which requires the callback to run before the call
  // returns.
  GR_Surface_ForEachId(
      [](int32_t id, void* user) {
        auto* v = static_cast<Visit*>(user);
        Debug_WriteU32(v->reply, uint32_t(id));
        ++v->count->n;
      },
      &visit);
}

// The order of writes below is the whole layout of the record, so a field inserted or moved shifts
// everything after it for the reader. Whole numbers and flags go as 32-bit words, the rest as
// 32-bit floats, and the instance's variables close the record.
void writeInstanceRecord(IBuffer* reply, CInstance* i) {
  auto f32 = [&](float v) { Debug_WriteF32(reply, v); };
  // Takes 64 bits so that flags, signed ids and colours all pass through one helper; -1 is sent as
  // 0xFFFFFFFF.
  auto u32 = [&](int64_t v) { Debug_WriteU32(reply, uint32_t(v)); };
  u32(i->i_id);
  u32(i->i_objindex);
  for (float v : {i->i_x, i->i_y, i->i_direction, i->i_friction, i->i_gravity, i->i_gravitydir, i->i_hspeed,
                  i->i_vspeed, i->i_speed, i->i_xprevious, i->i_yprevious}) {
    f32(v);
  }
  u32(i->i_spriteindex);
  f32(i->i_imagealpha);
  f32(i->i_imageangle);
  u32(i->i_imageblend);
  f32(i->i_imageindex);
  u32(i->GetImageNumber());
  f32(i->i_imagespeed);
  f32(i->i_imagescalex);
  f32(i->i_imagescaley);
  for (int a = 0; a < INSTANCE_ALARM_COUNT; ++a) u32(i->GetAlarm(a));
  u32(i->i_pathindex);
  f32(i->i_pathposition);
  f32(i->i_pathpositionprevious);
  u32(i->GetPathEndAction());
  for (float v : {i->i_pathscale, i->i_pathspeed, i->i_pathorientation, i->i_xstart, i->i_ystart}) f32(v);
  u32(i->i_persistent);
  f32(i->i_depth);
  u32(i->i_visible);
  u32(i->i_maskindex);
  u32(i->i_solid);
  // The box is brought up to date first when it is marked dirty, otherwise the four edges below
  // could belong to an earlier position.
  if (i->i_bboxDirty) i->ComputeBoundingBox(true);
  u32(i->i_bbox.top);
  u32(i->i_bbox.bottom);
  u32(i->i_bbox.left);
  u32(i->i_bbox.right);
  for (const char* name : {"sprite_width", "sprite_height", "sprite_xoffset", "sprite_yoffset"}) {
    f32(builtinReal(i, name));
  }
  // The body's fields through the phy_* built-ins (angles in degrees);
  // all zero without a body.
  const bool body = i->GetPhysicsBody() != nullptr;
  // Without a body the built-ins are not asked at all and each field is 0, so the record has the
  // same fields either way.
  auto phy = [&](const char* name) { return body ? builtinReal(i, name) : 0.0f; };
  u32(phy("phy_active") != 0);
  u32(phy("phy_fixed_rotation") != 0);
  f32(phy("phy_angular_velocity"));
  for (const char* name : {"phy_linear_velocity_x", "phy_linear_velocity_y", "phy_speed_x", "phy_speed_y",
                           "phy_position_x", "phy_position_y"}) {
    f32(phy(name));
  }
  f32(phy("phy_rotation"));
  u32(phy("phy_bullet") != 0);
  f32(phy("phy_com_x"));
  f32(phy("phy_com_y"));
  u32(phy("phy_dynamic") != 0);
  u32(phy("phy_kinematic") != 0);
  f32(phy("phy_inertia"));
  f32(phy("phy_mass"));
  u32(phy("phy_sleeping") != 0);
  u32(i->i_timelineindex);
  u32(i->i_timelinerunning);
  f32(i->i_timelinespeed);
  f32(i->i_timelineposition);
  u32(i->i_timelineloop);
  // This field exists only in the layer format, so the reader must know the format before it can
  // find the variables behind it.
  if (layerFormat()) f32(float(i->i_layerId));
  writeVariableMap(reply, i, true, kInstanceVariableBase);
}

// The values of a call's arguments, when they lie inside its stack block.
void writeArguments(IBuffer* reply, const VMFrame* frame, const RValue* args, int32_t count) {
  const uint8_t* low = frame->stackBlock;
  const uint8_t* high = frame->stackBlock + frame->stackSize;
  const auto* at = reinterpret_cast<const uint8_t*>(args);
  // A value takes 16 bytes, so three arguments must start at least 48 bytes below the end of the
  // block. Anything that does not fit entirely is sent as a count of 0 and is not read. The
  // multiplication is done in 64 bits so that a large count cannot wrap.
  if (count < 0 || args == nullptr || at < low || at + int64_t(count) * 16 > high) count = 0;
  Debug_WriteU32(reply, uint32_t(count));
  for (int32_t i = 0; i < count; ++i) Debug_WriteRValue(&args[i], reply);
}

uint64_t codeAddress(const uint8_t* code) { return uint64_t(uintptr_t(code)); }

// Start of the call instruction before a call's return position: call.i
// carries its function operand, call.v does not.
int32_t callPosition(const VMBuffer* buffer, int32_t pc) {
  // Without a buffer, or with a position outside it, the position is returned unchanged, so the
  // reads below stay inside the bytecode.
  if (buffer == nullptr || pc < 4 || pc > buffer->m_size) return pc;
  if (pc >= 8) {
    uint32_t word;
    std::memcpy(&word, buffer->m_code + pc - 8, 4);
    // The opcode sits in the top byte of the instruction word. For a return position of 40, the
    // word at 32 decides: if it is the call with an operand the answer is 32, otherwise the call
    // is the single word at 36. Under 8 bytes there is no room for the longer form.
    if ((word >> 24) == 0xD9) return pc - 8;
  }
  return pc - 4;
}

// Lists the calls from the innermost outwards, with one count over two nested walks: the outer
// follows the interpreter's frames, the inner the call headers stacked inside one frame. The
// arguments of the running call come first, before the count, because they belong to no entry of
// the list.
void writeCallStack(IBuffer* reply, VMFrame* current, bool flag) {
  if (!flag) return Debug_WriteU32(reply, kAbsent);
  writeArguments(reply, current, VM_Args, VM_ArgCount);
  PatchedCount count(reply);
  for (VMFrame* f = current; f != nullptr; f = f->caller) {
    // The running frame's position, self, other and locals were already sent by writeVMState, so
    // only the frames outside it get an entry of their own here.
    if (f != current) {
      ++count.n;
      Debug_WriteU64(reply, codeAddress(VM_FrameCode(f)));
      Debug_WriteU32(reply, uint32_t(f->currentOffset));
      Debug_WriteU32(reply, instanceId(f->self));
      Debug_WriteU32(reply, instanceId(f->other));
      writeArguments(reply, f, f->args, f->argCount);
      writeVariableMap(reply, f->locals, true, kLocalVariableBase);
    }
    uint8_t* top = f->stackBlock + f->stackSize;
    VM_CompleteCalls(f);
    // Read after VM_CompleteCalls has run on this frame, so keep the two in this order. Each
    // header describes the caller of the code above it and leads to the next one through
    // callerHeader.
    const uint8_t* header = f->callFrame;
    for (int n = 0; n < kInnerCalls && header != nullptr; ++n) {
      // A header that does not lie entirely within the frame's stack block ends the walk before it
      // is read.
      if (header < f->stackBlock || header + sizeof(VMCallFrame) > top) break;
      VMCallFrame h;
      // Copied out as bytes, so the header's place on the stack need not meet the struct's
      // alignment.
      std::memcpy(static_cast<void*>(&h), header, sizeof h);
      const VMBuffer* callerBuffer = h.callerEntry != nullptr ? h.callerEntry->m_code : nullptr;
      if (callerBuffer == nullptr || callerBuffer->m_code == nullptr) break;
      ++count.n;
      Debug_WriteU64(reply, codeAddress(callerBuffer->m_code));
      // The saved position is where the caller will resume, so it is moved back to the call
      // itself, the instruction the peer should show.
      Debug_WriteU32(reply, uint32_t(callPosition(callerBuffer, h.callerPc)));
      Debug_WriteU32(reply, instanceId(h.callerSelf));
      Debug_WriteU32(reply, instanceId(h.callerOther));
      // The arguments of these inner calls are checked against the block of the frame that
      // contains them.
      writeArguments(reply, f, h.callerArgs, h.callerArgCount);
      writeVariableMap(reply, h.callerLocals, true, kLocalVariableBase);
      header = h.callerHeader;
    }
  }
}

// The short form for a program that is not paused: no frame, locals, drawing state or text, and of
// the flags only 8 for globals and 1 for the instance list count.
void writeRunningState(IBuffer* reply, int32_t flags) {
  writeGlobals(reply, (flags & 8) != 0);
  writeDsCounts(reply);
  writeInstanceList(reply, (flags & 1) != 0);
}

// The flags pick the optional parts: 1 the instance list, 2 the drawing state, 4 the surface ids,
// 8 the globals, 16 the locals, 32 the full record of self and 64 the call stack. Flags 24
// therefore fill in globals and locals, and the others leave their markers.
void writeVMState(IBuffer* reply, int32_t flags) {
  VMFrame* frame = VM_CurrentFrame;
  if (frame != nullptr) {
    Debug_WriteU64(reply, codeAddress(VM_FrameCode(frame)));
    Debug_WriteU32(reply, uint32_t(frame->currentOffset));
    // In this mode self and other go out as object values with their addresses, which the peer can
    // pass to Debug_ReadObjects. Otherwise they are plain instance ids, so the field size depends
    // on the mode.
    if (g_DebuggerServices.scriptObjectMode != nullptr && g_DebuggerServices.scriptObjectMode()) {
      for (CInstance* p : {frame->self, frame->other}) {
        RValue v;
        v.pObj = reinterpret_cast<QBObjectBase*>(p);
        v.flags = 0;
        v.kind = VALUE_OBJECT;
        Debug_WriteRValue(&v, reply);
      }
    } else {
      Debug_WriteU32(reply, instanceId(frame->self));
      Debug_WriteU32(reply, instanceId(frame->other));
    }
    writeVariableMap(reply, frame->locals, (flags & 16) != 0, kLocalVariableBase);
    CInstance* self = World_AsInstance(frame->self);
    // The leading 1 or 0 tells the reader whether a record follows; 0 also covers a self that is
    // not an instance.
    if ((flags & 32) != 0 && self != nullptr) {
      Debug_WriteU32(reply, 1);
      writeInstanceRecord(reply, self);
    } else {
      Debug_WriteU32(reply, 0);
    }
    writeCallStack(reply, frame, (flags & 64) != 0);
  } else {
    // All bits set takes the place of the code address and means there is no frame. The reply then
    // goes straight on with the globals.
    Debug_WriteU64(reply, ~uint64_t(0));
  }
  writeGlobals(reply, (flags & 8) != 0);
  Debug_WriteCapturedOutputText(reply);
  writeDsCounts(reply);
  writeInstanceList(reply, (flags & 1) != 0);
  writeDrawState(reply, (flags & 2) != 0);
  writeIdTable(reply, (flags & 4) != 0);
  Debug_WritePendingText(reply);
}

// Every array reachable from the live objects (instances, the globals,
// script objects, locals), the paused frames' arguments and the data
// structures, nested arrays included.
class ReachableArrays {
 public:
  ReachableArrays() {
    // The sources overlap, since an instance may also be in the slot table; m_objects drops the
    // repeats, so their order does not matter.
    for (int32_t i = 0; i < ObjectSlotTable_Capacity(); ++i) object(ObjectSlotTable_Get(i));
    object(g_pGlobal);
    if (g_RunRoom != nullptr) {
      for (CInstance* i = g_RunRoom->active.First(); i != nullptr; i = i->i_next) object(i);
    }
    for (VMFrame* f = VM_CurrentFrame; f != nullptr; f = f->caller) {
      object(f->locals);
      const auto* low = reinterpret_cast<const RValue*>(f->stackBlock);
      const auto* high = reinterpret_cast<const RValue*>(f->stackBlock + f->stackSize);
      // The running frame's arguments are VM_Args (VMFrame::args).
      const RValue* args = f == VM_CurrentFrame ? VM_Args : f->args;
      const int32_t count = f == VM_CurrentFrame ? VM_ArgCount : f->argCount;
      for (int32_t a = 0; args != nullptr && a < count; ++a) {
        // Each argument is checked by itself against the stack block, so those inside still count
        // when others are not.
        if (args + a >= low && args + a + 1 <= high) value(&args[a]);
      }
    }
    dataStructures();
  }
  // The number is only compared with collected pointers and never followed here, so any value may
  // be passed.
  bool Has(uint64_t address) const { return m_arrays.count(reinterpret_cast<const RefArray*>(uintptr_t(address))) != 0; }

 private:
  void value(const RValue* v) {
    if (v == nullptr || RValue_Kind(v) != VALUE_ARRAY || v->pRefArray == nullptr) return;
    const RefArray* a = v->pRefArray;
    // Inserted before the elements are visited, so an array that contains itself, directly or
    // through others, is met a second time and ends the recursion there.
    if (!m_arrays.insert(a).second) return;
    for (int32_t r = 0; r < a->m_rowCount; ++r) {
      const RefArrayRow& row = a->m_rows[r];
      for (int32_t e = 0; row.elements != nullptr && e < row.length; ++e) value(&row.elements[e]);
    }
  }
  void object(QBObjectBase* o) {
    // Both the slots and the property map are searched, as an object may hold values in either.
    // Objects found as values are not followed from here; they are reached through the slot table.
    if (o == nullptr || !m_objects.insert(o).second) return;
    for (int32_t s = 0; o->m_slots != nullptr && s < o->m_slotCount; ++s) value(&o->m_slots[s]);
    if (o->m_properties == nullptr) return;
    for (int n = 0; n < o->m_properties->Count(); ++n) {
      RValue* v = nullptr;
      if (o->m_properties->GetNth(n, nullptr, &v)) value(v);
    }
  }
  void dataStructures() {
    DsMutexLock hold;
    // Relies on the kind numbers being consecutive with map lowest and priority highest. A new
    // kind outside that range would not be searched, and one inside it needs its own case.
    for (int kind = DS_KIND_MAP; kind <= DS_KIND_PRIORITY; ++kind) {
      const DsIdTable* table = Ds_Table(kind);
      for (int32_t id = 0; table != nullptr && id < table->count; ++id) {
        void* ds = DsIdTable_Get(table, id);
        if (ds == nullptr) continue;
        switch (kind) {
          case DS_KIND_MAP:
            static_cast<CDS_Map*>(ds)->ForEach([&](DsMapEntry* e) { value(&e->value); });
            break;
          case DS_KIND_LIST: {
            auto* l = static_cast<CDS_List*>(ds);
            for (int32_t i = 0; i < l->Size(); ++i) value(l->Get(i));
            break;
          }
          case DS_KIND_STACK: {
            auto* s = static_cast<CDS_Stack*>(ds);
            for (int32_t i = 0; i < s->Size(); ++i) value(&s->Storage()[i]);
            break;
          }
          case DS_KIND_QUEUE: {
            auto* q = static_cast<CDS_Queue*>(ds);
            // Only the part between head and tail is live, so the slots before the head are not
            // looked at.
            for (int32_t i = q->HeadIndex(); i < q->TailIndex(); ++i) value(&q->Storage()[i]);
            break;
          }
          case DS_KIND_GRID: {
            auto* g = static_cast<CDS_Grid*>(ds);
            for (int64_t i = 0; i < int64_t(g->Width()) * g->Height(); ++i) value(&g->Cells()[i]);
            break;
          }
          case DS_KIND_PRIORITY: {
            auto* p = static_cast<CDS_Priority*>(ds);
            for (int32_t i = 0; i < p->Size(); ++i) value(&p->Values()[i]);
            break;
          }
        }
      }
    }
  }
  std::unordered_set<const RefArray*> m_arrays;
  std::unordered_set<const QBObjectBase*> m_objects;
};

// Searches the slot table for an object at this address and returns the table's own pointer, so
// the number from the peer is compared and never followed. No match, or address 0, gives null.
QBObjectBase* liveObject(uint64_t address) {
  if (address == 0) return nullptr;
  for (int32_t i = 0; i < ObjectSlotTable_Capacity(); ++i) {
    QBObjectBase* o = ObjectSlotTable_Get(i);
    if (o != nullptr && uint64_t(uintptr_t(o)) == address) return o;
  }
  return nullptr;
}

}  // namespace

void Debug_ReadInstances(IBuffer* reply, DebugRequest& in) {
  // The count is read first, so Fit measures what is left behind it: a request that claims 1000
  // ids but holds 12 more bytes gives 3. The reply announces this reduced count.
  const uint32_t n = in.Fit(in.U32(), 4);
  Debug_WriteU32(reply, n);
  for (uint32_t k = 0; k < n; ++k) {
    const int32_t id = in.S32();
    // The id is echoed before the lookup, so an entry with no instance still tells the peer which
    // one is missing.
    Debug_WriteU32(reply, uint32_t(id));
    CInstance* i = Instance_Find(id);
    if (i == nullptr) {
      Debug_WriteU32(reply, 0);
      continue;
    }
    Debug_WriteU32(reply, 1);
    writeInstanceRecord(reply, i);
  }
}

void Debug_ReadObjects(IBuffer* reply, DebugRequest& in) {
  const uint32_t n = in.Fit(in.U32(), 8);
  Debug_WriteU32(reply, n);
  for (uint32_t k = 0; k < n; ++k) {
    const uint64_t address = in.U64();
    Debug_WriteU64(reply, address);
    QBObjectBase* object = liveObject(address);
    // An object of a kind outside 0 to 3 is answered like an unknown address, with a 0 and no
    // properties.
    if (object == nullptr || object->m_objectKind < 0 || object->m_objectKind > 3) {
      Debug_WriteU32(reply, 0);
      continue;
    }
    Debug_WriteU32(reply, 1);
    writeObjectProperties(reply, object);
  }
}

// The first word tells the reader which of two layouts follows, since the running form has neither
// the memory figure nor the frame.
void Debug_ReadPausedState(IBuffer* reply, DebugRequest& in, qbSocket* link) {
  const int32_t flags = in.S32();
  const bool paused = Debug_IsPaused();
  Debug_WriteU32(reply, paused ? 1 : 0);
  if (!paused) return writeRunningState(reply, flags);
  Debug_WriteU32(reply, Debug_MemoryUsed(link));
  Debug_WriteU64(reply, 0);
  writeVMState(reply, flags);
}

void Debug_ReadArrays(IBuffer* reply, DebugRequest& in) {
  const uint32_t n = in.Fit(in.U32(), 12);
  Debug_WriteU32(reply, n);
  if (n == 0) return;
  // Collected once for all entries of the request, because the walk covers the whole live program.
  // The return above spares it when nothing is asked.
  const ReachableArrays live;
  for (uint32_t k = 0; k < n; ++k) {
    const uint64_t address = in.U64();
    const int32_t start = in.S32();
    Debug_WriteU64(reply, address);
    // The cast back to a pointer is made only after the address was found in the set; an unknown
    // one is sent with 0 rows.
    const RefArray* a = live.Has(address) ? reinterpret_cast<const RefArray*>(uintptr_t(address)) : nullptr;
    const int32_t rows = a != nullptr && a->m_rows != nullptr ? a->m_rowCount : 0;
    Debug_WriteU32(reply, uint32_t(rows));
    Debug_WriteU32(reply, uint32_t(start < 0 ? 0 : start));
    int32_t first = 0, sent = 0;
    if (start >= 0) {
      first = start;
      // Of 25 rows, start 10 sends 10 rows, start 20 sends the last 5 and start 30 none.
      sent = start < rows ? std::min(rows - start, kArrayRows) : 0;
    } else {
      // Without a start, up to 10 rows are sent whole. A longer array gives only its row count,
      // and the peer pages through it.
      sent = rows <= kArrayRows ? rows : 0;
    }
    Debug_WriteU32(reply, uint32_t(sent));
    for (int32_t r = first; r < first + sent; ++r) {
      const RefArrayRow& row = a->m_rows[r];
      // Paging is by row, and a row goes out in full however long it is. A row without storage is
      // sent with length 0.
      const int32_t length = row.elements != nullptr ? row.length : 0;
      Debug_WriteU32(reply, uint32_t(length));
      for (int32_t e = 0; e < length; ++e) Debug_WriteRValue(&row.elements[e], reply);
    }
  }
}

void Debug_ReadDataStructures(IBuffer* reply, DebugRequest& in) {
  const uint32_t n = in.Fit(in.U32(), 12);
  Debug_WriteU32(reply, n);
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t kind = in.U32();
    const int32_t index = in.S32();
    const int32_t start = in.S32();
    Debug_WriteU32(reply, kind);
    Debug_WriteU32(reply, uint32_t(index));
    // A negative start is echoed as 0, while the writers below still get the original value,
    // because the sign selects their send-everything case.
    Debug_WriteU32(reply, uint32_t(start < 0 ? 0 : start));
    switch (kind) {
      case 0: writeList(reply, index, start); break;
      case 1: writeMap(reply, index, start); break;
      case 2: writeStack(reply, index, start); break;
      case 3: writeQueue(reply, index, start); break;
      case 4: writePriority(reply, index, start); break;
      case 5: writeGrid(reply, index, start); break;
      default: break;
    }
  }
}

void Debug_ReadBuffers(IBuffer* reply, DebugRequest& in) {
  const uint32_t n = in.Fit(in.U32(), 8);
  Debug_WriteU32(reply, n);
  for (uint32_t k = 0; k < n; ++k) {
    const int32_t id = in.S32();
    const uint32_t page = in.U32();
    Debug_WriteU32(reply, uint32_t(id));
    IBuffer* b = Buffer_Get(id);
    // The reply buffer is refused as a subject, since appending to it would change its size and
    // could move its bytes while they are being copied.
    if (b == nullptr || b == reply || b->m_Size < 0) {
      Debug_WriteU32(reply, kAbsent);
      continue;
    }
    const int64_t size = b->m_Size;
    int64_t offset = int64_t(page) * kBufferPage;
    // A page past the end falls back to the last one: for 2500 bytes, page 3 would start at 3072,
    // so the offset becomes 2048 and the count 452. The offset is sent along, so the peer sees
    // which page it got.
    if (offset >= size) offset = size > 0 ? ((size - 1) / kBufferPage) * kBufferPage : 0;
    const int64_t count = std::max<int64_t>(0, std::min<int64_t>(size - offset, kBufferPage));
    for (int64_t v : {size, int64_t(b->m_Type), int64_t(b->m_Alignment), int64_t(b->m_Position), offset, count}) {
      Debug_WriteU32(reply, uint32_t(v));
    }
    if (count > 0) reply->WriteBytes(b->m_pData + offset, 1, int32_t(count));
  }
}

// The five header words are read for every kind, although second matters only for a grid, where
// position is the column and second the row. The value is always a string or a real; the Debug_Set
// functions store it, and the local one is freed here.
void Debug_ReadDsWrite(IBuffer* reply, DebugRequest& in) {
  const uint32_t kind = in.U32();
  const int32_t index = in.S32();
  const int32_t position = in.S32();
  const int32_t second = in.S32();
  const uint32_t type = in.U32();
  RValue value;
  if (type == 1) {
    // The temporary std::string lasts until the end of this statement, so its text is valid only
    // during the call.
    RValue_InitString(&value, Debug_ReadString(in).c_str());
  } else {
    RValue_InitUnset(&value);
    RValue_SetReal(&value, in.F64());
  }
  bool done = false;
  // A value cut off by the packet's end is not written.
  if (!in.truncated) {
    switch (kind) {
      case 0: done = Debug_SetListValue(index, position, &value); break;
      case 1: done = Debug_SetMapValue(index, position, &value); break;
      case 2: done = Debug_SetStackValue(index, position, &value); break;
      case 3: done = Debug_SetQueueValue(index, position, &value); break;
      case 4: done = Debug_SetPriorityValue(index, position, &value); break;
      case 5: done = Debug_SetGridValue(index, position, second, &value); break;
      default: break;
    }
  }
  RValue_Free(&value);
  Debug_WriteU32(reply, done ? 1 : 0);
}

void Debug_ReadPixels(IBuffer* reply, DebugRequest& in) {
  const uint32_t n = in.Fit(in.U32(), 8);
  for (uint32_t k = 0; k < n; ++k) {
    const int32_t id = in.S32();
    const bool isTexture = in.U32() != 0;
    int32_t textureId = id, surfaceId = -1;
    // A surface is answered through its texture: the texture id is looked up and the surface id
    // sent beside it. For a request by texture the surface id is -1.
    if (!isTexture) {
      const CSurface* s = GR_Surface_Get(id);
      surfaceId = id;
      textureId = s != nullptr ? s->textureId : -1;
    }
    Texture* t = nullptr;
    uint32_t* pixels = nullptr;
    if (GR_D3D_IsDeviceReady() && textureId >= 0) {
      FlushBatch();
      t = GR_Texture_Get(textureId);
      if (t != nullptr && t->width > 0 && t->height > 0) {
        pixels = isTexture ? GR_D3D_ReadSurfacePixels(t, 0, 0, t->width, t->height)
                           : GR_D3D_ReadTexturePixels(t, 0, 0, t->width, t->height);
      }
    }
    // Covers an unready device, an unknown id, an empty texture and a failed read alike. The
    // single marker replaces the whole entry.
    if (pixels == nullptr) {
      Debug_WriteU32(reply, kAbsent);
      continue;
    }
    // Four bytes for each pixel, multiplied in 64 bits: 640 by 480 gives 1228800.
    const uint64_t bytes = uint64_t(t->width) * uint64_t(t->height) * 4;
    Debug_WriteU32(reply, uint32_t(textureId));
    Debug_WriteU32(reply, uint32_t(surfaceId));
    Debug_WriteU32(reply, uint32_t(t->width));
    Debug_WriteU32(reply, uint32_t(t->height));
    Debug_WriteU32(reply, uint32_t(bytes));
    reply->WriteBytes(pixels, 1, int32_t(bytes));
    // The pixel block belongs to this function once it is returned, so it is freed after being
    // copied into the reply.
    MemFree(pixels);
  }
}

// Each writer: the index names a structure of its kind and the position lies
// inside it; the old value is released and a copy of the new one stored.
bool Debug_SetListValue(int32_t index, int32_t position, const RValue* value) {
  CDS_List* list = DsList_Lookup(index);
  if (list == nullptr || position < 0 || position >= list->Size()) return false;
  RValue_Assign(list->Get(position), value);
  return true;
}

bool Debug_SetMapValue(int32_t index, int32_t position, const RValue* value) {
  // Held until the value is stored, so the entry found by the walk cannot be moved or removed by
  // another holder of the lock.
  DsMutexLock hold;
  CDS_Map* map = DsMap_Lookup(index);
  if (map == nullptr || position < 0 || position >= map->Size()) return false;
  int32_t seen = 0;
  bool done = false;
  map->ForEach([&](DsMapEntry* e) {
    // Counts through the same walk as writeMap, so the position means the entry the peer saw
    // there, provided the map has not changed since. The key stays as it is.
    if (seen++ != position) return;
    RValue_Assign(&e->value, value);
    done = true;
  });
  return done;
}

bool Debug_SetStackValue(int32_t index, int32_t position, const RValue* value) {
  CDS_Stack* stack = DsStack_Lookup(index);
  if (stack == nullptr || position < 0 || position >= stack->Size()) return false;
  // Position 0 is the top of the stack: with 5 elements it writes Storage()[4].
  RValue_Assign(&stack->Storage()[stack->Size() - 1 - position], value);
  return true;
}

bool Debug_SetQueueValue(int32_t index, int32_t position, const RValue* value) {
  CDS_Queue* queue = DsQueue_Lookup(index);
  if (queue == nullptr || position < 0 || position >= queue->Size()) return false;
  // Counted from the head, so the position must be added to HeadIndex as in writeQueue.
  RValue_Assign(&queue->Storage()[queue->HeadIndex() + position], value);
  return true;
}

bool Debug_SetPriorityValue(int32_t index, int32_t position, const RValue* value) {
  CDS_Priority* queue = DsPriority_Lookup(index);
  if (queue == nullptr || position < 0 || position >= queue->Size()) return false;
  // The value is replaced and its priority left alone, so the element keeps its rank in the queue.
  RValue_Assign(&queue->Values()[position], value);
  return true;
}

// Contains checks both coordinates, so this needs no comparison with a size like the writers
// above.
bool Debug_SetGridValue(int32_t index, int32_t x, int32_t y, const RValue* value) {
  CDS_Grid* grid = DsGrid_Lookup(index);
  if (grid == nullptr || !grid->Contains(x, y)) return false;
  DsGrid_SetCell(grid, x, y, value);
  return true;
}
