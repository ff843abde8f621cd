// The buffer operations that move bytes to and from the outside: files,
// Base64 text, digests, zlib streams and surface pixels.
#include <zlib.h>

#include <cstring>

#include "base/byte_stream.h"
#include "base/checksums.h"
#include "base/console.h"
#include "base/file_reader.h"
#include "base/mem_alloc.h"
#include "data/buffer.h"
#include "data/buffer_services.h"
#include "vm/rvalue.h"

namespace {

// Carries buffer bytes to and from files, Base64 text, digests, zlib streams and surfaces. Reading
// operations first cut their offset and size to the buffer, through regionOf or the digest walk,
// while Load and Base64Decode build a temporary block and store it with Buffer_CopyFromMemory.
// Surface access goes through s_surfaces, whose defaults report that no surface exists until a
// table is installed. Temporary blocks are freed here, but the blocks returned by Compress and
// Decompress belong to the caller, to be released with MemFree.
bool noSurface(int32_t) { return false; }
int32_t noSize(int32_t) { return -1; }
void* noTexture(int32_t) { return nullptr; }
uint32_t* noPixels(void*, int32_t, int32_t, int32_t, int32_t) { return nullptr; }
void noUpload(const uint32_t*, void*, int32_t, int32_t, int32_t, int32_t) {}

const BufferSurfaceServices kNoSurfaces = {noSurface, noSize, noSize, noTexture, noPixels, noUpload};
BufferSurfaceServices s_surfaces = kNoSurfaces;

// A region never wraps: the offset is clamped into the buffer and the length
// (the whole buffer when negative) cut at its end.
struct Region {
  const uint8_t* bytes;
  int64_t length;
};

// With 10 bytes, offset 8 and size 5 give 2 bytes from 8; offset 50 is pulled back to 9 and gives
// 1 byte. The upper clamp runs before the lower one, so an empty buffer goes to -1, then 0, and
// ends with length 0.
Region regionOf(const IBuffer& b, int32_t offset, int32_t size) {
  int64_t off = offset;
  if (off > static_cast<int64_t>(b.m_Size) - 1) off = static_cast<int64_t>(b.m_Size) - 1;
  if (off < 0) off = 0;
  int64_t length = size < 0 ? b.m_Size : size;
  if (length > b.m_Size - off) length = b.m_Size - off;
  if (length < 0 || b.m_pData == nullptr) length = 0;
  return Region{b.m_pData == nullptr ? nullptr : b.m_pData + off, length};
}

bool startsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// The digest's walk: count bytes from offset, continuing at 0 at the end
// (wrap buffers), or clamped to the buffer (others). Calls feed per piece.
template <typename Feed>
void walkDigestBytes(const IBuffer& b, int32_t offset, int32_t size, Feed feed) {
  // Besides having nothing to feed, an empty buffer would make the modulo below divide by zero.
  if (b.m_Size <= 0 || b.m_pData == nullptr) return;
  int64_t count = size < 0 ? b.m_Size : size;
  int64_t off = offset;
  if (b.m_Type == buffer_wrap) {
    // The remainder keeps the sign of the offset, so a negative one is shifted up. In a 10-byte
    // wrap buffer, offset -3 becomes 7, and a count of 15 is fed as 3 bytes from 7, then 10 and 2
    // bytes from 0.
    off %= b.m_Size;
    if (off < 0) off += b.m_Size;
  } else {
    if (off < 0) off = 0;
    if (off > b.m_Size - 1) off = b.m_Size - 1;
    if (count > b.m_Size - off) count = b.m_Size - off;
  }
  while (count > 0) {
    int64_t piece = count < b.m_Size - off ? count : b.m_Size - off;
    feed(b.m_pData + off, static_cast<uint32_t>(piece));
    count -= piece;
    off = 0;
  }
}

void setResultText(RValue* result, const char* text) {
  // The callers pass stack arrays or blocks they free straight afterwards, so the result must have
  // its own copy of the text.
  RValue_Release(result);
  RValue_InitString(result, text);
}

// Gaps lie between rows, not behind the last. Width 4, height 3 and modulo 8 from offset 0 need 2
// * (16 + 8) + 16 = 64 bytes. The 64-bit arithmetic keeps large sizes from wrapping.
bool surfaceFits(int64_t offset, int64_t modulo, int64_t width, int64_t height, int64_t size) {
  if (offset < 0 || modulo < 0 || width <= 0 || height <= 0) return false;
  const int64_t row = width * 4;
  return offset + (height - 1) * (row + modulo) + row <= size;
}

}  // namespace

void Buffer_InstallSurfaceServices(const BufferSurfaceServices* services) {
  s_surfaces = services != nullptr ? *services : kNoSurfaces;
}

const BufferSurfaceServices& Buffer_SurfaceServices() { return s_surfaces; }

bool IBuffer::Save(const char* fileName, int32_t offset, int32_t size) {
  if (fileName == nullptr) return false;
  Region r = regionOf(*this, offset, size);
  return FileReader_Get().writeSaveFile(fileName, r.bytes, static_cast<uint32_t>(r.length));
}

bool IBuffer::Load(const char* fileName, int32_t sourceOffset, int32_t sourceSize, int32_t destinationOffset) {
  if (fileName == nullptr) return false;
  // Web addresses are refused before any file lookup.
  if (startsWith(fileName, "http://") || startsWith(fileName, "https://")) return false;
  const FileReader& files = FileReader_Get();
  uint32_t length = 0;
  uint8_t* bytes = nullptr;
  // A file in the save area hides a bundled file of the same name.
  if (files.saveFileExists(fileName)) {
    bytes = files.readSaveFile(fileName, &length);
  } else if (files.bundleFileExists(fileName)) {
    bytes = files.readBundleFile(fileName, &length);
  } else {
    return false;
  }
  if (bytes == nullptr) return false;
  // Whole files are held with 32-bit signed sizes; a longer one is cut.
  int32_t sourceLength = length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(length);
  Buffer_CopyFromMemory(this, bytes, sourceLength, sourceOffset, sourceSize, destinationOffset,
                        m_Type == buffer_grow || m_Size == 0, m_Type == buffer_wrap, false);
  MemFree(bytes);
  return true;
}

void IBuffer::Base64Encode(RValue* result, int32_t offset, int32_t size) {
  Region r = regionOf(*this, offset, size);
  // Room for four characters per three bytes, a padded last group and the terminator: 10 bytes
  // give 13 + 4 = 17, exactly 16 characters and the null.
  const uint64_t room = static_cast<uint64_t>(r.length) * 4 / 3 + 4;
  char* text = static_cast<char*>(MemAlloc(static_cast<uint32_t>(room), __FILE__, __LINE__, true));
  Base64_Encode(text, r.bytes, static_cast<uint32_t>(r.length));
  setResultText(result, text);
  MemFree(text);
}

bool IBuffer::Base64Decode(const char* text, int32_t destinationOffset, int32_t size) {
  if (text == nullptr) return false;
  // An upper estimate from the text length: 8 characters give a block of 10 bytes, though they
  // decode to 6 at most.
  const uint64_t blockLength = static_cast<uint64_t>(std::strlen(text)) * 3 / 4 + 4;
  if (blockLength > INT32_MAX) return false;
  uint8_t* block = static_cast<uint8_t*>(MemAlloc(static_cast<uint32_t>(blockLength), __FILE__, __LINE__, true));
  Base64_Decode(text, static_cast<uint32_t>(blockLength), block, false);
  // The whole block goes in, zero bytes behind the decoded ones included.
  Buffer_CopyFromMemory(this, block, static_cast<int32_t>(blockLength), 0, size, destinationOffset,
                        m_Type == buffer_grow || m_Size == 0, m_Type == buffer_wrap, false);
  MemFree(block);
  return true;
}

void IBuffer::MD5(RValue* result, int32_t offset, int32_t size) {
  if (m_Size <= 0) return;  // the result stays as it was
  Md5Context md5;
  Md5_Init(&md5);
  walkDigestBytes(*this, offset, size, [&](const uint8_t* p, uint32_t n) { Md5_Update(&md5, p, n); });
  Md5_Final(&md5);
  char hex[33];
  Digest_ToHex(md5.digest, 16, hex);
  setResultText(result, hex);
}

// Has no test for an empty buffer, unlike MD5, so one yields the digest of zero bytes.
void IBuffer::SHA1(RValue* result, int32_t offset, int32_t size) {
  Sha1Context sha;
  Sha1_Init(&sha);
  walkDigestBytes(*this, offset, size, [&](const uint8_t* p, uint32_t n) { Sha1_Update(&sha, p, n); });
  Sha1_Final(&sha);
  uint8_t digest[20];
  Sha1_Digest(&sha, digest);
  char hex[41];
  Digest_ToHex(digest, 20, hex);
  setResultText(result, hex);
}

void IBuffer::GetSurface(int32_t surfaceId, int32_t /*mode*/, int32_t offset, int32_t modulo) {
  const BufferSurfaceServices& gr = s_surfaces;
  if (!gr.surfaceExists(surfaceId)) return;
  const int32_t w = gr.surfaceGetWidth(surfaceId);
  const int32_t h = gr.surfaceGetHeight(surfaceId);
  // Every row must land inside the buffer, the modulo between rows included.
  if (!surfaceFits(offset, modulo, w, h, m_Size)) return;
  void* texture = gr.surfaceTexture(surfaceId);
  if (texture == nullptr) return;
  uint32_t* pixels = gr.readTexturePixels(texture, 0, 0, w, h);
  if (pixels == nullptr) return;
  const int64_t row = static_cast<int64_t>(w) * 4;
  const uint8_t* src = reinterpret_cast<const uint8_t*>(pixels);
  for (int64_t r = 0; r < h; ++r) {
    // Rows are packed in the source but spaced in the buffer: with 16-byte rows and modulo 8, row
    // 1 lands 24 bytes after row 0. The gap bytes keep their old contents.
    std::memcpy(m_pData + offset + r * (row + modulo), src + r * row, static_cast<size_t>(row));
  }
  MemFree(pixels);
}

void IBuffer::SetSurface(int32_t surfaceId, int32_t offset) {
  const BufferSurfaceServices& gr = s_surfaces;
  if (!gr.surfaceExists(surfaceId)) return;
  const int32_t w = gr.surfaceGetWidth(surfaceId);
  const int32_t h = gr.surfaceGetHeight(surfaceId);
  // Modulo 0, as the pixels are read from the buffer without gaps.
  if (!surfaceFits(offset, 0, w, h, m_Size)) return;
  void* texture = gr.surfaceTexture(surfaceId);
  if (texture == nullptr) return;
  // Row-packed pixels straight from the buffer; the texture copies them.
  uint32_t* pixels = static_cast<uint32_t*>(
      MemAlloc(static_cast<uint32_t>(static_cast<int64_t>(w) * h * 4), __FILE__, __LINE__, false));
  std::memcpy(pixels, m_pData + offset, static_cast<size_t>(static_cast<int64_t>(w) * h * 4));
  gr.writeTexturePixels(pixels, texture, 0, 0, w, h);
  MemFree(pixels);
}

uint8_t* IBuffer::Compress(int32_t offset, int32_t size, int32_t* compressedLength) {
  Region r = regionOf(*this, offset, size);
  if (r.bytes == nullptr || r.length <= 0) return nullptr;
  // Allows one percent and 12 bytes over the input, as incompressible data grows a little: 1000
  // bytes get 1022. The stream has to fit because deflate is called only once.
  const uint64_t room = static_cast<uint64_t>(r.length) / 100 + static_cast<uint64_t>(r.length) + 12;
  if (room > INT32_MAX) return nullptr;
  uint8_t* out = static_cast<uint8_t*>(MemAlloc(static_cast<uint32_t>(room), __FILE__, __LINE__, false));
  z_stream zs{};
  zs.zalloc = ZLib_Alloc;
  zs.zfree = ZLib_Free;
  if (deflateInit(&zs, Z_DEFAULT_COMPRESSION) != Z_OK) {
    MemFree(out);
    return nullptr;
  }
  zs.next_in = const_cast<Bytef*>(r.bytes);
  zs.avail_in = static_cast<uInt>(r.length);
  zs.next_out = out;
  zs.avail_out = static_cast<uInt>(room);
  int status = deflate(&zs, Z_FINISH);
  const uLong produced = zs.total_out;
  deflateEnd(&zs);
  // With Z_FINISH, anything but Z_STREAM_END means the stream is incomplete, so the output is
  // dropped.
  if (status != Z_STREAM_END) {
    MemFree(out);
    return nullptr;
  }
  if (compressedLength != nullptr) *compressedLength = static_cast<int32_t>(produced);
  return out;
}

uint8_t* IBuffer::Decompress(int32_t* length) {
  if (m_pData == nullptr || m_UsedSize < 1) return nullptr;
  // Both the first capacity and the growth step: 3000 used bytes give 8192, 5000 give 10000.
  const int64_t step = 2 * static_cast<int64_t>(m_UsedSize) <= 8192 ? 8192 : 2 * static_cast<int64_t>(m_UsedSize);
  z_stream zs{};
  zs.zalloc = ZLib_Alloc;
  zs.zfree = ZLib_Free;
  int status = inflateInit(&zs);
  if (status != Z_OK) {
    g_OutputConsole->Output("inflateInit failed with error:{0}\n");
    return nullptr;
  }
  zs.next_in = m_pData;
  zs.avail_in = static_cast<uInt>(m_UsedSize);
  int64_t capacity = step;
  uint8_t* out = nullptr;
  for (;;) {
    // Output sizes stay within a buffer's signed 32-bit size.
    if (capacity > INT32_MAX) {
      // Sets a failing status so that the exit below frees the output gathered so far.
      status = Z_MEM_ERROR;
      break;
    }
    out = static_cast<uint8_t*>(MemRealloc(out, static_cast<uint32_t>(capacity), __FILE__, __LINE__));
    // The reallocation may have moved the block, so the write position is worked out again from
    // the bytes produced.
    zs.next_out = out + zs.total_out;
    zs.avail_out = static_cast<uInt>(capacity - static_cast<int64_t>(zs.total_out));
    status = inflate(&zs, Z_NO_FLUSH);
    if (status == Z_STREAM_END) break;
    // Z_BUF_ERROR only means that no progress was possible; the tests below decide whether more
    // room helps or the input has run out.
    if (status != Z_OK && status != Z_BUF_ERROR) {
      g_OutputConsole->Output("inflate failed with error:{0}\n");
      break;
    }
    if (zs.avail_out == 0) {
      capacity += step;
      continue;
    }
    if (zs.avail_in == 0) break;  // the input ends before the stream does
  }
  const uLong produced = zs.total_out;
  inflateEnd(&zs);
  if (status != Z_STREAM_END) {
    MemFree(out);
    return nullptr;
  }
  if (length != nullptr) *length = static_cast<int32_t>(produced);
  return out;
}
