// The front end's record of the eight lights, the ambient colour and the
// lighting switch, and their built-ins. Every change is handed on to the
// renderer's light services; the shader set-up uploads this same record to
// a game shader's light uniforms, so it always describes the current lights.
#pragma once
#include <cstdint>

constexpr int LIGHT_COUNT = 8;

struct LightTable {
  float direction[LIGHT_COUNT][4];  // the way the light comes from, w 1 (directional)
  float positionRange[LIGHT_COUNT][4];  // x, y, z, range (point)
  float colour[LIGHT_COUNT][4];  // red, green, blue, alpha, each 0..1
  float enabled[LIGHT_COUNT];    // 1.0 or 0.0
  int32_t type[LIGHT_COUNT];     // 0 directional, 1 point
  bool lightingEnabled;
  uint32_t ambient;  // 0xAABBGGRR
};
extern LightTable g_LightTable;

// Lighting as a whole: the record's switch and render state 21.
void Lights_SetLighting(bool on);
bool Lights_GetLighting();

// Registers d3d_light_* and d3d_set_lighting for legacy data, the draw_light_*
// names and draw_set_lighting / draw_get_lighting for layer-format data.
void Lights_RegisterBuiltins(bool layerFormat);
