// Lights: the record, the renderer hand-off and the built-ins (see lights.h).
#include "graphics/lights.h"

#include <cmath>

#include "graphics/draw_settings.h"
#include "graphics/result_arrays.h"
#include "render/draw_services.h"
#include "vm/arg_readers.h"
#include "vm/error.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"

// Starts with every light disabled, directional and zeroed, lighting off and the ambient colour
// opaque white.
LightTable g_LightTable = {{}, {}, {}, {}, {}, false, 0xFFFFFFFFu};

namespace {

#define LIGHT_HANDLER(name) void name(RValue* result, CInstance* self, CInstance* other, int argc, RValue* args)

const char* const kIndexRange = "Light index out of range - must be between 0 and 7 (inclusive)";

// The index of a define or enable call; negative values are out of range too.
bool lightIndex(const RValue* args, uint32_t* index) {
  *index = uint32_t(Arg_GetInt32(args, 0));
  // The unsigned cast lets one comparison catch both ends: -1 becomes 4294967295. The error is
  // reported as not fatal, so callers must return on false, before touching the record.
  if (*index < uint32_t(LIGHT_COUNT)) return true;
  Error_Report(kIndexRange, false);
  return false;
}

// A game colour 0xBBGGRR with alpha forced to 255, kept as four 0..1 floats.
// Dividing (rather than multiplying by 1/255) keeps 255 exactly 1.0, so the
// colour packs back to the same bytes.
uint32_t storeColour(uint32_t index, int32_t colour) {
  // Colour 0x0000FF becomes 0xFF0000FF, stored as 1, 0, 0, 1. The packed word is returned so the
  // renderer gets the same colour as the record.
  const uint32_t c = uint32_t(colour) | 0xFF000000u;
  for (int channel = 0; channel < 4; ++channel) {
    g_LightTable.colour[index][channel] = float((c >> (channel * 8)) & 0xFF) / 255.0f;
  }
  return c;
}

void setVector(float* out, float x, float y, float z, float w) {
  out[0] = x;
  out[1] = y;
  out[2] = z;
  out[3] = w;
}

LIGHT_HANDLER(F_LightDefineAmbient) {
  (void)result, (void)self, (void)other, (void)argc;
  // Kept exactly as given: unlike a light's colour, no alpha is forced in.
  g_LightTable.ambient = uint32_t(Arg_GetInt32(args, 0));
  GR_D3D_SetAmbientColour(g_LightTable.ambient);
}

LIGHT_HANDLER(F_LightDefineDirection) {
  (void)result, (void)self, (void)other, (void)argc;
  uint32_t i = 0;
  if (!lightIndex(args, &i)) return;
  float dx = Arg_GetFloat(args, 1), dy = Arg_GetFloat(args, 2), dz = Arg_GetFloat(args, 3);
  const int32_t colour = Arg_GetInt32(args, 4);
  // A zero vector has no direction: it stays zero rather than becoming NaN.
  const float length = std::sqrt(dx * dx + dy * dy + dz * dz);
  // Dividing by the length means only the direction counts: (0, 0, 2) becomes (0, 0, 1).
  if (length != 0.0f) {
    dx /= length;
    dy /= length;
    dz /= length;
  }
  // The record holds the reversed vector while the renderer call below gets the forward one: (0,
  // 0, 1) is stored as (0, 0, -1, 1). The zero tests keep a zero part from turning into -0.0.
  setVector(g_LightTable.direction[i], dx != 0.0f ? -dx : 0.0f, dy != 0.0f ? -dy : 0.0f, dz != 0.0f ? -dz : 0.0f,
            1.0f);
  // Clears what an earlier point definition may have left, so a slot never describes both kinds at
  // once.
  setVector(g_LightTable.positionRange[i], 0, 0, 0, 0);
  g_LightTable.type[i] = 0;
  GR_D3D_SetLightDirectional(i, dx, dy, dz, storeColour(i, colour));
}

LIGHT_HANDLER(F_LightDefinePoint) {
  (void)result, (void)self, (void)other, (void)argc;
  uint32_t i = 0;
  if (!lightIndex(args, &i)) return;
  const float x = Arg_GetFloat(args, 1), y = Arg_GetFloat(args, 2), z = Arg_GetFloat(args, 3);
  const float range = Arg_GetFloat(args, 4);
  const int32_t colour = Arg_GetInt32(args, 5);
  // The mirror of the directional case: the unused direction is zeroed, including its w.
  setVector(g_LightTable.direction[i], 0, 0, 0, 0);
  setVector(g_LightTable.positionRange[i], x, y, z, range);
  g_LightTable.type[i] = 1;
  GR_D3D_SetLightPoint(i, x, y, z, range, storeColour(i, colour));
}

LIGHT_HANDLER(F_LightEnable) {
  (void)result, (void)self, (void)other, (void)argc;
  uint32_t i = 0;
  if (!lightIndex(args, &i)) return;
  const bool on = Arg_GetBool(args, 1);
  // Enabling is separate from defining: the definitions leave this flag alone, and switching a
  // light off keeps its vectors and colour for later. It is a float like the rest of the light
  // data.
  g_LightTable.enabled[i] = on ? 1.0f : 0.0f;
  GR_D3D_EnableLight(int(i), on ? 1 : 0);
}

LIGHT_HANDLER(F_SetLighting) {
  (void)result, (void)self, (void)other, (void)argc;
  // Goes through the shared setter so that the record and the render state change together.
  Lights_SetLighting(Arg_GetBool(args, 0));
}

LIGHT_HANDLER(F_GetLighting) {
  (void)self, (void)other, (void)argc, (void)args;
  RValue_SetReal(result, g_LightTable.lightingEnabled ? 1.0 : 0.0);
}

LIGHT_HANDLER(F_LightGetAmbient) {
  (void)self, (void)other, (void)argc, (void)args;
  // A double holds every 32-bit value exactly, so the initial white reads back as 4294967295 and
  // not as a negative number.
  RValue_SetReal(result, double(g_LightTable.ambient));
}

// Cuts the fraction off instead of rounding, so full intensity depends on storeColour giving
// exactly 1.0; a value just below it would come back as 254.
uint32_t channelByte(float value) { return uint32_t(int64_t(value * 255.0f)) & 0xFF; }

// Returns seven reals: enabled, type, four vector parts and the packed colour. A directional light
// reports the reversed, normalised vector from the record, not the numbers the game passed in. A
// light that was never defined reads as all zeros.
LIGHT_HANDLER(F_LightGet) {
  (void)self, (void)other;
  if (argc != 1) return Error_Report("draw_light_get() - wrong number of arguments - should take light index", false);
  const uint32_t i = uint32_t(Arg_GetInt32(args, 0));
  if (i >= uint32_t(LIGHT_COUNT)) return Error_Report("draw_light_get() - light index out of range", false);
  // The type picks which vector is live; the other one was zeroed by the define call.
  const float* vector = g_LightTable.type[i] == 1 ? g_LightTable.positionRange[i] : g_LightTable.direction[i];
  const float* c = g_LightTable.colour[i];
  const uint32_t packed =
      channelByte(c[3]) << 24 | channelByte(c[2]) << 16 | channelByte(c[1]) << 8 | channelByte(c[0]);
  const double values[7] = {g_LightTable.enabled[i], double(g_LightTable.type[i]), vector[0], vector[1],
                            vector[2],               vector[3],                    double(packed)};
  Result_SetRealArray(result, 7, values);
}

}  // namespace

// Use this rather than writing the field, which would leave the renderer on the old setting.
void Lights_SetLighting(bool on) {
  g_LightTable.lightingEnabled = on;
  GR_3D_SetLighting(on ? 1 : 0);
}

bool Lights_GetLighting() { return g_LightTable.lightingEnabled; }

// Both name sets share the same handlers, but the three query functions exist only for
// layer-format data. The define handlers read their arguments without looking at argc, so each
// number here matches what they read: the direction handler uses args 0 to 4, hence 5.
void Lights_RegisterBuiltins(bool layerFormat) {
  if (!layerFormat) {
    Function_Add("d3d_light_define_ambient", F_LightDefineAmbient, 1);
    Function_Add("d3d_light_define_direction", F_LightDefineDirection, 5);
    Function_Add("d3d_light_define_point", F_LightDefinePoint, 6);
    Function_Add("d3d_light_enable", F_LightEnable, 2);
    Function_Add("d3d_set_lighting", F_SetLighting, 1);
    return;
  }
  Function_Add("draw_light_define_ambient", F_LightDefineAmbient, 1);
  Function_Add("draw_light_define_direction", F_LightDefineDirection, 5);
  Function_Add("draw_light_define_point", F_LightDefinePoint, 6);
  Function_Add("draw_light_enable", F_LightEnable, 2);
  Function_Add("draw_set_lighting", F_SetLighting, 1);
  Function_Add("draw_light_get_ambient", F_LightGetAmbient, 0);
  Function_Add("draw_light_get", F_LightGet, 1);
  Function_Add("draw_get_lighting", F_GetLighting, 0);
}
