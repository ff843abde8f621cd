// The colour and primitive built-ins. Apart from the colour arithmetic and
// the pixel read each handler converts its arguments and calls one routine of
// the draw settings or the 2D primitives.
#include "graphics/primitive_builtins.h"

#include <cstdint>
#include <iterator>

#include "base/colour.h"
#include "base/mem_alloc.h"
#include "graphics/draw_settings.h"
#include "graphics/gpu_state.h"
#include "graphics/graphics_builtins.h"
#include "graphics/graphics_start.h"
#include "graphics/path_draw_hooks.h"
#include "graphics/primitives.h"
#include "graphics/surface.h"
#include "graphics/texture_page.h"
#include "graphics/window_mapping.h"
#include "render/draw_services.h"
#include "render/vertex_batch.h"
#include "vm/arg_readers.h"
#include "vm/error.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"

namespace {

// Gives the handlers one signature, so that they fit the handler field of Row. Those that only
// draw or set state leave result untouched.
#define PRIM_HANDLER(name) \
  void name([[maybe_unused]] RValue* result, [[maybe_unused]] CInstance* self, [[maybe_unused]] CInstance* other, \
            [[maybe_unused]] int argc, [[maybe_unused]] RValue* args)

// value has been computed from the arguments before the body runs, so releasing the old contents
// of the result slot comes after the arguments were read.
void setReal(RValue* result, double value) {
  RValue_Release(result);
  RValue_SetReal(result, value);
}

float F(const RValue* args, int i) { return Arg_GetFloat(args, i); }
// Goes through a signed 32-bit read, so -1 arrives as 0xFFFFFFFF. Neither this nor its two
// neighbours compares the index with argc; the count given in kRows has to cover the highest index
// a handler reads.
uint32_t C(const RValue* args, int i) { return uint32_t(Arg_GetInt32(args, i)); }
bool B(const RValue* args, int i) { return Arg_GetBool(args, i); }

// ---- Colour arithmetic ----

PRIM_HANDLER(F_MakeColourRGB) {
  // Red sits in the lowest byte: 255, 128, 0 gives 128 * 256 + 255 = 33023. A red of 300 gives
  // 300, which reads back as red 44 and green 1. The sum is returned as a signed number, so a
  // large enough blue makes it negative.
  const uint32_t red = C(args, 0), green = C(args, 1), blue = C(args, 2);
  // 32-bit arithmetic: a component past 255 carries into the next channel.
  setReal(result, double(int32_t(blue * 65536u + green * 256u + red)));
}

PRIM_HANDLER(F_MakeColourHSV) {
  ColourBytes bytes;
  // Each component is cut to its low 8 bits first, so 256 becomes 0 and 300 becomes 44. The three
  // bytes are then taken in argument order as hue, saturation and value.
  Colour_MakeRGB(&bytes, uint8_t(C(args, 0)), uint8_t(C(args, 1)), uint8_t(C(args, 2)));
  const ColourHSV hsv = {bytes.b0, bytes.b1, bytes.b2};
  setReal(result, double(Colour_FromHSV(&hsv)));
}

// Signed 32-bit division and remainder: a negative colour gives -255..0.
PRIM_HANDLER(F_ColourGetRed) { setReal(result, double(Arg_GetInt32(args, 0) % 256)); }
// The division drops the red byte and the remainder drops blue: 33023 / 256 is 128, and 128 % 256
// stays 128. Division rounds toward zero, so -1 gives green 0 although its red is -1.
PRIM_HANDLER(F_ColourGetGreen) { setReal(result, double(Arg_GetInt32(args, 0) / 256 % 256)); }
PRIM_HANDLER(F_ColourGetBlue) { setReal(result, double(Arg_GetInt32(args, 0) / 65536 % 256)); }

// Converts the whole colour on each call; the three handlers below each keep one component of it.
ColourHSV hsvOf(const RValue* args) {
  ColourHSV hsv;
  Colour_ToHSV(&hsv, C(args, 0));
  return hsv;
}
PRIM_HANDLER(F_ColourGetHue) { setReal(result, hsvOf(args).h); }
PRIM_HANDLER(F_ColourGetSaturation) { setReal(result, hsvOf(args).s); }
PRIM_HANDLER(F_ColourGetValue) { setReal(result, hsvOf(args).v); }

PRIM_HANDLER(F_MergeColour) { setReal(result, double(Colour_Merge(C(args, 0), C(args, 1), F(args, 2)))); }

// ---- Draw colour, alpha and settings ----

PRIM_HANDLER(F_DrawSetColour) { GR_SetColour(Arg_GetInt32(args, 0)); }
// The stored draw colour carries the draw alpha in its top byte, which is masked off here so that
// scripts get a plain colour: 0xFF0000FF comes back as 255.
PRIM_HANDLER(F_DrawGetColour) { setReal(result, double(GR_GetColour() & 0xFFFFFFu)); }
PRIM_HANDLER(F_DrawSetAlpha) { GR_SetAlpha(F(args, 0)); }
PRIM_HANDLER(F_DrawGetAlpha) { setReal(result, double(GR_GetAlpha())); }
PRIM_HANDLER(F_DrawSetBlendMode) { GR_SetBlendMode(Arg_GetInt32(args, 0)); }
PRIM_HANDLER(F_DrawSetBlendModeExt) { GR_SetBlendModeExt(C(args, 0), C(args, 1)); }
PRIM_HANDLER(F_DrawSetColourWriteEnable) {
  GR_SetColourWriteEnable(B(args, 0), B(args, 1), B(args, 2), B(args, 3));
}
PRIM_HANDLER(F_DrawSetAlphaTest) { GR_SetAlphaTestEnable(B(args, 0)); }
PRIM_HANDLER(F_DrawSetAlphaTestRef) { GR_SetAlphaTestRef(C(args, 0)); }
// Read from the render state itself rather than from a copy kept by the draw settings, and reduced
// to exactly 1 or 0.
PRIM_HANDLER(F_DrawGetAlphaTest) { setReal(result, GPUState::GetRenderState(RS_ALPHATESTENABLE) != 0 ? 1 : 0); }
PRIM_HANDLER(F_DrawGetAlphaTestRef) { setReal(result, double(GPUState::GetRenderState(RS_ALPHAREF))); }
PRIM_HANDLER(F_DrawSetCirclePrecision) { GR_SetCirclePrecision(Arg_GetInt32(args, 0)); }
// The top byte is forced to 255, so this form clears to an opaque colour whatever the script put
// there; the alpha form below passes the alpha on separately.
PRIM_HANDLER(F_DrawClear) { GR_Draw_Clear(C(args, 0) | 0xFF000000u); }
PRIM_HANDLER(F_DrawClearAlpha) { GR_Draw_ClearAlpha(C(args, 0), F(args, 1)); }

// The pixel under a room position of the current view; 0 when unreadable.
uint32_t pixelAt(const RValue* args) {
  // Without the hook the position is mapped through view 0.
  const int view = g_GraphicsBuiltinHooks.viewCurrent != nullptr ? g_GraphicsBuiltinHooks.viewCurrent() : 0;
  int32_t px = 0, py = 0;
  GR_View_RoomToPort(view, F(args, 0), F(args, 1), &px, &py);
  FlushBatch();  // what was drawn before the read is in the pixel
  // While the room is drawn into the application surface the pixel is read
  // from it: the screen holds last frame's picture until the surface is shown.
  const CSurface* app = g_AppSurface.inUse ? GR_Surface_Get(g_AppSurface.id) : nullptr;
  // If the application surface is not in use, or its surface or texture cannot be found, the pixel
  // comes from the screen instead.
  Texture* texture = app != nullptr ? GR_Texture_Get(app->textureId) : nullptr;
  if (texture == nullptr) return GR_ReadScreenPixel(px, py);
  // Asks for a 1 by 1 block, so the wanted pixel is element 0. The returned buffer belongs to this
  // function, which copies the value out before freeing it.
  uint32_t* pixels = GR_D3D_ReadTexturePixels(texture, px, py, 1, 1);
  if (pixels == nullptr) return 0;
  const uint32_t value = pixels[0];
  MemFree(pixels);
  return value;
}
PRIM_HANDLER(F_DrawGetPixel) { setReal(result, double(pixelAt(args) & 0xFFFFFFu)); }
// Keeps the top byte as well. The value is unsigned when it becomes a double, so a pixel of
// 0xFF000000 is returned as 4278190080 and not as a negative number.
PRIM_HANDLER(F_DrawGetPixelExt) { setReal(result, double(pixelAt(args))); }

// ---- Primitives ----

PRIM_HANDLER(F_DrawPoint) { GR_Draw_Point(F(args, 0), F(args, 1)); }
PRIM_HANDLER(F_DrawPointColour) { GR_Draw_PointColour(F(args, 0), F(args, 1), C(args, 2)); }
PRIM_HANDLER(F_DrawLine) { GR_Draw_Line(F(args, 0), F(args, 1), F(args, 2), F(args, 3)); }
PRIM_HANDLER(F_DrawLineColour) {
  GR_Draw_LineColour(F(args, 0), F(args, 1), F(args, 2), F(args, 3), C(args, 4), C(args, 5));
}
PRIM_HANDLER(F_DrawLineWidth) { GR_Draw_LineWidth(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4)); }
PRIM_HANDLER(F_DrawLineWidthColour) {
  GR_Draw_LineWidthColour(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), C(args, 5), C(args, 6));
}
PRIM_HANDLER(F_DrawRectangle) { GR_Draw_Rectangle(F(args, 0), F(args, 1), F(args, 2), F(args, 3), B(args, 4)); }
PRIM_HANDLER(F_DrawRectangleColour) {
  GR_Draw_RectangleColour(F(args, 0), F(args, 1), F(args, 2), F(args, 3), C(args, 4), C(args, 5), C(args, 6),
                          C(args, 7), B(args, 8));
}
// The two 10s are the full width and height of the corner ellipses, so the corners get a radius of
// 5. The coloured form without _ext uses the same size.
PRIM_HANDLER(F_DrawRoundRect) { GR_Draw_RoundRect(F(args, 0), F(args, 1), F(args, 2), F(args, 3), 10, 10, B(args, 4)); }
// The outline flag of the _ext form is read as a number that counts above 0.
PRIM_HANDLER(F_DrawRoundRectExt) {
  GR_Draw_RoundRect(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5), F(args, 6) > 0);
}
PRIM_HANDLER(F_DrawRoundRectColour) {
  GR_Draw_RoundRectColour(F(args, 0), F(args, 1), F(args, 2), F(args, 3), 10, 10, C(args, 4), C(args, 5),
                          B(args, 6));
}
PRIM_HANDLER(F_DrawRoundRectColourExt) {
  GR_Draw_RoundRectColour(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5), C(args, 6),
                          C(args, 7), B(args, 8));
}
// draw_triangle's outline flag is read as a number that counts above 0.
PRIM_HANDLER(F_DrawTriangle) {
  GR_Draw_Triangle(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5), F(args, 6) > 0);
}
PRIM_HANDLER(F_DrawTriangleColour) {
  GR_Draw_TriangleColour(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5), C(args, 6),
                         C(args, 7), C(args, 8), B(args, 9));
}
PRIM_HANDLER(F_DrawCircle) { GR_Draw_Circle(F(args, 0), F(args, 1), F(args, 2), B(args, 3)); }
PRIM_HANDLER(F_DrawCircleColour) {
  GR_Draw_CircleColour(F(args, 0), F(args, 1), F(args, 2), C(args, 3), C(args, 4), B(args, 5));
}
PRIM_HANDLER(F_DrawEllipse) { GR_Draw_Ellipse(F(args, 0), F(args, 1), F(args, 2), F(args, 3), B(args, 4)); }
PRIM_HANDLER(F_DrawEllipseColour) {
  GR_Draw_EllipseColour(F(args, 0), F(args, 1), F(args, 2), F(args, 3), C(args, 4), C(args, 5), B(args, 6));
}
PRIM_HANDLER(F_DrawArrow) { GR_Draw_Arrow(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4)); }
// GR_Draw_Button compares its state with exactly 1.0, so the flag is turned into exactly 1 or 0
// here.
PRIM_HANDLER(F_DrawButton) { GR_Draw_Button(F(args, 0), F(args, 1), F(args, 2), F(args, 3), B(args, 4) ? 1 : 0); }
PRIM_HANDLER(F_DrawHealthbar) {
  // The script gives only the two end colours. The middle one is their even mix, and
  // GR_Draw_Healthbar blends from low to middle up to an amount of 50 and from middle to high
  // above it. Arguments 8 to 10 are the direction, the back flag and the border flag.
  const uint32_t low = C(args, 6), high = C(args, 7);
  GR_Draw_Healthbar(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), C(args, 5), low,
                    Colour_Merge(low, high, 0.5f), high, Arg_GetInt32(args, 8), B(args, 9), B(args, 10));
}

PRIM_HANDLER(F_DrawPath) {
  const int32_t index = Arg_GetInt32(args, 0);
  const float x = F(args, 1), y = F(args, 2);
  const bool absolute = B(args, 3);
  const GraphicsPathHooks& h = g_GraphicsPathHooks;
  // The order matters: pathExists is tested for null before it is called. A missing draw hook is
  // reported the same way as a missing path, and nothing is drawn.
  if (h.pathExists == nullptr || !h.pathExists(index) || h.pathDraw == nullptr) {
    Error_Report("Trying to drawn non-existing path.", false);
    return;
  }
  const void* path = h.pathData != nullptr ? h.pathData(index) : nullptr;
  // In absolute mode the x and y arguments are read but not used; the hook gets 0, 0. Otherwise it
  // gets the given position and a false flag.
  if (absolute)
    h.pathDraw(path, 0, 0, true);
  else
    h.pathDraw(path, x, y, false);
}

// ---- Primitive buffer ----

PRIM_HANDLER(F_PrimitiveBegin) { GR_Primitive_Begin(Arg_GetInt32(args, 0), -1); }
PRIM_HANDLER(F_PrimitiveBeginTexture) {
  // Read at pointer width so that a large value is not cut down to a valid id. With 64-bit
  // pointers, 4294967297 would shrink to 1 and select texture 1. -1 lies in range and passes
  // through, which GR_Primitive_Begin takes as no texture.
  const intptr_t value = Arg_GetPtrOrInt(args, 1);
  // A value past 32 bits names no texture: it reaches the illegal-texture error.
  const int32_t texture = value >= INT32_MIN && value <= INT32_MAX ? int32_t(value) : INT32_MIN;
  GR_Primitive_Begin(Arg_GetInt32(args, 0), texture);
}
PRIM_HANDLER(F_Vertex) { GR_Primitive_Vertex(F(args, 0), F(args, 1)); }
// The last argument is an alpha for this vertex alone, used in place of the draw alpha. The forms
// without a colour take the current draw colour and its alpha.
PRIM_HANDLER(F_VertexColour) { GR_Primitive_VertexColour(F(args, 0), F(args, 1), C(args, 2), F(args, 3)); }
PRIM_HANDLER(F_VertexTexture) { GR_Primitive_VertexTexture(F(args, 0), F(args, 1), F(args, 2), F(args, 3)); }
PRIM_HANDLER(F_VertexTextureColour) {
  GR_Primitive_VertexTextureColour(F(args, 0), F(args, 1), F(args, 2), F(args, 3), C(args, 4), F(args, 5));
}
// Draws what was collected since the last begin. The vertices stay in the buffer, so a begin is
// needed before starting a new shape.
PRIM_HANDLER(F_PrimitiveEnd) { GR_Primitive_End(); }

// One script name with its handler. argCount must equal the number of arguments the handler reads,
// because the handlers index args directly.
struct Row {
  const char* name;
  BuiltinFunction handler;
  int argCount;
};

// The colour and color spellings are separate rows that share a handler, so a change to a count
// has to be made in both. make_colour and make_color are further names for the RGB handler.
const Row kRows[] = {
    {"draw_getpixel", F_DrawGetPixel, 2},
    {"draw_getpixel_ext", F_DrawGetPixelExt, 2},
    {"make_colour_rgb", F_MakeColourRGB, 3},
    {"make_color_rgb", F_MakeColourRGB, 3},
    {"make_colour", F_MakeColourRGB, 3},
    {"make_color", F_MakeColourRGB, 3},
    {"make_colour_hsv", F_MakeColourHSV, 3},
    {"make_color_hsv", F_MakeColourHSV, 3},
    {"colour_get_red", F_ColourGetRed, 1},
    {"color_get_red", F_ColourGetRed, 1},
    {"colour_get_green", F_ColourGetGreen, 1},
    {"color_get_green", F_ColourGetGreen, 1},
    {"colour_get_blue", F_ColourGetBlue, 1},
    {"color_get_blue", F_ColourGetBlue, 1},
    {"colour_get_hue", F_ColourGetHue, 1},
    {"color_get_hue", F_ColourGetHue, 1},
    {"colour_get_saturation", F_ColourGetSaturation, 1},
    {"color_get_saturation", F_ColourGetSaturation, 1},
    {"colour_get_value", F_ColourGetValue, 1},
    {"color_get_value", F_ColourGetValue, 1},
    {"merge_colour", F_MergeColour, 3},
    {"merge_color", F_MergeColour, 3},
    {"draw_set_colour", F_DrawSetColour, 1},
    {"draw_set_color", F_DrawSetColour, 1},
    {"draw_get_colour", F_DrawGetColour, 0},
    {"draw_get_color", F_DrawGetColour, 0},
    {"draw_set_alpha", F_DrawSetAlpha, 1},
    {"draw_get_alpha", F_DrawGetAlpha, 0},
    {"draw_set_blend_mode", F_DrawSetBlendMode, 1},
    {"draw_set_blend_mode_ext", F_DrawSetBlendModeExt, 2},
    {"draw_set_colour_write_enable", F_DrawSetColourWriteEnable, 4},
    {"draw_set_color_write_enable", F_DrawSetColourWriteEnable, 4},
    {"draw_set_alpha_test", F_DrawSetAlphaTest, 1},
    {"draw_set_alpha_test_ref_value", F_DrawSetAlphaTestRef, 1},
    {"draw_get_alpha_test", F_DrawGetAlphaTest, 0},
    {"draw_get_alpha_test_ref_value", F_DrawGetAlphaTestRef, 0},
    {"draw_clear", F_DrawClear, 1},
    {"draw_clear_alpha", F_DrawClearAlpha, 2},
    {"draw_set_circle_precision", F_DrawSetCirclePrecision, 1},
    {"draw_point", F_DrawPoint, 2},
    {"draw_point_colour", F_DrawPointColour, 3},
    {"draw_point_color", F_DrawPointColour, 3},
    {"draw_line", F_DrawLine, 4},
    {"draw_line_colour", F_DrawLineColour, 6},
    {"draw_line_color", F_DrawLineColour, 6},
    {"draw_line_width", F_DrawLineWidth, 5},
    {"draw_line_width_colour", F_DrawLineWidthColour, 7},
    {"draw_line_width_color", F_DrawLineWidthColour, 7},
    {"draw_rectangle", F_DrawRectangle, 5},
    {"draw_rectangle_colour", F_DrawRectangleColour, 9},
    {"draw_rectangle_color", F_DrawRectangleColour, 9},
    {"draw_roundrect", F_DrawRoundRect, 5},
    {"draw_roundrect_ext", F_DrawRoundRectExt, 7},
    {"draw_roundrect_colour", F_DrawRoundRectColour, 7},
    {"draw_roundrect_color", F_DrawRoundRectColour, 7},
    {"draw_roundrect_colour_ext", F_DrawRoundRectColourExt, 9},
    {"draw_roundrect_color_ext", F_DrawRoundRectColourExt, 9},
    {"draw_triangle", F_DrawTriangle, 7},
    {"draw_triangle_colour", F_DrawTriangleColour, 10},
    {"draw_triangle_color", F_DrawTriangleColour, 10},
    {"draw_circle", F_DrawCircle, 4},
    {"draw_circle_colour", F_DrawCircleColour, 6},
    {"draw_circle_color", F_DrawCircleColour, 6},
    {"draw_ellipse", F_DrawEllipse, 5},
    {"draw_ellipse_colour", F_DrawEllipseColour, 7},
    {"draw_ellipse_color", F_DrawEllipseColour, 7},
    {"draw_arrow", F_DrawArrow, 5},
    {"draw_button", F_DrawButton, 5},
    {"draw_healthbar", F_DrawHealthbar, 11},
    {"draw_path", F_DrawPath, 4},
    {"draw_primitive_begin", F_PrimitiveBegin, 1},
    {"draw_primitive_begin_texture", F_PrimitiveBeginTexture, 2},
    {"draw_vertex", F_Vertex, 2},
    {"draw_vertex_colour", F_VertexColour, 4},
    {"draw_vertex_color", F_VertexColour, 4},
    {"draw_vertex_texture", F_VertexTexture, 4},
    {"draw_vertex_texture_colour", F_VertexTextureColour, 6},
    {"draw_vertex_texture_color", F_VertexTextureColour, 6},
    {"draw_primitive_end", F_PrimitiveEnd, 0},
};

}  // namespace

// The handlers are private to this code and are reached through the table, so no script name leads
// to them until this has run.
void Primitives_RegisterBuiltins() {
  for (const Row& row : kRows) Graphics_SetBuiltin(row.name, row.handler, row.argCount);
}
