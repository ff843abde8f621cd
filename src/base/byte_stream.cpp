/*
 * Holds serialised data in one growable byte block, with a single position that reads and writes
 * share. Each write goes through ensureRoom, which grows the block and takes a private copy of
 * borrowed memory before storing; each value read goes through remaining, so a read at the end
 * yields zeros instead of touching memory outside the block. Because size is the block's capacity
 * as well as the readers' end, a stream that has grown by doubling ends in zero bytes unless its
 * size is cut to its position. The zlib helpers work from one stream to another through a fixed
 * stack buffer, taking input from the source's position and appending at the destination's.
 */
#include "base/byte_stream.h"

#include <zlib.h>

#include <cstring>

#include "base/console.h"
#include "base/file_reader.h"
#include "base/mem_alloc.h"

namespace {

constexpr uint32_t kChunkBytes = 16384;
constexpr uint64_t kMaxBlockBytes = 0xFFFFFFFFu;  // MemAlloc sizes are 32-bit

// Shifting out one byte at a time gives the same stored order on any machine: 0x1234 with width 4
// becomes 34 12 00 00.
void storeLE(uint8_t* out, uint64_t v, uint32_t width) {
  for (uint32_t i = 0; i < width; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t loadLE(const uint8_t* in, uint32_t width) {
  uint64_t v = 0;
  for (uint32_t i = 0; i < width; ++i) v |= uint64_t(in[i]) << (8 * i);
  return v;
}

// The -1 lets callers tell a character that is no digit from the digit 0.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes between the position and the end, 0 when the position is past it.
uint64_t remaining(const ByteStream& s) {
  // A stream without a block counts as empty whatever its size says, so callers may index data
  // whenever the result is above 0.
  if (s.data == nullptr) return 0;
  return s.position < s.size && s.position >= 0 ? uint64_t(s.size - s.position) : 0;
}

}  // namespace

void* ZLib_Alloc(void*, unsigned items, unsigned itemSize) {
  // The product is taken in 64 bits, so a large request cannot wrap to a small one and hand zlib a
  // block that is too short. zlib treats Z_NULL as running out of memory.
  const uint64_t bytes = uint64_t(items) * itemSize;
  if (bytes == 0 || bytes > kMaxBlockBytes) return Z_NULL;
  return MemAlloc(static_cast<uint32_t>(bytes), __FILE__, __LINE__, true);
}

void ZLib_Free(void*, void* block) { MemFree(block); }

ByteStream::ByteStream(uint32_t capacity) {
  size = capacity;
  if (capacity > 0) data = static_cast<uint8_t*>(MemAlloc(capacity, __FILE__, __LINE__, true));
}

ByteStream::~ByteStream() { FreeData(); }

void ByteStream::FreeData() {
  // A borrowed stream keeps its pointer, size and flag here, since another owner will free the
  // block. The position is left alone in both cases.
  if (!borrowed) {
    MemFree(data);
    data = nullptr;
    size = 0;
  }
}

void ByteStream::Delete() {
  // data is null after this unless it is borrowed, so the FreeData in the destructor does not free
  // the block a second time. The stream must have come from new.
  FreeData();
  delete this;
}

void ByteStream::InitOverMemory(void* memory, uint32_t sizeBytes) {
  // The pointer is replaced without FreeData, so a block the stream owns has to be freed before
  // this call.
  data = static_cast<uint8_t*>(memory);
  size = sizeBytes;
  position = 0;
}

uint32_t ByteStream::Seek(int32_t offset, int base) {
  // The sum is made in 64 bits so that a negative offset can be seen and clamped. With size 100,
  // offset -10 and base 2 give 90, and offset -200 gives 0. A position past the end is kept: reads
  // there give 0 and a write fills the gap with zeros.
  int64_t p = position;
  switch (base) {
    case 0: p = offset; break;
    case 1: p = position + offset; break;
    case 2: p = size + offset; break;
    default: break;
  }
  // A position below the start would make the next write land before the block.
  position = p < 0 ? 0 : p;
  return static_cast<uint32_t>(position);
}

bool ByteStream::LoadFile(const char* name, uint32_t skip) {
  FreeData();
  const FileReader& files = FileReader_Get();
  uint8_t* bytes = nullptr;
  uint32_t length = 0;
  // The save area is asked first, so a saved file hides a bundled one of the same name.
  if (files.saveFileExists(name))
    bytes = files.readSaveFile(name, &length);
  else if (files.bundleFileExists(name))
    bytes = files.readBundleFile(name, &length);
  if (bytes == nullptr) return false;
  // The new block is ours, whatever the stream looked at before.
  borrowed = false;
  data = nullptr;
  size = 0;
  // A file no longer than skip still counts as loaded: the result is true, with no block and size
  // 0. With 10 bytes and skip 4, the stream holds the last 6.
  if (length > skip) {
    const uint32_t count = length - skip;
    data = static_cast<uint8_t*>(MemAlloc(count, __FILE__, __LINE__, false));
    std::memcpy(data, bytes + skip, count);
    size = count;
  }
  MemFree(bytes);
  return true;
}

// Makes room for `count` bytes at the position: the size doubles, or becomes
// position + count when that is larger. A borrowed block is copied into one of
// our own first, since it cannot be reallocated.
bool ByteStream::ensureRoom(uint64_t count) {
  // On false nothing may be written: data has no room for the bytes, and the writers return
  // without moving the position.
  if (position < 0) return false;
  const uint64_t end = uint64_t(position) + count;
  if (end <= uint64_t(size)) return true;
  if (end > kMaxBlockBytes) return false;
  // Doubling keeps the number of reallocations low over many small writes. With size 100 and
  // position 90, writing 20 bytes needs 110 and gives 200; an empty stream writing 4 bytes gets
  // exactly 4.
  uint64_t newSize = uint64_t(size) * 2;
  if (newSize < end) newSize = end;
  // Near the 32-bit limit the doubled size is cut to what MemAlloc can express; end was checked
  // above, so it still fits.
  if (newSize > kMaxBlockBytes) newSize = kMaxBlockBytes;
  const uint32_t oldSize = static_cast<uint32_t>(size);
  uint8_t* block;
  // From here on the stream owns its block, so writes that follow the growth no longer reach the
  // lender's memory. Writes that fit without growth do change the borrowed bytes.
  if (borrowed) {
    block = static_cast<uint8_t*>(MemAlloc(static_cast<uint32_t>(newSize), __FILE__, __LINE__, true));
    if (block != nullptr && data != nullptr) std::memcpy(block, data, oldSize);
    borrowed = false;
  } else {
    block = static_cast<uint8_t*>(MemRealloc(data, static_cast<uint32_t>(newSize), __FILE__, __LINE__));
  }
  if (block == nullptr) return false;
  // Readers see the grown bytes as zero, whatever the allocator left there.
  std::memset(block + oldSize, 0, static_cast<size_t>(newSize - oldSize));
  data = block;
  size = static_cast<int64_t>(newSize);
  return true;
}

uint32_t ByteStream::WriteBytes(const void* source, uint32_t count) {
  if (count == 0 || count >= 0x80000000u || source == nullptr) return 0;
  if (!ensureRoom(count)) return 0;
  // data is read only after ensureRoom, which may have moved the block. memmove allows the source
  // to overlap the target range.
  std::memmove(data + position, source, count);
  position += count;
  return count;
}

void ByteStream::WriteInt(int32_t v) {
  // A refused write leaves the position where it was and reports nothing.
  if (!ensureRoom(4)) return;
  storeLE(data + position, static_cast<uint32_t>(v), 4);
  position += 4;
}

void ByteStream::WriteBool(bool b) { WriteInt(b ? 1 : 0); }

void ByteStream::WriteInt64(int64_t v) {
  if (!ensureRoom(8)) return;
  storeLE(data + position, static_cast<uint64_t>(v), 8);
  position += 8;
}

void ByteStream::WriteReal(double d) {
  uint64_t bits;
  // The double's bit pattern is stored unchanged, so infinities, NaNs and negative zero survive a
  // round trip through ReadReal.
  std::memcpy(&bits, &d, 8);
  WriteInt64(static_cast<int64_t>(bits));
}

void ByteStream::WriteString(const char* text) {
  // Null and empty text are stored alike, so ReadString gives null for both.
  const uint32_t length = text != nullptr ? static_cast<uint32_t>(std::strlen(text)) : 0;
  WriteInt(static_cast<int32_t>(length));
  if (length > 0) WriteBytes(text, length);
}

void ByteStream::WriteCompressed(ByteStream* source) {
  if (source == nullptr) return;
  // Deflating moves the source's position, so it is rewound to cover the whole stream and then put
  // back.
  const int64_t saved = source->position;
  source->position = 0;
  ByteStream compressed(0);
  ByteStream_Deflate(source, &compressed, -1);
  source->position = saved;
  // If the compressed bytes arrive as 16384 and then 3616, the second write doubles the block to
  // 32768, so 32768 is the stored length and 12768 zeros follow the 20000 real bytes. Inflating
  // stops at the zlib end mark, before those zeros.
  WriteInt(static_cast<int32_t>(compressed.size));
  if (compressed.size > 0) WriteBytes(compressed.data, static_cast<uint32_t>(compressed.size));
}

uint32_t ByteStream::ToHex(char** out) const {
  static const char kDigits[] = "0123456789ABCDEF";
  // A position set past the end would read beyond the block: cut to the size.
  const int64_t count = position < size ? position : size;
  // Two digits a byte must fit a 32-bit block.
  if (count <= 0 || data == nullptr || count > 0x7FFFFFFE) {
    *out = nullptr;
    return 0;
  }
  // One byte more than the digits is needed for the terminator; the returned count is of source
  // bytes, not of characters.
  char* text = static_cast<char*>(MemAlloc(static_cast<uint32_t>(count * 2 + 1), __FILE__, __LINE__, false));
  for (int64_t i = 0; i < count; ++i) {
    text[2 * i] = kDigits[data[i] >> 4];
    text[2 * i + 1] = kDigits[data[i] & 15];
  }
  text[count * 2] = '\0';
  *out = text;
  return static_cast<uint32_t>(count);
}

// Reads a `width`-byte little-endian value: what remains before the end, the
// missing high bytes as zero. Returns the bytes read (0 leaves the position).
uint32_t ByteStream::readValue(void* out, uint32_t width) {
  // The zeroed buffer supplies the missing high bytes: with only 34 12 left, ReadInt gives 0x1234
  // and moves by 2.
  uint8_t bytes[8] = {};
  const uint64_t left = remaining(*this);
  const uint32_t count = left < width ? static_cast<uint32_t>(left) : width;
  if (count > 0) std::memcpy(bytes, data + position, count);
  position += count;
  const uint64_t v = loadLE(bytes, width);
  // Copies the first width bytes of v, which are its low ones on a little-endian machine.
  std::memcpy(out, &v, width);
  return count;
}

int32_t ByteStream::ReadInt() {
  uint32_t v = 0;
  readValue(&v, 4);
  return static_cast<int32_t>(v);
}

int64_t ByteStream::ReadInt64() {
  uint64_t v = 0;
  readValue(&v, 8);
  return static_cast<int64_t>(v);
}

double ByteStream::ReadReal() {
  uint64_t v = 0;
  readValue(&v, 8);
  double d;
  std::memcpy(&d, &v, 8);
  return d;
}

uint32_t ByteStream::ReadBytes(void* destination, int64_t count) {
  // Counts below 1 leave here, so the unsigned comparison below never sees a negative count turned
  // into a huge one.
  if (destination == nullptr || count < 1) return 0;
  const uint64_t left = remaining(*this);
  if (uint64_t(count) > left) count = static_cast<int64_t>(left);
  if (count < 1) return 0;
  std::memcpy(destination, data + position, static_cast<size_t>(count));
  position += count;
  return static_cast<uint32_t>(count);
}

uint32_t ByteStream::ReadString(char** out) {
  const int64_t start = position;
  // A negative stored length becomes a large unsigned one and is then cut to what remains.
  uint64_t length = static_cast<uint32_t>(ReadInt());
  // A length from the data is cut to what is there: no wrap at 0xFFFFFFFF
  // and no block of gigabytes for a damaged record.
  const uint64_t left = remaining(*this);
  if (length > left) length = left;
  *out = nullptr;
  if (length > 0) {
    // The extra byte of the zero-filled block is the text's terminator, which the stored form does
    // not carry.
    char* text = static_cast<char*>(MemAlloc(static_cast<uint32_t>(length + 1), __FILE__, __LINE__, true));
    ReadBytes(text, static_cast<int64_t>(length));
    *out = text;
  }
  // The result includes the length word: a stored "abc" returns 7.
  return static_cast<uint32_t>(position - start);
}

char* ByteStream::ReadText() {
  char* text = nullptr;
  ReadString(&text);
  return text;
}

ByteStream* ByteStream::ReadStream() {
  const uint32_t length = static_cast<uint32_t>(ReadInt());
  auto* stream = new ByteStream(0);
  // The test for 0 is needed because CopyFrom takes a count of 0 to mean the whole source.
  if (length > 0) stream->CopyFrom(this, length, false);
  // The copy leaves the position behind the last byte written, so it is rewound for the reader.
  stream->position = 0;
  return stream;
}

uint32_t ByteStream::CopyFrom(ByteStream* source, uint32_t count, bool borrow) {
  // A stream cannot be its own source: growth could move the block being copied, and borrowing
  // would free it first.
  if (source == nullptr || source == this) return 0;
  // This case is settled before borrow is looked at, so a count of 0 copies even when a view was
  // asked for.
  if (count == 0) {
    const uint32_t whole = static_cast<uint32_t>(source->size);
    if (source->data != nullptr) WriteBytes(source->data, whole);
    source->position = source->size;
    return whole;
  }
  const uint64_t left = remaining(*source);
  if (count > left) count = static_cast<uint32_t>(left);
  if (borrow) {
    // The old block must go before borrowed is set, since FreeData skips borrowed streams. The
    // view points into the source's block and is valid only until that block is freed or
    // reallocated.
    FreeData();
    borrowed = true;
    data = count > 0 ? source->data + source->position : nullptr;
    size = count;
    position = 0;
  } else if (count > 0) {
    WriteBytes(source->data + source->position, count);
  }
  source->position += count;
  return count;
}

ByteStream* ByteStream::ZDecompressStream() {
  const uint32_t length = static_cast<uint32_t>(ReadInt());
  ByteStream view(0);
  if (length == 0) {
    view.CopyFrom(this, 0, false);
  } else {
    // A view saves copying the compressed bytes; it lives only within this call, while this
    // stream's block stays put.
    view.CopyFrom(this, length, true);
  }
  view.position = 0;
  g_OutputConsole->Output("ZDecompressStream %d\n", static_cast<int>(length));
  auto* result = new ByteStream(0);
  const int status = ByteStream_Inflate(&view, result);
  view.FreeData();
  g_OutputConsole->Output("Done ZDecompressStream\n");
  if (status != 0) {
    // Output inflated before the error is thrown away with the stream.
    delete result;
    return nullptr;
  }
  // The block grew as capacity; the stream ends where the inflated bytes end.
  result->size = result->position;
  result->position = 0;
  return result;
}

bool ByteStream::FromHex(const char* text) {
  if (text == nullptr || *text == '\0') return false;
  const size_t length = std::strlen(text);
  uint64_t pairs = 0;
  // Pairs are taken at even offsets and an odd last character is dropped: "4A6" gives the single
  // byte 0x4A.
  for (size_t i = 0; i + 1 < length; i += 2)
    if (hexDigit(text[i]) >= 0 && hexDigit(text[i + 1]) >= 0) ++pairs;
  if (pairs > kMaxBlockBytes) return false;
  // The old data goes only once the text has been accepted, so a false result leaves the stream as
  // it was.
  FreeData();
  borrowed = false;
  data = pairs > 0 ? static_cast<uint8_t*>(MemAlloc(static_cast<uint32_t>(pairs), __FILE__, __LINE__, true)) : nullptr;
  size = static_cast<int64_t>(pairs);
  position = 0;
  // The first 2 × size characters are converted even when an invalid pair
  // sits among them; its characters count as 0.
  for (uint64_t i = 0; i < pairs; ++i) {
    const int high = hexDigit(text[2 * i]);
    const int low = hexDigit(text[2 * i + 1]);
    data[i] = static_cast<uint8_t>(((high < 0 ? 0 : high) << 4) | (low < 0 ? 0 : low));
  }
  return true;
}

void ByteStream_BuildScrambleTable(uint32_t seed, uint8_t table[256]) {
  // A Fisher-Yates shuffle of the identity driven by a 32-bit linear
  // congruential sequence (Numerical Recipes constants) from the seed, using
  // its high bits. Legacy data written by our own tools goes through this
  // table; changing it breaks such data.
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i);
  uint32_t x = seed;
  for (int i = 255; i > 0; --i) {
    x = x * 1664525u + 1013904223u;
    // Scales the upper 24 bits of x to 0..i without a division: for i = 255 and x >> 8 = 0x800000,
    // j is 128. The product needs 64 bits.
    const int j = static_cast<int>((uint64_t(x >> 8) * uint64_t(i + 1)) >> 24);
    const uint8_t t = table[i];
    table[i] = table[j];
    table[j] = t;
  }
}

void ByteStream::Unscramble(uint32_t seed, uint32_t start, int32_t count) {
  if (data == nullptr || int64_t(start) >= size) return;
  uint8_t table[256];
  ByteStream_BuildScrambleTable(seed, table);
  uint8_t inverse[256];
  // The table is a permutation, so each entry of inverse is set exactly once.
  for (int i = 0; i < 256; ++i) inverse[table[i]] = static_cast<uint8_t>(i);
  // The end is worked out in 64 bits and cut to the size: start 4 and count 10 on 8 bytes changes
  // bytes 4 to 7. The change is made in place, so a borrowed block changes for its owner too.
  int64_t end = count <= 0 ? size : int64_t(start) + count;
  if (end > size) end = size;
  for (int64_t i = start; i < end; ++i) data[i] = inverse[data[i]];
}

int ByteStream_Deflate(ByteStream* source, ByteStream* destination, int level) {
  z_stream zs{};
  zs.zalloc = ZLib_Alloc;
  zs.zfree = ZLib_Free;
  int status = deflateInit(&zs, level);
  if (status != Z_OK) return status;
  uint8_t out[kChunkBytes];
  int result = 0;
  int flush = Z_NO_FLUSH;
  // The body runs at least once, so an empty source still produces a complete zlib stream.
  do {
    const uint64_t left = remaining(*source);
    const uint32_t take = left < kChunkBytes ? static_cast<uint32_t>(left) : kChunkBytes;
    // zlib reads straight from the source's block, so the destination must be a different stream:
    // a write that moved the block would leave next_in dangling.
    zs.next_in = take > 0 ? source->data + source->position : Z_NULL;
    zs.avail_in = take;
    source->position += take;
    // The position has already moved past this chunk, so nothing remaining means it is the last
    // one and zlib may close the stream.
    flush = remaining(*source) == 0 ? Z_FINISH : Z_NO_FLUSH;
    do {
      zs.next_out = out;
      zs.avail_out = kChunkBytes;
      status = deflate(&zs, flush);
      const uint32_t produced = kChunkBytes - zs.avail_out;
      if (produced > 0 && destination->WriteBytes(out, produced) != produced) {
        result = -1;
        break;
      }
    } while (zs.avail_out == 0);
  } while (result == 0 && flush != Z_FINISH);
  deflateEnd(&zs);
  return result;
}

int ByteStream_Inflate(ByteStream* source, ByteStream* destination) {
  z_stream zs{};
  zs.zalloc = ZLib_Alloc;
  zs.zfree = ZLib_Free;
  int status = inflateInit(&zs);
  if (status != Z_OK) return status;
  uint8_t out[kChunkBytes];
  // Stays in force if the input runs out before zlib reports the end.
  int result = -3;  // input that ends before the stream's end
  bool finished = false;
  while (!finished) {
    const uint64_t left = remaining(*source);
    if (left == 0) break;
    const uint32_t take = left < kChunkBytes ? static_cast<uint32_t>(left) : kChunkBytes;
    zs.next_in = source->data + source->position;
    zs.avail_in = take;
    do {
      zs.next_out = out;
      zs.avail_out = kChunkBytes;
      status = inflate(&zs, Z_NO_FLUSH);
      if (status == Z_NEED_DICT || status == Z_DATA_ERROR || status == Z_STREAM_ERROR) {
        result = -3;
        finished = true;
        break;
      }
      if (status == Z_MEM_ERROR) {
        result = -4;
        finished = true;
        break;
      }
      // Output is stored before the end mark is tested, because the call that reports Z_STREAM_END
      // usually delivers the last bytes too.
      const uint32_t produced = kChunkBytes - zs.avail_out;
      if (produced > 0 && destination->WriteBytes(out, produced) != produced) {
        result = -1;
        finished = true;
        break;
      }
      if (status == Z_STREAM_END) {
        result = 0;
        finished = true;
        break;
      }
      // Z_BUF_ERROR with output room left means this chunk is used up.
    } while (zs.avail_out == 0);
    // Bytes that zlib did not take are given back, so the source stands right behind the
    // compressed stream and later data can be read from there.
    source->position += take - zs.avail_in;
  }
  inflateEnd(&zs);
  return result;
}
