// The foundation's start-up steps (CRC table, reference-count lock, error
// form, pointer table and deferred queues), the runner's own image table with
// its texture maker, the texture and memory hooks of the game start, buffer
// access to surfaces, and the window's mouse capture.
#include <SDL.h>

#include <cstring>

#include "base/checksums.h"
#include "base/embedded_images.h"
#include "base/mem_alloc.h"
#include "data/buffer_services.h"
#include "graphics/draw_settings.h"
#include "graphics/surface.h"
#include "graphics/window_mapping.h"
#include "graphics/texture_page.h"
#include "render/device.h"
#include "render/draw_services.h"
#include "render/texture.h"
#include "runner/frame_loop_hooks.h"
#include "runner/game_header.h"
#include "runner/input_state.h"
#include "runner/runner_services.h"
#include "runner/sdl_key_table.h"
#include "runner/splash.h"
#include "runner/window_screens.h"
#include "vm/arg_readers.h"
#include "vm/error.h"
#include "vm/object_base.h"
#include "world/instance.h"

namespace {

// The image table's maker takes only the image and its size, so this adapter supplies the null
// third argument.
void* textureFromImage(const uint8_t* image, uint32_t sizeBytes) {
  return GR_D3D_CreateTextureFromImage(image, sizeBytes, nullptr);
}

void setEmbeddedImages() {
  EmbeddedImages_Set(EmbeddedImages_BuiltinTable());
  EmbeddedImages_SetTextureMaker(textureFromImage);
}

// No surface, size unknown, enabled: what a new pass starts from.
void resetAppSurface() {
  // The whole state is replaced first, so no field of an earlier pass survives; the two flags must
  // be set after it or they would be wiped.
  g_AppSurface = AppSurfaceState{};
  g_AppSurface.enabled = true;
  g_AppSurface.inUse = true;
}

// Two lookups: the surface id gives a texture id, and that gives the texture object. The result
// travels as an untyped pointer to the two functions below, which cast it back without a check, so
// they must be given nothing else.
void* surfaceTexture(int32_t surfaceId) { return GR_Texture_Get(GR_Surface_GetTexture(surfaceId)); }

uint32_t* readSurfacePixels(void* texture, int32_t x, int32_t y, int32_t width, int32_t height) {
  return GR_D3D_ReadSurfacePixels(static_cast<Texture*>(texture), x, y, width, height);
}

void writeSurfacePixels(const uint32_t* pixels, void* texture, int32_t x, int32_t y, int32_t width, int32_t height) {
  GR_D3D_WriteTexturePixels(pixels, static_cast<Texture*>(texture), x, y, width, height);
}

// The entries are positional and must keep the order of the struct's fields. The table has static
// storage because its address is handed over at installation.
const BufferSurfaceServices kBufferSurfaces = {GR_Surface_Exists, GR_Surface_GetWidth, GR_Surface_GetHeight,
                                               surfaceTexture,    readSurfacePixels,   writeSurfacePixels};

}  // namespace

// The steps stored here run later, when their hooks are called, so this must come before the
// start-up that calls them.
void Runner_InstallStartupWiring() {
  RunnerServices& s = g_RunnerServices;
  s.embeddedImagesSet = setEmbeddedImages;
  s.crc32BuildTable = Crc32_BuildTable;
  s.memoryManagerMutexCreate = MemoryManagerMutex_Create;
  s.errorFormCreate = [] { g_ErrorDialog = ErrorDialog_Default(); };
  s.currentFunctionName = [] { return g_CurrentFunctionName; };
  s.appSurfaceInit = resetAppSurface;
  // The size is that of the whole array; were the table turned into a pointer, only the pointer's
  // own bytes would be cleared.
  s.pointerInputClear = [] { std::memset(g_PointerTable, 0, sizeof g_PointerTable); };
  s.deferredQueuesClear = [] {
    g_DepthChangeQueue.Clear();
    g_ObjectChangeQueue.Clear();
  };
  // The header flag is read when the hook runs, not here, so the game header may be loaded after
  // installation.
  g_RunHooks.setTextureInterpolation = [] {
    GR_Texture_SetInterpolation((g_GameHeader.flags & DISPLAY_INTERPOLATE) != 0 ? 1 : 0);
  };
  g_RunHooks.memoryTotalPrint = MemDumpTotal;
  s.showSplash = ShowSplash;
  Buffer_InstallSurfaceServices(&kBufferSurfaces);
  g_SdlInputHooks.captureMouse = [](bool on) { SDL_CaptureMouse(on ? SDL_TRUE : SDL_FALSE); };
  g_WindowMappingHooks.visibleRects = Window_GetVisibleRects;
}
