// The particle built-ins: thin handlers over the type, system and emitter
// operations. Each reads its arguments from the last to the first (a wrong
// kind is reported by the reader of the argument read first).
#include "graphics/particle_effects.h"
#include "graphics/particle_layers.h"
#include "graphics/particles.h"
#include "vm/arg_readers.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"

namespace {

// Expands to the head of a handler only, so a body, or a template line before it, can be added.
// The two instance parameters stay unnamed because no handler here uses them.
#define PART_HANDLER(name) \
  void name([[maybe_unused]] RValue* result, CInstance*, CInstance*, [[maybe_unused]] int argc, [[maybe_unused]] RValue* args)

// Releases what the result slot held before overwriting it. Ids, counts and yes/no answers pass
// through here, so each reaches the game as a real.
void setReal(RValue* result, double value) {
  RValue_Release(result);
  RValue_SetReal(result, value);
}

// Short forms of the argument readers. C++ does not fix the order in which a call's arguments are
// evaluated, so handlers read into locals first and leave at most the read of argument 0 inside
// the final call.
int32_t I(const RValue* args, int i) { return Arg_GetInt32(args, i); }
float F(const RValue* args, int i) { return Arg_GetFloat(args, i); }
bool B(const RValue* args, int i) { return Arg_GetBool(args, i); }

// ---- Types ----

PART_HANDLER(F_TypeCreate) { setReal(result, ParticleType_Create()); }
// Handlers with nothing to return, like this one, leave the result slot untouched.
PART_HANDLER(F_TypeDestroy) { ParticleType_Destroy(I(args, 0)); }
PART_HANDLER(F_TypeExists) { setReal(result, ParticleType_Exists(I(args, 0)) ? 1 : 0); }
PART_HANDLER(F_TypeClear) { ParticleType_Clear(I(args, 0)); }
PART_HANDLER(F_TypeShape) {
  // Declarators in one declaration are initialised from left to right, so argument 1 is read
  // before argument 0. Reordering the names would change which wrong argument is reported first.
  const int32_t shape = I(args, 1), ind = I(args, 0);
  ParticleType_Shape(ind, shape);
}
PART_HANDLER(F_TypeSprite) {
  // The reads run 4, 3, 2, while the setter takes the flags in game order: animate, stretch,
  // random.
  const bool random = B(args, 4), stretch = B(args, 3), animate = B(args, 2);
  const int32_t sprite = I(args, 1), ind = I(args, 0);
  ParticleType_Sprite(ind, sprite, animate, stretch, random);
}

// (ind, four floats): size, speed and direction.
template <void (*Set)(int32_t, float, float, float, float)>
PART_HANDLER(F_TypeFourFloats) {
  // For the game call (t, 1, 2, 0, 0.5) the reads are 0.5, 0, 2, 1 and then t, and Set receives t,
  // 1, 2, 0, 0.5.
  const float wiggle = F(args, 4), incr = F(args, 3), max = F(args, 2), min = F(args, 1);
  Set(I(args, 0), min, max, incr, wiggle);
}
PART_HANDLER(F_TypeScale) {
  const float ys = F(args, 2), xs = F(args, 1);
  ParticleType_Scale(I(args, 0), xs, ys);
}
// (ind, two ints): life, step and death.
template <void (*Set)(int32_t, int32_t, int32_t)>
PART_HANDLER(F_TypeTwoInts) {
  // The table also uses this template for the colour mix and two-colour setters, where a and b are
  // colours.
  const int32_t b = I(args, 2), a = I(args, 1);
  Set(I(args, 0), a, b);
}
// Cannot share the four-float template because of the trailing flag, which has to be read before
// the floats.
PART_HANDLER(F_TypeOrientation) {
  const bool relative = B(args, 5);
  const float wiggle = F(args, 4), incr = F(args, 3), max = F(args, 2), min = F(args, 1);
  ParticleType_Orientation(I(args, 0), min, max, incr, wiggle, relative);
}
PART_HANDLER(F_TypeGravity) {
  const float direction = F(args, 2), amount = F(args, 1);
  ParticleType_Gravity(I(args, 0), amount, direction);
}
PART_HANDLER(F_TypeColour1) {
  const int32_t c = I(args, 1);
  ParticleType_Colour1(I(args, 0), c);
}
// Also serves the names without a digit, part_type_color and part_type_colour, which therefore
// need three colours.
PART_HANDLER(F_TypeColour3) {
  const int32_t c3 = I(args, 3), c2 = I(args, 2), c1 = I(args, 1);
  ParticleType_Colour3(I(args, 0), c1, c2, c3);
}
// Shared by the RGB and HSV setters; the six values keep their game order and their meaning is
// left to Set.
template <void (*Set)(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t)>
PART_HANDLER(F_TypeSixInts) {
  const int32_t f = I(args, 6), e = I(args, 5), d = I(args, 4), c = I(args, 3), b = I(args, 2), a = I(args, 1);
  Set(I(args, 0), a, b, c, d, e, f);
}
PART_HANDLER(F_TypeAlpha1) {
  const float a = F(args, 1);
  ParticleType_SetAlpha1(I(args, 0), a);
}
PART_HANDLER(F_TypeAlpha2) {
  const float end = F(args, 2), start = F(args, 1);
  ParticleType_SetAlpha2(I(args, 0), start, end);
}
PART_HANDLER(F_TypeAlpha3) {
  const float end = F(args, 3), middle = F(args, 2), start = F(args, 1);
  ParticleType_SetAlpha3(I(args, 0), start, middle, end);
}
PART_HANDLER(F_TypeBlend) {
  const bool additive = B(args, 1);
  ParticleType_SetBlend(I(args, 0), additive);
}

// ---- Systems ----

// The layer named by a text or numbered by an id in the layer built-ins'
// target room; -1 when there is none.
int32_t findLayer(const RValue* value) {
  // The layer operations come through a table of function pointers. With one of the four unset the
  // lookup ends here, before the argument is read, so a wrong kind is not reported either.
  const ParticleLayerOps& o = g_ParticleLayerOps;
  if (o.targetRoom == nullptr || o.findById == nullptr || o.findByName == nullptr || o.layerId == nullptr)
    return -1;
  CRoom* room = o.targetRoom();
  if (room == nullptr) return -1;
  // The kind decides the lookup: a text "5" is searched as a name, the number 5 as an id. The
  // value pointer already addresses the wanted argument, hence index 0 in both readers.
  CLayer* layer = RValue_Kind(value) == VALUE_STRING ? o.findByName(room, Arg_GetString(value, 0))
                                                     : o.findById(room, Arg_GetInt32(value, 0));
  // Callers test for -1, so the value stands for "no layer" throughout.
  return layer != nullptr ? o.layerId(layer) : -1;
}

// No layer is given (-1) and the system is persistent, unlike the layer form below, whose default
// is not persistent.
PART_HANDLER(F_SystemCreate) { setReal(result, ParticleSystem_Create(-1, true)); }
PART_HANDLER(F_SystemCreateLayer) {
  // The second argument is read only when argc shows it was passed; otherwise the system is not
  // persistent. It is read before the layer to keep the last-to-first order.
  const bool persistent = argc > 1 ? B(args, 1) : false;
  const int32_t layer = findLayer(&args[0]);
  // When the layer is not found, no system is made and the game gets -1.
  setReal(result, layer != -1 ? ParticleSystem_Create(layer, persistent) : -1);
}
PART_HANDLER(F_SystemDestroy) { ParticleSystem_Destroy(I(args, 0)); }
PART_HANDLER(F_SystemExists) { setReal(result, ParticleSystem_Exists(I(args, 0)) ? 1 : 0); }
PART_HANDLER(F_SystemClear) { ParticleSystem_Clear(I(args, 0)); }
// One body for the three on/off settings of a system: draw order, automatic update and automatic
// draw.
template <void (*Set)(int32_t, bool)>
PART_HANDLER(F_SystemBool) {
  const bool on = B(args, 1);
  Set(I(args, 0), on);
}
PART_HANDLER(F_SystemDepth) {
  const float depth = F(args, 1);
  ParticleSystem_SetDepth(I(args, 0), depth);
}
PART_HANDLER(F_SystemPosition) {
  const float y = F(args, 2), x = F(args, 1);
  ParticleSystem_SetPosition(I(args, 0), x, y);
}
PART_HANDLER(F_SystemUpdate) { ParticleSystem_Update(I(args, 0)); }
PART_HANDLER(F_SystemDrawIt) { ParticleSystem_DrawIt(I(args, 0)); }
PART_HANDLER(F_SystemGetLayer) { setReal(result, ParticleSystem_GetLayer(I(args, 0))); }
PART_HANDLER(F_SystemLayer) {
  // The layer is looked up in full before the system id is read. An unknown layer skips the move,
  // so the system stays where it was.
  const int32_t layer = findLayer(&args[1]);
  const int32_t ps = I(args, 0);
  if (layer != -1) ParticleSystem_SetLayer(ps, layer);
  setReal(result, -1);  // kept as it is: -1 even when the system moved
}

// ---- Particles ----

PART_HANDLER(F_ParticlesCreate) {
  // The game passes system, x, y, type, number. The two integers at the end are read before the
  // floats.
  const int32_t n = I(args, 4), type = I(args, 3);
  const float y = F(args, 2), x = F(args, 1);
  ParticleSystem_CreateParticles(I(args, 0), x, y, type, n);
}
PART_HANDLER(F_ParticlesCreateColour) {
  // The colour sits between type and number, which moves the number from index 4 to 5 compared
  // with the plain form.
  const int32_t n = I(args, 5), colour = I(args, 4), type = I(args, 3);
  const float y = F(args, 2), x = F(args, 1);
  ParticleSystem_CreateParticlesColour(I(args, 0), x, y, type, colour, n);
}
// Goes to the operation that frees the particles, not to ParticleSystem_Clear, which
// part_system_clear calls.
PART_HANDLER(F_ParticlesClear) { ParticleSystem_FreeParticles(I(args, 0)); }
PART_HANDLER(F_ParticlesCount) { setReal(result, ParticleSystem_ParticleCount(I(args, 0))); }

// ---- Emitters ----

PART_HANDLER(F_EmitterCreate) { setReal(result, ParticleEmitter_Create(I(args, 0))); }
PART_HANDLER(F_EmitterDestroy) {
  // An emitter is addressed by a system id together with its own index. The index is the second
  // argument, so it is read first.
  const int32_t ind = I(args, 1);
  ParticleEmitter_Destroy(I(args, 0), ind);
}
PART_HANDLER(F_EmitterDestroyAll) { ParticleEmitter_DestroyAll(I(args, 0)); }
PART_HANDLER(F_EmitterExists) {
  const int32_t ind = I(args, 1);
  setReal(result, ParticleEmitter_Exists(I(args, 0), ind) ? 1 : 0);
}
PART_HANDLER(F_EmitterClear) {
  const int32_t ind = I(args, 1);
  ParticleEmitter_Clear(I(args, 0), ind);
}
PART_HANDLER(F_EmitterRegion) {
  // Game order is system, emitter, xMin, xMax, yMin, yMax, shape, distribution. The reads split
  // into three declarations because the types change from integer to float and back, and each must
  // stay in this order.
  const int32_t distribution = I(args, 7), shape = I(args, 6);
  const float yMax = F(args, 5), yMin = F(args, 4), xMax = F(args, 3), xMin = F(args, 2);
  const int32_t ind = I(args, 1);
  ParticleEmitter_SetRegion(I(args, 0), ind, xMin, xMax, yMin, yMax, shape, distribution);
}
// Burst and stream take the same four integers, so only the operation called differs.
template <void (*Emit)(int32_t, int32_t, int32_t, int32_t)>
PART_HANDLER(F_EmitterEmit) {
  const int32_t n = I(args, 3), type = I(args, 2), ind = I(args, 1);
  Emit(I(args, 0), ind, type, n);
}

// ---- Effects ----

template <bool Below>
PART_HANDLER(F_EffectCreate) {
  // Below is fixed by the table row, so the two effect names differ only in which of the two
  // effect systems receives the particles. Argument 0 is the effect kind and is read last.
  const int32_t colour = I(args, 4), size = I(args, 3);
  const float y = F(args, 2), x = F(args, 1);
  Effect_Create(Below, I(args, 0), x, y, size, colour);
}
// Empties both effect systems, below and above, in one call.
PART_HANDLER(F_EffectClear) { ParticleEffects_Clear(); }

// One built-in: its name in game code, its handler and the argument count passed on at
// registration. The last field defaults to false, so ordinary rows leave it out.
struct Row {
  const char* name;
  BuiltinFunction handler;
  int argCount;
  bool layerOnly = false;  // registered only for layer-format data
};

// The argument count of each row is one more than the highest index its handler reads:
// part_emitter_region reads 0 to 7 and is listed with 8. Change both together. The color and
// colour spellings share a handler, so a change to one row of such a pair belongs in the other as
// well.
const Row kRows[] = {
    {"part_type_create", F_TypeCreate, 0},
    {"part_type_destroy", F_TypeDestroy, 1},
    {"part_type_exists", F_TypeExists, 1},
    {"part_type_clear", F_TypeClear, 1},
    {"part_type_shape", F_TypeShape, 2},
    {"part_type_sprite", F_TypeSprite, 5},
    {"part_type_size", F_TypeFourFloats<ParticleType_Size>, 5},
    {"part_type_scale", F_TypeScale, 3},
    {"part_type_life", F_TypeTwoInts<ParticleType_Life>, 3},
    {"part_type_step", F_TypeTwoInts<ParticleType_Step>, 3},
    {"part_type_death", F_TypeTwoInts<ParticleType_Death>, 3},
    {"part_type_speed", F_TypeFourFloats<ParticleType_Speed>, 5},
    {"part_type_direction", F_TypeFourFloats<ParticleType_Direction>, 5},
    {"part_type_orientation", F_TypeOrientation, 6},
    {"part_type_gravity", F_TypeGravity, 3},
    {"part_type_color_mix", F_TypeTwoInts<ParticleType_ColourMix>, 3},
    {"part_type_colour_mix", F_TypeTwoInts<ParticleType_ColourMix>, 3},
    {"part_type_color_rgb", F_TypeSixInts<ParticleType_ColourRGB>, 7},
    {"part_type_colour_rgb", F_TypeSixInts<ParticleType_ColourRGB>, 7},
    {"part_type_color_hsv", F_TypeSixInts<ParticleType_ColourHSV>, 7},
    {"part_type_colour_hsv", F_TypeSixInts<ParticleType_ColourHSV>, 7},
    {"part_type_color1", F_TypeColour1, 2},
    {"part_type_colour1", F_TypeColour1, 2},
    {"part_type_color2", F_TypeTwoInts<ParticleType_Colour2>, 3},
    {"part_type_colour2", F_TypeTwoInts<ParticleType_Colour2>, 3},
    {"part_type_color3", F_TypeColour3, 4},
    {"part_type_colour3", F_TypeColour3, 4},
    {"part_type_color", F_TypeColour3, 4},
    {"part_type_colour", F_TypeColour3, 4},
    {"part_type_alpha1", F_TypeAlpha1, 2},
    {"part_type_alpha2", F_TypeAlpha2, 3},
    {"part_type_alpha3", F_TypeAlpha3, 4},
    {"part_type_alpha", F_TypeAlpha3, 4},
    {"part_type_blend", F_TypeBlend, 2},
    {"part_system_create", F_SystemCreate, 0},
    {"part_system_create_layer", F_SystemCreateLayer, 2, true},
    {"part_system_destroy", F_SystemDestroy, 1},
    {"part_system_exists", F_SystemExists, 1},
    {"part_system_clear", F_SystemClear, 1},
    {"part_system_draw_order", F_SystemBool<ParticleSystem_SetDrawOrder>, 2},
    {"part_system_depth", F_SystemDepth, 2},
    {"part_system_position", F_SystemPosition, 3},
    {"part_system_automatic_update", F_SystemBool<ParticleSystem_SetAutomaticUpdate>, 2},
    {"part_system_automatic_draw", F_SystemBool<ParticleSystem_SetAutomaticDraw>, 2},
    {"part_system_update", F_SystemUpdate, 1},
    {"part_system_drawit", F_SystemDrawIt, 1},
    {"part_system_get_layer", F_SystemGetLayer, 1, true},
    {"part_system_layer", F_SystemLayer, 2, true},
    {"part_particles_create", F_ParticlesCreate, 5},
    {"part_particles_create_color", F_ParticlesCreateColour, 6},
    {"part_particles_create_colour", F_ParticlesCreateColour, 6},
    {"part_particles_clear", F_ParticlesClear, 1},
    {"part_particles_count", F_ParticlesCount, 1},
    {"part_emitter_create", F_EmitterCreate, 1},
    {"part_emitter_destroy", F_EmitterDestroy, 2},
    {"part_emitter_destroy_all", F_EmitterDestroyAll, 1},
    {"part_emitter_exists", F_EmitterExists, 2},
    {"part_emitter_clear", F_EmitterClear, 2},
    {"part_emitter_region", F_EmitterRegion, 8},
    {"part_emitter_burst", F_EmitterEmit<ParticleEmitter_Burst>, 4},
    {"part_emitter_stream", F_EmitterEmit<ParticleEmitter_Stream>, 4},
    {"effect_create_below", F_EffectCreate<true>, 5},
    {"effect_create_above", F_EffectCreate<false>, 5},
    {"effect_clear", F_EffectClear, 0},
};


}  // namespace

// Adds the rows in table order. With layerFormat false the three layer rows (create_layer,
// get_layer and layer) are skipped, so this function does not register those names for such games.
void InitParticleFunctions(bool layerFormat) {
  for (const Row& r : kRows)
    if (layerFormat || !r.layerOnly) Function_Add(r.name, r.handler, r.argCount);
}
