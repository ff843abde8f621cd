// Sprites made while the game runs: added from image files, strips and
// http/https URLs, replaced, duplicated by reading their pages back,
// assigned and deleted. Indices are sprite-table indices; -1 or false is a
// failure. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

// The user data of a URL load, owned by the request (Sprite_URLFree).
struct SpriteURLRequest {
  enum : int32_t { kPrecise = 1, kTransparent = 2, kSmooth = 4, kPreload = 8 };
  int32_t index = -1;
  int32_t frames = 0;
  int32_t xOrigin = 0;
  int32_t yOrigin = 0;
  int32_t flags = 0;
};

// URL loads: the starter is installed by the runner and takes the request
// (freeing it with Sprite_URLFree when the request is cleaned up). Null:
// nothing is started and the sprite stays empty.
struct SpriteUrlHooks {
  bool (*startGet)(const char* url, SpriteURLRequest* request) = nullptr;
};
extern SpriteUrlHooks g_SpriteUrlHooks;

// The completion of a URL load: the event map ("filename", "id",
// "http_status", "status") through *mapId; on status 200 with data and a
// sprite still in the slot, the data decoded into it by its signature.
// Returns 60, the image-loaded event.
int Sprite_URLLoaded(const char* url, const SpriteURLRequest& request, int32_t httpStatus, const uint8_t* data,
                     int32_t size, int32_t* mapId);
void Sprite_URLFree(SpriteURLRequest* request);

int32_t Sprite_Add(const char* path, int32_t frames, bool precise, bool transparent, bool smooth, bool preload,
                   int32_t xOrigin, int32_t yOrigin);
int32_t Sprite_AddAlpha(const char* path, int32_t frames, bool precise, bool preload, int32_t xOrigin,
                        int32_t yOrigin);
// Pixels as the decoders give them (red, green, blue, alpha in memory),
// kept with their alpha.
int32_t Sprite_AddFromPixels(const uint8_t* pixels, int32_t width, int32_t height, int32_t frames, bool precise,
                             bool smooth, int32_t xOrigin, int32_t yOrigin);
// A new empty sprite, named and entered in the name map.
int32_t Sprite_Create();
bool Sprite_Replace(int32_t index, const char* path, int32_t frames, bool precise, bool transparent, bool smooth,
                    bool preload, int32_t xOrigin, int32_t yOrigin);
bool Sprite_ReplaceAlpha(int32_t index, const char* path, int32_t frames, bool precise, bool preload,
                         int32_t xOrigin, int32_t yOrigin);
int32_t Sprite_Duplicate(int32_t index);
bool Sprite_Assign(int32_t target, int32_t source);
bool Sprite_Delete(int32_t index);
