#include "runner/resource_wiring.h"

#include "audio/legacy_sound.h"
#include "graphics/sprite.h"
#include "graphics/sprite_world_hooks.h"
#include "js/js_runtime.h"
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
    if (sound == nullptr) return false;
    *kind = sound->kind;
    *preload = sound->preload != 0;
    return true;
  };
  r.soundAdd = Sound_Add;
  r.soundReplace = Sound_Replace;
  r.soundDelete = Sound_Delete;
  r.soundReleaseSample = [](int32_t index) {
    if (CLegacySound* sound = Sound_Get(index)) Sound_ReleaseSample(sound);
  };
  r.soundLoadSample = [](int32_t index) {
    if (CLegacySound* sound = Sound_Get(index)) Sound_LoadSample(sound);
  };
}

}  // namespace

void Resource_InstallRunnerWiring() {
  g_RunnerServices.registerFamily.resource = [] {
    InitResourceFunctions(g_GameHeader.dataFormat, g_GameHeader.layerFormat);
  };
  g_ConstantAssetFinders[CONSTANT_ASSET_SPRITE] = [](const char* name) { return Sprite_Find(name); };
  g_ConstantAssetFinders[CONSTANT_ASSET_OBJECT] = [](const char* name) { return int(Object_FindByName(name)); };
  g_ConstantAssetFinders[CONSTANT_ASSET_PATH] = [](const char* name) { return int(Path_Find(name)); };
  g_ConstantAssetFinders[CONSTANT_ASSET_TIMELINE] = [](const char* name) { return int(TimeLine_FindByName(name)); };
  g_ConstantAssetFinders[CONSTANT_ASSET_SCRIPT] = [](const char* name) { return int(Script_FindIndex(name)); };
  g_ConstantAssetFinders[CONSTANT_ASSET_ROOM] = [](const char* name) { return int(Room_Find(name)); };
  g_ResourceServices.callFunctionObject = callFunctionObject;
  installLegacySounds();
  g_SpriteInvalidateInstanceBounds = Sprite_InvalidateInstanceBounds;
}
