// Decoding of whole image files in memory into 32-bit pixels: PNG (red,
// green, blue, alpha), JPEG (red, green, blue, 255) and GIF (blue, green,
// red, alpha). Every result is width x height pixels, rows top to bottom with
// no gaps, in a new MemAlloc block that the caller owns. Each call keeps its
// own decoder state, so calls never see each other's images. Images with a
// side of 0 or above GR_MaxImageSide are refused before anything is allocated.
#pragma once
#include <cstddef>
#include <cstdint>

// Gives the renderer the reading of PNG texture pages: the header's size and
// the decoded pixels, both with the global texture scale applied. Graphics
// start-up calls it before any texture is made.
void GR_InstallRendererImageHooks();

// texture_global_scale: a power of two; PNG decoding asked to scale divides
// the size by it.
extern int g_TextureGlobalScale;

// Pixels of a PNG, or null with width and height -1. With `scale` the image
// is halved (2 x 2 box) while the scale left is 2 or more and both sides are
// at least 2. Free the pixels with GR_DecodePNG_Free.
uint8_t* GR_DecodePNG(const void* data, size_t length, int* width, int* height, bool scale);
void GR_DecodePNG_Free(void* pixels);
// As GR_DecodePNG into the caller's buffer of `capacity` bytes; false (width
// and height -1) when decoding fails or the image does not fit.
bool GR_DecodePNGInto(const void* data, size_t length, int* width, int* height, void* pixels, size_t capacity,
                      bool scale);
// Size of a PNG from its header (divided by texture_global_scale with
// `scale`), or false with -1, -1.
bool GR_DecodeTexturePage(const void* data, size_t length, int* width, int* height, bool scale);

// A texture information record holding PNG data.
struct PNGTextureInfo {
  const void* data = nullptr;
  size_t length = 0;
  int kind = 0;  // 6: 32-bit pixels
  int width = 0;
  int height = 0;
};
// Kind, width and height from the PNG header; false after a failure.
bool getTextureInfo(PNGTextureInfo* info);
// Decodes the whole PNG, discards the rows and sets kind, width and height;
// -1 after a failure, else 0.
int GR_ReadPNGDiscard(PNGTextureInfo* info);

// The first image of a GIF on a canvas of the logical screen's size (cleared
// to transparent black) at the image's offset; null when it cannot be read.
uint8_t* GR_DecodeGIF(const void* data, size_t length, int* width, int* height);
// null when the data is not a complete JPEG header or libjpeg reports an error.
uint8_t* GR_DecodeJPEG(const void* data, size_t length, int* width, int* height);

// 2 x 2 box downscale of 32-bit (or 24-bit) pixels; target and source may be
// the same buffer (the target is written behind the reads).
void HalfTexture32(int targetWidth, int targetHeight, void* target, int sourceWidth, int sourceHeight,
                   const void* source);
void HalfTextureRGB(int targetWidth, int targetHeight, void* target, int sourceWidth, int sourceHeight,
                    const void* source);

// The kinds of image data, told by their first bytes: FF D8 FF is JPEG,
// "GIF8" GIF, 89 "PNG" PNG.
enum class ImageSignature { kNone, kJpeg, kGif, kPng };
ImageSignature GR_ImageSignature(const uint8_t* data, size_t length);
// Decodes the data as `kind` into words in the platform bitmap's order
// (blue, green, red, alpha in memory); a new MemAlloc block, or null.
uint32_t* GR_DecodeImageBGRA(ImageSignature kind, const uint8_t* data, size_t length, int* width, int* height);
// Swaps the red and blue bytes of every word in place (bitmap words keep
// blue in the lowest byte, textures and read-backs red).
void GR_SwapRedBlue(uint32_t* pixels, size_t count);
