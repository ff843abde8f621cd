// Hands the audio pages the overlay's drawing calls and the overlay flags word,
// and puts the two pages into the overlay.
#include "runner/audio_debug_wiring.h"

#include <cstring>

#include "audio/audio_debug_view.h"
#include "audio/audio_main.h"
#include "runner/command_line.h"
#include "runner/debug_overlay.h"

void AudioDebug_InstallWiring() {
  AudioDebugDrawing& d = g_AudioDebugDrawing;
  d.printOutlined = [](float x, float y, uint32_t outline, uint32_t colour, const char* text) {
    DebugOverlay_PrintOutlined(x, y, outline, colour, "%s", text);
  };
  d.fillRect = DebugOverlay_FillRect;
  d.textWidth = [](const char* text) { return DebugOverlay_TextWidth(text, int(std::strlen(text))); };
  d.lineHeight = [] { return float(kDebugOverlayLineHeight); };
  g_AudioServices.setDebugFlags = [](uint32_t flags) { g_Switches.overlayFlags = flags; };
  g_DebugOverlayHooks.drawAudio = ALu_DrawDebugOverlay;
  g_DebugOverlayHooks.drawSyncGroups = Audio_DrawSyncGroupDebug;
}
