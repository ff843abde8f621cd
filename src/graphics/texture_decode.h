// Software decoders of two block-compressed texture formats, PVRTC (4 and 2
// bits per pixel) and ETC1, into 8-bit pixels, with the Morton (twiddled)
// order helpers and the legacy 52-byte PVR header. They touch no texture
// table or device: memory in, memory out, for a loader of such textures.
//
// Every decoder takes the length of its input and decodes nothing (false or
// 0) when the data is shorter than the image needs, so a truncated file can
// never make it read past its buffer.
#pragma once
#include <cstddef>
#include <cstdint>

// PVRTC: 8-byte blocks (modulation word, then colour word, little-endian) of
// 4 x 4 pixels (8 x 4 with `twoBpp`) in Morton order; the image has at least
// 2 x 2 blocks. `rgba` receives width x height pixels of red, green, blue,
// alpha, rows from the top. With `wrap` the neighbouring blocks used for
// interpolation wrap round the image's edges, else they are clamped to the
// edge blocks. False (nothing written) for a size of 0 or a short input.
bool PVRTC_Decompress(const uint8_t* data, size_t length, bool twoBpp, int width, int height, bool wrap,
                      uint8_t* rgba);
bool PVRTC_DecompressWrapped(const uint8_t* data, size_t length, bool twoBpp, int width, int height,
                             uint8_t* rgba);

// The Morton index of block (row, column) in a grid of rows x columns
// blocks: the low bits below min(rows, columns) interleaved (the row's bit
// lower in each pair), the larger coordinate's remaining bits above them.
uint32_t PVRTC_BlockIndex(uint32_t rows, uint32_t columns, uint32_t row, uint32_t column);
// x's bits at the odd positions, y's at the even ones; Split is the inverse.
void Morton_Join(uint32_t* index, uint16_t x, uint16_t y);
void Morton_Split(uint16_t* x, uint16_t* y, uint32_t index);
bool IsPowerOfTwo(uint32_t value);

// Fills `dest` with width x height elements of `elementSize` bytes taken from
// a source of sourceWidth x sourceHeight elements (`sourceBytes` long),
// coordinates wrapping round the source; with `twiddled` both sides are in
// Morton order. False, with the rest of `dest` zeroed, when an element would
// lie outside the source.
bool Texture_CopyTwiddled(void* dest, int width, int height, const void* source, size_t sourceBytes,
                          int sourceWidth, int sourceHeight, int elementSize, bool twiddled);

// ETC1: 8-byte blocks of 4 x 4 pixels, row by row. DecodeBlocks writes 32-bit
// pixels (blue in the lowest byte, then green, red, alpha 255) for sides
// rounded down to multiples of 4 and returns the bytes read, width x height
// / 2. Decompress writes width x height red, green, blue, alpha pixels,
// decoding sides rounded up to multiples of 4 (at least 4) and keeping the
// top-left corner, and returns the bytes read. Both return 0 (nothing
// written) for a short input. `mode` is not used.
size_t ETC1_DecodeBlocks(const uint8_t* data, size_t length, const int& width, const int& height,
                         uint32_t* pixels, int mode);
size_t ETC1_Decompress(const uint8_t* data, size_t length, const int& width, const int& height, uint8_t* rgba,
                       int mode);

// The legacy PVR texture header, little-endian words, with the texture data
// right behind it.
struct PVRLegacyHeader {
  uint32_t headerSize;  // 52
  uint32_t height;
  uint32_t width;
  uint32_t mipmapCount;
  uint32_t flags;
  uint32_t dataSize;  // bytes behind the header
  uint32_t bitsPerPixel;
  uint32_t redMask, greenMask, blueMask, alphaMask;
  uint32_t tag;
  uint32_t surfaceCount;
};
static_assert(sizeof(PVRLegacyHeader) == 52, "the header is 52 bytes");

// The data size of a texture: bits per pixel x the texels of each level
// (each side at least its minimum), levels halving down to 1 x 1 when
// `mipmaps`, / 8. False when the sum does not fit 32 bits.
bool PVR_DataSize(uint32_t width, uint32_t height, uint32_t minWidth, uint32_t minHeight, uint32_t bitsPerPixel,
                  bool mipmaps, uint32_t* bytes);
// One block of the header and its data area (zeroed); null when the size
// overflows or memory runs out. Free with MemFree (or free).
PVRLegacyHeader* PVR_CreateHeader(uint32_t width, uint32_t height, uint32_t minWidth, uint32_t minHeight,
                                  uint32_t bitsPerPixel, bool mipmaps);
