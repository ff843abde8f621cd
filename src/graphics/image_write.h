// Image files the game saves: PNG files in the save area, and BMP images in
// memory.
#pragma once
#include <cstddef>
#include <cstdint>

// Maps a game-given file name to its full path in the save area, writing it
// into `buffer` (`size` bytes). False when the file layer refuses the name.
// The file layer installs its resolver at start-up; until then every save is
// refused.
using GR_SavePathResolver = bool (*)(char* buffer, size_t size, const char* name);
void GR_SetSavePathResolver(GR_SavePathResolver resolver);
GR_SavePathResolver GR_GetSavePathResolver();

// Writes width x height RGBA pixels (rows top to bottom, no gaps) as a PNG at
// the save-area path of `fileName`, creating missing folders. True only when
// the whole file was written; a failed save leaves any older file untouched.
bool GR_SavePNG(const char* fileName, const uint8_t* pixels, int width, int height);

// A 24-bit bottom-up BMP file of the pixels: each source pixel is `pixelStep`
// bytes, of which the three lowest in memory order are written. Returns a new
// MemAlloc block (caller frees with MemFree) and its length in `outSize`;
// null (size 0) for a negative size, a step below 3 or a size that cannot be held.
uint8_t* GR_EncodeBMP(const uint8_t* pixels, int width, int height, uint32_t* outSize, int pixelStep);
