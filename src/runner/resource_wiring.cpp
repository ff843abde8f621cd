#include "runner/resource_wiring.h"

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
  g_SpriteInvalidateInstanceBounds = Sprite_InvalidateInstanceBounds;
}
