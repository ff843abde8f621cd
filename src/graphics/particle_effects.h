// Ready-made particle effects: twelve kinds in three sizes on two systems of
// their own (below and above the instances) and 35 types of their own, made
// at the first effect and kept. Timings are tuned for 30 steps per second and
// scaled by the time factor for faster games. Main thread only.
#pragma once
#include <cstdint>

// What the effects read of the runner core and the current room, installed
// at start-up. A null member, or a false currentRoom, answers as when no
// room runs: room speed 30, size 0 x 0; game speed 30; 0 frames measured.
struct ParticleEffectHooks {
  double (*gameSpeed)() = nullptr;     // the game timer's rate (layer-format data)
  int32_t (*measuredFps)() = nullptr;  // frames counted in the last whole second
  // The current room's speed, width and height; false when no room runs.
  bool (*currentRoom)(int32_t* speed, int32_t* width, int32_t* height) = nullptr;
};
extern ParticleEffectHooks g_ParticleEffectHooks;

// The ef_* kinds 0..11; sizes 0 small, 2 large, any other medium.
enum EffectKind : int32_t {
  EF_EXPLOSION, EF_RING, EF_ELLIPSE, EF_FIREWORK, EF_SMOKE, EF_SMOKEUP,
  EF_STAR, EF_SPARK, EF_FLARE, EF_CLOUD, EF_RAIN, EF_SNOW,
};

// Makes the systems and types when missing, then the kind's particles on
// the below system (below true) or the above one. An unknown kind makes no
// particles. Also the effect action's operation.
void Effect_Create(bool below, int32_t kind, float x, float y, int32_t size, int32_t colour);
// Makes whichever of the two systems and the 35 types is not there (or was
// destroyed by game code, whose slot may now hold a record of the game's).
void ParticleEffects_Init();
// The particles of both systems vanish; systems and types stay.
void ParticleEffects_Clear();
// The factor speeds and growth rates are multiplied by and lives divided by.
double Effect_TimeFactor();

// The effects' own records (ids; -1 while not made): which index is which
// type follows the order they are made in (explosion burst and flash per
// size, then three per kind from ring to cloud, then rain and snow).
int32_t ParticleEffects_System(bool below);
int32_t ParticleEffects_Type(int32_t index);  // 0..34
constexpr int32_t kEffectTypeCount = 35;
