// What the action built-ins and mp_grid_draw reach in their neighbours: 2D
// primitives and text, sprites and backgrounds, particles and effects, the
// legacy sound system and CD audio, the dialogs, the high-score table and
// screen saves. The runner installs each entry at start-up
// (action_wiring.cpp); an empty entry does nothing (a query answers false
// or -1), while the actions' own messages still come from the actions.
//
// Colours are 0xBBGGRR. Main thread only.
#pragma once
#include <cstdint>

struct ActionServices {
  // 2D primitives and text, in the current drawing state.
  void (*setColour)(uint32_t colour);
  void (*drawLine)(float x1, float y1, float x2, float y2);
  void (*drawArrow)(float x1, float y1, float x2, float y2, float tipSize);
  void (*drawRectangle)(float x1, float y1, float x2, float y2, bool outline);
  void (*drawRectangleColour)(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2, uint32_t c3,
                              uint32_t c4, bool outline);
  void (*drawEllipse)(float x1, float y1, float x2, float y2, bool outline);
  void (*drawEllipseColour)(float x1, float y1, float x2, float y2, uint32_t centre, uint32_t edge, bool outline);
  void (*drawHealthbar)(float x1, float y1, float x2, float y2, float amount, uint32_t back, uint32_t minColour,
                        uint32_t midColour, uint32_t maxColour, int32_t direction, bool showBack, bool showBorder);
  // Default separation and wrap width.
  void (*textDraw)(float x, float y, const char* text);
  void (*textDrawTransformed)(float x, float y, const char* text, float xscale, float yscale, float angleDeg);
  void (*textSetFont)(int32_t font);
  void (*textSetHAlign)(int32_t align);

  // Sprites and backgrounds, at scale 1, angle 0, white, alpha 1.
  bool (*spriteExists)(int32_t sprite);
  int32_t (*spriteWidth)(int32_t sprite);
  void (*drawSprite)(int32_t sprite, int32_t frame, float x, float y);
  bool (*backgroundExists)(int32_t background);
  // Tiled: in both directions over the room.
  void (*drawBackground)(int32_t background, float x, float y, bool tiled);
  // Replacement from a file with the resource's current settings; false
  // when the resource is unknown (the caller has checked the file).
  bool (*spriteReplace)(int32_t sprite, const char* file, int32_t frames);
  bool (*soundReplace)(int32_t sound, const char* file);
  bool (*backgroundReplace)(int32_t background, const char* file);
  bool (*soundResourceExists)(int32_t sound);

  // The high-score table, screen saves, dialogs.
  void (*highScoreDraw)(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  void (*highScoreClear)();
  void (*screenSave)(const char* file);
  void (*showMessage)(const char* text);
  bool (*showQuestion)(const char* caption, const char* text);

  // Particles: one system, its types and emitters.
  int32_t (*systemCreate)();
  void (*systemClear)(int32_t system);
  void (*systemSetDepth)(int32_t system, float depth);
  void (*systemDestroy)(int32_t system);
  void (*systemFreeParticles)(int32_t system);
  int32_t (*typeCreate)();
  void (*typeShape)(int32_t type, int32_t shape);
  void (*typeSprite)(int32_t type, int32_t sprite, bool animate, bool stretch, bool random);
  void (*typeSize)(int32_t type, float min, float max, float increment, float wiggle);
  void (*typeColour2)(int32_t type, int32_t c1, int32_t c2);
  void (*typeColourMix)(int32_t type, int32_t c1, int32_t c2);
  void (*typeAlpha2)(int32_t type, float start, float end);
  void (*typeLife)(int32_t type, int32_t min, int32_t max);
  void (*typeSpeed)(int32_t type, float min, float max, float increment, float wiggle);
  void (*typeDirection)(int32_t type, float min, float max, float increment, float wiggle);
  void (*typeGravity)(int32_t type, float amount, float direction);
  void (*typeStep)(int32_t type, int32_t count, int32_t stepType);
  void (*typeDeath)(int32_t type, int32_t count, int32_t deathType);
  int32_t (*emitterCreate)(int32_t system);
  void (*emitterRegion)(int32_t system, int32_t emitter, float xmin, float xmax, float ymin, float ymax,
                        int32_t shape, int32_t distribution);
  void (*emitterDestroy)(int32_t system, int32_t emitter);
  void (*emitterBurst)(int32_t system, int32_t emitter, int32_t type, int32_t count);
  void (*emitterStream)(int32_t system, int32_t emitter, int32_t type, int32_t count);
  void (*effectCreate)(bool below, int32_t kind, float x, float y, int32_t size, int32_t colour);

  // Sound: the new audio system when it is on, else the legacy sounds
  // (false from play and stop when the sound is unknown).
  bool (*newAudio)();
  void (*audioPlay)(int32_t sound, float priority, bool loop);
  void (*audioStop)(int32_t sound);
  bool (*audioIsPlaying)(int32_t sound);
  bool (*legacyPlay)(int32_t sound, bool loop);
  bool (*legacyStop)(int32_t sound);
  bool (*legacyIsPlaying)(int32_t sound);
  void (*cdPlay)(int32_t first, int32_t last);
  void (*cdStop)();
  void (*cdPause)();
  void (*cdResume)();
  int32_t (*cdPresent)();
  int32_t (*cdPlaying)();
};
extern ActionServices g_ActionServices;
