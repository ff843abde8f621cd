/*
 * Connects the font code to the runner by registering the FONT chunk reader and filling the hooks
 * through which other modules reach fonts.
 */
#include "runner/font_wiring.h"

#include "graphics/font.h"
#include "graphics/font_builtins.h"
#include "graphics/font_table.h"
#include "graphics/text.h"
#include "graphics/texture_builtins.h"
#include "runner/frame_loop_hooks.h"
#include "runner/game_file.h"
#include "runner/runner_services.h"
#include "runner/runner_state.h"

namespace {

bool readFonts(const GameChunk& c) {
  // The loader takes the payload as an offset into the whole file data, not as a pointer.
  return Font_Load(FontDataView{c.base, c.baseSize}, size_t(c.payload - c.base), c.length);
}

}  // namespace

void Font_InstallRunnerWiring() {
  GameData_SetChunkReader("FONT", readFonts);
  g_RunnerServices.fontInitTextures = Font_InitTextures;
  g_FontHooks.addAntialias = Font_AddAntialiasEnabled;
  g_FontHooks.dynamicTextureSize = Font_DynamicTextureSize;
  g_RunHooks.textStateReset = GR_Text_ResetState;
  // For a font that does not exist this returns false and leaves the value untouched.
  g_TextureAssetHooks.fontTexture = [](int32_t font, int32_t* value) {
    if (!Font_Exists(font)) return false;
    *value = Font_Data(font)->GetTexture();
    return true;
  };
  g_FontHooks.frameCounter = [] { return int64_t(g_GameState.frameCounter); };
}
