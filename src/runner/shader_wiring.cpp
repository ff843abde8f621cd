/*
 * Plugs the shader module's functions into the tables through which the chunk loader, constant
 * lookup, renderer, built-in registration and room drawing reach it.
 */
#include "runner/shader_wiring.h"

#include <cstdint>

#include "graphics/shader.h"
#include "render/render_hooks.h"
#include "runner/game_file.h"
#include "runner/runner_services.h"
#include "vm/constants.h"
#include "world/room_draw.h"

namespace {

bool readShaders(const GameChunk& c) {
  // The third argument is the payload's offset from the chunk's base, so payload must not lie
  // before base or the unsigned cast wraps.
  return Shader_Load(c.base, c.baseSize, uint32_t(c.payload - c.base), c.length);
}

}  // namespace

void Shader_InstallRunnerWiring() {
  GameData_SetChunkReader("SHDR", readShaders);
  g_ConstantAssetFinders[CONSTANT_ASSET_SHADER] = Shader_Find;
  g_RenderHooks.shaderGetCurrent = Shader_GetCurrentId;
  g_RenderHooks.shaderSetCurrent = Shader_SetCurrentId;
  g_RunnerServices.registerFamily.shaders = Shader_RegisterBuiltins;
  // A layer's shader is set and reset as shader_set and shader_reset do.
  g_RoomDrawServices.shaderSet = [](int32_t shader) { Shader_Select(shader); };
  g_RoomDrawServices.shaderReset = Shader_Reset;
}
