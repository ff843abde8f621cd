// TPageEntry: where one frame's image lies on a texture page. Eleven signed
// 16-bit values, little-endian, exactly as in the game data (22 bytes).
#pragma once
#include <cstdint>

struct TPageEntry {
  int16_t sourceX;         // left edge on the page, page pixels
  int16_t sourceY;         // top edge on the page
  int16_t sourceWidth;     // rectangle on the page (selects texels)
  int16_t sourceHeight;
  int16_t targetX;         // offset of the rectangle inside the frame
  int16_t targetY;
  int16_t targetWidth;     // size drawn inside the frame
  int16_t targetHeight;
  int16_t boundingWidth;   // size of the whole frame
  int16_t boundingHeight;
  int16_t texture;         // texture id of the page
};
static_assert(sizeof(TPageEntry) == 22, "TPageEntry keeps the file layout");
