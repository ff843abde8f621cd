// PNG pages for the renderer through libpng: the header's size and the
// decoded RGBA pixels, installed as the renderer's image hooks.
#include "graphics/texture_page_png.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

#include "base/mem_alloc.h"
#include "render/render_hooks.h"

namespace {

// Image sides above this are refused before any pixel memory is taken.
constexpr png_uint_32 kMaxSide = 16384;

// A cursor over the caller's block, which must outlive the decode. The position never passes the
// size, so the subtraction in readBytes cannot wrap.
struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at;
};

void readBytes(png_structp png, png_bytep out, png_size_t n) {
  Reader* r = static_cast<Reader*>(png_get_io_ptr(png));
  if (r->size - r->at < n) png_error(png, "truncated");
  std::memcpy(out, r->data + r->at, n);
  r->at += n;
}

void quietWarning(png_structp, png_const_charp) {}
// libpng requires that an error handler does not return, so this jumps back to the setjmp in
// decode.
void quietError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// Decodes `block` (its size, or also its pixels when `pixels` is set).
// Pixels are MemAlloc'd RGBA rows, top to bottom.
bool decode(const void* block, uint32_t length, int* width, int* height, uint32_t** pixels) {
  // The length test comes first because the signature check reads 8 bytes. It consumes nothing, so
  // the reader still starts at 0.
  if (block == nullptr || length < 8 || png_sig_cmp(static_cast<png_const_bytep>(block), 0, 8) != 0) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, quietError, quietWarning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  Reader reader{static_cast<const uint8_t*>(block), length, 0};
  // Volatile because both pointers are assigned after setjmp; otherwise their values would be
  // indeterminate in the cleanup after a longjmp.
  uint32_t* volatile out = nullptr;
  png_bytep* volatile rows = nullptr;
  // Every later png_error lands here, so a bad header, short data and the explicit checks below
  // share one cleanup.
  if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    MemFree(out);
    MemFree(rows);
    return false;
  }
  png_set_read_fn(png, &reader, readBytes);
  png_read_info(png, info);
  const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide) png_error(png, "size");
  if (pixels != nullptr) {
    // Palette, grey, 16-bit and alpha-less images all become 8-bit RGBA; an image with its own
    // alpha keeps it.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != size_t(w) * 4) png_error(png, "layout");
    out = static_cast<uint32_t*>(QB_ALLOC(size_t(w) * h * 4));
    rows = static_cast<png_bytep*>(QB_ALLOC(sizeof(png_bytep) * h));
    // One block holds all the rows: with w = 100, row 2 starts at word 200.
    for (png_uint_32 y = 0; y < h; ++y) rows[y] = reinterpret_cast<png_bytep>(out + size_t(y) * w);
    png_read_image(png, rows);
    MemFree(rows);
    rows = nullptr;
    *pixels = out;
  }
  png_destroy_read_struct(&png, &info, nullptr);
  *width = int(w);
  *height = int(h);
  return true;
}

bool pageSize(const void* block, uint32_t length, int* width, int* height) {
  return decode(block, length, width, height, nullptr);
}

// The caller owns the returned block; on failure the sizes are left unwritten.
uint32_t* pagePixels(const void* block, uint32_t length, int* width, int* height) {
  uint32_t* pixels = nullptr;
  return decode(block, length, width, height, &pixels) ? pixels : nullptr;
}

}  // namespace

void GR_TexturePage_InstallPNGHooks() {
  g_RenderHooks.readPNGSize = pageSize;
  g_RenderHooks.decodePNG = pagePixels;
}
