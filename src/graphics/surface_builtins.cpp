// The surface built-ins. Handlers read their arguments in argument order
// with the typed readers; misuse that game code can recover from is reported
// as not fatal and the handler stops with its result at 0.
#include "graphics/surface_builtins.h"

#include <cstdint>
#include <cstdio>
#include <utility>

#include "base/console.h"
#include "base/mem_alloc.h"
#include "graphics/draw_quad.h"
#include "graphics/gpu_state.h"
#include "graphics/graphics_builtins.h"
#include "graphics/graphics_start_hooks.h"
#include "graphics/image_limits.h"
#include "graphics/image_write.h"
#include "graphics/surface.h"
#include "graphics/texture_copy.h"
#include "graphics/texture_page.h"
#include "graphics/window_mapping.h"
#include "render/device.h"
#include "render/draw_services.h"
#include "render/texture.h"
#include "vm/arg_readers.h"
#include "vm/error.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"

namespace {

// Carries out the script calls that create, resize, draw, copy, read and save surfaces, along with
// the screenshot and application-surface calls. A handler decodes its RValue arguments, passes
// plain numbers on to the GR_ layer and stores an answer, if it has one, through setReal. Surfaces
// are addressed by id, and surfaceArg turns a failed lookup into a non-fatal report. Copies go
// through copyPart, single pixels through readPixel and picture files through savePixels or
// saveScreen, which free the pixel buffers they receive. Scripts reach the handlers by the names
// that the two register functions at the end hand out.
#define SURFACE_HANDLER(name) \
  void name([[maybe_unused]] RValue* result, [[maybe_unused]] CInstance* self, [[maybe_unused]] CInstance* other, \
            [[maybe_unused]] int argc, [[maybe_unused]] RValue* args)

// Shared by surfaceArg and the drawing handlers, so that a missing surface gives the same message
// in both.
constexpr const char* kNoSurface = "Trying to use non-existing surface.";
// Bounds a side in surface_resize and, squared, the pixel count of a saved picture, so changing it
// moves both limits. Creation is bounded by the renderer's own texture limit instead.
constexpr int kMaxSurfaceSide = 8192;

// The script's last choice, kept here because surface_get_depth_disable answers from it; the
// texture layer is told the opposite value.
bool s_depthDisabled = false;

void setReal(RValue* result, double value) {
  // The slot may still hold a value that owns something, so it is released before the number
  // overwrites it.
  RValue_Release(result);
  RValue_SetReal(result, value);
}

// A line for the remote debugger about surface `id`.
void debugTag(const char* format, int a, int b, int id) {
  // The hook is optional; without it no text is formatted at all.
  if (g_GraphicsBuiltinHooks.debugAddTag == nullptr) return;
  char text[96];
  // The format must take exactly three ints in the order a, b, id. snprintf cuts a longer line at
  // 95 characters plus the terminator.
  std::snprintf(text, sizeof text, format, a, b, id);
  g_GraphicsBuiltinHooks.debugAddTag(4, text);
}

// Falls back to fully opaque when no alpha hook is installed, so the plain drawing forms still
// show something.
float drawAlpha() { return g_GraphicsHooks.drawAlpha != nullptr ? g_GraphicsHooks.drawAlpha() : 1.0f; }

// The surface of argument `index`, or null after the non-existing report.
const CSurface* surfaceArg(const RValue* args, int index) {
  // The report is not fatal and control comes back here, so a caller has to test for null and stop
  // by itself.
  const CSurface* s = GR_Surface_Get(Arg_GetInt32(args, index));
  if (s == nullptr) Error_Report(kNoSurface, false);
  return s;
}

Texture* textureOf(const CSurface* s) { return GR_Texture_Get(s->textureId); }

// Shared by surface_create and surface_create_special. Returns the new id, or -1 when the size is
// refused; the zero test comes first because it is raised as a runtime error, while a negative or
// oversized side only writes a console line.
int32_t createChecked(const RValue* args, bool withFormat) {
  const int32_t width = Arg_GetInt32(args, 0), height = Arg_GetInt32(args, 1);
  if (width == 0 || height == 0) {
    Error_Runtime("Can't create a surface with either a width or height of 0");
    return -1;
  }
  // A side the renderer cannot hold makes nothing (GL would refuse the
  // texture and leave a surface without pixels behind the id).
  const int largest = GR_D3D_GetMaxTextureSize();
  // With a largest side of 16384, a request for 20000 x 100 is refused here, and so is -5 x 100.
  if (width < 0 || height < 0 || width > largest || height > largest) {
    g_OutputConsole->Output("%s: a surface of %d x %d cannot be made (each side 1 .. %d)\n", g_CurrentFunctionName,
                            width, height, largest);
    return -1;
  }
  // Argument 2 is read only for the form with a format, since surface_create is registered with
  // two arguments and has no third one to read.
  const int32_t id = withFormat ? GR_Surface_CreateWithFormat(width, height, -1, Arg_GetInt32(args, 2))
                                : GR_Surface_Create(width, height, -1);
  debugTag("Create %ix%i surface (id %i)", width, height, id);
  return id;
}

SURFACE_HANDLER(F_SurfaceCreate) { setReal(result, createChecked(args, false)); }
SURFACE_HANDLER(F_SurfaceCreateSpecial) { setReal(result, createChecked(args, true)); }

SURFACE_HANDLER(F_SurfaceCreateExt) {
  // The result is set before the report, so the script sees -1, the same value a refused
  // surface_create gives.
  setReal(result, -1);
  Error_Report("surface_create_ext() not supported", false);
}

// The line is queued whether or not the id named a surface.
SURFACE_HANDLER(F_SurfaceFree) {
  const int32_t id = Arg_GetInt32(args, 0);
  GR_Surface_Free(id, false);
  // debugTag is not used here because its format takes three numbers and this line has only the
  // id.
  if (g_GraphicsBuiltinHooks.debugAddTag == nullptr) return;
  char text[48];
  std::snprintf(text, sizeof text, "Free surface (id %i)", id);
  g_GraphicsBuiltinHooks.debugAddTag(4, text);
}
SURFACE_HANDLER(F_SurfaceExists) { setReal(result, GR_Surface_Exists(Arg_GetInt32(args, 0)) ? 1 : 0); }
SURFACE_HANDLER(F_SurfaceGetWidth) { setReal(result, GR_Surface_GetWidth(Arg_GetInt32(args, 0))); }
SURFACE_HANDLER(F_SurfaceGetHeight) { setReal(result, GR_Surface_GetHeight(Arg_GetInt32(args, 0))); }

// A pointer value that holds the texture id itself (texture values passed
// back into drawing take it as an id).
SURFACE_HANDLER(F_SurfaceGetTexture) {
  RValue_Release(result);
  // The id is widened to pointer size and stored as the pointer's value; it is not an address and
  // must not be dereferenced.
  result->ptr = reinterpret_cast<void*>(intptr_t(GR_Surface_GetTexture(Arg_GetInt32(args, 0))));
  result->kind = VALUE_PTR;
}

SURFACE_HANDLER(F_SurfaceResize) {
  const int32_t id = Arg_GetInt32(args, 0), width = Arg_GetInt32(args, 1), height = Arg_GetInt32(args, 2);
  // Sides from 1 to 8192 pass; 0 and 8193 are both refused. The test runs before the id is looked
  // at, so it covers the application surface too.
  if (width < 1 || height < 1 || width > kMaxSurfaceSide || height > kMaxSurfaceSide) {
    return Error_Report("Invalid surface dimensions", false);
  }
  // The application surface is not resized here. The wanted size is only noted and flagged as
  // pending, and the script already gets 1; a second call before the size is taken up replaces the
  // first.
  if (id == g_AppSurface.id) {
    g_AppSurface.pendingWidth = width;
    g_AppSurface.pendingHeight = height;
    g_AppSurface.pending = true;
    return setReal(result, 1);
  }
  if (!GR_Surface_Exists(id)) return Error_Report("Surface does not exist", false);
  // A failed resize ends without a report and without setting the result, so 1 is stored only
  // after the surface really has its new size.
  if (!GR_Surface_Resize(id, width, height)) return;
  setReal(result, 1);
  debugTag("Resize surface to %ix%i (id %i)", width, height, id);
}

SURFACE_HANDLER(F_SurfaceSetTarget) { setReal(result, GR_Surface_SetTarget(0, Arg_GetInt32(args, 0)) ? 1 : 0); }

SURFACE_HANDLER(F_SurfaceSetTargetExt) {
  // Read in a statement of its own so that argument 0 comes before argument 1; within one call
  // expression C++ leaves the order open.
  const int32_t index = Arg_GetInt32(args, 0);
  setReal(result, GR_Surface_SetTarget(index, Arg_GetInt32(args, 1)) ? 1 : 0);
}

SURFACE_HANDLER(F_SurfaceResetTarget) { setReal(result, GR_Surface_ResetTarget() ? 1 : 0); }

SURFACE_HANDLER(F_SurfaceDepthDisable) {
  s_depthDisabled = Arg_GetBool(args, 0);
  // The sense is turned round: the script says whether depth is disabled, the texture layer
  // whether surfaces get it.
  GR_Texture_SetSurfaceDepth(!s_depthDisabled);
}

SURFACE_HANDLER(F_SurfaceGetDepthDisable) { setReal(result, s_depthDisabled ? 1 : 0); }

// Drawing.

SURFACE_HANDLER(F_DrawSurface) {
  const int32_t id = Arg_GetInt32(args, 0);
  if (!GR_Surface_Exists(id)) return Error_Report(kNoSurface, false);
  GR_Surface_DrawSimple(id, Arg_GetFloat(args, 1), Arg_GetFloat(args, 2));
}

SURFACE_HANDLER(F_DrawSurfaceExt) {
  const int32_t id = Arg_GetInt32(args, 0);
  if (!GR_Surface_Exists(id)) return Error_Report(kNoSurface, false);
  // The arguments go into locals one statement or declarator at a time, which fixes the reading
  // order; only the last one, the alpha, is read inside the call.
  const float x = Arg_GetFloat(args, 1), y = Arg_GetFloat(args, 2);
  const float xscale = Arg_GetFloat(args, 3), yscale = Arg_GetFloat(args, 4), angle = Arg_GetFloat(args, 5);
  const uint32_t colour = uint32_t(Arg_GetInt32(args, 6));
  GR_Surface_DrawExt(id, x, y, xscale, yscale, angle, colour, Arg_GetFloat(args, 7));
}

SURFACE_HANDLER(F_DrawSurfaceStretched) {
  const int32_t id = Arg_GetInt32(args, 0);
  if (!GR_Surface_Exists(id)) return Error_Report(kNoSurface, false);
  const float x = Arg_GetFloat(args, 1), y = Arg_GetFloat(args, 2);
  const float w = Arg_GetFloat(args, 3), h = Arg_GetFloat(args, 4);
  // The plain form takes white, which leaves the surface's colours as they are, and the current
  // drawing alpha; the Ext form reads both from its arguments.
  GR_Surface_DrawStretched(id, x, y, w, h, 0xFFFFFF, drawAlpha());
}

SURFACE_HANDLER(F_DrawSurfaceStretchedExt) {
  const int32_t id = Arg_GetInt32(args, 0);
  if (!GR_Surface_Exists(id)) return Error_Report(kNoSurface, false);
  const float x = Arg_GetFloat(args, 1), y = Arg_GetFloat(args, 2);
  const float w = Arg_GetFloat(args, 3), h = Arg_GetFloat(args, 4);
  const uint32_t colour = uint32_t(Arg_GetInt32(args, 5));
  GR_Surface_DrawStretched(id, x, y, w, h, colour, Arg_GetFloat(args, 6));
}

SURFACE_HANDLER(F_DrawSurfacePart) {
  const int32_t id = Arg_GetInt32(args, 0);
  const float left = Arg_GetFloat(args, 1), top = Arg_GetFloat(args, 2);
  const float w = Arg_GetFloat(args, 3), h = Arg_GetFloat(args, 4);
  const float x = Arg_GetFloat(args, 5), y = Arg_GetFloat(args, 6);
  // Scale 1 in both directions with white and the current alpha: the same call as the Ext form
  // below with those four values filled in.
  GR_Surface_DrawPart(id, left, top, w, h, x, y, 1, 1, 0xFFFFFF, drawAlpha());
}

SURFACE_HANDLER(F_DrawSurfacePartExt) {
  const int32_t id = Arg_GetInt32(args, 0);
  const float left = Arg_GetFloat(args, 1), top = Arg_GetFloat(args, 2);
  const float w = Arg_GetFloat(args, 3), h = Arg_GetFloat(args, 4);
  const float x = Arg_GetFloat(args, 5), y = Arg_GetFloat(args, 6);
  const float xscale = Arg_GetFloat(args, 7), yscale = Arg_GetFloat(args, 8);
  const uint32_t colour = uint32_t(Arg_GetInt32(args, 9));
  GR_Surface_DrawPart(id, left, top, w, h, x, y, xscale, yscale, colour, Arg_GetFloat(args, 10));
}

SURFACE_HANDLER(F_DrawSurfaceGeneral) {
  const int32_t id = Arg_GetInt32(args, 0);
  if (!GR_Surface_Exists(id)) return Error_Report(kNoSurface, false);
  float f[9];
  // Arguments 1 to 9 are the floats, 10 to 13 the four corner colours and 14 the alpha. The loops
  // keep the reading in argument order.
  for (int i = 0; i < 9; ++i) f[i] = Arg_GetFloat(args, 1 + i);
  uint32_t c[4];
  for (int i = 0; i < 4; ++i) c[i] = uint32_t(Arg_GetInt32(args, 10 + i));
  GR_Surface_DrawGeneral(id, f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], c[0], c[1], c[2], c[3],
                         Arg_GetFloat(args, 14));
}

// Both tiled handlers end here, after they have checked the id. The area to fill starts at 0, 0
// and has the size of the room; a missing room hook makes that side 0.
void drawTiled(int32_t id, float x, float y, float xscale, float yscale, uint32_t colour, float alpha) {
  const WindowMappingHooks& h = g_WindowMappingHooks;
  const float width = h.roomWidth != nullptr ? float(h.roomWidth()) : 0.0f;
  const float height = h.roomHeight != nullptr ? float(h.roomHeight()) : 0.0f;
  GR_Surface_DrawTiled(id, x, y, xscale, yscale, true, true, 0, 0, width, height, colour, alpha);
}

SURFACE_HANDLER(F_DrawSurfaceTiled) {
  const int32_t id = Arg_GetInt32(args, 0);
  if (!GR_Surface_Exists(id)) return Error_Report(kNoSurface, false);
  drawTiled(id, Arg_GetFloat(args, 1), Arg_GetFloat(args, 2), 1, 1, 0xFFFFFF, drawAlpha());
}

SURFACE_HANDLER(F_DrawSurfaceTiledExt) {
  const int32_t id = Arg_GetInt32(args, 0);
  if (!GR_Surface_Exists(id)) return Error_Report(kNoSurface, false);
  const float x = Arg_GetFloat(args, 1), y = Arg_GetFloat(args, 2);
  const float xscale = Arg_GetFloat(args, 3), yscale = Arg_GetFloat(args, 4);
  const uint32_t colour = uint32_t(Arg_GetInt32(args, 5));
  drawTiled(id, x, y, xscale, yscale, colour, Arg_GetFloat(args, 6));
}

// Copies: the source rectangle drawn onto the destination at (x, y), with
// blending on for every destination id except 0 (the blend switch is the
// destination id taken as a flag, as games have always seen it).
void copyPart(const RValue* args, bool part) {
  // Destination and source are both looked up before any state changes, so a missing one needs no
  // undoing. The source is argument 3 in both forms, after the destination position.
  const CSurface* dest = surfaceArg(args, 0);
  if (dest == nullptr) return;
  const CSurface* source = surfaceArg(args, 3);
  if (source == nullptr) return;
  // Leaving here is still clean: nothing has been pushed. From this point on, the Pop and the
  // ResetTarget below must both be reached, or the changed states and the target would stay in
  // force for later drawing.
  if (!GR_Surface_SetTarget(0, dest->id)) return;
  GPUState::Push();
  GPUState::SetRenderState(RS_ALPHABLENDENABLE, dest->id != 0 ? 1 : 0);
  // The copy must land whatever depth values the destination holds, so the depth test is off until
  // the Pop.
  GPUState::SetRenderState(RS_ZTESTENABLE, 0);
  const int32_t x = Arg_GetInt32(args, 1), y = Arg_GetInt32(args, 2);
  // surface_copy takes the whole source; the part form replaces all four values with arguments 4
  // to 7.
  int32_t sx = 0, sy = 0, w = source->width, h = source->height;
  if (part) {
    sx = Arg_GetInt32(args, 4);
    sy = Arg_GetInt32(args, 5);
    w = Arg_GetInt32(args, 6);
    h = Arg_GetInt32(args, 7);
  }
  GR_D3D_CopyTexturePart(textureOf(dest), x, y, textureOf(source), sx, sy, w, h);
  // Undone in reverse order: the render states first, then the target.
  GPUState::Pop();
  GR_Surface_ResetTarget();
}

SURFACE_HANDLER(F_SurfaceCopy) { copyPart(args, false); }
SURFACE_HANDLER(F_SurfaceCopyPart) { copyPart(args, true); }

// Reads a 1 x 1 block. A missing surface or a failed read gives 0, which a caller cannot tell from
// a pixel whose value is 0.
uint32_t readPixel(const RValue* args) {
  const CSurface* s = surfaceArg(args, 0);
  if (s == nullptr) return 0;
  const int32_t x = Arg_GetInt32(args, 1), y = Arg_GetInt32(args, 2);
  uint32_t* pixel = GR_D3D_ReadTexturePixels(textureOf(s), x, y, 1, 1);
  if (pixel == nullptr) return 0;
  // The value is copied out before the buffer is released; the buffer belongs to this function
  // once the read has returned it.
  const uint32_t value = *pixel;
  MemFree(pixel);
  return value;
}

// The mask drops the top byte, the alpha, and leaves the three colour bytes: 0xFF102030 becomes
// 0x102030.
SURFACE_HANDLER(F_SurfaceGetPixel) { setReal(result, readPixel(args) & 0xFFFFFFu); }
// All 32 bits are kept. The value is unsigned, so 0xFF0000FF arrives in the script as 4278190335
// and not as a negative number; a double holds it exactly.
SURFACE_HANDLER(F_SurfaceGetPixelExt) { setReal(result, readPixel(args)); }

// The largest picture surface_save and surface_save_part write: as many
// pixels as the largest surface surface_resize makes (8192 x 8192, 256 MB of
// RGBA), each side at most the largest image side. Within it the picture has
// the size asked for, transparent black outside the surface; beyond it the
// call reports the size and writes nothing.
constexpr int64_t kMaxSavePixels = int64_t(kMaxSurfaceSide) * kMaxSurfaceSide;

void savePixels(const char* file, Texture* texture, int x, int y, int w, int h) {
  // The product is taken in 64 bits, since 50000 x 50000 would overflow an int. A picture of
  // exactly kMaxSavePixels passes, as 8192 x 8192 does; one more column is refused.
  if (w > GR_MaxImageSide || h > GR_MaxImageSide || int64_t(w) * h > kMaxSavePixels) {
    char text[200];
    // The cast matches %lld on platforms where int64_t is a long.
    std::snprintf(text, sizeof text, "%s: a picture of %d x %d is larger than the %lld pixels (each side at most %d) "
                  "a saved picture may have", g_CurrentFunctionName, w, h, static_cast<long long>(kMaxSavePixels),
                  GR_MaxImageSide);
    Error_Report(text, false);
    return;
  }
  uint32_t* pixels = GR_D3D_ReadTexturePixels(texture, x, y, w, h);
  // When no pixels can be read, no file is written and nothing is reported here.
  if (pixels == nullptr) return;
  GR_SavePNG(file, reinterpret_cast<const uint8_t*>(pixels), w, h);
  MemFree(pixels);
}

SURFACE_HANDLER(F_SurfaceSave) {
  // The file name is read before the surface is looked up, so a bad name argument is met first.
  const char* file = Arg_GetString(args, 1);
  const CSurface* s = surfaceArg(args, 0);
  if (s == nullptr) return;
  savePixels(file, textureOf(s), 0, 0, s->width, s->height);
}

SURFACE_HANDLER(F_SurfaceSavePart) {
  const char* file = Arg_GetString(args, 1);
  const int32_t x = Arg_GetInt32(args, 2), y = Arg_GetInt32(args, 3);
  const int32_t w = Arg_GetInt32(args, 4), h = Arg_GetInt32(args, 5);
  const CSurface* s = surfaceArg(args, 0);
  if (s == nullptr) return;
  savePixels(file, textureOf(s), x, y, w, h);
}

void saveScreen(const char* file, int x, int y, int w, int h) {
  uint32_t* pixels = GR_D3D_ReadScreen(0, 0, x, y, w, h);
  if (pixels == nullptr) return;
  // The alpha bytes read back from the screen say nothing useful about a screenshot, so they are
  // forced to 255; otherwise parts of the picture could come out see-through.
  Pixels_SetOpaque(reinterpret_cast<uint8_t*>(pixels), w, h);
  GR_SavePNG(file, reinterpret_cast<const uint8_t*>(pixels), w, h);
  MemFree(pixels);
}

SURFACE_HANDLER(F_ScreenSave) {
  const char* file = Arg_GetString(args, 0);
  int32_t left, top, right, bottom;
  // The rectangle comes as edges, so the size is the difference: left 10 and right 650 give a
  // width of 640.
  GR_AppSurface_GetRect(&left, &top, &right, &bottom);
  saveScreen(file, left, top, right - left, bottom - top);
}

SURFACE_HANDLER(F_ScreenSavePart) {
  const char* file = Arg_GetString(args, 0);
  int32_t x = Arg_GetInt32(args, 1), y = Arg_GetInt32(args, 2);
  int32_t w = Arg_GetInt32(args, 3), h = Arg_GetInt32(args, 4);
  // A negative start is cut off the size before it is moved to 0, so the far edge stays put: x -20
  // with w 100 becomes x 0 with w 80.
  if (x < 0) {
    w += x;
    x = 0;
  }
  if (y < 0) {
    h += y;
    y = 0;
  }
  const GraphicsBuiltinHooks& hooks = g_GraphicsBuiltinHooks;
  // The window size comes from the hooks when they are installed, else from the device.
  const int clientWidth = hooks.clientWidth != nullptr ? hooks.clientWidth() : GR_D3D_GetWindowWidth();
  const int clientHeight = hooks.clientHeight != nullptr ? hooks.clientHeight() : GR_D3D_GetWindowHeight();
  // Needs x already clipped to 0 or more. In a client area 640 wide, x 600 with w 100 is cut to
  // 40, while x 700 gives -60 and ends at the test below with no file.
  if (w > clientWidth - x) w = clientWidth - x;
  if (h > clientHeight - y) h = clientHeight - y;
  if (w < 1 || h < 1) return;
  saveScreen(file, x, y, w, h);
}

SURFACE_HANDLER(F_ApplicationSurfaceEnable) {
  // The size is saved only if the surface is on at the time of the call. A call made while it is
  // off leaves the earlier saved size alone.
  if (g_AppSurface.enabled) {
    g_AppSurface.savedWidth = g_AppSurface.width;
    g_AppSurface.savedHeight = g_AppSurface.height;
  }
  // Above 0.5 counts as on, so 1 switches it on and 0.5 itself switches it off. Only the flag
  // changes here.
  g_AppSurface.enabled = Arg_GetReal(args, 0) > 0.5;
}

SURFACE_HANDLER(F_ApplicationSurfaceIsEnabled) { setReal(result, g_AppSurface.enabled ? 1 : 0); }
SURFACE_HANDLER(F_ApplicationSurfaceDrawEnable) { g_AppSurface.drawEnabled = Arg_GetReal(args, 0) > 0.5; }

}  // namespace

void Pixels_SetOpaque(uint8_t* pixels, int columns, int rows) {
  // Widened before multiplying so that a large block cannot overflow an int; the byte offsets in
  // the loop are 64-bit for the same reason. A count of zero or less touches nothing.
  const int64_t count = int64_t(columns) * rows;
  for (int64_t i = 0; i < count; ++i) pixels[i * 4 + 3] = 255;
}

void Pixels_SwapRedBlue(uint8_t* pixels, int columns, int rows) {
  const int64_t count = int64_t(columns) * rows;
  // Bytes 0 and 2 change places and 1 and 3 stay: 1, 2, 3, 4 becomes 3, 2, 1, 4.
  for (int64_t i = 0; i < count; ++i) std::swap(pixels[i * 4], pixels[i * 4 + 2]);
}

// The success value of the call is dropped, unlike in the script handler, which returns it.
void Graphics_SetTarget(int32_t id) { GR_Surface_SetTarget(0, id); }

// Each count must cover the highest argument index the handler reads: draw_surface_general reads
// up to index 14 and is registered with 15.
void Surface_RegisterBuiltins() {
  Graphics_SetBuiltin("screen_save", F_ScreenSave, 1);
  Graphics_SetBuiltin("screen_save_part", F_ScreenSavePart, 5);
  Graphics_SetBuiltin("surface_create", F_SurfaceCreate, 2);
  Graphics_SetBuiltin("surface_create_special", F_SurfaceCreateSpecial, 3);
  Graphics_SetBuiltin("surface_create_ext", F_SurfaceCreateExt, 3);
  Graphics_SetBuiltin("surface_free", F_SurfaceFree, 1);
  Graphics_SetBuiltin("surface_exists", F_SurfaceExists, 1);
  Graphics_SetBuiltin("surface_get_width", F_SurfaceGetWidth, 1);
  Graphics_SetBuiltin("surface_get_height", F_SurfaceGetHeight, 1);
  Graphics_SetBuiltin("surface_get_texture", F_SurfaceGetTexture, 1);
  Graphics_SetBuiltin("surface_resize", F_SurfaceResize, 3);
  Graphics_SetBuiltin("surface_set_target", F_SurfaceSetTarget, 1);
  Graphics_SetBuiltin("surface_set_target_ext", F_SurfaceSetTargetExt, 2);
  Graphics_SetBuiltin("surface_reset_target", F_SurfaceResetTarget, 0);
  Graphics_SetBuiltin("surface_depth_disable", F_SurfaceDepthDisable, 1);
  Graphics_SetBuiltin("surface_get_depth_disable", F_SurfaceGetDepthDisable, 0);
  Graphics_SetBuiltin("draw_surface", F_DrawSurface, 3);
  Graphics_SetBuiltin("draw_surface_ext", F_DrawSurfaceExt, 8);
  Graphics_SetBuiltin("draw_surface_stretched", F_DrawSurfaceStretched, 5);
  Graphics_SetBuiltin("draw_surface_stretched_ext", F_DrawSurfaceStretchedExt, 7);
  Graphics_SetBuiltin("draw_surface_part", F_DrawSurfacePart, 7);
  Graphics_SetBuiltin("draw_surface_part_ext", F_DrawSurfacePartExt, 11);
  Graphics_SetBuiltin("draw_surface_general", F_DrawSurfaceGeneral, 15);
  Graphics_SetBuiltin("draw_surface_tiled", F_DrawSurfaceTiled, 3);
  Graphics_SetBuiltin("draw_surface_tiled_ext", F_DrawSurfaceTiledExt, 7);
  Graphics_SetBuiltin("surface_copy", F_SurfaceCopy, 4);
  Graphics_SetBuiltin("surface_copy_part", F_SurfaceCopyPart, 8);
  Graphics_SetBuiltin("surface_getpixel", F_SurfaceGetPixel, 3);
  Graphics_SetBuiltin("surface_getpixel_ext", F_SurfaceGetPixelExt, 3);
  Graphics_SetBuiltin("surface_save", F_SurfaceSave, 2);
  Graphics_SetBuiltin("surface_save_part", F_SurfaceSavePart, 6);
}

void AppSurface_RegisterBuiltins() {
  Function_Add("application_surface_enable", F_ApplicationSurfaceEnable, 1);
  Function_Add("application_surface_is_enabled", F_ApplicationSurfaceIsEnabled, 0);
  Function_Add("application_surface_draw_enable", F_ApplicationSurfaceDrawEnable, 1);
}
