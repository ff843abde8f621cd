/*
 * Holds typed values, strings and raw bytes in a memory block and moves a position through it.
 * Typed writes turn a value into little-endian bytes with Buffer_MakeValueBytes, and typed reads
 * rebuild it with Buffer_BytesToValue. Both first round the position up to the alignment, and a
 * wrap buffer carries a phase so that this rounding stays even across laps. Growth goes through
 * Resize, which can refuse, so callers compare m_Size again afterwards. Block copies first settle
 * the source range, then the destination range, and only then move bytes.
 */
#include "data/buffer.h"

#include <cstring>

#include "base/mem_alloc.h"
#include "data/buffer_internal.h"
#include "vm/arg_readers.h"
#include "vm/error.h"

namespace {

// Kept in 64 bits so that sums such as position + length are compared with the cap before they are
// narrowed to int32_t.
constexpr int64_t kMaxBufferBytes = BUFFER_MAX_BYTES;

int32_t clampInt32(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Remainder that stays in 0..m-1 for negative v too: floorMod(-3, 10) takes r = -3 and gives 7. m
// must be above 0.
int64_t floorMod(int64_t v, int64_t m) {
  int64_t r = v % m;
  return r < 0 ? r + m : r;
}

// Worked values: 12 gives 16, 511 gives 512, 520 becomes 8 and stays 8, while 512 becomes 0 and so
// gives 1. Negative requests also give 1. The result must be a power of two because alignUp and
// AlignPosition use a - 1 as a bit mask.
int32_t keptAlignment(int32_t requested) {
  int32_t a = requested % 512;
  if (a <= 1) return 1;
  int32_t p = 1;
  while (p < a) p <<= 1;
  return p;
}

// Moves the pointer by at most alignment - 1 bytes, which is why the blocks are allocated with
// alignment extra bytes. With alignment 16, address 0x1003 becomes 0x1012 after the addition and
// 0x1010 after the mask.
uint8_t* alignUp(uint8_t* raw, int32_t alignment) {
  uintptr_t p = reinterpret_cast<uintptr_t>(raw);
  uintptr_t a = static_cast<uintptr_t>(alignment);
  return reinterpret_cast<uint8_t*>((p + a - 1) & ~(a - 1));
}

// The three setters release the old content before overwriting it, so a string held by the value
// is not leaked. The value must therefore already be initialised when it is passed in.
void setInt32(RValue* v, int32_t i) {
  RValue_Release(v);
  v->v32 = i;
  v->kind = VALUE_INT32;
}

void setInt64(RValue* v, int64_t i) {
  RValue_Release(v);
  v->v64 = i;
  v->kind = VALUE_INT64;
}

void setReal(RValue* v, double d) {
  RValue_Release(v);
  RValue_SetReal(v, d);
}

// The copy between two blocks once both sides are settled: offsets in range,
// count final; a side that crosses its end continues at 0. Returns the
// destination offset after the last byte.
int64_t copyPieces(uint8_t* dst, int64_t dstLen, int64_t d, bool dstCrosses, const uint8_t* src, int64_t srcLen,
                   int64_t s, bool srcCrosses, int64_t count) {
  if (!dstCrosses && !srcCrosses) {
    // memmove rather than memcpy, because source and destination can lie in the same block and
    // overlap.
    if (count > 0) std::memmove(dst + d, src + s, static_cast<size_t>(count));
    return d + count;
  }
  // Each turn moves the longest piece that stays inside both blocks. For a destination of 10
  // bytes, d = 8 and count = 5, it moves 2 bytes to offset 8, then 3 bytes to offset 0, and
  // returns 3.
  while (count > 0) {
    int64_t n = count;
    if (dstCrosses && dstLen - d < n) n = dstLen - d;
    if (srcCrosses && srcLen - s < n) n = srcLen - s;
    std::memmove(dst + d, src + s, static_cast<size_t>(n));
    count -= n;
    s += n;
    // A source that does not cross has its count cut to fit, so it reaches srcLen only when count
    // is already 0.
    if (s >= srcLen) s = 0;
    d += n;
    if (dstCrosses && d >= dstLen) d = 0;
  }
  return d;
}

// Step 3 of the copies: where the source bytes come from (count already
// defaulted). A source that wraps continues at 0 past its end.
struct SourceSpan {
  const uint8_t* bytes;
  int64_t length, offset, count;
  bool crosses;
};

// Needs srcLen of at least 1, which both callers check: floorMod divides by it and the clamp uses
// srcLen - 1. A wrapping source of 10 bytes with offset -3 starts at 7, and its count is not cut,
// so a long copy repeats the source.
SourceSpan settleSource(const void* source, int64_t srcLen, int64_t offset, int64_t count, bool wraps) {
  SourceSpan span{static_cast<const uint8_t*>(source), srcLen, offset, count < 0 ? srcLen : count, false};
  if (wraps) {
    span.offset = floorMod(offset, srcLen);
    span.crosses = span.offset + span.count > srcLen;
  } else {
    if (span.offset < 0) span.offset = 0;
    // An offset past the end is pulled back to the last byte instead of being refused: offset 15
    // in 10 bytes becomes 9, and the count is then cut to 1.
    if (span.offset > srcLen - 1) span.offset = srcLen - 1;
    if (span.count > srcLen - span.offset) span.count = srcLen - span.offset;
  }
  return span;
}

// Copies the span to dst + d; the offset after the last byte, modulo the
// destination length when it wraps.
int64_t copySpan(uint8_t* dst, int64_t dstLen, int64_t d, bool dstCrosses, bool dstWraps, const SourceSpan& src) {
  int64_t after = copyPieces(dst, dstLen, d, dstCrosses, src.bytes, src.length, src.offset, src.crosses, src.count);
  // A piece that ends exactly at the end of a wrapping destination does not count as crossing, so
  // its offset comes back equal to dstLen and is turned into 0 here.
  if (dstWraps && after >= dstLen) after %= dstLen;
  return after;
}

// Destination rules without growth: false when nothing can be copied.
bool settleDestination(int64_t dstLen, int64_t requested, int64_t* d, int64_t* count, bool wraps, bool* crosses) {
  if (dstLen < 1) return false;
  *crosses = false;
  if (wraps) {
    *d = floorMod(requested, dstLen);
    *crosses = *d + *count > dstLen;
    return true;
  }
  *d = requested < 0 ? 0 : requested;
  // Unlike the source offset, a destination offset past the end is refused, not clamped.
  if (*d >= dstLen) return false;
  if (*count > dstLen - *d) *count = dstLen - *d;
  return true;
}

}  // namespace

// Gives the bytes of a value in out->data and out->length, or false when the type or text cannot
// be written. Numbers are stored in out->small, so data points into out itself and a plain copy of
// the struct would still point at the first one. Text is not copied: data is the pointer from
// Arg_GetString and must be used while that text lives.
bool Buffer_MakeValueBytes(int32_t type, const RValue* value, bool fillIntegers, BufferValueBytes* out) {
  out->data = out->small;
  out->length = 0;
  uint64_t bits = 0;
  switch (type) {
    case buffer_u8:
    case buffer_s8:
    case buffer_s16:
    // Narrow types need no range check because only the low bytes are stored: 300 is 0x12C, so as
    // buffer_u8 it becomes 0x2C, or 44.
    case buffer_s32: bits = static_cast<uint32_t>(Arg_GetInt32(value, 0)); break;
    case buffer_u16:
    case buffer_u32:
      // Fill passes true and takes the signed reader for these unsigned types; Write and Poke pass
      // false.
      bits = fillIntegers ? static_cast<uint32_t>(Arg_GetInt32(value, 0)) : Arg_GetUInt32(value, 0);
      break;
    case buffer_f32: {
      float f = Arg_GetFloat(value, 0);
      uint32_t u;
      std::memcpy(&u, &f, 4);
      bits = u;
      break;
    }
    case buffer_f64: {
      double d = Arg_GetReal(value, 0);
      std::memcpy(&bits, &d, 8);
      break;
    }
    case buffer_bool: bits = Arg_GetBool(value, 0) ? 1 : 0; break;
    case buffer_u64: bits = static_cast<uint64_t>(Arg_GetInt64(value, 0)); break;
    case buffer_string:
    case buffer_text: {
      const char* text = Arg_GetString(value, 0);
      if (text == nullptr) return false;
      out->data = reinterpret_cast<const uint8_t*>(text);
      // The extra byte for buffer_string is the terminating zero already present after the text.
      out->length = static_cast<int64_t>(std::strlen(text)) + (type == buffer_string ? 1 : 0);
      return true;
    }
    default: return false;  // buffer_f16 and unknown types
  }
  out->length = Buffer_SizeOf(type);  // the low bytes of bits, little-endian
  for (int i = 0; i < 8; ++i) out->small[i] = static_cast<uint8_t>(bits >> (8 * i));
  return true;
}

void Buffer_BytesToValue(int32_t type, const uint8_t* b, RValue* result) {
  uint64_t v = 0;
  // Reads exactly Buffer_SizeOf(type) bytes from b, so the caller must provide that many; bytes
  // 0x34 0x12 give 0x1234.
  for (int i = 0; i < Buffer_SizeOf(type); ++i) v |= static_cast<uint64_t>(b[i]) << (8 * i);
  switch (type) {
    case buffer_u8:
    case buffer_bool: setInt32(result, static_cast<int32_t>(v & 0xFF)); break;
    // The cast through the signed type extends the sign: byte 0xFF gives -1.
    case buffer_s8: setInt32(result, static_cast<int8_t>(v)); break;
    case buffer_u16: setInt32(result, static_cast<int32_t>(v & 0xFFFF)); break;
    case buffer_s16: setInt32(result, static_cast<int16_t>(v)); break;
    // Needs the 64-bit kind, since values above 2147483647 do not fit a VALUE_INT32.
    case buffer_u32: setInt64(result, static_cast<int64_t>(v & 0xFFFFFFFFu)); break;
    case buffer_s32: setInt32(result, static_cast<int32_t>(static_cast<uint32_t>(v))); break;
    case buffer_f32: {
      uint32_t u = static_cast<uint32_t>(v);
      float f;
      std::memcpy(&f, &u, 4);
      setReal(result, f);
      break;
    }
    case buffer_f64: {
      double d;
      std::memcpy(&d, &v, 8);
      setReal(result, d);
      break;
    }
    // The bits are kept, so values of 2^63 and above appear as negative VALUE_INT64 numbers.
    case buffer_u64: setInt64(result, static_cast<int64_t>(v)); break;
    default: setReal(result, 0.0); break;
  }
}

int32_t Buffer_SizeOf(int32_t type) {
  // Indexed by BufferDataType, so the order must follow that enum. No size may exceed 8, because
  // Read and Peek collect the bytes in an 8-byte array.
  static const int32_t kSizes[14] = {0, 1, 1, 2, 2, 4, 4, 2, 4, 8, 1, 0, 8, 0};
  return type >= 0 && type <= 13 ? kSizes[type] : 0;
}

IBuffer::IBuffer(int32_t size, int32_t type, int32_t alignment) : IBuffer() {
  if (size < 0) size = 0;
  m_Alignment = keptAlignment(alignment);
  m_Type = type;
  // The alignment bytes are added even for size 0, leaving room for alignUp to move the start.
  m_RawSize = static_cast<uint32_t>(size) + static_cast<uint32_t>(m_Alignment);
  m_pRawData = static_cast<uint8_t*>(MemAlloc(m_RawSize, __FILE__, __LINE__, true));
  m_pData = alignUp(m_pRawData, m_Alignment);
  m_Size = size;
  // The whole block counts as used from the start. The used size falls behind m_Size only after a
  // Resize enlarges the buffer.
  m_UsedSize = size;
}

IBuffer::IBuffer(void* memory, int32_t size, int32_t type, int32_t alignment, bool owns) : IBuffer() {
  if (size < 0) size = 0;
  m_pRawData = static_cast<uint8_t*>(memory);
  m_pData = m_pRawData;
  m_RawSize = static_cast<uint32_t>(size);
  m_Size = size;
  m_UsedSize = size;
  m_Type = type;
  // The alignment applies to positions within the block only; the address of the given memory is
  // left as it is.
  m_Alignment = keptAlignment(alignment);
  m_OwnsMemory = owns;
}

IBuffer::IBuffer()
    : m_pRawData(nullptr),
      m_RawSize(0),
      m_pData(nullptr),
      m_Size(0),
      m_Alignment(1),
      m_Type(buffer_grow),
      m_Position(0),
      m_UsedSize(0),
      m_WrapPhase(0),
      m_InUse(0),
      m_OwnsMemory(true) {
  // The other constructors delegate here, so m_Scratch holds a valid value before the first
  // RValue_SetString or RValue_Release touches it.
  RValue_SetReal(&m_Scratch, 0.0);
}

IBuffer::~IBuffer() {
  RValue_Release(&m_Scratch);
  // Frees the address that was allocated; m_pData may lie some bytes further on.
  if (m_OwnsMemory) MemFree(m_pRawData);
  m_pRawData = nullptr;
  m_pData = nullptr;
}

Buffer_Standard::~Buffer_Standard() = default;

// Keeps phase + position equal, modulo the alignment, to the distance travelled without wrapping.
// With size 10, alignment 4 and phase 0, p = 23 is 2 laps: p becomes 3 and the phase (2 * 2) % 4 =
// 0, and 23 % 4 is also 3.
int64_t IBuffer::WrapInto(int64_t p) {
  const int64_t size = m_Size;
  const int64_t a = m_Alignment;
  if (size <= 0) return 0;  // a wrap buffer of size 0 has only position 0
  if (p >= size) {
    int64_t laps = p / size;
    p -= laps * size;
    m_WrapPhase = static_cast<int32_t>((m_WrapPhase + (laps % a) * (size % a)) % a);
  } else if (p < 0) {
    // Rounds up, so that p = -1 with size 10 goes back one lap to 9, and p = -10 goes back one lap
    // to 0.
    int64_t laps = (-p + size - 1) / size;
    p += laps * size;
    m_WrapPhase = static_cast<int32_t>(floorMod(m_WrapPhase - (laps % a) * (size % a), a));
  }
  return p;
}

void IBuffer::AlignPosition() {
  const int64_t a = m_Alignment;
  // With phase 2, position 3 and alignment 4 the sum 5 rounds up to 8, and taking the phase off
  // again gives position 6. The mask relies on the alignment being a power of two.
  int64_t p = ((m_WrapPhase + static_cast<int64_t>(m_Position) + a - 1) & ~(a - 1)) - m_WrapPhase;
  if (Wraps() && m_Size > 0 && p >= m_Size) p = WrapInto(p);
  m_Position = clampInt32(p);
}

void IBuffer::RaiseUsed(int64_t end) {
  if (end > m_UsedSize) m_UsedSize = static_cast<int32_t>(end < m_Size ? end : m_Size);
  if (m_UsedSize > m_Size) m_UsedSize = m_Size;
}

// The position is aligned before anything can fail, so a refused write may still leave it moved up
// to the next aligned offset.
int IBuffer::Write(int32_t type, const RValue* value) {
  AlignPosition();
  // After AlignPosition a wrap buffer with bytes is always below its size, so it stops here only
  // when its size is 0.
  if (m_Position >= m_Size && !Grows()) return BUFFER_NO_ROOM;
  BufferValueBytes bytes;
  if (!Buffer_MakeValueBytes(type, value, false, &bytes)) return BUFFER_FAILED;
  const int64_t length = bytes.length;
  const int64_t end = static_cast<int64_t>(m_Position) + length;
  if (end > m_Size) {
    if (Grows()) {
      // Doubling starts from 1 so that a buffer resized to 0 can grow again.
      int64_t newSize = m_Size > 0 ? m_Size : 1;
      while (newSize < end) newSize *= 2;
      // The cap is tested on the doubled size, before the cast. From size 10, an end of 25 gives
      // 20 and then 40.
      if (newSize > kMaxBufferBytes) return BUFFER_NO_ROOM;
      Resize(static_cast<int32_t>(newSize));
      // Resize returns nothing and leaves the size alone while the buffer is in use, so the room
      // is checked again before copying.
      if (m_Size < end) return BUFFER_NO_ROOM;
    } else if (Wraps()) {
      int64_t p = m_Position;
      for (int64_t i = 0; i < length; ++i) {
        // A value longer than the buffer goes round more than once, and its later bytes overwrite
        // the earlier ones. Each lap moves the phase by one buffer size, as WrapInto does.
        m_pData[p++] = bytes.data[i];
        if (p >= m_Size) {
          p = 0;
          m_WrapPhase = static_cast<int32_t>((m_WrapPhase + static_cast<int64_t>(m_Size)) % m_Alignment);
        }
      }
      m_Position = static_cast<int32_t>(p);
      m_UsedSize = m_Size;  // the bytes reached the end
      return BUFFER_OK;
    } else {
      return BUFFER_NO_ROOM;
    }
  }
  if (length > 0) std::memcpy(m_pData + m_Position, bytes.data, static_cast<size_t>(length));
  m_Position = static_cast<int32_t>(end);
  RaiseUsed(m_Position);
  return BUFFER_OK;
}

int IBuffer::Read(int32_t type, RValue* result) {
  // The result is set first, so a failed read leaves a defined real rather than the caller's old
  // value.
  setReal(result, 0.0);
  AlignPosition();
  if (m_Position >= m_Size) {
    setReal(result, BUFFER_PAST_END);
    return BUFFER_FAILED;
  }
  if (type == buffer_string || type == buffer_text) {
    // Up to the first zero before the used size; these reads never wrap.
    const int64_t start = m_Position;
    int64_t stop = start;
    while (stop < m_UsedSize && m_pData[stop] != 0) ++stop;
    const int64_t length = stop - start;
    // The block is requested zero-filled with one byte more than the text, which supplies the
    // terminator.
    char* text = static_cast<char*>(MemAlloc(static_cast<uint32_t>(length) + 1, __FILE__, __LINE__, true));
    if (length > 0) std::memcpy(text, m_pData + start, static_cast<size_t>(length));
    RValue_Release(result);
    result->pRefString = RefString_Adopt(text);
    result->kind = VALUE_STRING;
    // Steps over the terminating zero, and by the same one byte when the scan stopped at the used
    // size without finding one.
    m_Position = clampInt32(start + length + 1);
    return BUFFER_OK;
  }
  const int32_t n = Buffer_SizeOf(type);
  uint8_t raw[8] = {};
  if (static_cast<int64_t>(m_Position) + n > m_Size) {
    if (!Wraps()) {
      setReal(result, BUFFER_PAST_END);
      return BUFFER_FAILED;
    }
    int64_t p = m_Position;
    for (int32_t i = 0; i < n; ++i) {
      raw[i] = m_pData[p++];
      if (p >= m_Size) {
        p = 0;
        m_WrapPhase = static_cast<int32_t>((m_WrapPhase + static_cast<int64_t>(m_Size)) % m_Alignment);
      }
    }
    m_Position = static_cast<int32_t>(p);
  } else {
    if (n > 0) std::memcpy(raw, m_pData + m_Position, static_cast<size_t>(n));
    m_Position += n;
  }
  // The position has already moved by then: a buffer_f16 read skips its 2 bytes and still fails.
  if (type == buffer_f16 || n == 0) return BUFFER_FAILED;  // result stays real 0
  Buffer_BytesToValue(type, raw, result);
  return BUFFER_OK;
}

// Seeks from the start or the end reset the phase, so alignment is measured from offset 0 again; a
// relative seek keeps it through WrapInto. A start offset is not limited to the size here, and an
// unknown base leaves the position alone.
int32_t IBuffer::Seek(int32_t base, int32_t offset) {
  switch (base) {
    case buffer_seek_start:
      m_Position = offset > 0 ? offset : 0;
      m_WrapPhase = 0;
      break;
    case buffer_seek_relative: {
      int64_t p = static_cast<int64_t>(m_Position) + offset;
      if (Wraps()) {
        m_Position = static_cast<int32_t>(WrapInto(p));
      } else {
        m_Position = clampInt32(p > 0 ? p : 0);
      }
      break;
    }
    case buffer_seek_end: {
      m_WrapPhase = 0;
      int32_t back = offset > 0 ? offset : 0;
      if (back > m_Size) back = m_Size;
      m_Position = m_Size - back;
      break;
    }
    default: break;
  }
  return m_Position;
}

void IBuffer::Peek(int32_t offset, int32_t type, RValue* result) {
  if (type == buffer_f16 || type == buffer_string || type == buffer_text || Buffer_SizeOf(type) == 0) {
    setReal(result, 0.0);
    return;
  }
  const int32_t n = Buffer_SizeOf(type);
  // Here and in the range check below, the result keeps what the caller had in it. Peek neither
  // aligns the offset nor moves the position.
  if (offset < 0 || m_Size <= 0) return;
  uint8_t raw[8];
  if (Wraps()) {
    int64_t p = offset % m_Size;
    for (int32_t i = 0; i < n; ++i) {
      raw[i] = m_pData[p];
      if (++p >= m_Size) p = 0;
    }
  } else {
    // Subtracting the width keeps the whole value inside: with 10 bytes and a 4-byte type the last
    // valid offset is 6.
    if (offset > static_cast<int64_t>(m_Size) - n) return;
    std::memcpy(raw, m_pData + offset, static_cast<size_t>(n));
  }
  Buffer_BytesToValue(type, raw, result);
}

void IBuffer::Poke(int32_t offset, int32_t type, const RValue* value) {
  if (offset < 0) return;
  BufferValueBytes bytes;
  if (!Buffer_MakeValueBytes(type, value, false, &bytes)) return;
  const int64_t n = bytes.length;
  if (Wraps()) {
    if (m_Size <= 0) return;
    int64_t p = offset % m_Size;
    const int64_t end = p + n;
    for (int64_t i = 0; i < n; ++i) {
      m_pData[p] = bytes.data[i];
      if (++p >= m_Size) p = 0;
    }
    // end may lie past the size when the value wrapped; RaiseUsed cuts it to m_Size.
    RaiseUsed(end);
    return;
  }
  if (offset > static_cast<int64_t>(m_Size) - n) return;
  if (n > 0) std::memcpy(m_pData + offset, bytes.data, static_cast<size_t>(n));
  RaiseUsed(static_cast<int64_t>(offset) + n);
}

void IBuffer::Resize(int32_t newSize) {
  if (newSize < 0) return;
  // A buffer sound plays straight out of the memory: it must not move.
  if (m_InUse > 0) {
    Error_Report("Cannot resize buffer, it's in use", false);
    return;
  }
  const uint32_t rawSize = static_cast<uint32_t>(newSize) + static_cast<uint32_t>(m_Alignment);
  uint8_t* raw = static_cast<uint8_t*>(MemAlloc(rawSize, __FILE__, __LINE__, false));
  uint8_t* data = alignUp(raw, m_Alignment);
  const int32_t keep = m_Size < newSize ? m_Size : newSize;
  // The old bytes must be copied before the old block is freed. The new block is not requested
  // zero-filled, so the memset below clears the part beyond them.
  if (keep > 0) std::memcpy(data, m_pData, static_cast<size_t>(keep));
  std::memset(data + keep, 0, static_cast<size_t>(newSize - keep));
  if (m_OwnsMemory) MemFree(m_pRawData);
  m_pRawData = raw;
  m_RawSize = rawSize;
  m_pData = data;
  m_Size = newSize;
  m_OwnsMemory = true;  // a buffer over foreign memory now has its own
  // A position outside the new size returns to the start, with the phase cleared to match.
  if (m_Position >= newSize) {
    m_Position = 0;
    m_WrapPhase = 0;
  }
  int32_t used = m_Position > m_UsedSize ? m_Position : m_UsedSize;
  m_UsedSize = used < newSize ? used : newSize;
}

// A destination of size 0 may be enlarged whatever its type, not only a grow buffer.
void IBuffer::Copy(int32_t sourceOffset, int32_t size, IBuffer* destination, int32_t destinationOffset) {
  if (destination == nullptr) return;
  Buffer_CopyFromMemory(destination, m_pData, m_Size, sourceOffset, size, destinationOffset,
                        destination->m_Type == buffer_grow || destination->m_Size == 0,
                        destination->m_Type == buffer_wrap, Wraps());
}

// Places the value at aligned offsets and zeroes the gaps between. With alignment 4, a buffer_u8
// value, offset 0 and size 10, the value lands at 0, 4 and 8 and the other bytes become 0. An
// offset that is not aligned starts with a zeroed gap.
void IBuffer::Fill(int32_t offset, int32_t size, int32_t type, const RValue* value) {
  if (m_Size <= 0) return;
  BufferValueBytes bytes;
  if (!Buffer_MakeValueBytes(type, value, true, &bytes)) return;
  const int64_t n = bytes.length;
  if (n <= 0) return;  // an empty text would never advance the cursor
  int64_t count = size < 0 ? m_Size : size;
  int64_t start = offset;
  if (Wraps()) {
    start = floorMod(start, m_Size);
  } else {
    if (start < 0 || start >= m_Size) return;
    if (count > m_Size - start) count = m_Size - start;
  }
  const int64_t end = start + count;
  const int64_t a = m_Alignment;
  auto put = [&](int64_t at, const uint8_t* src, int64_t len) {
    // The cursor runs on past the size in a wrap buffer and is reduced only here, so the alignment
    // is measured on the unwrapped offset.
    for (int64_t i = 0; i < len; ++i) m_pData[(at + i) % m_Size] = src ? src[i] : 0;
  };
  int64_t cursor = start;
  bool valueNext = (start % a) == 0 && n <= count;
  while (cursor < end) {
    if (valueNext) {
      put(cursor, bytes.data, n);
      cursor += n;
      valueNext = false;
      continue;
    }
    int64_t gapEnd = (cursor + a - 1) / a * a;
    if (gapEnd > end) gapEnd = end;
    put(cursor, nullptr, gapEnd - cursor);
    cursor = gapEnd;
    // A value that no longer fits whole is not cut short; the remaining bytes are zeroed instead.
    if (end - cursor < n) {
      put(cursor, nullptr, end - cursor);
      break;
    }
    valueNext = true;
  }
  RaiseUsed(end);
}

int32_t IBuffer::ReadBytes(void* destination, int32_t elementSize, int32_t count) {
  int64_t total = static_cast<int64_t>(elementSize) * count;
  if (destination == nullptr || total < 1) return 0;
  uint8_t* out = static_cast<uint8_t*>(destination);
  if (Wraps()) {
    if (m_Size <= 0) return 0;
    const int64_t p = floorMod(m_Position, m_Size);
    // With 10 bytes, position 8 and 5 bytes wanted, this takes offsets 8, 9, 0, 1 and 2, and the
    // position becomes 3.
    copyPieces(out, total, 0, false, m_pData, m_Size, p, true, total);
    m_Position = static_cast<int32_t>((p + total) % m_Size);
    return clampInt32(total);
  }
  int64_t p = m_Position < 0 ? 0 : m_Position;
  if (p >= m_Size) return 0;
  if (total > m_Size - p) total = m_Size - p;
  std::memcpy(out, m_pData + p, static_cast<size_t>(total));
  m_Position = static_cast<int32_t>(p + total);
  return static_cast<int32_t>(total);
}

int32_t IBuffer::WriteBytes(const void* source, int32_t elementSize, int32_t count) {
  int64_t total = static_cast<int64_t>(elementSize) * count;
  if (source == nullptr || total < 1) return 0;
  const uint8_t* in = static_cast<const uint8_t*>(source);
  if (Grows()) {
    int64_t p = m_Position < 0 ? 0 : m_Position;
    if (p + total > kMaxBufferBytes) return 0;
    // Grows to the exact end, unlike Write, which doubles. If the position lay past the old end,
    // Resize has zeroed the bytes between.
    if (p + total > m_Size) Resize(static_cast<int32_t>(p + total));
    if (p + total > m_Size) return 0;
    std::memcpy(m_pData + p, in, static_cast<size_t>(total));
    m_Position = static_cast<int32_t>(p + total);
    RaiseUsed(m_Position);
    return static_cast<int32_t>(total);
  }
  if (Wraps()) {
    if (m_Size < 1) return 0;
    const int64_t p = floorMod(m_Position, m_Size);
    // More bytes than the buffer holds go round it repeatedly, so only the last m_Size of them
    // remain.
    m_Position = static_cast<int32_t>(copyPieces(m_pData, m_Size, p, true, in, total, 0, false, total) % m_Size);
    RaiseUsed(p + total >= m_Size ? m_Size : p + total);
    return clampInt32(total);
  }
  int64_t p = m_Position < 0 ? 0 : m_Position;
  if (p >= m_Size) return 0;
  if (total > m_Size - p) total = m_Size - p;
  std::memcpy(m_pData + p, in, static_cast<size_t>(total));
  m_Position = static_cast<int32_t>(p + total);
  RaiseUsed(m_Position);
  return static_cast<int32_t>(total);
}

char* IBuffer::ReadString() {
  Read(buffer_string, &m_Scratch);
  char* copy = nullptr;
  // A read past the end leaves a real in m_Scratch, which gives null; an empty string is still a
  // string and is duplicated.
  if (RValue_Kind(&m_Scratch) == VALUE_STRING && m_Scratch.pRefString != nullptr) {
    copy = String_Duplicate(m_Scratch.pRefString->m_text);
  }
  RValue_Release(&m_Scratch);
  return copy;
}

int IBuffer::WriteText(const char* text) {
  RValue_SetString(&m_Scratch, text);
  int result = Write(buffer_string, &m_Scratch);
  // Released at once so that the buffer does not hold on to the text between calls.
  RValue_Release(&m_Scratch);
  return result;
}

int Buffer_Fast::Write(int32_t type, const RValue* value) {
  if (type != buffer_u8) return BUFFER_FAST_TYPE;
  if (m_Position >= m_Size || m_Position < 0) return BUFFER_NO_ROOM;
  m_pData[m_Position++] = static_cast<uint8_t>(Arg_GetInt32(value, 0));
  return BUFFER_OK;
}

// At the end this gives BUFFER_NO_ROOM with real 0, where IBuffer::Read gives BUFFER_FAILED with
// real -3. Values come back as reals, not as VALUE_INT32.
int Buffer_Fast::Read(int32_t type, RValue* result) {
  setReal(result, 0.0);
  if (type != buffer_u8) return BUFFER_FAST_TYPE;
  if (m_Position >= m_Size || m_Position < 0) return BUFFER_NO_ROOM;
  setReal(result, m_pData[m_Position++]);
  return BUFFER_OK;
}

void Buffer_Fast::Peek(int32_t offset, int32_t type, RValue* result) {
  // An offset out of range gives 0 here, whereas the base class leaves the result as it was.
  setReal(result, 0.0);
  if (type == buffer_u8 && offset >= 0 && offset < m_Size) setReal(result, m_pData[offset]);
}

void Buffer_Fast::Poke(int32_t offset, int32_t type, const RValue* value) {
  if (type == buffer_u8 && offset >= 0 && offset < m_Size) {
    m_pData[offset] = static_cast<uint8_t>(Arg_GetInt32(value, 0));
  }
}

int32_t Buffer_CopyFromMemory(IBuffer* destination, const void* source, int32_t sourceLength,
                              int32_t sourceOffset, int32_t count, int32_t destinationOffset, bool mayGrow,
                              bool destinationWraps, bool sourceWraps) {
  if (destination == nullptr || source == nullptr || sourceLength < 1) return -1;
  SourceSpan src = settleSource(source, sourceLength, sourceOffset, count, sourceWraps);
  int64_t d = destinationOffset < 0 ? 0 : destinationOffset;
  bool dstCrosses = false;
  if (mayGrow && d + src.count > destination->m_Size) {
    if (d + src.count > kMaxBufferBytes) return -1;
    destination->Resize(static_cast<int32_t>(d + src.count));
    // Resize may have refused because the buffer is in use; nothing has been copied at this point.
    if (d + src.count > destination->m_Size) return -1;
  } else if (!settleDestination(destination->m_Size, destinationWraps ? destinationOffset : d, &d, &src.count,
                                destinationWraps, &dstCrosses)) {
    return -1;
  }
  const int64_t after = copySpan(destination->m_pData, destination->m_Size, d, dstCrosses, destinationWraps, src);
  // A copy that crossed the end has written the last byte, so the whole buffer counts as used.
  destination->RaiseUsed(dstCrosses ? destination->m_Size : d + src.count);
  return static_cast<int32_t>(after);
}

int32_t Buffer_CopyMemory(void* destination, int32_t destinationLength, const void* source,
                          int32_t sourceLength, int32_t sourceOffset, int32_t count, int32_t destinationOffset,
                          bool destinationWraps, bool sourceWraps) {
  if (destination == nullptr || source == nullptr || sourceLength < 1) return -1;
  SourceSpan src = settleSource(source, sourceLength, sourceOffset, count, sourceWraps);
  int64_t d = 0;
  bool dstCrosses = false;
  int64_t requested = destinationWraps ? destinationOffset : (destinationOffset < 0 ? 0 : destinationOffset);
  // This also refuses a destination length below 1, which the check at the top does not cover.
  if (!settleDestination(destinationLength, requested, &d, &src.count, destinationWraps, &dstCrosses)) return -1;
  return static_cast<int32_t>(
      copySpan(static_cast<uint8_t*>(destination), destinationLength, d, dstCrosses, destinationWraps, src));
}
