/*
 * Connects the resource built-ins, the constant table and the sprite downloads to the sound,
 * sprite, object, path, timeline, script and room tables. Installation just stores function
 * pointers; the tables are consulted later, when a built-in or a name lookup calls through them.
 * Resources are passed as indices, and the wrappers that turn an index into a pointer do nothing
 * when it finds no resource. A sprite download also carries a heap request, whose ownership passes
 * along with the call that starts it.
 */
#include "runner/resource_wiring.h"

#include "audio/legacy_sound.h"
#include "base/http_start.h"
#include "graphics/sprite.h"
#include "graphics/sprite_runtime.h"
#include "graphics/sprite_world_hooks.h"
#include "js/js_runtime.h"
#include "services/async_requests.h"
#include "runner/background_wiring.h"
#include "runner/game_header.h"
#include "runner/runner_services.h"
#include "vm/constants.h"
#include "vm/rvalue.h"
#include "vm/scripts.h"
#include "world/object.h"
#include "world/path.h"
#include "world/resource_builtins.h"
#include "world/room.h"
#include "world/timeline.h"

namespace {

// Tells the caller whether the value was a function object: false leaves result untouched, so
// another meaning of the value can still be tried. The kind is tested first because pObj may be
// read only when the value holds an object. True means that the call was made, not that it
// succeeded, as the outcome of JS_TryCall is not passed on.
bool callFunctionObject(CInstance* self, RValue* result, const RValue* value, int argc, RValue* args) {
  if (RValue_Kind(value) != VALUE_OBJECT || !JS_IsFunction(value->pObj)) return false;
  JS_TryCall(self, result, value, argc, args);
  return true;
}

// The sound rows reach the legacy sound table.
void installLegacySounds() {
  ResourceServices& r = g_ResourceServices;
  r.soundExists = Sound_Exists;
  r.soundGetName = Sound_GetName;
  r.soundGet = [](int32_t index, int32_t* kind, bool* preload) {
    const CLegacySound* sound = Sound_Get(index);
    // On false, kind and preload are left unwritten, so the caller must not read them.
    if (sound == nullptr) return false;
    *kind = sound->kind;
    *preload = sound->preload != 0;
    return true;
  };
  r.soundAdd = Sound_Add;
  r.soundReplace = Sound_Replace;
  r.soundDelete = Sound_Delete;
  r.soundReleaseSample = [](int32_t index) {
    // The pointer is looked up afresh on every call and not kept, so a deleted or replaced sound
    // leaves no stale pointer here.
    if (CLegacySound* sound = Sound_Get(index)) Sound_ReleaseSample(sound);
  };
  r.soundLoadSample = [](int32_t index) {
    if (CLegacySound* sound = Sound_Get(index)) Sound_LoadSample(sound);
  };
}

// Adapts the HTTP completion callback to the sprite loader. userData is the SpriteURLRequest that
// startSpriteUrl handed over; it is only read here, because the cleanup callback given to startGet
// frees it.
int spriteUrlLoaded(HTTP_REQ_CONTEXT* record, void* userData, int32_t* mapId) {
  return Sprite_URLLoaded(record->url, *static_cast<const SpriteURLRequest*>(userData), record->httpStatus,
                          record->body, UrlLoad_BodySize(record), mapId);
}

bool startSpriteUrl(const char* url, SpriteURLRequest* request) {
  // The request belongs to this function from the call on. Without an HTTP starter no cleanup
  // callback would ever run, so it has to be freed here; the caller must not touch it after a
  // false return.
  if (g_HttpStart.startGet == nullptr) {
    Sprite_URLFree(request);
    return false;
  }
  return g_HttpStart.startGet(url, 0, spriteUrlLoaded,
                              [](HTTP_REQ_CONTEXT* record) {
                                Sprite_URLFree(static_cast<SpriteURLRequest*>(record->userData));
                              },
                              request);
}

// The run-time sprite rows reach the sprite table; grabbed bitmaps stay the caller's.
void installRuntimeSprites() {
  ResourceServices& r = g_ResourceServices;
  r.spriteAdd = Sprite_Add;
  r.spriteReplace = Sprite_Replace;
  r.spriteAddAlpha = Sprite_AddAlpha;
  r.spriteReplaceAlpha = [](int32_t sprite, const char* file, int32_t frames, bool precise, bool preload,
                            int32_t xo, int32_t yo) { Sprite_ReplaceAlpha(sprite, file, frames, precise, preload, xo, yo); };
  r.spriteCreate = Sprite_Create;
  r.spriteCreateFromBitmap = [](int32_t sprite, TBitmap* bitmap, bool precise, bool transparent, bool smooth,
                                bool preload, int32_t xo, int32_t yo, bool keepAlpha) {
    // An index without a sprite is ignored, and the bitmap is not freed on that path either.
    if (CSprite* s = Sprite_Data(sprite)) s->CreateFromBitmap(bitmap, precise, transparent, smooth, preload, xo, yo, keepAlpha);
  };
  r.spriteAddFromBitmap = [](int32_t sprite, TBitmap* bitmap, bool removeBackground, bool smooth, bool keepAlpha) {
    if (CSprite* s = Sprite_Data(sprite)) s->AddFromBitmap(bitmap, removeBackground, smooth, keepAlpha);
  };
  r.spriteDelete = Sprite_Delete;
  r.spriteDuplicate = Sprite_Duplicate;
  r.spriteAssign = Sprite_Assign;
  r.spriteMerge = [](int32_t target, int32_t source) {
    CSprite* t = Sprite_Data(target);
    const CSprite* s = Sprite_Data(source);
    // Both sprites must exist; if either is missing, the target stays as it was.
    if (t != nullptr && s != nullptr) t->Merge(*s);
  };
  r.spriteSetAlphaFromSprite = [](int32_t target, int32_t source) {
    CSprite* t = Sprite_Data(target);
    const CSprite* s = Sprite_Data(source);
    if (t != nullptr && s != nullptr) t->SetAlphaFromSprite(*s);
  };
  g_SpriteUrlHooks.startGet = startSpriteUrl;
}

}  // namespace

void Resource_InstallRunnerWiring() {
  // The header's formats are read when the registrar runs, not at installation, so the header must
  // be loaded before registration but not before this wiring.
  g_RunnerServices.registerFamily.resource = [] {
    InitResourceFunctions(g_GameHeader.dataFormat, g_GameHeader.layerFormat);
  };
  g_ConstantAssetFinders[CONSTANT_ASSET_SPRITE] = [](const char* name) { return Sprite_Find(name); };
  // The cast fixes the lambda's return type to int, whatever integer type the finder itself
  // returns.
  g_ConstantAssetFinders[CONSTANT_ASSET_OBJECT] = [](const char* name) { return int(Object_FindByName(name)); };
  g_ConstantAssetFinders[CONSTANT_ASSET_PATH] = [](const char* name) { return int(Path_Find(name)); };
  g_ConstantAssetFinders[CONSTANT_ASSET_TIMELINE] = [](const char* name) { return int(TimeLine_FindByName(name)); };
  g_ConstantAssetFinders[CONSTANT_ASSET_SCRIPT] = [](const char* name) { return int(Script_FindIndex(name)); };
  g_ConstantAssetFinders[CONSTANT_ASSET_ROOM] = [](const char* name) { return int(Room_Find(name)); };
  g_ResourceServices.callFunctionObject = callFunctionObject;
  installLegacySounds();
  installRuntimeSprites();
  g_SpriteInvalidateInstanceBounds = Sprite_InvalidateInstanceBounds;
}
