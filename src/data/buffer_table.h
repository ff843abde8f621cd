// The buffer table: buffer ids are indexes into one growable array of
// IBuffer pointers, shared by the buffer built-ins and every module that
// hands buffers to game code. Main thread only; not locked.
#pragma once
#include <cstdint>

#include "vm/function_table.h"

class IBuffer;
struct RValue;

// The lowest empty slot; a full table doubles (to 32 from 0). The slot stays
// empty until the caller fills it.
int32_t Buffer_NewSlot();
// A new buffer in a new slot. A type outside 0..4 raises the fatal "Unknown
// buffer type" error and gives the id with its slot left empty.
int32_t Buffer_Create(int32_t size, int32_t type, int32_t alignment);
// A fixed buffer over memory (MemAlloc'd when owns is set), alignment 1.
int32_t Buffer_CreateFromMemory(void* memory, int32_t size, bool owns);
// Puts an existing buffer (now owned by the table) in a new slot.
int32_t Buffer_Add(IBuffer* buffer);
// Null for an id outside the table or an empty slot.
IBuffer* Buffer_Get(int32_t id);
void Buffer_Delete(int32_t id);
// Empties the slot of id without deleting its buffer, which the caller owns
// from then on (null for an id outside the table or an empty slot). For
// modules that make and drop a buffer per packet and keep the object for
// the next one.
IBuffer* Buffer_Take(int32_t id);
// Buffer_Create(size, type, 1), made from spare (a buffer taken out of the
// table earlier, or null) when spare is of the class that type makes, owns
// its memory and is in no use: it is then refilled in place to exactly what
// a new buffer would be (zero-filled bytes, position 0, used size = size, no
// scratch text), keeping its block when that has the size needed. Any other
// spare is deleted. Either way the caller no longer owns spare.
int32_t Buffer_CreateReusing(IBuffer* spare, int32_t size, int32_t type);
// Deletes every buffer (last step of shutdown); the table keeps its capacity.
void Buffer_DeleteAll();
// Write's result, or -1 after "Illegal Buffer Index" for a bad id.
int Buffer_WriteById(int32_t id, int32_t type, const RValue* value);
int32_t Buffer_TableCapacity();

// The handlers of the asynchronous save and load built-ins come from their
// own module, which installs them before registration; a null handler's row
// is not registered.
struct BufferAsyncBuiltins {
  BuiltinFunction saveAsync;
  BuiltinFunction loadAsync;
  BuiltinFunction groupBegin;
  BuiltinFunction groupEnd;
  BuiltinFunction groupOption;
};
extern BufferAsyncBuiltins g_BufferAsyncBuiltins;

// Registers the buffer built-ins through Function_Add, in their fixed order.
void Buffer_RegisterBuiltins();
