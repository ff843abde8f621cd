#include "data/buffer_table.h"

#include <cstring>
#include <typeinfo>

#include "base/mem_alloc.h"
#include "data/buffer.h"
#include "vm/error.h"

namespace {

IBuffer** s_buffers = nullptr;
int32_t s_capacity = 0;
// Every slot below this one is filled: the search for the lowest empty slot
// starts here rather than at 0 (modules that keep many buffers, such as the
// reliable datagram queue, made each new buffer walk past all of them).
int32_t s_filledBelow = 0;

}  // namespace

int32_t Buffer_NewSlot() {
  for (int32_t i = s_filledBelow; i < s_capacity; ++i) {
    if (s_buffers[i] == nullptr) {
      // The caller may leave it empty, so it is not counted as filled yet.
      s_filledBelow = i;
      return i;
    }
  }
  const int32_t first = s_capacity;
  const int32_t grown = s_capacity == 0 ? 32 : s_capacity * 2;
  // MemRealloc hands back a zero-filled copy: the new slots are empty.
  s_buffers = static_cast<IBuffer**>(
      MemRealloc(s_buffers, static_cast<uint32_t>(grown) * sizeof(IBuffer*), __FILE__, __LINE__));
  s_capacity = grown;
  s_filledBelow = first;
  return first;
}

int32_t Buffer_Create(int32_t size, int32_t type, int32_t alignment) {
  const int32_t id = Buffer_NewSlot();
  if (static_cast<uint32_t>(type) > buffer_vbuffer) {
    Error_Runtime(
        "Unknown buffer type, should be one of buffer_fixed, buffer_grow, buffer_wrap, buffer_fast, buffer_vbuffer");
    return id;
  }
  if (type == buffer_fast) {
    s_buffers[id] = new Buffer_Fast(size, type, alignment);
  } else {
    s_buffers[id] = new Buffer_Standard(size, type, alignment);
  }
  return id;
}

int32_t Buffer_CreateFromMemory(void* memory, int32_t size, bool owns) {
  return Buffer_Add(new Buffer_Standard(memory, size, buffer_fixed, 1, owns));
}

int32_t Buffer_Add(IBuffer* buffer) {
  const int32_t id = Buffer_NewSlot();
  s_buffers[id] = buffer;
  return id;
}

IBuffer* Buffer_Get(int32_t id) {
  if (id < 0 || id >= s_capacity) return nullptr;
  return s_buffers[id];
}

void Buffer_Delete(int32_t id) {
  if (id < 0 || id >= s_capacity) return;
  delete s_buffers[id];
  s_buffers[id] = nullptr;
  if (id < s_filledBelow) s_filledBelow = id;
}

IBuffer* Buffer_Take(int32_t id) {
  if (id < 0 || id >= s_capacity) return nullptr;
  IBuffer* buffer = s_buffers[id];
  s_buffers[id] = nullptr;
  if (id < s_filledBelow) s_filledBelow = id;
  return buffer;
}

int32_t Buffer_CreateReusing(IBuffer* spare, int32_t size, int32_t type) {
  if (spare == nullptr) return Buffer_Create(size, type, 1);
  const std::type_info& made = type == buffer_fast ? typeid(Buffer_Fast) : typeid(Buffer_Standard);
  if (size < 0 || static_cast<uint32_t>(type) > buffer_vbuffer || typeid(*spare) != made || !spare->m_OwnsMemory ||
      spare->m_InUse != 0) {
    delete spare;
    return Buffer_Create(size, type, 1);
  }
  static_assert(sizeof(IBuffer) == 88, "a new IBuffer field needs its start value set here too");
  // The fields as IBuffer(size, type, 1) sets them; alignment 1 puts the
  // data at the start of the block, which has one byte to spare.
  const uint32_t rawSize = static_cast<uint32_t>(size) + 1;
  if (spare->m_RawSize == rawSize && spare->m_pRawData != nullptr) {
    std::memset(spare->m_pRawData, 0, rawSize);
  } else {
    MemFree(spare->m_pRawData);
    spare->m_pRawData = static_cast<uint8_t*>(MemAlloc(rawSize, __FILE__, __LINE__, true));
    spare->m_RawSize = rawSize;
  }
  spare->m_pData = spare->m_pRawData;
  spare->m_Size = size;
  spare->m_Alignment = 1;
  spare->m_Type = type;
  spare->m_Position = 0;
  spare->m_UsedSize = size;
  spare->m_WrapPhase = 0;
  RValue_Release(&spare->m_Scratch);
  RValue_SetReal(&spare->m_Scratch, 0.0);
  return Buffer_Add(spare);
}

void Buffer_DeleteAll() {
  for (int32_t i = 0; i < s_capacity; ++i) {
    delete s_buffers[i];
    s_buffers[i] = nullptr;
  }
  s_filledBelow = 0;
}

int Buffer_WriteById(int32_t id, int32_t type, const RValue* value) {
  IBuffer* b = Buffer_Get(id);
  if (b == nullptr) {
    Error_Report("Illegal Buffer Index", false);
    return BUFFER_FAILED;
  }
  return b->Write(type, value);
}

int32_t Buffer_TableCapacity() { return s_capacity; }
