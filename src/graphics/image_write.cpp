/*
 * Turns pixels into saved images in two separate ways. A PNG save passes the game's file name
 * through the installed resolver, creates the folders of the path that comes back and hands the
 * pixels to the PNG writer, so the resolver has to be installed before the first save. A BMP is
 * built wholly in one memory block, header first and rows after, and uses no shared state.
 */
#include "graphics/image_write.h"

#include <algorithm>
#include <cstring>

#include "base/console.h"
#include "base/file_reader.h"
#include "base/mem_alloc.h"
#include "graphics/image_limits.h"
#include "graphics/png_writer.h"

namespace {

GR_SavePathResolver s_resolveSavePath = nullptr;

// Storing byte by byte, low byte first, gives the little-endian fields BMP needs on any host, and
// `p` may be unaligned: 54 through putU32 becomes 36 00 00 00 in hex.
void putU16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void putU32(uint8_t* p, uint32_t v) {
  putU16(p, v);
  putU16(p + 2, v >> 16);
}

}  // namespace

void GR_SetSavePathResolver(GR_SavePathResolver resolver) { s_resolveSavePath = resolver; }
GR_SavePathResolver GR_GetSavePathResolver() { return s_resolveSavePath; }

bool GR_SavePNG(const char* fileName, const uint8_t* pixels, int width, int height) {
  if (fileName == nullptr || s_resolveSavePath == nullptr) return false;
  char path[2048];
  // Starting empty means a resolver that reports success without writing a path is still refused
  // below.
  path[0] = '\0';
  if (!s_resolveSavePath(path, sizeof path, fileName) || path[0] == '\0') return false;
  // Ends the string even if the resolver filled the whole buffer.
  path[sizeof path - 1] = '\0';
  FileReader_Get().ensureDirectoryOf(path);
  const PngWriteResult result = PngWrite_File(path, pixels, width, height, false);
  switch (result) {
    case PngWriteResult::Ok:
      return true;
    // A file that cannot be opened fails silently; the later stages also print a message.
    case PngWriteResult::OpenFailed:
      return false;
    case PngWriteResult::CreateWrite:
      g_OutputConsole->Output("[write_png_file] png_create_write_struct failed\n");
      return false;
    case PngWriteResult::CreateInfo:
      g_OutputConsole->Output("[write_png_file] png_create_info_struct failed\n");
      return false;
    case PngWriteResult::InitIo:
      g_OutputConsole->Output("[write_png_file] Error during init_io\n");
      return false;
    case PngWriteResult::Header:
      g_OutputConsole->Output("[write_png_file] Error during writing header\n");
      return false;
    case PngWriteResult::Bytes:
      g_OutputConsole->Output("[write_png_file] Error during writing bytes");
      return false;
    case PngWriteResult::End:
    case PngWriteResult::CommitFailed:
      g_OutputConsole->Output("[write_png_file] Error during end of write");
      return false;
  }
  return false;
}

uint8_t* GR_EncodeBMP(const uint8_t* pixels, int width, int height, uint32_t* outSize, int pixelStep) {
  if (outSize != nullptr) *outSize = 0;
  if (outSize == nullptr || width < 0 || height < 0 || pixelStep < 3) return nullptr;
  // A zero side is checked as 1, so an empty image passes and yields a bare 54-byte file, while
  // the other side is still held to the limit.
  if ((width > 0 || height > 0) && !GR_ImageSizeOk(std::max(width, 1), std::max(height, 1))) return nullptr;
  if (pixels == nullptr && width > 0 && height > 0) return nullptr;
  // Rows are padded to a multiple of 4 bytes: width 5 gives (15 + 3) & ~3 = 16. At the largest
  // size the rows take 49152 x 16384 = 805306368 bytes, so the sums below stay within 32 bits.
  const uint32_t rowBytes = (static_cast<uint32_t>(width) * 3 + 3) & ~3u;
  const uint32_t imageBytes = rowBytes * static_cast<uint32_t>(height);
  const uint32_t fileBytes = 54 + imageBytes;
  auto* out = static_cast<uint8_t*>(MemAlloc(fileBytes, "Graphics_Support", __LINE__, true));
  out[0] = 'B';
  out[1] = 'M';
  putU32(out + 2, fileBytes);
  putU32(out + 6, 0);
  // Pixels begin after the 14-byte file header and the 40-byte info header.
  putU32(out + 10, 54);
  putU32(out + 14, 40);
  putU32(out + 18, static_cast<uint32_t>(width));
  putU32(out + 22, static_cast<uint32_t>(height));
  putU16(out + 26, 1);
  putU16(out + 28, 24);
  putU32(out + 30, 0);
  putU32(out + 34, imageBytes);
  // Resolution, colours used and important colours stay 0 (zero-filled block).
  const size_t sourceRow = static_cast<size_t>(width) * static_cast<size_t>(pixelStep);
  uint8_t* dst = out + 54;
  // The positive height in the header promises bottom-up rows, so the last source row goes first.
  // Bytes are copied unswapped and BMP stores blue, green, red, so the source must be blue first.
  // Row padding keeps the block's zeros.
  for (int y = height - 1; y >= 0; --y) {
    const uint8_t* src = pixels + static_cast<size_t>(y) * sourceRow;
    for (int x = 0; x < width; ++x) {
      std::memcpy(dst + static_cast<size_t>(x) * 3, src + static_cast<size_t>(x) * pixelStep, 3);
    }
    dst += rowBytes;
  }
  *outSize = fileBytes;
  return out;
}
