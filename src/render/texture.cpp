// Back-end textures, their lazily made GL parts, the texture stages, the
// render-target stack, the white texture and the screen target.
#include "render/texture.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "base/mem_alloc.h"
#include "render/device.h"
#include "render/render_hooks.h"
#include "render/render_internal.h"
#include "render/state_manager.h"
#include "render/vertex_batch.h"

namespace {

// Stage indices run from 0 to 7; the stage functions ignore or return null for anything outside.
constexpr int kStages = 8;
// Level 0 plus up to eight pushes; GR_D3D_PushRenderTarget returns false once s_level is 8.
constexpr int kLevels = 9;

// One entry of the render-target stack: four colour slots and the texture whose depth buffer is
// used with them. The pointers are borrowed, so GR_D3D_ForgetTarget must clear them before a
// texture is deleted.
struct TargetLevel {
  Texture* targets[4];
  Texture* depth;
};

// Head of a singly linked list threaded through Texture::next. GR_D3D_FlushAllTextures walks it,
// and GR_D3D_FreeTexture takes a texture out before deleting it.
Texture* s_list = nullptr;
int s_maxSide = 2048;
// The largest side of any texture, whatever the device allows: the pages,
// images and targets of a game never need more, and a header claiming more is
// refused before anything is allocated (16384 x 16384 RGBA is already 1 GB).
constexpr int kSideLimit = 16384;
// Entries 0 to s_level are in use. A pop leaves the entry above as it was until the next push
// overwrites it.
TargetLevel s_levels[kLevels] = {};
int s_level = 0;
// The texture set on each stage; null means the stage is empty, although GL then has the white
// texture bound there. Redundant binds are recognised by comparing with this, so it must not keep
// a texture whose GL part is gone.
Texture* s_stages[kStages] = {};
Texture* s_white = nullptr;
Texture* s_screen = nullptr;
int s_bindCount = 0;
// How often RB_WaitBeforeTexelRead has waited for the GPU, from 1.
uint32_t s_waitEpoch = 1;

// What the target framebuffer has attached now (colour 0-3, depth-stencil).
GLuint s_attached[5] = {};
// Textures and renderbuffers have separate name spaces in GL, so the same number can mean either;
// a slot matches only when name and kind both do.
bool s_attachedIsRenderbuffer[5] = {};
// Starts as GL's own default for a new framebuffer object: colour attachment 0 alone.
GLenum s_drawBuffers[4] = {GL_COLOR_ATTACHMENT0, GL_NONE, GL_NONE, GL_NONE};

// For compressed formats, format and type stay 0 because glCompressedTexImage2D takes neither.
struct GLFormat {
  GLenum internal, format, type;
  int bytesPerPixel;
  bool compressed;
};

// The GL form of a texture format; internal 0 when there is none.
GLFormat glFormatOf(int format) {
  switch (format) {
    case 1: case 2: return {GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0, 0, 1, true};
    case 3: case 4: return {GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 0, 1, true};
    case 5: return {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0, 1, true};
    case 6: return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, false};
    case 9: return {GL_R16F, GL_RED, GL_HALF_FLOAT, 2, false};
    case 10: return {GL_R32F, GL_RED, GL_FLOAT, 4, false};
    case 11: return {GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 2, false};
    default: return {0, 0, 0, 1, false};
  }
}

bool isRaw(const uint8_t* block, uint32_t length) {
  return block != nullptr && length >= 4 && std::memcmp(block, "RAW ", 4) == 0;
}
bool isPng(const uint8_t* block, uint32_t length) {
  return block != nullptr && length >= 4 && block[0] == 0x89 && std::memcmp(block + 1, "PNG", 3) == 0;
}

uint32_t readU32(const uint8_t* p) {
  uint32_t v;
  // Copied rather than read through a cast pointer, since the block may not be aligned to 4 bytes.
  std::memcpy(&v, p, 4);
  return v;
}

// A RAW block's header, checked against the block: width x height x bytes
// per pixel must lie inside it.
bool rawHeader(const uint8_t* block, uint32_t length, int* width, int* height, int* format) {
  // The header is 16 bytes: the four-byte tag, then width, height and kind at offsets 4, 8 and 12.
  // Passing this test also keeps length - 16 below from wrapping.
  if (!isRaw(block, length) || length < 16) return false;
  const uint32_t w = readU32(block + 4), h = readU32(block + 8), kind = readU32(block + 12);
  // Kind 1 holds 16-bit RGB565 pixels; any other value is read as 32-bit RGBA.
  const int fmt = kind == 1 ? 11 : 6;
  // With absurd sides this product can wrap even in 64 bits, but it is used only after both sides
  // are known to be at most 16384, where it is at most 2^30.
  const uint64_t need = uint64_t(w) * h * uint64_t(fmt == 11 ? 2 : 4);
  if (w == 0 || h == 0 || w > uint32_t(kSideLimit) || h > uint32_t(kSideLimit)) {
    RB_ConsoleOutput("RAW texture block of %u x %u: each side must be 1 .. %d\n", w, h, kSideLimit);
    return false;
  }
  // Extra bytes after the pixels are accepted. A 2 x 2 block of kind 1 needs 8 bytes of pixels, so
  // it must be at least 24 bytes long.
  if (need > length - 16u) {
    RB_ConsoleOutput("RAW texture block of %u x %u needs %llu bytes of pixels, the block has %u\n", w, h,
                     static_cast<unsigned long long>(need), length - 16u);
    return false;
  }
  *width = int(w);
  *height = int(h);
  *format = fmt;
  // The outputs are written only on success; CreateTextureGPU relies on this to keep the texture's
  // own size when the header is refused.
  return true;
}

void linkTexture(Texture* t) {
  t->next = s_list;
  s_list = t;
}

void unlinkTexture(Texture* t) {
  // Walks the links themselves rather than the nodes, so removing the head needs no special case.
  // A texture that is not in the list changes nothing.
  for (Texture** p = &s_list; *p != nullptr; p = &(*p)->next) {
    if (*p == t) {
      *p = t->next;
      return;
    }
  }
}

// Averages 2 x 2 blocks (or pairs along a one-pixel side), rounding down.
void halve(const uint32_t* src, int w, int h, uint32_t* dst, int nw, int nh) {
  // The caller passes nw = w / 2 and nh = h / 2, each at least 1, so the last column or row of an
  // odd side is dropped: a row 3 wide gives one pixel from columns 0 and 1. A 1 x 1 source must
  // not be passed, as there is no pair to read.
  for (int y = 0; y < nh; ++y) {
    for (int x = 0; x < nw; ++x) {
      uint32_t p[4];
      int count;
      if (w > 1 && h > 1) {
        p[0] = src[(2 * y) * w + 2 * x];
        p[1] = src[(2 * y) * w + 2 * x + 1];
        p[2] = src[(2 * y + 1) * w + 2 * x];
        p[3] = src[(2 * y + 1) * w + 2 * x + 1];
        count = 4;
      } else if (h == 1) {
        p[0] = src[2 * x];
        p[1] = src[2 * x + 1];
        count = 2;
      } else {
        p[0] = src[(2 * y) * w];
        p[1] = src[(2 * y + 1) * w];
        count = 2;
      }
      // Each byte is averaged on its own so that no carry runs into the next channel: 255, 255,
      // 255 and 0 sum to 765 and give 191.
      uint32_t out = 0;
      for (int c = 0; c < 4; ++c) {
        uint32_t sum = 0;
        for (int i = 0; i < count; ++i) sum += (p[i] >> (8 * c)) & 0xFF;
        out |= (sum / uint32_t(count)) << (8 * c);
      }
      dst[y * nw + x] = out;
    }
  }
}

// Does not touch s_stages: an upload is not a change of what a stage is set to.
void bindForUpload(GLuint texture) { GLS_BindTexture(RB_UPLOAD_UNIT, texture); }

// Runs a framebuffer blit with the scissor open (GL clips blits by it).
void blitOpen(GLuint readFbo, GLuint drawFbo, int w, int h) {
  // Puts the caller's draw framebuffer and scissor test back afterwards; the read framebuffer
  // stays bound to readFbo.
  const GLuint previousDraw = GLS_GetDrawFramebuffer();
  const bool scissor = GLS_ScissorOn();
  GLS_ScissorTest(false);
  GLS_BindReadFramebuffer(readFbo);
  GLS_BindDrawFramebuffer(drawFbo);
  glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  GLS_BindDrawFramebuffer(previousDraw);
  GLS_ScissorTest(scissor);
}

// Copies the multisampled renderbuffer that draws go to into the texture that can be sampled. Bit
// 1 of the GPU flags means the twin was attached for drawing since the last resolve; without that
// bit or a twin there is nothing to do.
void resolveTwin(Texture* t) {
  TextureGPU* g = t->gpu;
  if (g == nullptr || !(g->flags & 1) || g->twin == 0) return;
  const GLuint readFbo = RB_ScratchReadFramebuffer(), drawFbo = RB_ScratchDrawFramebuffer();
  GLS_BindReadFramebuffer(readFbo);
  glFramebufferRenderbuffer(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, g->twin);
  const GLuint previousDraw = GLS_GetDrawFramebuffer();
  GLS_BindDrawFramebuffer(drawFbo);
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, g->texture, 0);
  // Restored before blitOpen, which saves and restores whatever is current and so must find the
  // caller's framebuffer here.
  GLS_BindDrawFramebuffer(previousDraw);
  blitOpen(readFbo, drawFbo, g->width, g->height);
  // Both scratch attachments are taken off again. GL keeps a deleted object's storage alive while
  // a framebuffer that is not bound still has it attached.
  glFramebufferRenderbuffer(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, 0);
  GLS_BindDrawFramebuffer(drawFbo);
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  GLS_BindDrawFramebuffer(previousDraw);
  g->flags &= ~1u;
}

// Mode 1 asks for mips outright and mode 2 only for textures marked for them; 0 and -1 build none.
bool hasMipsWanted(const Texture* t, int mipMode) {
  return mipMode == 1 || (mipMode == 2 && (t->flags & TEX_MIP_MARKED));
}

// Must run before a GL name is deleted. GL may hand the same name out again, and
// ApplyRenderTargets, comparing names, would then skip attaching the new object. 0xFFFFFFFF is
// there to match no name, so the slot is attached afresh.
void forgetAttachment(GLuint name, bool renderbuffer) {
  for (int i = 0; i < 5; ++i)
    if (s_attached[i] == name && s_attachedIsRenderbuffer[i] == renderbuffer) s_attached[i] = 0xFFFFFFFF;
}

}  // namespace

Texture* GR_D3D_GetTextureList() { return s_list; }
int GR_D3D_GetMaxTextureSize() { return s_maxSide; }
void GR_D3D_SetMaxTextureSize(int side) { s_maxSide = side > 0 ? side : 1; }

void GR_D3D_UpdateMaxTextureSize() {
  GLint side = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &side);
  // Larger limits are cut to 16384, and a query that yields nothing positive also gives 16384.
  s_maxSide = side > kSideLimit || side <= 0 ? kSideLimit : side;
}

// Smallest power of two not below the value, capped at s_maxSide: 100 gives 128, and 0 or less
// gives 1.
int GR_D3D_RoundPow2(int value) {
  if (value >= s_maxSide) return s_maxSide;
  int p = 1;
  while (p < value) p <<= 1;
  // The cap need not be a power of two: with a limit of 3000, a value of 2500 reaches 4096 and
  // comes back as 3000.
  return p > s_maxSide ? s_maxSide : p;
}

// Makes only the CPU-side record and makes no GL call; the GPU part comes later from
// GR_D3D_CreateTextureGPU or GR_D3D_EnsureTextureGPU. The caller gets a texture even for a bad
// size.
Texture* GR_D3D_CreateTexture(int width, int height, int mipLimit, uint32_t flags, int format) {
  Texture* t = new Texture();
  t->format = format;
  if (flags & TEXC_MIPMAP) t->flags |= TEX_MIP_MARKED;
  if (flags & TEXC_KEEP) t->flags |= TEX_KEEP_ON_FLUSH;
  // An empty size still yields a linked texture, with no pixels and a size of 0, which
  // GR_D3D_UpdateTexture then ignores.
  if (width <= 0 || height <= 0) {
    linkTexture(t);
    return t;
  }
  // A render target keeps its exact size and gets no cpu pixels. Having neither source nor cpu is
  // how GR_D3D_CreateTextureGPU later recognises it.
  if (flags & TEXC_RENDER_TARGET) {
    t->width = width;
    t->height = height;
    t->mipLimit = 0;
    // Render targets get a depth buffer only when asked (flag 4 or 8).
    if (!(flags & (TEXC_DEPTH | TEXC_DEPTH_SWITCH))) t->flags |= TEX_NO_DEPTH;
  } else {
    // Sides are rounded up, so the texture can be larger than the image: 100 x 60 becomes 128 x
    // 64. Callers must take the real size from the texture or its TextureInfo.
    t->width = GR_D3D_RoundPow2(width);
    t->height = GR_D3D_RoundPow2(height);
    t->mipLimit = mipLimit;
    // Four bytes a pixel whatever the format. At the largest side, 16384 x 16384 x 4 is 2^30,
    // which still fits 32 bits.
    t->cpu = static_cast<uint32_t*>(QB_ALLOC(uint32_t(t->width) * uint32_t(t->height) * 4 + 16));
  }
  linkTexture(t);
  return t;
}

Texture* GR_D3D_CreateTextureFromPixels(const uint32_t* pixels, int width, int height, TextureInfo* info) {
  Texture* t = GR_D3D_CreateTexture(width, height, 0, 0, 6);
  GR_D3D_UpdateTexture(t, 0, width, height, pixels);
  // Reports the rounded size of the texture, not the size of the image passed in.
  if (info != nullptr) *info = {t->width, t->height, 32, 6};
  return t;
}

// Keeps a pointer to the block instead of copying it, so the block must outlive the texture;
// GR_D3D_FreeTexture may free it. Returns null for a refused RAW header or an unknown kind of
// block. Pixels are not decoded until the GPU part is made.
Texture* GR_D3D_CreateTextureFromImage(const uint8_t* block, uint32_t length, TextureInfo* info) {
  Texture* t = nullptr;
  if (isRaw(block, length)) {
    int w, h, fmt;
    if (!rawHeader(block, length, &w, &h, &fmt)) return nullptr;
    t = new Texture();
    t->width = w;
    t->height = h;
    t->format = fmt;
  } else if (isPng(block, length)) {
    t = new Texture();
    t->source = block;
    t->sourceLength = length;
    // Reads t->source, which is why the source is set before this call. An unreadable PNG still
    // gives a texture, of 1 x 1 and format 0.
    GR_D3D_ReadImageSize(t);
  } else {
    return nullptr;
  }
  t->source = block;
  t->sourceLength = length;
  linkTexture(t);
  if (info != nullptr) *info = {t->width, t->height, t->format == 11 ? 16 : 32, t->format};
  return t;
}

// Only asks the hook for the size. A missing hook, a failed read or a side outside 1 to 16384
// leaves the 1 x 1 size and format 0, for which glFormatOf has no GL form.
void GR_D3D_ReadImageSize(Texture* t) {
  int w = 0, h = 0;
  if (g_RenderHooks.readPNGSize != nullptr && g_RenderHooks.readPNGSize(t->source, t->sourceLength, &w, &h) &&
      w > 0 && h > 0 && w <= kSideLimit && h <= kSideLimit) {
    t->width = w;
    t->height = h;
    t->format = 6;
    return;
  }
  RB_ConsoleOutput("an error occured");
  t->width = 1;
  t->height = 1;
  t->format = 0;
}

// Copies the image into the top left of the cpu pixels, then uploads them whole. Returns true even
// when there is nothing to do, so the result does not tell whether pixels changed. The unnamed
// argument is ignored.
bool GR_D3D_UpdateTexture(Texture* t, int, int width, int height, const uint32_t* pixels) {
  if (t == nullptr || t->width == 0 || t->height == 0 || width <= 0 || height <= 0 || pixels == nullptr) return true;
  if (t->cpu == nullptr) return true;
  const int tw = t->width, th = t->height;
  const int rows = height < th ? height : th;
  const int cols = width < tw ? width : tw;
  for (int y = 0; y < rows; ++y) {
    uint32_t* dst = t->cpu + size_t(y) * tw;
    // The two strides differ: source rows are width pixels apart, texture rows tw. A source wider
    // or taller than the texture is cropped.
    std::memcpy(dst, pixels + size_t(y) * width, size_t(cols) * 4);
    // Repeats the last column once past the image, so that linear filtering at its edge blends
    // with the same colour and not with whatever lies beyond. For 100 columns in a 128-wide
    // texture, column 100 copies column 99.
    if (width < tw) dst[cols] = dst[cols - 1];
  }
  if (height < th) {
    // The same border below the last row, with the corner texel filled separately.
    uint32_t* dst = t->cpu + size_t(rows) * tw;
    std::memcpy(dst, t->cpu + size_t(rows - 1) * tw, size_t(cols) * 4);
    if (width < tw) dst[cols] = pixels[size_t(height - 1) * width + (width - 1)];
  }
  if (t->gpu == nullptr) GR_D3D_CreateTextureGPU(t, -1);
  // Compressed formats are left out because their table entry has no pixel format or type to pass
  // to glTexSubImage2D.
  if (t->gpu != nullptr && RB_HasDevice() && !glFormatOf(t->format).compressed) {
    const GLFormat f = glFormatOf(t->format);
    // An owed copy has to be settled before the upload: made afterwards, it would read a source's
    // new texels or overwrite a target's.
    RB_SettleOwedCopy(t);
    bindForUpload(t->gpu->texture);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, tw, th, f.format, f.type, t->cpu);
  }
  return true;
}

// Sends a part of the cpu pixels, already changed by the caller, to the GPU. False means there are
// no cpu pixels at all; a rectangle wholly outside the texture counts as done.
bool GR_D3D_UploadTextureRect(Texture* t, int x, int y, int width, int height) {
  if (t == nullptr || t->cpu == nullptr) return false;
  // Nothing is lost without a GPU part, since making one uploads the cpu pixels in full.
  if (t->gpu == nullptr || !RB_HasDevice()) return true;
  // Cutting the left or top edge must also shorten the rectangle: x = -5 with width 20 becomes x =
  // 0 with width 15.
  if (x < 0) { width += x; x = 0; }
  if (y < 0) { height += y; y = 0; }
  if (x >= t->width || y >= t->height) return true;
  int x1 = x + width, y1 = y + height;
  if (x1 < 0 || y1 < 0) return true;
  if (x1 > t->width) x1 = t->width;
  if (y1 > t->height) y1 = t->height;
  const int w = x1 - x, h = y1 - y;
  if (w <= 0 || h <= 0) return true;
  // The rows are packed tightly first, because glTexSubImage2D would otherwise read them w pixels
  // apart while they lie t->width apart.
  uint32_t* block = static_cast<uint32_t*>(QB_ALLOC(uint32_t(w) * uint32_t(h) * 4));
  for (int r = 0; r < h; ++r) std::memcpy(block + size_t(r) * w, t->cpu + size_t(y + r) * t->width + x, size_t(w) * 4);
  const GLFormat f = glFormatOf(t->format);
  RB_SettleOwedCopy(t);
  bindForUpload(t->gpu->texture);
  glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, w, h, f.format, f.type, block);
  MemFree(block);
  return true;
}

// Nearest-neighbour scaling with 16.16 fixed-point steps, no blending. From 4 to 8 columns the
// step is 0x8000, so the source columns are 0, 0, 1, 1, 2, 2, 3, 3.
void GR_D3D_ScaleTexture(int newWidth, int newHeight, uint32_t* out, int width, int height, const uint32_t* in) {
  RB_ConsoleOutput("ScaleTexture( %d, %d, 0x%X, %d,%d, 0x%X\n", newWidth, newHeight,
                   unsigned(reinterpret_cast<uintptr_t>(out)), width, height, unsigned(reinterpret_cast<uintptr_t>(in)));
  if (newWidth <= 0 || newHeight <= 0 || out == nullptr || in == nullptr) return;
  // The product needs 64 bits, as a width of 65536 times 0x10000 no longer fits 32. Rounding the
  // step down keeps the last index below width.
  const uint32_t stepX = uint32_t(uint64_t(width) * 0x10000 / uint32_t(newWidth));
  const uint32_t stepY = uint32_t(uint64_t(height) * 0x10000 / uint32_t(newHeight));
  uint32_t fy = 0;
  for (int y = 0; y < newHeight; ++y, fy += stepY) {
    uint32_t fx = 0;
    const uint32_t* row = in + size_t(fy >> 16) * width;
    for (int x = 0; x < newWidth; ++x, fx += stepX) out[size_t(y) * newWidth + x] = row[fx >> 16];
  }
}

// Builds the GL objects from the source block, else the cpu pixels, else as an empty render
// target. An existing GPU part is released first, so a render target loses its texels. The texture
// is returned on failure as well; callers must test t->gpu.
Texture* GR_D3D_CreateTextureGPU(Texture* t, int mipMode) {
  if (t == nullptr || !RB_HasDevice()) return t;
  if (t->gpu != nullptr) GR_D3D_ReleaseTextureGPU(t);
  // 1. Pixels and size.
  const uint8_t* pixels = nullptr;
  // Owned by this function once the hook returns it, so each way out that can have decoded pixels
  // frees it.
  uint32_t* decoded = nullptr;
  int width = t->width, height = t->height;
  bool renderTarget = false;
  if (t->source != nullptr) {
    int fmt;
    if (isRaw(t->source, t->sourceLength)) {
      // The pixels start right after the 16-byte header and are used in place, without a copy.
      if (rawHeader(t->source, t->sourceLength, &width, &height, &fmt)) pixels = t->source + 16;
    } else if (isPng(t->source, t->sourceLength) && g_RenderHooks.decodePNG != nullptr) {
      int w = 0, h = 0;
      decoded = g_RenderHooks.decodePNG(t->source, t->sourceLength, &w, &h);
      if (decoded != nullptr && w > 0 && h > 0) {
        pixels = reinterpret_cast<const uint8_t*>(decoded);
        width = w;
        height = h;
      }
    }
  } else if (t->cpu != nullptr) {
    pixels = reinterpret_cast<const uint8_t*>(t->cpu);
  } else {
    renderTarget = true;
  }
  // An encoded block whose pixels cannot be read gets a 1 x 1 transparent
  // texture rather than one of the size its header claims.
  static const uint32_t kTransparent = 0;
  if (t->source != nullptr && pixels == nullptr) {
    RB_ConsoleOutput("Texture of %d x %d: its image could not be decoded; a 1 x 1 transparent texture stands in\n",
                     width, height);
    pixels = reinterpret_cast<const uint8_t*>(&kTransparent);
    width = height = 1;
    // The single texel is four RGBA bytes, and a PNG whose size could not be read carries format
    // 0, which would fail the check below.
    t->format = 6;
  }
  const GLFormat f = glFormatOf(t->format);
  // Leaves t->gpu null, so a later GR_D3D_EnsureTextureGPU tries again.
  if (f.internal == 0 || (f.compressed && !RB_HasS3TC()) || width <= 0 || height <= 0) {
    char text[160];
    std::snprintf(text, sizeof(text), "OpenGL call failed: no texture format for format %d\n\nCall: %s at line %d in file %s",
                  t->format, "glTexImage2D", __LINE__, "texture.cpp");
    GR_ShowFatalMessage(text);
    if (decoded != nullptr) MemFree(decoded);
    return t;
  }
  TextureGPU* g = new TextureGPU();
  g->width = width;
  g->height = height;
  g->internalFormat = f.internal;
  g->renderTarget = renderTarget;
  // 3-4. Mip levels.
  const bool mipCapable = f.bytesPerPixel == 4 && !renderTarget && !f.compressed && f.internal == GL_RGBA8;
  // Bit 4 records that the image could have mips even if none are built now; EnsureTextureGPU
  // tests it before remaking for mode 1.
  if (mipCapable) g->flags |= 4;
  int levels = 1;
  if (mipCapable && hasMipsWanted(t, mipMode)) {
    int chain = 1;
    // Counts halvings of the longer side: 256 x 64 gives 9 levels, down to 1 x 1.
    for (int side = width > height ? width : height; side > 1; side /= 2) ++chain;
    // The limit counts the levels below the full-size one, so 2 allows three levels; 0 or less
    // sets no limit.
    if (t->mipLimit > 0 && chain > t->mipLimit + 1) chain = t->mipLimit + 1;
    levels = chain;
  }
  g->mipLevels = levels;
  // 5-7. The texture; a multisampled twin for render targets when asked.
  int samples = 0;
  if (renderTarget) {
    GLint maxSamples = 0;
    glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
    samples = GR_D3D_GetMultisample();
    // A count the device cannot do turns multisampling off instead of lowering it to the maximum.
    if (samples <= 0 || samples > maxSamples) samples = 0;
  }
  glGenTextures(1, &g->texture);
  bindForUpload(g->texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
  // A texture sampled with a mip filter must not claim levels it lacks.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, levels - 1);
  if (f.compressed) {
    const int blockBytes = f.internal == GL_COMPRESSED_RGBA_S3TC_DXT1_EXT ? 8 : 16;
    // S3TC stores 4 x 4 blocks, so partial blocks count in full: 6 x 6 is 2 x 2 blocks, 32 bytes
    // for DXT1 and 64 for the others.
    const size_t size = size_t((width + 3) / 4) * size_t((height + 3) / 4) * blockBytes;
    uint8_t* zero = pixels == nullptr ? static_cast<uint8_t*>(QB_ALLOC(uint32_t(size))) : nullptr;
    glCompressedTexImage2D(GL_TEXTURE_2D, 0, f.internal, width, height, 0, GLsizei(size), pixels ? pixels : zero);
    if (zero != nullptr) MemFree(zero);
  } else if (renderTarget && f.internal == GL_RGBA8 && samples == 0) {
    // Stored in the window's byte order (an unsized RGBA texture given BGRA
    // bytes): copying it into the window then moves bytes without
    // converting them, which a software GL does as a memory copy instead of
    // shading every pixel. Still 8 bits a channel, blended and read alike.
    // A multisampled target keeps its twin's format for the resolve.
    g->internalFormat = GL_RGBA;
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
  } else {
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(f.internal), width, height, 0, f.format, f.type, pixels);
  }
  if (levels > 1 && pixels != nullptr) {
    int w = width, h = height;
    // Works on a copy, so each round can free the level above without touching the source or cpu
    // pixels.
    uint32_t* prev = static_cast<uint32_t*>(QB_ALLOC(uint32_t(w) * uint32_t(h) * 4));
    std::memcpy(prev, pixels, size_t(w) * h * 4);
    // Each level is made from the one before it, and a side that has reached 1 stays there: 8 x 2
    // goes to 4 x 1, 2 x 1, 1 x 1.
    for (int level = 1; level < levels && (w > 1 || h > 1); ++level) {
      const int nw = w > 1 ? w / 2 : 1, nh = h > 1 ? h / 2 : 1;
      uint32_t* next = static_cast<uint32_t*>(QB_ALLOC(uint32_t(nw) * uint32_t(nh) * 4));
      halve(prev, w, h, next, nw, nh);
      glTexImage2D(GL_TEXTURE_2D, level, GL_RGBA8, nw, nh, 0, GL_RGBA, GL_UNSIGNED_BYTE, next);
      MemFree(prev);
      prev = next;
      w = nw;
      h = nh;
    }
    MemFree(prev);
    g->flags |= 8;
  }
  if (!renderTarget) GR_D3D_CheckHResult("glTexImage2D", __FILE__, __LINE__);
  if (renderTarget) {
    if (samples > 0) {
      glGenRenderbuffers(1, &g->twin);
      glBindRenderbuffer(GL_RENDERBUFFER, g->twin);
      glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, f.internal, width, height);
      g->samples = samples;
      g->flags |= 2;
    }
    if (!(t->flags & TEX_NO_DEPTH)) {
      glGenRenderbuffers(1, &g->depth);
      glBindRenderbuffer(GL_RENDERBUFFER, g->depth);
      // The depth buffer must have the same number of samples as the colour twin, or the
      // framebuffer is incomplete.
      if (g->samples > 0)
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, g->samples, GL_DEPTH24_STENCIL8, width, height);
      else
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
    }
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    // The texture's and the renderbuffers' errors are taken here: a size or
    // memory the GL refuses leaves the target without a GPU part,
    // so its maker can fail (a surface of that size cannot be made).
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR) {
      // GL can hold several error flags; they are emptied so that a later check does not report
      // them against another call.
      while (glGetError() != GL_NO_ERROR) {
      }
      RB_ConsoleOutput("Render target of %d x %d could not be made: OpenGL error 0x%x\n", width, height,
                       unsigned(error));
      // Handed to the texture for a moment so that GR_D3D_ReleaseTextureGPU deletes the GL objects
      // and sets t->gpu back to null.
      t->gpu = g;
      GR_D3D_ReleaseTextureGPU(t);
      return t;
    }
  }
  t->gpu = g;
  if (decoded != nullptr) MemFree(decoded);
  return t;
}

// Makes the GPU part if there is none, or remakes it when its mips do not suit mipMode; -1 accepts
// what exists. Pass resolve when the texels are about to be sampled or read, not when the texture
// is only being attached as a target. t->gpu can still be null afterwards.
void GR_D3D_EnsureTextureGPU(Texture* t, bool resolve, int mipMode) {
  if (t == nullptr) return;
  TextureGPU* g = t->gpu;
  if (g == nullptr) {
    GR_D3D_CreateTextureGPU(t, mipMode);
  } else {
    const bool hasMips = g->mipLevels > 1;
    bool remake = false;
    // Bit 4 is never set on render targets, so this mode does not remake them and their texels
    // survive.
    if (mipMode == 1) remake = (g->flags & 4) && !hasMips;
    else if (mipMode == 2) remake = (t->flags & TEX_MIP_MARKED) && !hasMips;
    else if (mipMode == 0) remake = hasMips;
    if (remake) GR_D3D_CreateTextureGPU(t, mipMode);
  }
  // Draws went to the multisampled twin, so the texture itself is out of date until this resolve.
  if (resolve && t->gpu != nullptr && (t->gpu->flags & 1)) resolveTwin(t);
  if (resolve) {
    RB_SettleOwedCopy(t);
    RB_PayColourClear(t);
  }
}

// Creates without mips, then accepts whatever is there, so a mip chain made earlier is kept.
void GR_D3D_PrefetchTexture(Texture* t) {
  if (t == nullptr) return;
  if (t->gpu == nullptr) GR_D3D_CreateTextureGPU(t, 0);
  GR_D3D_EnsureTextureGPU(t, true, -1);
}

void GR_D3D_ReleaseTextureGPU(Texture* t) {
  if (t == nullptr || t->gpu == nullptr) return;
  // A released target is owed nothing; a released source hands its texels on first.
  RB_SettleOwedCopyBeforeReplacing(t, false);
  TextureGPU* g = t->gpu;
  // Without a device the GL names are not touched; only the record is dropped.
  if (RB_HasDevice()) {
    forgetAttachment(g->texture, false);
    forgetAttachment(g->twin, true);
    forgetAttachment(g->depth, true);
    GLS_DeleteTexture(g->texture);
    if (g->depth != 0) glDeleteRenderbuffers(1, &g->depth);
    if (g->twin != 0) glDeleteRenderbuffers(1, &g->twin);
  }
  delete g;
  t->gpu = nullptr;
}

// A flushed texture stays bound in the stage cache unless forgotten there,
// and the next bind of it would then be skipped as redundant, drawing with a
// deleted GL texture instead of making its GPU copy again.
namespace {
void forgetStages(Texture* t) {
  for (Texture*& bound : s_stages) {
    if (bound == t) bound = nullptr;
  }
}
}  // namespace

// Drops the GPU part but keeps the texture. An image is uploaded again from its source or cpu
// pixels at the next use, whereas a render target comes back without what was drawn into it.
void GR_D3D_FlushTexture(Texture* t) {
  if (t == nullptr) return;
  GR_D3D_ForgetBatchTexture(t);
  GR_D3D_ForgetTarget(t);
  forgetStages(t);
  GR_D3D_ReleaseTextureGPU(t);
}

// Unlike GR_D3D_FlushTexture this leaves the target stack alone: a flushed target stays in its
// slot, and the next GR_D3D_ApplyRenderTargets makes its GPU part again.
void GR_D3D_FlushAllTextures(bool all) {
  for (Texture* t = s_list; t != nullptr; t = t->next) {
    if (!all && (t->flags & TEX_KEEP_ON_FLUSH)) continue;
    forgetStages(t);
    GR_D3D_ReleaseTextureGPU(t);
  }
}

void GR_D3D_FreeTexture(Texture* t) {
  if (t == nullptr) return;
  GR_D3D_ForgetBatchTexture(t);
  // A texture in a colour slot of a level in use is refused and stays valid. The screen target is
  // exempt, so that RecreateScreenTarget can replace it while it is set.
  if (t != s_screen) {
    for (int level = 0; level <= s_level; ++level) {
      for (Texture* target : s_levels[level].targets) {
        if (target == t) {
          GR_ReportError("Cannot free this surface - call surface_reset_target before calling surface_free\n");
          return;
        }
      }
    }
  }
  GR_D3D_ForgetTarget(t);
  for (int stage = 0; stage < kStages; ++stage)
    if (s_stages[stage] == t) GR_D3D_BindTextureStage(stage, nullptr, true);
  GR_D3D_ReleaseTextureGPU(t);
  // The block belongs to the texture unless one of the hooks says it lies in the game data or the
  // embedded images. A hook that is not set counts as a no.
  const bool keepSource = t->source == nullptr ||
                          (g_RenderHooks.gameDataContains && g_RenderHooks.gameDataContains(t->source)) ||
                          (g_RenderHooks.embeddedImagesContains && g_RenderHooks.embeddedImagesContains(t->source));
  if (!keepSource) MemFree(const_cast<uint8_t*>(t->source));
  if (t->cpu != nullptr) MemFree(t->cpu);
  unlinkTexture(t);
  // The two shared pointers are cleared so that later binds do not reach for a deleted texture.
  if (t == s_white) s_white = nullptr;
  if (t == s_screen) s_screen = nullptr;
  delete t;
}

void GR_D3D_PreloadTexture(Texture*) {}
void GR_D3D_SetTexturePriority(Texture*, int) {}
// Changes the texture's own flags, not those of its GPU part, where the same bit marks a twin
// waiting for its resolve.
void GR_D3D_ClearTextureFlagBit0(Texture* t) {
  if (t != nullptr) t->flags &= ~1u;
}

void GR_D3D_BindTexture(int stage, Texture* t) { GR_D3D_BindTextureStage(stage, t, false); }

// Sets a stage, making or resolving the texture's GPU part on the way; null empties the stage.
// Forced skips both the test for a redundant bind and the tests against the current targets, which
// is what unbinding a texture about to be attached or freed needs.
void GR_D3D_BindTextureStage(int stage, Texture* t, bool forced) {
  if (stage < 0 || stage >= kStages) return;
  if (!forced) {
    // Binding the target of an owed copy again still makes the copy.
    if (s_stages[stage] == t && (t == nullptr || t != g_RB_OwedCopy.target)) return;
    if (s_level > 0 && t != nullptr) {
      // GL leaves the result undefined when a draw samples a texture it also writes. The bind is
      // refused and the stage keeps what it had.
      if (s_levels[s_level].depth == t) {
        RB_ConsoleOutput("Trying to set texture that is also bound as depth buffer - bailing...\n");
        return;
      }
      for (Texture* target : s_levels[s_level].targets) {
        if (target == t) {
          RB_ConsoleOutput("Trying to set texture that is also bound as surface - bailing...\n");
          return;
        }
      }
    }
  }
  // Returns before s_stages changes, so the record does not claim a bind that GL has not seen.
  if (!RB_HasDevice()) return;
  // Each stage has its own bit: stage 2 marks 0x10 << 2 = 0x40.
  if (s_stages[stage] == nullptr && t != nullptr) StateManager_MarkDirty(SM_SAMPLER0 << stage);
  s_stages[stage] = t;
  GLuint name = 0;
  if (t != nullptr) {
    uint32_t mipMode = 0;
    // Sampler state 9 of the stage serves as the mip mode, 0 without a state block, so binding can
    // remake the texture with or without mips.
    if (IGPUStateBlock* block = GR_D3D_GetGPUStateBlock()) mipMode = block->GetSamplerState(stage, 9);
    GR_D3D_EnsureTextureGPU(t, true, int(mipMode));
    if (t->gpu != nullptr) {
      name = t->gpu->texture;
      // Stamps the texture as possibly sampled by a queued draw; RB_WaitBeforeTexelRead compares
      // this stamp.
      t->gpu->sampledEpoch = s_waitEpoch;
    } else {
      // A texture whose GPU part could not be made leaves the stage empty, so binding it again is
      // not skipped as redundant and tries once more.
      s_stages[stage] = nullptr;
      t = nullptr;
    }
  }
  // An empty stage samples white, so multiplying by it changes nothing. If there is no white
  // texture either, name 0 is bound.
  if (t == nullptr && s_white != nullptr) {
    GR_D3D_EnsureTextureGPU(s_white, true, -1);
    if (s_white->gpu != nullptr) name = s_white->gpu->texture;
  }
  GLS_BindTexture(stage, name);
  ++s_bindCount;
}

// Workaround (Mesa 22.3 llvmpipe, 2026-12): reading a texture's texels back
// (glReadPixels) can return before a queued draw or clear into that texture
// has been rasterised, when an earlier queued draw samples the texture: a
// surface drawn onto the screen, then drawn into, then read by
// surface_getpixel shows its texels from before that draw. A flush does not
// help; waiting for the GPU before the read does. So a texture that a stage
// has held since the last such wait (a draw may still sample it) is waited
// for before its texels are read; any other read costs one compare. To tell
// whether it is still needed, make this function return at once: ReadBackTest's
// read-back cases fail while the driver still has the fault.
void RB_WaitBeforeTexelRead(const Texture* t) {
  if (t == nullptr || t->gpu == nullptr || t->gpu->sampledEpoch != s_waitEpoch) return;
  glFinish();
  // Raising the epoch outdates the older stamps at once, without walking the texture list. After a
  // wait at epoch 4, a texture stamped 4 and no longer bound is read without waiting, while the
  // bound ones are stamped 5 below.
  ++s_waitEpoch;
  // Textures still bound can be sampled by the next draws.
  for (Texture* bound : s_stages)
    if (bound != nullptr && bound->gpu != nullptr) bound->gpu->sampledEpoch = s_waitEpoch;
}

// Empties each stage without comparing with the record first, so GL and s_stages agree again
// whatever was bound before.
void GR_D3D_ResetTextureStages() {
  if (!RB_HasDevice()) return;
  for (int stage = 0; stage < kStages; ++stage) {
    s_stages[stage] = nullptr;
    GLuint name = 0;
    if (s_white != nullptr) {
      GR_D3D_EnsureTextureGPU(s_white, true, -1);
      if (s_white->gpu != nullptr) name = s_white->gpu->texture;
    }
    GLS_BindTexture(stage, name);
    ++s_bindCount;
  }
}

Texture* GR_D3D_GetStageTexture(int stage) { return stage >= 0 && stage < kStages ? s_stages[stage] : nullptr; }

// The new level starts as a copy of the current one, so what GL draws into does not change and
// nothing needs applying. When it returns false the stack is unchanged, and the caller must not
// pop for it.
bool GR_D3D_PushRenderTarget() {
  if (s_level >= kLevels - 1) return false;
  s_levels[s_level + 1] = s_levels[s_level];
  ++s_level;
  return true;
}

bool GR_D3D_PopRenderTarget() {
  // The batched vertices belong to the old target and must be drawn before it changes.
  FlushBatch();
  // At level 0 there is nothing to pop, but the targets are still applied again and the result is
  // true.
  if (s_level > 0) --s_level;
  GR_D3D_ApplyRenderTargets();
  return true;
}

bool GR_D3D_SetRenderTarget(int index, Texture* t) {
  FlushBatch();
  if (index < 0 || index > 3) return false;
  s_levels[s_level].targets[index] = t;
  // Slot 0 also decides the depth buffer; slots 1 to 3 leave it alone. Setting slot 0 to null
  // therefore drops depth as well.
  if (index == 0) s_levels[s_level].depth = t;
  GR_D3D_ApplyRenderTargets();
  return true;
}

// Brings the target framebuffer in line with the current level. Attachments and draw buffers are
// compared with what was last set, so repeating the call with nothing changed costs few GL calls.
void GR_D3D_ApplyRenderTargets() {
  if (!RB_HasDevice()) return;
  TargetLevel& level = s_levels[s_level];
  GLuint colour[4] = {};
  bool colourIsRenderbuffer[4] = {};
  bool any = false;
  for (int i = 0; i < 4; ++i) {
    Texture* t = level.targets[i];
    if (t == nullptr) continue;
    GR_D3D_EnsureTextureGPU(t, false, -1);
    TextureGPU* g = t->gpu;
    // A texture with no GPU part, or one made from an image, leaves its slot empty.
    if (g == nullptr || !g->renderTarget) continue;
    if (g->twin != 0) {
      // Marked when attached rather than at each draw, so the next use as a texture resolves the
      // twin.
      g->flags |= 1;
      colour[i] = g->twin;
      colourIsRenderbuffer[i] = true;
    } else {
      colour[i] = g->texture;
    }
    any = true;
    // A stage still holding the new target would sample what is being drawn; it is emptied, which
    // also makes a later bind of the texture take effect.
    for (int stage = 0; stage < kStages; ++stage)
      if (s_stages[stage] == t) GR_D3D_BindTextureStage(stage, nullptr, true);
  }
  GLuint depth = 0;
  if (level.depth != nullptr) {
    GR_D3D_EnsureTextureGPU(level.depth, false, -1);
    if (level.depth->gpu != nullptr) depth = level.depth->gpu->depth;
  }
  // The target framebuffer keeps its attachments here, so s_attached stays true for the next time
  // it is bound.
  if (!any && depth == 0) {
    GR_D3D_BindBackBuffer();
    return;
  }
  GLS_BindDrawFramebuffer(RB_TargetFramebuffer());
  GLenum drawBuffers[4];
  for (int i = 0; i < 4; ++i) {
    if (s_attached[i] != colour[i] || s_attachedIsRenderbuffer[i] != colourIsRenderbuffer[i]) {
      if (colourIsRenderbuffer[i])
        glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, GL_RENDERBUFFER, colour[i]);
      else
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, GL_TEXTURE_2D, colour[i], 0);
      s_attached[i] = colour[i];
      s_attachedIsRenderbuffer[i] = colourIsRenderbuffer[i];
    }
    // Empty slots write nowhere, so outputs for them are discarded.
    drawBuffers[i] = colour[i] != 0 ? GL_COLOR_ATTACHMENT0 + i : GL_NONE;
  }
  if (s_attached[4] != depth) {
    glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth);
    s_attached[4] = depth;
    s_attachedIsRenderbuffer[4] = true;
  }
  // Draw buffers are state of the framebuffer object, which is why this record still holds after
  // another framebuffer was bound in between.
  if (std::memcmp(drawBuffers, s_drawBuffers, sizeof(drawBuffers)) != 0) {
    glDrawBuffers(4, drawBuffers);
    std::memcpy(s_drawBuffers, drawBuffers, sizeof(drawBuffers));
  }
}

// Both textures need a GPU part of the same size and format, as only the GL name and its sampling
// stamp change hands. The stamp goes with the name because queued draws sample the GL texture, not
// the record.
void RB_SwapColourTextures(Texture* a, Texture* b) {
  std::swap(a->gpu->texture, b->gpu->texture);
  std::swap(a->gpu->sampledEpoch, b->gpu->sampledEpoch);
  for (int stage = 0; stage < kStages; ++stage) {
    // GL still has the old names bound, although the stages hold the same Texture pointers as
    // before.
    if (s_stages[stage] == a || s_stages[stage] == b) GLS_BindTexture(stage, s_stages[stage]->gpu->texture);
  }
  // Attachments are compared by GL name, so a current target is attached again.
  GR_D3D_ApplyRenderTargets();
}

// True only if a draw now would write this very texture through the slot: the target framebuffer
// is bound, the texture itself and not a renderbuffer is attached, and the slot's draw buffer is
// on.
bool RB_TargetSlotHolds(int slot, GLuint texture) {
  return slot >= 0 && slot < 4 && GLS_GetDrawFramebuffer() == RB_TargetFramebuffer() && s_attached[slot] == texture &&
         !s_attachedIsRenderbuffer[slot] && s_drawBuffers[slot] == GLenum(GL_COLOR_ATTACHMENT0 + slot);
}

// The target framebuffer was made again: nothing is attached to it.
void RB_ForgetTargetAttachments() {
  std::memset(s_attached, 0, sizeof(s_attached));
  std::memset(s_attachedIsRenderbuffer, 0, sizeof(s_attachedIsRenderbuffer));
  s_drawBuffers[0] = GL_COLOR_ATTACHMENT0;
  s_drawBuffers[1] = s_drawBuffers[2] = s_drawBuffers[3] = GL_NONE;
}

void GR_D3D_ForgetTarget(Texture* t) {
  if (t == nullptr) return;
  // Goes through the whole array, including levels above s_level that still hold pointers from
  // before a pop. GL is not told; that waits for the next GR_D3D_ApplyRenderTargets.
  for (TargetLevel& level : s_levels) {
    for (Texture*& target : level.targets)
      if (target == t) target = nullptr;
    if (level.depth == t) level.depth = nullptr;
  }
}

int GR_D3D_GetRenderTargetLevel() { return s_level; }
Texture* GR_D3D_GetRenderTarget(int level, int index) {
  return level >= 0 && level < kLevels && index >= 0 && index < 4 ? s_levels[level].targets[index] : nullptr;
}
Texture* GR_D3D_GetDepthTarget(int level) { return level >= 0 && level < kLevels ? s_levels[level].depth : nullptr; }

// The loop ends at 16, the first power of two above 15. With a smaller device limit the texture
// shrinks and GR_D3D_UpdateTexture crops the 16 x 16 pixels to fit.
void GR_D3D_CreateWhiteTexture() {
  int side = 1;
  while (side <= 15) side <<= 1;
  if (side > s_maxSide) side = s_maxSide;
  s_white = GR_D3D_CreateTexture(side, side, 1, 0, 6);
  uint32_t pixels[16 * 16];
  for (uint32_t& p : pixels) p = 0xFFFFFFFF;
  GR_D3D_UpdateTexture(s_white, 0, 16, 16, pixels);
}

void GR_D3D_CreateScreenTarget() {
  GR_D3D_FreeScreenTargets();
  GR_D3D_CreateWhiteTexture();
  GR_D3D_RecreateScreenTarget();
}

void GR_D3D_RecreateScreenTarget() {
  if (s_screen != nullptr) {
    Texture* old = s_screen;
    // Freeing also clears the target slots that held the old screen. The new one is not put into
    // them here, so a caller that wants to draw into it must set it.
    GR_D3D_FreeTexture(old);
  }
  // A window without an area still gets a 1 x 1 target, since a size of 0 would leave the screen
  // without a GPU part.
  const int w = GR_D3D_GetWindowWidth() > 0 ? GR_D3D_GetWindowWidth() : 1;
  const int h = GR_D3D_GetWindowHeight() > 0 ? GR_D3D_GetWindowHeight() : 1;
  // The screen target always has its depth buffer (3D draws into it).
  s_screen = GR_D3D_CreateTexture(w, h, 1, TEXC_RENDER_TARGET | TEXC_KEEP | TEXC_DEPTH_SWITCH, 6);
  GR_D3D_CreateTextureGPU(s_screen, -1);
}

void GR_D3D_FreeScreenTargets() {
  if (s_white != nullptr) GR_D3D_FreeTexture(s_white);
  if (s_screen != nullptr) GR_D3D_FreeTexture(s_screen);
  s_white = nullptr;
  s_screen = nullptr;
}

Texture* GR_D3D_GetScreenTarget() { return s_screen; }
Texture* GR_D3D_GetWhiteTexture() { return s_white; }

// A texture without a GPU part reports false and zeros; nothing is created by asking.
TextureGPUInfo GR_D3D_GetTextureGPUInfo(const Texture* t) {
  if (t == nullptr || t->gpu == nullptr) return {false, 0, 0, 0, false};
  return {true, t->gpu->mipLevels, t->gpu->flags, t->gpu->texture, t->gpu->depth != 0};
}

// Counts stage binds that reached GL, including resets to white; binds for uploads and those of
// RB_SwapColourTextures are not counted.
int GR_D3D_GetTextureBindCount() { return s_bindCount; }
void GR_D3D_ResetTextureBindCount() { s_bindCount = 0; }
