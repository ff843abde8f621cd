// Byte buffers: a block of memory with a position, a vocabulary of typed
// values and an end behaviour by type (fixed buffers refuse, grow buffers
// double, wrap buffers continue at their start). Game code reaches them by id
// through the buffer table (buffer_table.h); network packets, saved games,
// buffer sounds, file handles and vertex data use the same objects.
//
// Main thread only; nothing here takes a lock.
#pragma once
#include <cstdint>

#include "vm/rvalue.h"

// Buffer types. Every type other than grow and wrap behaves as fixed.
enum BufferType : int32_t {
  buffer_fixed = 0,
  buffer_grow = 1,
  buffer_wrap = 2,
  buffer_fast = 3,
  buffer_vbuffer = 4,
  buffer_network = 5,  // a constant only: no buffer of this type is made
};

// Data types of Write, Read, Peek, Poke and Fill; values are little-endian.
enum BufferDataType : int32_t {
  buffer_u8 = 1,
  buffer_s8 = 2,
  buffer_u16 = 3,
  buffer_s16 = 4,
  buffer_u32 = 5,
  buffer_s32 = 6,
  buffer_f16 = 7,  // has a size but is neither written nor read
  buffer_f32 = 8,
  buffer_f64 = 9,
  buffer_bool = 10,
  buffer_string = 11,  // text and its terminating zero
  buffer_u64 = 12,
  buffer_text = 13,  // text without a terminating zero
};

enum BufferSeekBase : int32_t {
  buffer_seek_start = 0,
  buffer_seek_relative = 1,
  buffer_seek_end = 2,
};

// Operation results.
// The largest buffer game code may make or grow (256 MiB): larger requests
// are refused as an illegal size rather than ending the process.
constexpr int32_t BUFFER_MAX_BYTES = 1 << 28;

constexpr int BUFFER_OK = 0;
constexpr int BUFFER_FAILED = -1;     // type not writable, no text, or failure
constexpr int BUFFER_NO_ROOM = -2;
constexpr int BUFFER_PAST_END = -3;   // the real a Read past the end gives
constexpr int BUFFER_FAST_TYPE = -4;  // a fast buffer takes only buffer_u8

class IBuffer {
 public:
  // size bytes (zero-filled) of the given type; the alignment kept is the
  // smallest power of two not below (alignment mod 512), 1 for 0 and 1.
  IBuffer(int32_t size, int32_t type, int32_t alignment);
  // Over given memory, which is not re-aligned; owns decides whether the
  // destructor frees it through MemFree.
  IBuffer(void* memory, int32_t size, int32_t type, int32_t alignment, bool owns);
  // Empty: a grow buffer of size 0 without memory.
  IBuffer();
  IBuffer(const IBuffer&) = delete;
  IBuffer& operator=(const IBuffer&) = delete;

  // Virtual operations in their fixed slot order.
  virtual ~IBuffer();
  // 0 done, -1 type not writable or no text, -2 no room.
  virtual int Write(int32_t type, const RValue* value);
  // 0 done; -1 failed (result real -3 when reading past the end).
  virtual int Read(int32_t type, RValue* result);
  // Returns the new position.
  virtual int32_t Seek(int32_t base, int32_t offset);
  virtual void Peek(int32_t offset, int32_t type, RValue* result);
  virtual void Poke(int32_t offset, int32_t type, const RValue* value);
  // Files, text, digests, compression and surfaces (buffer_io.cpp).
  virtual bool Save(const char* fileName, int32_t offset, int32_t size);
  virtual bool Load(const char* fileName, int32_t sourceOffset, int32_t sourceSize, int32_t destinationOffset);
  virtual void Base64Encode(RValue* result, int32_t offset, int32_t size);
  virtual bool Base64Decode(const char* text, int32_t destinationOffset, int32_t size);
  virtual void MD5(RValue* result, int32_t offset, int32_t size);
  virtual void SHA1(RValue* result, int32_t offset, int32_t size);
  // A negative size does nothing; sizes from 0 up keep min(old, new) bytes.
  // A buffer in use by a buffer sound keeps its memory and size: the call
  // reports "Cannot resize buffer, it's in use" instead.
  virtual void Resize(int32_t newSize);
  virtual void Copy(int32_t sourceOffset, int32_t size, IBuffer* destination, int32_t destinationOffset);
  virtual void Fill(int32_t offset, int32_t size, int32_t type, const RValue* value);
  virtual void GetSurface(int32_t surfaceId, int32_t mode, int32_t offset, int32_t modulo);
  virtual void SetSurface(int32_t surfaceId, int32_t offset);
  // New MemAlloc'd blocks (the caller owns them) or null.
  virtual uint8_t* Compress(int32_t offset, int32_t size, int32_t* compressedLength);
  virtual uint8_t* Decompress(int32_t* length);

  // Unaligned byte transfers at the position, like fread and fwrite; each
  // returns the byte count moved (element size x count at most).
  int32_t ReadBytes(void* destination, int32_t elementSize, int32_t count);
  int32_t WriteBytes(const void* source, int32_t elementSize, int32_t count);
  // A new MemAlloc'd copy of the buffer_string at the position, null when
  // nothing could be read.
  char* ReadString();
  // Writes text as a buffer_string; Write's result.
  int WriteText(const char* text);

  // Buffer sounds raise the in-use count while they play from the buffer;
  // buffer_delete refuses a buffer whose count is above 0.
  void AddUse() { ++m_InUse; }
  void ReleaseUse() { --m_InUse; }
  // Used size = min(max(used size, end), size).
  void RaiseUsed(int64_t end);

  uint8_t* m_pRawData;   // as allocated, or the foreign memory
  uint32_t m_RawSize;    // size + alignment bytes
  uint8_t* m_pData;      // the raw block rounded up to the alignment
  int32_t m_Size;        // bytes
  int32_t m_Alignment;   // power of two, 1..512
  int32_t m_Type;        // BufferType
  int32_t m_Position;
  int32_t m_UsedSize;    // highest end written, never above m_Size
  int32_t m_WrapPhase;   // 0..alignment-1: alignment is measured on phase + position
  int32_t m_InUse;
  RValue m_Scratch;      // carries strings through ReadString and WriteText
  bool m_OwnsMemory;

 protected:
  // Rounds the position up to the alignment (measured with the phase); a
  // wrap buffer's position then comes back inside the buffer.
  void AlignPosition();
  // Brings a wrap buffer's position p into 0..size-1, moving the phase one
  // lap's worth for every lap passed forwards or backwards.
  int64_t WrapInto(int64_t p);
  bool Wraps() const { return m_Type == buffer_wrap; }
  bool Grows() const { return m_Type == buffer_grow; }
};

class Buffer_Standard final : public IBuffer {
 public:
  using IBuffer::IBuffer;
  ~Buffer_Standard() override;
};

// A buffer of single bytes: only buffer_u8, no alignment, no wrap and no
// used-size bookkeeping.
class Buffer_Fast final : public IBuffer {
 public:
  using IBuffer::IBuffer;
  int Write(int32_t type, const RValue* value) override;
  int Read(int32_t type, RValue* result) override;
  void Peek(int32_t offset, int32_t type, RValue* result) override;
  void Poke(int32_t offset, int32_t type, const RValue* value) override;
};

// Copies count bytes (the whole source when negative) from source + offset
// into the destination at destinationOffset. mayGrow lets the destination
// resize to exactly fit; either side may wrap. Returns the destination offset
// after the last byte (modulo the size when wrapping) or -1.
int32_t Buffer_CopyFromMemory(IBuffer* destination, const void* source, int32_t sourceLength,
                              int32_t sourceOffset, int32_t count, int32_t destinationOffset, bool mayGrow,
                              bool destinationWraps, bool sourceWraps);
// The same between two plain blocks, without growing and without a used size.
int32_t Buffer_CopyMemory(void* destination, int32_t destinationLength, const void* source,
                          int32_t sourceLength, int32_t sourceOffset, int32_t count, int32_t destinationOffset,
                          bool destinationWraps, bool sourceWraps);
// Byte size of a data type: 0 for strings, text and unknown types.
int32_t Buffer_SizeOf(int32_t type);
