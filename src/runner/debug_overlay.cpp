/*
 * Draws the debug overlay at the end of a frame and supplies the text and rectangle calls its
 * pages use. DebugOverlay_EndFrame closes the frame's timing and, if a page is switched on, draws
 * the pages between DebugOverlay_Begin and DebugOverlay_End. That pair keeps the game's states and
 * matrices in the single s_saved, so it must not be nested. Text ends up in drawText, which makes
 * one quad per visible glyph from s_font, the texture that DebugOverlay_Init creates and
 * DebugOverlay_Free releases. Colours are passed as ARGB and reordered when vertices are built.
 */
#include "runner/debug_overlay.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/embedded_images.h"
#include "base/matrix.h"
#include "graphics/gpu_state.h"
#include "graphics/graphics_start.h"
#include "render/device.h"
#include "render/draw_services.h"
#include "render/texture.h"
#include "render/vertex_batch.h"
#include "runner/command_line.h"
#include "runner/debug_overlay_banner.h"
#include "runner/frame_loop.h"
#include "runner/runner_state.h"
#include "runner/timing_bars.h"

DebugOverlayHooks g_DebugOverlayHooks;

namespace {

constexpr int kDebugFontImage = 15;
constexpr float kFontTextureWidth = 256.0f, kFontTextureHeight = 128.0f;
// Longer text is cut by vsnprintf to 2047 characters and a terminator.
constexpr int kTextMax = 2048;
Texture* s_font = nullptr;

// The caller's variable arguments formatted into a local buffer `name`.
#define FORMAT_TEXT(name, format)               \
  char name[kTextMax];                          \
  do {                                          \
    va_list args;                               \
    va_start(args, format);                     \
    vsnprintf(name, sizeof name, format, args); \
    va_end(args);                               \
  } while (0)

// The vertex colour layout keeps red in the lowest byte; overlay colours
// are ARGB.
uint32_t vertexColour(uint32_t argb) {
  // Swaps red and blue and keeps alpha and green: 0xFF112233 becomes 0xFF332211.
  return (argb & 0xFF00FF00u) | ((argb >> 16) & 0xFFu) | ((argb & 0xFFu) << 16);
}

// Moves the caller's write pointer on by one vertex, so successive calls fill a reservation in
// order. The caller must have reserved enough: six vertices for each putQuad.
void putVertex(Vertex_TexColourPos*& v, float x, float y, float z, float u, float w, uint32_t colour) {
  *v++ = {u, w, colour, x, y, z};
}

// Two triangles (x0, y0)-(x1, y1) at depth `z`, untextured unless u/v given.
void putQuad(Vertex_TexColourPos*& v, float x0, float y0, float x1, float y1, float z, uint32_t colour,
             float u0 = 0, float v0 = 0, float u1 = 0, float v1 = 0) {
  putVertex(v, x0, y0, z, u0, v0, colour);
  putVertex(v, x1, y0, z, u1, v0, colour);
  putVertex(v, x1, y1, z, u1, v1, colour);
  putVertex(v, x1, y1, z, u1, v1, colour);
  putVertex(v, x0, y1, z, u0, v1, colour);
  putVertex(v, x0, y0, z, u0, v0, colour);
}

// One text run in one vertex reservation; the quads of glyphs that draw
// nothing are given back.
void drawText(float x, float y, uint32_t argb, const char* text) {
  const int length = int(strlen(text));
  if (length == 0) return;
  // Reserves for the worst case, six vertices for every byte of the text.
  auto* v = static_cast<Vertex_TexColourPos*>(AllocVerts(PR_TRIANGLELIST, s_font, VF_TEX_COLOUR_POS, length * 6));
  if (v == nullptr) return;
  const uint32_t colour = vertexColour(argb);
  int drawn = 0;
  for (int i = 0; i < length; ++i) {
    // Each byte is looked up as a code of its own. Without the cast, bytes from 0x80 up could turn
    // negative where char is signed.
    const unsigned char code = static_cast<unsigned char>(text[i]);
    DebugFontGlyph g{};
    if (code != ' ' && EmbeddedImages_DebugGlyph(code, &g)) {
      putQuad(v, x, y, x + g.width, y + g.height, 0.7f, colour, g.x / kFontTextureWidth, g.y / kFontTextureHeight,
              (g.x + g.width) / kFontTextureWidth, (g.y + g.height) / kFontTextureHeight);
      ++drawn;
    }
    // The position moves on for spaces and tabs as well, though they write no quad.
    x = DebugOverlay_Advance(x, code);
  }
  // v moves only for drawn glyphs, so the unused vertices are all at the tail. For "a b" 18 are
  // reserved, 12 written and 6 given back.
  if (drawn < length) GR_D3D_GiveBackVertices((length - drawn) * 6);
}

// Four copies shifted diagonally by one unit form the outline; the text comes last so that it
// covers them. The returned width adds 2, one unit for each side.
float drawOutlined(float x, float y, uint32_t outline, uint32_t colour, const char* text) {
  drawText(x - 1, y - 1, outline, text);
  drawText(x + 1, y - 1, outline, text);
  drawText(x - 1, y + 1, outline, text);
  drawText(x + 1, y + 1, outline, text);
  drawText(x, y, colour, text);
  return DebugOverlay_TextWidth(text, int(strlen(text))) + 2;
}

// Every marker of the frame in creation order (later ones on top), then the
// quarter ticks.
void drawTimingBars(float width) {
  const int count = TimingBar_MarkerCount();
  if (count > 0) {
    auto* v = static_cast<Vertex_TexColourPos*>(AllocVerts(PR_TRIANGLELIST, nullptr, VF_TEX_COLOUR_POS, count * 6));
    // A failed reservation skips the ticks too, not just the markers.
    if (v == nullptr) return;
    const TimingMarker* markers = TimingBar_Markers();
    for (int i = 0; i < count; ++i) {
      float x0 = 0, x1 = 0;
      TimingBar_Span(i, width, &x0, &x1);
      putQuad(v, x0, 10, x1, 20, 0.5f, vertexColour(markers[i].colour));
    }
  }
  auto* v = static_cast<Vertex_TexColourPos*>(AllocVerts(PR_LINELIST, nullptr, VF_TEX_COLOUR_POS, 10));
  if (v == nullptr) return;
  // Five ticks of two vertices use up the ten reserved. Whole-number division can leave the last
  // tick short of the edge: a width of 1366 gives a quarter of 341 and a last tick at 1364.
  const int quarter = int(width) / 4;
  for (int i = 0; i <= 4; ++i) {
    const float x = float(quarter * i);
    putVertex(v, x, 8, 0.4f, 0, 0, 0xFFFFFFFFu);
    putVertex(v, x, 20, 0.4f, 0, 0, 0xFFFFFFFFu);
  }
}

void drawFrameRate() {
  if (!g_PausedByDebugger) drawTimingBars(float(GR_D3D_GetWindowWidth()));
  char line[kTextMax];
  snprintf(line, sizeof line, "%dfps\t\t(%d)(%d)", TimingBar_Rates().shown, GR_D3D_GetTextureBindCount(),
           GR_D3D_GetDrawCallCount());
  drawOutlined(0, 0, 0xFF000000u, 0xFFFFFFFFu, line);
}

// What Begin replaces and End restores.
struct Saved {
  uint32_t zTest, cullMode, lighting, fog;
  float view[16], projection[16], world[16];
};
Saved s_saved;

}  // namespace

// The old states and matrices must all be read before the first one is changed, or
// DebugOverlay_End would put back the overlay's own values.
void DebugOverlay_Begin() {
  GPUState::Push();
  Saved& s = s_saved;
  s.zTest = GPUState::GetRenderState(RS_ZTESTENABLE);
  s.cullMode = GPUState::GetRenderState(RS_CULLMODE);
  s.lighting = GPUState::GetRenderState(RS_LIGHTING);
  s.fog = GPUState::GetRenderState(RS_FOGENABLE);
  GR_D3D_GetMatrix(MATRIX_VIEW, s.view);
  GR_D3D_GetMatrix(MATRIX_PROJECTION, s.projection);
  GR_D3D_GetMatrix(MATRIX_WORLD, s.world);
  // One unit per window pixel, y down, the origin at the top-left corner
  // (the fractions put pixel centres on the grid).
  const float w = float(GR_D3D_GetWindowWidth()), h = float(GR_D3D_GetWindowHeight());
  float view[16], projection[16], world[16];
  Matrix_SetIdentity(view);
  // An empty window would divide by zero here, so it keeps the identity offsets. At a width of
  // 800, view[12] is -400.00125, which brings x = 0 to the left edge of a projection centred on
  // the origin.
  if (w > 0 && h > 0) {
    view[12] = -w / 2 - 1 / w;
    view[13] = 1 / h - h / 2;
  }
  // Pushes the overlay's small depths, 0 to 0.7, well inside the 1 to 32000 range of the
  // projection, so none is clipped.
  view[14] = 16000.0f;
  Matrix_Ortho(projection, w, -h, 1.0f, 32000.0f);
  GR_D3D_SetMatrix(MATRIX_VIEW, view);
  GR_D3D_SetMatrix(MATRIX_PROJECTION, projection);
  GPUState::SetRenderState(RS_CULLMODE, 0);
  GPUState::SetRenderState(RS_ZTESTENABLE, 0);
  GPUState::SetRenderState(RS_LIGHTING, 0);
  GPUState::SetRenderState(RS_FOGENABLE, 0);
  GPUState::SetRenderState(RS_ALPHABLENDENABLE, 1);
  Matrix_SetIdentity(world);
  GR_D3D_SetMatrix(MATRIX_WORLD, world);
  // The debug font is bound by each text run's vertex reservation; the
  // bars and the virtual keys draw untextured.
}

// Must follow a DebugOverlay_Begin, whose saved values and GPUState::Push it undoes. Render states
// are set before the matrices, and the Pop comes last.
void DebugOverlay_End() {
  const Saved& s = s_saved;
  GPUState::SetRenderState(RS_ZTESTENABLE, s.zTest);
  GPUState::SetRenderState(RS_CULLMODE, s.cullMode);
  GPUState::SetRenderState(RS_LIGHTING, s.lighting);
  GPUState::SetRenderState(RS_FOGENABLE, s.fog);
  GPUState::SetRenderState(RS_ALPHABLENDENABLE, 1);
  // Setting a matrix flushes the overlay's vertices under the overlay's
  // states before the restored ones are sent.
  GR_D3D_SetMatrix(MATRIX_VIEW, s.view);
  GR_D3D_SetMatrix(MATRIX_PROJECTION, s.projection);
  // The world matrix goes back too: a game's matrix_set(matrix_world) would
  // otherwise be lost whenever a virtual key is shown.
  GR_D3D_SetMatrix(MATRIX_WORLD, s.world);
  GPUState::Pop();
}

void DebugOverlay_Init() {
  // A repeated call keeps the existing texture, so only the first one after start or
  // DebugOverlay_Free creates it.
  if (s_font == nullptr) s_font = static_cast<Texture*>(EmbeddedImages_CreateTexture(kDebugFontImage));
  TimingBar_ClearFrame();
}

void DebugOverlay_Free() {
  if (s_font != nullptr) GR_D3D_FreeTexture(s_font);
  // Nulled so that the next DebugOverlay_Init makes a new texture and drawText cannot bind the
  // freed one.
  s_font = nullptr;
}

void DebugOverlay_SetFlag(uint32_t flag, bool on) {
  if (on) {
    g_Switches.overlayFlags |= flag;
  } else {
    g_Switches.overlayFlags &= ~flag;
  }
}

void DebugOverlay_EndFrame() {
  TimingBar_EndFrame(GR_GetLastPresentTimeUs());
  // Updated at every frame end, whether or not a page is shown.
  g_FrameLoop.fpsReal = float(TimingBar_Rates().real);
  DebugOverlay_HandleTaps();
  // Copied after the taps are handled, so a flag changed there already counts for this frame, and
  // the tests below all see one value.
  const uint32_t flags = g_Switches.overlayFlags;
  // Nothing to draw: the game's states are not touched at all.
  if ((flags & (kOverlayBanner | kOverlayFrameRate | kOverlayAudio | kOverlaySyncGroups)) != 0) {
    DebugOverlay_Begin();
    if ((flags & kOverlayFrameRate) != 0) drawFrameRate();
    if ((flags & kOverlayBanner) != 0) DebugOverlay_DrawBanner();
    if ((flags & kOverlayAudio) != 0 && g_DebugOverlayHooks.drawAudio != nullptr) g_DebugOverlayHooks.drawAudio();
    if ((flags & kOverlaySyncGroups) != 0 && g_DebugOverlayHooks.drawSyncGroups != nullptr)
      g_DebugOverlayHooks.drawSyncGroups();
    DebugOverlay_End();
  }
  // Cleared last, because drawTimingBars above still reads this frame's markers.
  TimingBar_ClearFrame();
}

float DebugOverlay_Advance(float x, unsigned char code) {
  // Goes to the next multiple of 64 strictly to the right: 10 gives 64, and 64 gives 128. The
  // stops count from x = 0, not from the start of the text.
  if (code == '\t') return float((int(x) / 64 + 1) * 64);
  DebugFontGlyph g{};
  // A code without a glyph takes no width, which matches drawText drawing nothing for it.
  return EmbeddedImages_DebugGlyph(code, &g) ? x + g.width : x;
}

// Stops at length or at the terminator, whichever comes first. Tabs are measured as if the text
// began at x = 0.
float DebugOverlay_TextWidth(const char* text, int length) {
  float x = 0;
  for (int i = 0; i < length && text[i] != 0; ++i) x = DebugOverlay_Advance(x, static_cast<unsigned char>(text[i]));
  return x;
}

void DebugOverlay_FillRect(float x, float y, float w, float h, uint32_t colour) {
  // The strip order is top left, top right, bottom left, bottom right, so four vertices make both
  // triangles.
  auto* v = static_cast<Vertex_TexColourPos*>(AllocVerts(PR_TRIANGLESTRIP, nullptr, VF_TEX_COLOUR_POS, 4));
  if (v == nullptr) return;
  const uint32_t c = vertexColour(colour);
  putVertex(v, x, y, 0, 0, 0, c);
  putVertex(v, x + w, y, 0, 0, 0, c);
  putVertex(v, x, y + h, 0, 0, 0, c);
  putVertex(v, x + w, y + h, 0, 0, 0, c);
}

void DebugOverlay_Print(float x, float y, uint32_t colour, const char* format, ...) {
  FORMAT_TEXT(text, format);
  drawText(x, y, colour, text);
}

float DebugOverlay_PrintOutlined(float x, float y, uint32_t outline, uint32_t colour, const char* format, ...) {
  FORMAT_TEXT(text, format);
  return drawOutlined(x, y, outline, colour, text);
}

void DebugOverlay_PrintCentred(float y, uint32_t outline, uint32_t colour, const char* text) {
  const float width = DebugOverlay_TextWidth(text, int(strlen(text)));
  // Cast to int before halving, so the text starts on a whole pixel: a window of 800 and a width
  // of 101 give 700 / 2 = 350. Text wider than the window gets a negative start and runs over both
  // edges.
  drawOutlined(float(int(GR_D3D_GetWindowWidth() - width + 1) / 2), y, outline, colour, text);
}

void DebugOverlay_PrintCentredIn(float y, float width, uint32_t colour, const char* format, ...) {
  FORMAT_TEXT(text, format);
  // The same centring without an outline, in a span that starts at x = 0 and is width units wide.
  drawText(float(int(width - DebugOverlay_TextWidth(text, int(strlen(text))) + 1) / 2), y, colour, text);
}
