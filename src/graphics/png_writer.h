// The one PNG file writer behind write_png_file and GR_SavePNG: 8-bit RGBA,
// no interlace, written to a temporary file beside the target and renamed
// over it only when every byte was written, so a failed save never leaves a
// truncated file or damages an older one.
#pragma once
#include <cstdint>

enum class PngWriteResult {
  Ok = 0,
  OpenFailed,       // the temporary file could not be made
  CreateWrite,      // png_create_write_struct failed
  CreateInfo,       // png_create_info_struct failed
  InitIo,           // libpng error while setting up output
  Header,           // libpng error while writing the header
  Bytes,            // libpng error (or a short write) while writing the rows
  End,              // libpng error while writing the end
  CommitFailed,     // closing or renaming the finished file failed
};

// pixels: width x height 4-byte pixels, rows top to bottom without gaps, in
// the order red, green, blue, alpha, or blue, green, red, alpha when `bgr`.
PngWriteResult PngWrite_File(const char* path, const uint8_t* pixels, int width, int height, bool bgr);
