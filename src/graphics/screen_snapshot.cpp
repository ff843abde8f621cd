#include "graphics/screen_snapshot.h"

#include <cstdint>

#include "base/mem_alloc.h"
#include "graphics/image_write.h"
#include "render/device.h"
#include "vm/error.h"

void Command_ScreenSave(const char* fileName) {
  if (fileName == nullptr || fileName[0] == '\0') {
    Error_Report("Trying to save screen to empty image file name.", false);
    return;
  }
  const int width = GR_D3D_GetWindowWidth(), height = GR_D3D_GetWindowHeight();
  if (width <= 0 || height <= 0) return;
  // The read-back gives red, green, blue, alpha in memory order, which is
  // what the PNG writer takes: no swap.
  uint32_t* pixels = GR_D3D_ReadScreen(0, 0, 0, 0, width, height);
  if (pixels == nullptr) return;
  GR_SavePNG(fileName, reinterpret_cast<const uint8_t*>(pixels), width, height);
  MemFree(pixels);
}
