// The runner's own images, independent of any game data: a white square, the
// 14 particle shapes, the debug font picture and two splash pictures, kept in
// one table. Textures are made from them on demand by the renderer.
//
// Table layout (little-endian 32-bit): image count n at 0; for image i its
// size at 4 + 8i and its offset from the table's start at 8 + 8i; the images
// from 0x100 on. An image is a PNG file or a raw block: "RAW ", width,
// height, pixel format 0, then width × height RGBA pixels, rows top down.
#pragma once
#include <cstdint>

enum EmbeddedImageIndex {
  kEmbeddedWhite = 0,          // 64 × 64 opaque white
  kEmbeddedFirstShape = 1,     // 1..14: the particle shapes in shape-constant order
  kEmbeddedDebugFont = 15,     // 256 × 128: the debug overlay font
  kEmbeddedSplashSquare = 16,  // 1024 × 1024 PNG
  kEmbeddedSplashWide = 17,    // 1920 × 1080 PNG
  kEmbeddedImageCount = 18,
};

// Makes a texture from an image block (PNG or raw) of the given size; null
// when it cannot. The renderer installs its own; none is installed at start.
using EmbeddedImages_TextureMaker = void* (*)(const uint8_t* image, uint32_t sizeBytes);
void EmbeddedImages_SetTextureMaker(EmbeddedImages_TextureMaker maker);
EmbeddedImages_TextureMaker EmbeddedImages_GetTextureMaker();

// Records `table` and the extent of its images.
void EmbeddedImages_Set(const uint8_t* table);
// A new texture from image `index`; null for an index outside the table or
// without a texture maker.
void* EmbeddedImages_CreateTexture(int index);
// True when `pointer` lies inside the images of the table set: the renderer
// never frees pixels that belong to it.
bool EmbeddedImages_Contains(const void* pointer);
// Bytes and size of image `index` of the table set; null outside the table.
const uint8_t* EmbeddedImages_Get(int index, uint32_t* sizeBytes);

// The runner's own table, drawn on first use and kept for the process.
const uint8_t* EmbeddedImages_BuiltinTable();

// The debug font inside image 15: codes 32..136, each glyph an 8 × 13 cell
// (so line height = 13 + 2 = 15), 32 cells to a row, rows 16 pixels apart.
constexpr int kDebugFontFirst = 32;
constexpr int kDebugFontLast = 136;
struct DebugFontGlyph {
  uint8_t x, y, width, height;
};
// The glyph of `code`; false outside kDebugFontFirst..kDebugFontLast.
bool EmbeddedImages_DebugGlyph(int code, DebugFontGlyph* glyph);
