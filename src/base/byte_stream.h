// ByteStream: the growable little-endian byte container of the program's own
// serialised formats (data-structure text forms, script text, sprite and
// texture records): integers, doubles, length-prefixed strings and zlib
// blocks, appended and read in order. Not a game buffer: no types or wrap.
#pragma once
#include <cstdint>

class ByteStream {
 public:
  // A zero-filled block of `capacity` bytes (none for 0); position 0.
  explicit ByteStream(uint32_t capacity = 0);
  ~ByteStream();
  ByteStream(const ByteStream&) = delete;
  ByteStream& operator=(const ByteStream&) = delete;

  // Frees the data unless it is borrowed; size 0.
  void FreeData();
  // FreeData, then deletes the stream.
  void Delete();
  // Reads `memory` of `size` bytes from position 0. The borrowed flag is left
  // as it is: set it when the memory belongs to someone else.
  void InitOverMemory(void* memory, uint32_t size);

  uint8_t* GetData() const { return data; }
  uint32_t GetPosition() const { return static_cast<uint32_t>(position); }
  uint32_t GetSize() const { return static_cast<uint32_t>(size); }
  void SetPosition(uint32_t p) { position = p; }
  // base 0: offset; 1: position + offset; 2: size + offset; others leave it.
  // A position below 0 becomes 0.
  uint32_t Seek(int32_t offset, int base);
  // The file's bytes after the first `skip`, from the save area when it has
  // the file, else from the game folder; false (and no data) when neither has
  // it. The position is not changed.
  bool LoadFile(const char* name, uint32_t skip);

  // Writes at the position and advances it, growing the block (twice the
  // size, or just enough when that is larger). Refuses a null source and
  // counts of 2^31 or more; returns the bytes written.
  uint32_t WriteBytes(const void* source, uint32_t count);
  void WriteInt(int32_t v);
  void WriteBool(bool b);
  void WriteInt64(int64_t v);
  void WriteReal(double d);
  // int32 length (0 for null), then the bytes without a terminating zero.
  void WriteString(const char* text);
  // Deflates the whole of `source` (its position is restored) and writes the
  // compressed stream's size as an int32, then that many bytes. The size is
  // the compressed stream's capacity: trailing zero bytes that readers ignore.
  void WriteCompressed(ByteStream* source);
  // The first `position` bytes as upper-case hexadecimal in a new MemAlloc
  // text (*out; null when there is nothing); returns the byte count.
  uint32_t ToHex(char** out) const;

  // At or past the end: 0 and the position stays. A value that runs past the
  // end reads the bytes that are there, the rest as zero.
  int32_t ReadInt();
  int64_t ReadInt64();
  double ReadReal();
  bool ReadBool() { return ReadInt() != 0; }
  // Copies up to `count` bytes (cut to what remains) and advances.
  uint32_t ReadBytes(void* destination, int64_t count);
  // An int32 length and that many bytes (cut to what remains) as a new
  // MemAlloc text, null when there are none; returns the bytes consumed.
  uint32_t ReadString(char** out);
  char* ReadText();
  // An int32 length and that many bytes (cut to what remains) as a new
  // stream at position 0; a length of 0 gives an empty stream.
  ByteStream* ReadStream();
  // count 0: appends the whole of `source` from its start and moves its
  // position to its end. borrow: this stream becomes a view of `count` bytes
  // at the source's position. Otherwise appends `count` bytes from the
  // source's position. Counts are cut to what remains; the source advances.
  uint32_t CopyFrom(ByteStream* source, uint32_t count, bool borrow);
  // Reads an int32 length and inflates that many bytes (length 0: the whole
  // stream) into a new stream of exactly the inflated size; null when the
  // block does not inflate.
  ByteStream* ZDecompressStream();
  // Replaces the data by the bytes of `text`'s hexadecimal pairs (either
  // case); false for a null or empty text.
  bool FromHex(const char* text);
  // Replaces each byte of [start, start + count) (count <= 0: to the end) by
  // its image under the inverse of the legacy substitution table of `seed`.
  void Unscramble(uint32_t seed, uint32_t start, int32_t count);

  bool borrowed = false;  // the data belongs to another stream or block
  int64_t size = 0;       // bytes the data block holds (the end for readers)
  int64_t position = 0;
  uint8_t* data = nullptr;  // MemAlloc block, or borrowed memory

 private:
  bool ensureRoom(uint64_t count);
  uint32_t readValue(void* out, uint32_t width);
};

// Deflates `source` from its position in 16 KiB chunks into `destination`
// (appended). 0 on success, -1 when the destination refuses bytes, else the
// library's start-up error. level -1 is the library default.
int ByteStream_Deflate(ByteStream* source, ByteStream* destination, int level);
// Inflates `source` from its position. 0 at the stream's end; -3 for a data
// error, a needed dictionary or input that ends early; -4 for a memory error;
// -1 when the destination refuses bytes.
int ByteStream_Inflate(ByteStream* source, ByteStream* destination);
// zlib's allocation routines (zalloc, zfree): blocks from the program's
// allocator, zero-filled. Every z_stream of the program uses them.
void* ZLib_Alloc(void* opaque, unsigned items, unsigned itemSize);
void ZLib_Free(void* opaque, void* block);
// The legacy substitution table of `seed`: a permutation of 0..255 that
// scrambled text went through; Unscramble applies its inverse. Writers of
// legacy test data use the table itself.
void ByteStream_BuildScrambleTable(uint32_t seed, uint8_t table[256]);
