// The resource built-ins: game code inspects, creates, changes, saves and
// deletes sprites, backgrounds, sounds, fonts, scripts, paths, time lines,
// objects and rooms at run time, and looks assets up by name.
//
// Sprites made at run time, the legacy sound table and function objects
// belong to subsystems above or beside the world; the built-ins reach them
// through ResourceServices, whose empty entries answer as a missing asset
// does (-1, 0 or nothing, as each row says).
#pragma once
#include <cstdint>

class TBitmap;
struct CInstance;
struct RValue;

struct ResourceServices {
  // Run-time sprites. Indices are sprite-table indices; -1 is no sprite.
  int32_t (*spriteAdd)(const char* file, int32_t frames, bool precise, bool transparent, bool smooth, bool preload,
                       int32_t xOrigin, int32_t yOrigin);
  bool (*spriteReplace)(int32_t sprite, const char* file, int32_t frames, bool precise, bool transparent,
                        bool smooth, bool preload, int32_t xOrigin, int32_t yOrigin);
  int32_t (*spriteAddAlpha)(const char* file, int32_t frames, bool precise, bool preload, int32_t xOrigin,
                            int32_t yOrigin);
  void (*spriteReplaceAlpha)(int32_t sprite, const char* file, int32_t frames, bool precise, bool preload,
                             int32_t xOrigin, int32_t yOrigin);
  // A new empty sprite; its index.
  int32_t (*spriteCreate)();
  // Makes the sprite one frame of the bitmap's pixels (the caller keeps the bitmap).
  void (*spriteCreateFromBitmap)(int32_t sprite, TBitmap* bitmap, bool precise, bool transparent, bool smooth,
                                 bool preload, int32_t xOrigin, int32_t yOrigin, bool keepAlpha);
  // Appends the bitmap's pixels as a frame.
  void (*spriteAddFromBitmap)(int32_t sprite, TBitmap* bitmap, bool removeBackground, bool smooth, bool keepAlpha);
  bool (*spriteDelete)(int32_t sprite);
  int32_t (*spriteDuplicate)(int32_t sprite);
  bool (*spriteAssign)(int32_t target, int32_t source);
  void (*spriteMerge)(int32_t target, int32_t source);
  void (*spriteSetAlphaFromSprite)(int32_t target, int32_t source);

  // The legacy sound table.
  bool (*soundExists)(int32_t sound);
  const char* (*soundGetName)(int32_t sound);  // "<undefined>" when none
  // False when the table has no such sound; else its kind and preload flag.
  bool (*soundGet)(int32_t sound, int32_t* kind, bool* preload);
  int32_t (*soundAdd)(const char* file, int32_t kind, bool preload);  // -1 when it fails
  bool (*soundReplace)(int32_t sound, const char* file, int32_t kind, bool preload);
  bool (*soundDelete)(int32_t sound);
  void (*soundReleaseSample)(int32_t sound);
  void (*soundLoadSample)(int32_t sound);

  // Script-object mode: when `value` is a function object it is called with
  // self and the arguments, its result stored, and the answer is true.
  bool (*callFunctionObject)(CInstance* self, RValue* result, const RValue* value, int argc, RValue* args);
};
extern ResourceServices g_ResourceServices;

// Registers every resource row. dataFormat is the game header's (700 or
// 800); below 800 some sprite and background rows take their older argument
// lists. The layer format adds the sprite speed, camera and viewport rows
// and drops object depth and room_set_view.
void InitResourceFunctions(int dataFormat, bool layerFormat);

// Marks the box of every instance of the current room (active, then
// deactivated) that shows the sprite for recomputation.
void Sprite_InvalidateInstanceBounds(int32_t sprite);
