/*
 * Copies one frame's image from its texture page into a 32-bit bitmap. The frame's size and offset
 * are divided by a whole number, for which GR_PageEntryScale derives a value from the drawn and
 * stored widths. The texels themselves are not resampled: they are copied one to one, clipped to
 * the reduced frame.
 */
#include "graphics/page_readback.h"

#include <algorithm>
#include <cstring>

#include "base/mem_alloc.h"
#include "graphics/image_decode.h"
#include "graphics/page_entry.h"
#include "graphics/platform_bitmap.h"
#include "graphics/texture_page.h"
#include "render/device.h"
#include "render/draw_services.h"

int GR_PageEntryScale(const TPageEntry& e) {
  if (e.sourceWidth <= 0) return 1;
  return std::max(1, int(float(e.targetWidth) / float(e.sourceWidth)));
}

bool GR_ReadPageEntry(const TPageEntry& e, int k, TBitmap* out) {
  if (e.sourceWidth <= 0 || e.sourceHeight <= 0 || k < 1 || !GR_D3D_IsDeviceReady()) return false;
  Texture* page = GR_Texture_Get(e.texture);
  if (page == nullptr) return false;
  // A frame 100 wide with k = 3 gives 33; a side shorter than k gives 0 and is refused.
  const int bw = int(e.boundingWidth) / k, bh = int(e.boundingHeight) / k;
  if (bw <= 0 || bh <= 0) return false;
  uint32_t* rows = GR_D3D_ReadTexturePixels(page, e.sourceX, e.sourceY, e.sourceWidth, e.sourceHeight);
  if (rows == nullptr) return false;
  out->SetType(TBitmap::kType32);
  out->SetWidth(bw);
  out->SetHeight(bh);
  uint8_t* pixels = nullptr;
  int pitch = 0;
  const bool locked = out->Lock(0, &pixels, &pitch);
  if (locked) {
    std::memset(pixels, 0, size_t(pitch) * size_t(bh));
    GR_SwapRedBlue(rows, size_t(e.sourceWidth) * size_t(e.sourceHeight));
    const int ox = e.targetX / k, oy = e.targetY / k;
    for (int y = 0; y < e.sourceHeight; ++y) {
      if (oy + y < 0 || oy + y >= bh) continue;
      for (int x = 0; x < e.sourceWidth; ++x) {
        if (ox + x < 0 || ox + x >= bw) continue;
        std::memcpy(pixels + size_t(oy + y) * size_t(pitch) + size_t(ox + x) * 4,
                    &rows[size_t(y) * size_t(e.sourceWidth) + size_t(x)], 4);
      }
    }
  }
  // Reached after a failed lock too; out has its new type and size by then.
  MemFree(rows);
  return locked;
}
