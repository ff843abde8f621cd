// The splash shown once at start-up: the runner's own picture (header flag
// 0x10000) or the game folder's splash.png, drawn over black to the whole
// window with its aspect kept, presented five times half a second apart.
#include "runner/splash.h"

#include <string>

#include "base/embedded_images.h"
#include "base/file_sandbox.h"
#include "base/mem_alloc.h"
#include "base/timing.h"
#include "graphics/draw_quad.h"
#include "graphics/draw_settings.h"
#include "graphics/gpu_state.h"
#include "graphics/graphics_start.h"
#include "graphics/image_decode.h"
#include "render/device.h"
#include "render/draw_services.h"
#include "render/texture.h"
#include "render/vertex_batch.h"
#include "runner/runner_state.h"

namespace {

constexpr int kPresents = 5;
constexpr int64_t kPauseUs = 500000;

// The runner's own picture stays loaded once made: later passes show it again.
Texture* s_ownTexture = nullptr;

// The quad covering the window with the picture's aspect kept: margins on
// the sides when the window is relatively wider, above and below otherwise.
void drawFitted(Texture* texture, float windowWidth, float windowHeight) {
  float left = 0, top = 0, right = windowWidth, bottom = windowHeight;
  const float imageAspect = float(texture->width) / float(texture->height);
  const float windowAspect = windowWidth / windowHeight;
  if (windowAspect > imageAspect) {
    const float margin = (1.0f - imageAspect / windowAspect) / 2.0f * windowWidth;
    left += margin;
    right -= margin;
  } else if (windowAspect < imageAspect) {
    const float margin = (1.0f - windowAspect / imageAspect) / 2.0f * windowHeight;
    top += margin;
    bottom -= margin;
  }
  const uint32_t white = 0xFFFFFFFFu;
  GR_Texture_DrawQuad(texture, left, top, right, top, right, bottom, left, bottom, 0, 0, 1, 1, white, white, white,
                      white);
}

void present(Texture* texture) {
  const int width = GR_D3D_GetWindowWidth();
  const int height = GR_D3D_GetWindowHeight();
  for (int i = 0; i < kPresents; ++i) {
    if (i > 0) Timing_Sleep(kPauseUs);
    Start_Frame();
    GPUState::ApplyAll();
    GR_D3D_SetViewport(0, 0, width, height);
    GR_D3D_Clear(0xFF000000u, 1.0f, 0, 3);
    GR_D3D_SetView(0, 0, float(width), float(height), 0);
    if (width > 0 && height > 0) drawFitted(texture, float(width), float(height));
    FlushBatch();
    End_Frame(true);
    PumpMessages();
  }
}

// The own picture that suits the window: wide for windows wider than 4:3.
Texture* ownTexture() {
  if (s_ownTexture != nullptr) return s_ownTexture;
  const bool wide = GR_D3D_GetWindowWidth() * 3 > GR_D3D_GetWindowHeight() * 4;
  uint32_t size = 0;
  const uint8_t* image = EmbeddedImages_Get(wide ? kEmbeddedSplashWide : kEmbeddedSplashSquare, &size);
  if (image != nullptr) s_ownTexture = GR_D3D_CreateTextureFromImage(image, size, nullptr);
  return s_ownTexture;
}

}  // namespace

void ShowSplash(bool ownImage) {
  if (!GR_D3D_IsDeviceReady()) return;
  uint8_t* file = nullptr;
  Texture* texture = nullptr;
  if (ownImage) {
    texture = ownTexture();
  } else {
    const std::string path = LoadSave_ResolveBundlePath("splash.png");
    uint32_t size = 0;
    if (!path.empty()) file = LoadSave_ReadWholeFile(path.c_str(), &size);
    // Decoded here, not when first drawn: a file that is no picture shows
    // no splash instead of an empty texture.
    int width = -1, height = -1;
    uint8_t* pixels = file != nullptr ? GR_DecodePNG(file, size, &width, &height, false) : nullptr;
    if (pixels != nullptr) {
      texture = GR_D3D_CreateTextureFromPixels(reinterpret_cast<const uint32_t*>(pixels), width, height, nullptr);
      GR_DecodePNG_Free(pixels);
    }
  }
  if (texture != nullptr && texture->width > 0 && texture->height > 0) {
    const uint8_t interpolation = g_DrawSettings.interpolation[0];
    GR_Texture_SetInterpolation(1);
    present(texture);
    GR_Texture_SetInterpolation(interpolation);
  }
  if (texture != nullptr && texture != s_ownTexture) GR_D3D_FreeTexture(texture);
  MemFree(file);
}

void Splash_Free() {
  if (s_ownTexture != nullptr) GR_D3D_FreeTexture(s_ownTexture);
  s_ownTexture = nullptr;
}
