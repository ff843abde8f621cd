// PNG decoding through libpng, from memory.
#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <algorithm>
#include <cstring>

#include "base/console.h"
#include "base/mem_alloc.h"
#include "graphics/image_decode.h"
#include "graphics/image_limits.h"
#include "render/render_hooks.h"

// Divisor for decodes that ask for scaling; 1 or less leaves them at full size.
int g_TextureGlobalScale = 1;

namespace {

// One decode's state. Plain data only: libpng's long jump must skip no
// destructor.
struct PNGDecoderState {
  bool error;
  const uint8_t* data;
  size_t length;
  size_t cursor;
  int width;
  int height;
  png_structp png;
  png_infop info;
  png_infop endInfo;
  uint8_t* pixels;         // owned unless the caller supplied it
  bool ownsPixels;
  size_t capacity;         // bytes available at a caller's buffer
  png_bytep* rows;         // owned
};

void onPngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void onPngWarning(png_structp, png_const_charp) {}

// Reads stop at the data's length: a short read is a decoding failure.
void readFromMemory(png_structp png, png_bytep out, png_size_t count) {
  auto* state = static_cast<PNGDecoderState*>(png_get_io_ptr(png));
  if (count > state->length - state->cursor) png_error(png, "read past the end of the data");
  std::memcpy(out, state->data + state->cursor, count);
  state->cursor += count;
}

// Every chunk that will be read lies inside the data: up to IEND, or for a
// header read up to the first IDAT. A length field claiming more than is
// there would fail the decode at the end of the data anyway, but only after
// libpng allocated and cleared a block of that length (hundreds of megabytes
// for a file of a hundred bytes).
bool chunksFit(const uint8_t* data, size_t length, bool wholeImage) {
  // Starts after the 8 signature bytes. A chunk takes 12 bytes besides its data (length, type,
  // checksum), so after a 13-byte header chunk the next starts at 8 + 12 + 13 = 33.
  size_t at = 8;
  while (length - at >= 12) {
    if (!wholeImage && std::memcmp(data + at + 4, "IDAT", 4) == 0) return true;
    const uint32_t chunkLength = png_get_uint_32(data + at);
    // Subtracting on this side keeps a length near the 32-bit limit from overflowing a sum; the
    // loop condition guarantees the 12.
    if (chunkLength > length - at - 12) return false;
    const bool end = std::memcmp(data + at + 4, "IEND", 4) == 0;
    at += 12 + size_t(chunkLength);
    if (end) return true;
  }
  return false;
}

void initState(PNGDecoderState* s, const void* data, size_t length) {
  // The zeroed pointers let freeState run after a failure at any point. Null data gets length 0
  // and so fails the signature check before it is read.
  std::memset(s, 0, sizeof *s);
  s->data = static_cast<const uint8_t*>(data);
  s->length = data == nullptr ? 0 : length;
  s->width = -1;
  s->height = -1;
}

// May run twice when a decode fails, in ReadPNG and again through freeState; nulling the pointers
// keeps the second run from freeing anything again. The pixels are left alone, as a successful
// decode still needs them.
void destroyLibpng(PNGDecoderState* s) {
  if (s->png != nullptr) png_destroy_read_struct(&s->png, &s->info, &s->endInfo);
  s->png = nullptr;
  s->info = nullptr;
  s->endInfo = nullptr;
  MemFree(s->rows);
  s->rows = nullptr;
}

void freeState(PNGDecoderState* s) {
  destroyLibpng(s);
  if (s->ownsPixels) MemFree(s->pixels);
  s->pixels = nullptr;
}

// Reads the header and sets up the transformations to 8-bit RGBA; with
// `wholeImage` also decodes every row into the state's pixels.
bool ReadPNG(PNGDecoderState* s, bool wholeImage) {
  if (s->length < 8 || png_sig_cmp(s->data, 0, 8) != 0) {
    g_OutputConsole->Output("Not a PNG");
    g_OutputConsole->Output("ReadPNG :: a PNG error occured");
    s->error = true;
    return false;
  }
  if (!chunksFit(s->data, s->length, wholeImage)) {
    g_OutputConsole->Output("ReadPNG :: a PNG error occured");
    s->error = true;
    return false;
  }
  s->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onPngError, onPngWarning);
  if (s->png != nullptr) s->info = png_create_info_struct(s->png);
  if (s->info != nullptr) s->endInfo = png_create_info_struct(s->png);
  // Each structure is created only if the one before it was, so this one test covers all three.
  if (s->endInfo == nullptr) {
    destroyLibpng(s);
    g_OutputConsole->Output("ReadPNG :: a PNG error occured");
    s->error = true;
    return false;
  }
  // A png_error below, raised by libpng or by this function, resumes here. What cleanup needs is
  // kept in the state and not in locals, whose values may be lost by the jump; the callers then
  // release the pixels through freeState.
  if (setjmp(png_jmpbuf(s->png))) {
    destroyLibpng(s);
    g_OutputConsole->Output("ReadPNG :: a PNG error occured");
    s->error = true;
    return false;
  }
  png_set_user_limits(s->png, GR_MaxImageSide, GR_MaxImageSide);
  // The cursor and png_set_sig_bytes must agree: both say that the 8 signature bytes are already
  // behind.
  s->cursor = 8;
  png_set_read_fn(s->png, s, readFromMemory);
  png_set_sig_bytes(s->png, 8);
  png_read_info(s->png, s->info);

  // Taken before png_read_update_info, after which the info describes the converted rows instead
  // of the stored ones.
  const int colourType = png_get_color_type(s->png, s->info);
  const int bitDepth = png_get_bit_depth(s->png, s->info);
  const bool paletteAlpha = colourType == PNG_COLOR_TYPE_PALETTE && png_get_valid(s->png, s->info, PNG_INFO_tRNS);
  // Reduce 16-bit samples and widen grey below 8 bits, so every image ends
  // as 8-bit RGBA.
  if (bitDepth == 16) png_set_strip_16(s->png);
  if ((colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA) && bitDepth < 8) {
    png_set_expand_gray_1_2_4_to_8(s->png);
  }
  if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(s->png);
  // These kinds get a fourth byte of 255 after the colour. Grey with alpha, RGB with alpha and
  // palettes with transparency bring their own alpha.
  if ((colourType == PNG_COLOR_TYPE_PALETTE && !paletteAlpha) || colourType == PNG_COLOR_TYPE_GRAY ||
      colourType == PNG_COLOR_TYPE_RGB) {
    png_set_filler(s->png, 0xFF, PNG_FILLER_AFTER);
  }
  const png_uint_32 width = png_get_image_width(s->png, s->info);
  const png_uint_32 height = png_get_image_height(s->png, s->info);
  if (!GR_ImageSizeOk(width, height)) png_error(s->png, "image size refused");
  // Deflate packs at most 1032 bytes into one: an image whose filtered rows
  // could not come out of the bytes given is refused before its pixels are
  // allocated (a header may claim 16384 x 16384 over a few hundred bytes).
  constexpr uint64_t kMaxDeflateRatio = 1032;
  // The row size is still that of the file here; the extra byte is each row's filter type. An
  // 8-bit RGBA image of 1000 x 1000 has 4001 x 1000 = 4001000 coded bytes and needs a file of at
  // least 3877 bytes.
  const uint64_t codedBytes = (uint64_t(png_get_rowbytes(s->png, s->info)) + 1) * height;
  if (codedBytes > uint64_t(s->length) * kMaxDeflateRatio) png_error(s->png, "image data too short for its size");
  s->width = static_cast<int>(width);
  s->height = static_cast<int>(height);
  if (colourType == PNG_COLOR_TYPE_PALETTE) {
    png_set_palette_to_rgb(s->png);
    if (paletteAlpha) png_set_tRNS_to_alpha(s->png);
  }
  png_set_interlace_handling(s->png);
  png_read_update_info(s->png, s->info);
  // A header read leaves the libpng structures alive; the caller's freeState destroys them.
  if (!wholeImage) return true;

  const size_t rowBytes = png_get_rowbytes(s->png, s->info);
  if (rowBytes != static_cast<size_t>(width) * 4) png_error(s->png, "unexpected row size");
  const size_t total = rowBytes * height;
  if (s->pixels == nullptr) {
    s->pixels = static_cast<uint8_t*>(MemAlloc(static_cast<uint32_t>(total), __FILE__, __LINE__, false));
    s->ownsPixels = true;
  } else if (s->capacity < total) {
    // Capacity must hold the full image even if it is halved afterwards: 1000 x 1000 needs 4000000
    // bytes although 500 x 500 remain.
    png_error(s->png, "caller's buffer too small");
  }
  // Kept in the state so that an error during png_read_image can still free it.
  s->rows = static_cast<png_bytep*>(MemAlloc(static_cast<uint32_t>(sizeof(png_bytep) * height), __FILE__, __LINE__, false));
  for (png_uint_32 y = 0; y < height; ++y) s->rows[y] = s->pixels + y * rowBytes;
  png_read_image(s->png, s->rows);
  destroyLibpng(s);
  return true;
}

int scaleFor(bool scale) { return scale && g_TextureGlobalScale > 1 ? g_TextureGlobalScale : 1; }

void halveForScale(PNGDecoderState* s, int scale) {
  // Scale 4 halves twice, taking 100 x 60 to 50 x 30 and then 25 x 15. A side of 1 ends the loop
  // early.
  for (int f = scale; f >= 2 && s->width >= 2 && s->height >= 2; f /= 2) {
    // Source and target are the same block. This works because each target pixel lies at or before
    // the source pixels it is made from, so no pixel is overwritten before its last read.
    HalfTexture32(s->width / 2, s->height / 2, s->pixels, s->width, s->height, s->pixels);
    s->width /= 2;
    s->height /= 2;
  }
}

}  // namespace

// On success the pixels pass to the caller, who returns them with GR_DecodePNG_Free; no freeState
// is needed, since ReadPNG has already dropped the rest. The block keeps its full size even when
// halved.
uint8_t* GR_DecodePNG(const void* data, size_t length, int* width, int* height, bool scale) {
  PNGDecoderState state;
  initState(&state, data, length);
  if (!ReadPNG(&state, true)) {
    freeState(&state);
    *width = -1;
    *height = -1;
    return nullptr;
  }
  halveForScale(&state, scaleFor(scale));
  *width = state.width;
  *height = state.height;
  return state.pixels;
}

void GR_DecodePNG_Free(void* pixels) { MemFree(pixels); }

bool GR_DecodePNGInto(const void* data, size_t length, int* width, int* height, void* pixels, size_t capacity,
                      bool scale) {
  *width = -1;
  *height = -1;
  // A null buffer would make ReadPNG allocate its own block.
  if (pixels == nullptr) return false;
  PNGDecoderState state;
  initState(&state, data, length);
  state.pixels = static_cast<uint8_t*>(pixels);
  state.capacity = capacity;
  if (!ReadPNG(&state, true)) {
    freeState(&state);
    return false;
  }
  halveForScale(&state, scaleFor(scale));
  *width = state.width;
  *height = state.height;
  freeState(&state);
  return true;
}

bool GR_DecodeTexturePage(const void* data, size_t length, int* width, int* height, bool scale) {
  PNGDecoderState state;
  initState(&state, data, length);
  const bool ok = ReadPNG(&state, false);
  freeState(&state);
  if (!ok) {
    *width = -1;
    *height = -1;
    return false;
  }
  const int factor = scaleFor(scale);
  *width = state.width / factor;
  *height = state.height / factor;
  return true;
}

bool getTextureInfo(PNGTextureInfo* info) {
  if (info == nullptr) return false;
  int width = -1;
  int height = -1;
  if (!GR_DecodeTexturePage(info->data, info->length, &width, &height, false)) {
    g_OutputConsole->Output("getTextureInfo :: a PNG error occured");
    return false;
  }
  info->kind = 6;
  info->width = width;
  info->height = height;
  return true;
}

// Decodes the whole image just to learn that it can be decoded, so damaged rows fail here although
// getTextureInfo, which stops at the header, would accept them. The record is written on success
// only.
int GR_ReadPNGDiscard(PNGTextureInfo* info) {
  if (info == nullptr) return -1;
  int width = -1;
  int height = -1;
  uint8_t* pixels = GR_DecodePNG(info->data, info->length, &width, &height, false);
  if (pixels == nullptr) {
    g_OutputConsole->Output("a PNG error occured");
    return -1;
  }
  GR_DecodePNG_Free(pixels);
  info->kind = 6;
  info->width = width;
  info->height = height;
  return 0;
}

namespace {

void halfTexture(int targetWidth, int targetHeight, uint8_t* target, int sourceWidth, int sourceHeight,
                 const uint8_t* source, int channels) {
  if (target == nullptr || source == nullptr || targetWidth <= 0 || targetHeight <= 0 || sourceWidth <= 0 ||
      sourceHeight <= 0) {
    return;
  }
  // Steps are 16.16 fixed point, in 64 bits because width x 65536 passes 32 bits from 32768 up.
  // Going from 5 to 2 columns the step is 163840, so the targets start at source columns 0 and 2.
  const int64_t stepX = static_cast<int64_t>(sourceWidth) * 65536 / targetWidth;
  const int64_t stepY = static_cast<int64_t>(sourceHeight) * 65536 / targetHeight;
  for (int i = 0; i < targetHeight; ++i) {
    const int64_t y0 = std::min<int64_t>(i * stepY >> 16, sourceHeight - 1);
    const int64_t y1 = std::min<int64_t>(y0 + 1, sourceHeight - 1);
    for (int j = 0; j < targetWidth; ++j) {
      const int64_t x0 = std::min<int64_t>(j * stepX >> 16, sourceWidth - 1);
      const int64_t x1 = std::min<int64_t>(x0 + 1, sourceWidth - 1);
      const uint8_t* p00 = source + (y0 * sourceWidth + x0) * channels;
      const uint8_t* p10 = source + (y0 * sourceWidth + x1) * channels;
      const uint8_t* p01 = source + (y1 * sourceWidth + x0) * channels;
      const uint8_t* p11 = source + (y1 * sourceWidth + x1) * channels;
      uint8_t out[4];
      // The sum is at most 1020 and is formed in int; division rounds down, so 255, 255, 255 and
      // 254 give 254.
      for (int c = 0; c < channels; ++c) out[c] = static_cast<uint8_t>((p00[c] + p10[c] + p01[c] + p11[c]) / 4);
      std::memcpy(target + (static_cast<int64_t>(i) * targetWidth + j) * channels, out, channels);
    }
  }
}

}  // namespace

void HalfTexture32(int targetWidth, int targetHeight, void* target, int sourceWidth, int sourceHeight,
                   const void* source) {
  halfTexture(targetWidth, targetHeight, static_cast<uint8_t*>(target), sourceWidth, sourceHeight,
              static_cast<const uint8_t*>(source), 4);
}

void HalfTextureRGB(int targetWidth, int targetHeight, void* target, int sourceWidth, int sourceHeight,
                    const void* source) {
  // Logged before the arguments are checked; the addresses are cut to 32 bits to fit %X.
  g_OutputConsole->Output("HalfTextureRGB( %d, %d, 0x%X, %d,%d, 0x%X\n", targetWidth, targetHeight,
                          static_cast<unsigned>(reinterpret_cast<uintptr_t>(target)), sourceWidth, sourceHeight,
                          static_cast<unsigned>(reinterpret_cast<uintptr_t>(source)));
  halfTexture(targetWidth, targetHeight, static_cast<uint8_t*>(target), sourceWidth, sourceHeight,
              static_cast<const uint8_t*>(source), 3);
}

namespace {

bool pageSize(const void* block, uint32_t length, int* width, int* height) {
  return GR_DecodeTexturePage(block, length, width, height, true);
}

uint32_t* pagePixels(const void* block, uint32_t length, int* width, int* height) {
  return reinterpret_cast<uint32_t*>(GR_DecodePNG(block, length, width, height, true));
}

}  // namespace

// Both hooks decode with scaling on, so g_TextureGlobalScale should be settled before the renderer
// reads a page; changing it between the size and pixel calls would make the two disagree.
void GR_InstallRendererImageHooks() {
  g_RenderHooks.readPNGSize = pageSize;
  g_RenderHooks.decodePNG = pagePixels;
}
