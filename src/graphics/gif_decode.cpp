// GIF decoding through giflib, from memory: the first image only.
#include <gif_lib.h>

#include <cstring>
#include <vector>

#include "base/mem_alloc.h"
#include "graphics/image_decode.h"
#include "graphics/image_limits.h"

namespace {

struct MemoryCursor {
  const uint8_t* data;
  size_t length;
  size_t position;
};

// Short reads are reported as such; giflib then fails the record.
int readFromMemory(GifFileType* gif, GifByteType* out, int count) {
  auto* cursor = static_cast<MemoryCursor*>(gif->UserData);
  if (count <= 0) return 0;
  const size_t left = cursor->length - cursor->position;
  const size_t n = static_cast<size_t>(count) < left ? static_cast<size_t>(count) : left;
  std::memcpy(out, cursor->data + cursor->position, n);
  cursor->position += n;
  return static_cast<int>(n);
}

// Where the first image's rows land: the canvas (the logical screen, zeroed),
// the colour map and the transparent index.
struct Canvas {
  uint8_t* pixels;
  int width, height;
  const ColorMapObject* map;
  int transparent;
};

// Writes one decoded row of the image (display row y) into the canvas; the
// parts outside the canvas, and indexes beyond the map, are left transparent.
void placeRow(const Canvas& canvas, const GifImageDesc& image, int y, const uint8_t* row) {
  const int cy = image.Top + y;
  if (cy < 0 || cy >= canvas.height) return;
  const int colours = canvas.map != nullptr ? canvas.map->ColorCount : 0;
  for (int x = 0; x < image.Width; ++x) {
    const int cx = image.Left + x;
    if (cx < 0 || cx >= canvas.width) continue;
    const int index = row[x];
    if (index >= colours) continue;
    uint8_t* out = canvas.pixels + (static_cast<size_t>(cy) * canvas.width + cx) * 4;
    const GifColorType& c = canvas.map->Colors[index];
    out[0] = c.Blue;
    out[1] = c.Green;
    out[2] = c.Red;
    out[3] = index == canvas.transparent ? 0 : 255;
  }
}

// Reads the first image's rows (in display order once interlacing is undone)
// into the canvas one row at a time: an image far larger than the canvas
// costs one row of memory, not a buffer of all its indexes.
bool readRows(GifFileType* gif, const Canvas& canvas) {
  const GifImageDesc& image = gif->Image;
  std::vector<uint8_t> row(static_cast<size_t>(image.Width));
  const auto readRow = [&](int y) {
    if (DGifGetLine(gif, row.data(), image.Width) != GIF_OK) return false;
    placeRow(canvas, image, y, row.data());
    return true;
  };
  if (!image.Interlace) {
    for (int y = 0; y < image.Height; ++y) {
      if (!readRow(y)) return false;
    }
    return true;
  }
  static const int kStart[4] = {0, 4, 2, 1};
  static const int kStep[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    for (int y = kStart[pass]; y < image.Height; y += kStep[pass]) {
      if (!readRow(y)) return false;
    }
  }
  return true;
}

// Walks the records up to the first image: the graphic control blocks before
// it give the transparent index (the last one wins), then its indexes are read.
uint8_t* decodeFirstImage(GifFileType* gif, int* width, int* height) {
  int transparent = -1;
  GifRecordType record = UNDEFINED_RECORD_TYPE;
  while (true) {
    if (DGifGetRecordType(gif, &record) != GIF_OK) return nullptr;
    if (record == TERMINATE_RECORD_TYPE) return nullptr;
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif, &code, &block) != GIF_OK) return nullptr;
      if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] == 4 && (block[1] & 1) != 0) {
        transparent = block[4];
      }
      while (block != nullptr) {
        if (DGifGetExtensionNext(gif, &block) != GIF_OK) return nullptr;
      }
      continue;
    }
    if (record == IMAGE_DESC_RECORD_TYPE) break;
  }
  if (DGifGetImageDesc(gif) != GIF_OK) return nullptr;
  const int screenWidth = gif->SWidth;
  const int screenHeight = gif->SHeight;
  const GifImageDesc& image = gif->Image;
  if (!GR_ImageSizeOk(screenWidth, screenHeight) || !GR_ImageSizeOk(image.Width, image.Height)) return nullptr;
  // The local colour map comes first; without either map, or for an index
  // beyond the map, the pixel stays transparent.
  const size_t bytes = static_cast<size_t>(screenWidth) * screenHeight * 4;
  Canvas canvas{static_cast<uint8_t*>(MemAlloc(static_cast<uint32_t>(bytes), __FILE__, __LINE__, true)), screenWidth,
                screenHeight, image.ColorMap != nullptr ? image.ColorMap : gif->SColorMap, transparent};
  if (!readRows(gif, canvas)) {
    MemFree(canvas.pixels);
    return nullptr;
  }
  *width = screenWidth;
  *height = screenHeight;
  return canvas.pixels;
}

// Reads the records after the first image to the trailer: the file is read
// whole, and a file damaged anywhere is refused. Later images are not kept.
bool readToEnd(GifFileType* gif) {
  while (true) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &record) != GIF_OK) return false;
    if (record == TERMINATE_RECORD_TYPE) return true;
    GifByteType* block = nullptr;
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      if (DGifGetExtension(gif, &code, &block) != GIF_OK) return false;
      while (block != nullptr) {
        if (DGifGetExtensionNext(gif, &block) != GIF_OK) return false;
      }
    } else if (record == IMAGE_DESC_RECORD_TYPE) {
      int codeSize = 0;
      if (DGifGetImageDesc(gif) != GIF_OK || DGifGetCode(gif, &codeSize, &block) != GIF_OK) return false;
      while (block != nullptr) {
        if (DGifGetCodeNext(gif, &block) != GIF_OK) return false;
      }
    }
  }
}

}  // namespace

uint8_t* GR_DecodeGIF(const void* data, size_t length, int* width, int* height) {
  if (data == nullptr) return nullptr;
  MemoryCursor cursor{static_cast<const uint8_t*>(data), length, 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&cursor, readFromMemory, &error);
  if (gif == nullptr) return nullptr;
  uint8_t* pixels = decodeFirstImage(gif, width, height);
  if (pixels != nullptr && !readToEnd(gif)) {
    MemFree(pixels);
    pixels = nullptr;
  }
  DGifCloseFile(gif, &error);
  return pixels;
}
