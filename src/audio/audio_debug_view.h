// The two audio pages of the runner's debug overlay: the engine's voice page
// (every source of the current context with its buffer queue) and the
// sync-group page. They draw through g_AudioDebugDrawing, which the runner
// fills with its overlay's text and rectangle calls. Main thread only.
#pragma once
#include <cstdint>

struct AudioDebugDrawing {
  // Outlined text drawn as it stands.
  void (*printOutlined)(float x, float y, uint32_t outline, uint32_t colour, const char* text) = nullptr;
  void (*fillRect)(float x, float y, float w, float h, uint32_t colour) = nullptr;
  float (*textWidth)(const char* text) = nullptr;
  float (*lineHeight)() = nullptr;
};
extern AudioDebugDrawing g_AudioDebugDrawing;

// The voice page; nothing without a current context or a drawing table.
void ALu_DrawDebugOverlay();
// The sync-group page of the streamer's debug group.
void Audio_DrawSyncGroupDebug();
