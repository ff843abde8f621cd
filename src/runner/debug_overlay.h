// Drawing over the finished frame in window pixels, for the diagnostic views
// (the frames-per-second line and timing bars, the virtual keys, the audio
// views): between DebugOverlay_Begin and DebugOverlay_End vertices are given
// in window coordinates, top-left origin, with culling, the depth test,
// lighting and fog off and blending on. End puts back every state and matrix
// that Begin changed, the world matrix included. Main thread only; the pair
// must not nest. Colours are ARGB.
#pragma once
#include <cstdint>

// Overlay flag bits (g_Switches.overlayFlags).
constexpr uint32_t kOverlayBanner = 1;
constexpr uint32_t kOverlayFrameRate = 2;
constexpr uint32_t kOverlayBannerMenu = 8;
constexpr uint32_t kOverlayAudio = 16;
constexpr uint32_t kOverlaySyncGroups = 32;

// The views other subsystems draw inside the overlay (null: nothing).
struct DebugOverlayHooks {
  void (*drawAudio)() = nullptr;       // flag 16
  void (*drawSyncGroups)() = nullptr;  // flag 32
};
extern DebugOverlayHooks g_DebugOverlayHooks;

// Renderer initialisation: the debug-font texture (made once), the marker
// stack emptied. DebugOverlay_Free gives the texture back (graphics quit).
void DebugOverlay_Init();
void DebugOverlay_Free();
// Once per frame from the renderer's end-of-frame step: the rates, then the
// views the overlay flags ask for.
void DebugOverlay_EndFrame();
// Sets or clears overlay flag bits (show_debug_overlay).
void DebugOverlay_SetFlag(uint32_t flag, bool on);

void DebugOverlay_Begin();
void DebugOverlay_End();

// Text in the debug font: one line per call, at most 2047 bytes after
// formatting. Each glyph advances x by its width, a tab moves x to the next
// multiple of 64, spaces and codes without a glyph (above 136) draw nothing.
constexpr int kDebugOverlayLineHeight = 15;  // the at-sign glyph's height + 2
void DebugOverlay_FillRect(float x, float y, float w, float h, uint32_t colour);
void DebugOverlay_Print(float x, float y, uint32_t colour, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// The text at the four diagonal one-pixel offsets in `outline`, then in
// `colour`; returns its width + 2.
float DebugOverlay_PrintOutlined(float x, float y, uint32_t outline, uint32_t colour, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
// Outlined, centred in the window; `text` is drawn as it stands.
void DebugOverlay_PrintCentred(float y, uint32_t outline, uint32_t colour, const char* text);
// Centred in a band `width` pixels wide from x 0.
void DebugOverlay_PrintCentredIn(float y, float width, uint32_t colour, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// Width of the first `length` bytes of `text` drawn from x 0.
float DebugOverlay_TextWidth(const char* text, int length);
// Where the glyph after `code` starts when `code` starts at `x`.
float DebugOverlay_Advance(float x, unsigned char code);
