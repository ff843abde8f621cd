// JPEG decoding through libjpeg, from memory.
#include <cstdio>  // jpeglib.h needs FILE and size_t first

#include <jpeglib.h>

#include <csetjmp>
#include <cstring>

#include "base/mem_alloc.h"
#include "graphics/image_decode.h"
#include "graphics/image_limits.h"

namespace {

// `base` has to stay the first member: libjpeg only knows the jpeg_error_mgr, and onJpegError
// casts that pointer back to reach `jump`.
struct ErrorManager {
  jpeg_error_mgr base;
  jmp_buf jump;
};

// A fatal libjpeg error fails the decode instead of ending the process.
void onJpegError(j_common_ptr info) { longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1); }
// Replaces libjpeg's default, which prints messages to stderr.
void onJpegMessage(j_common_ptr) {}

// Static storage, because libjpeg goes on reading these bytes after fillInput has returned.
const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

// Nothing to do here: decode sets the read position and byte count itself before reading starts.
void initSource(j_decompress_ptr) {}
void termSource(j_decompress_ptr) {}

// Asked for more after the end: end the stream with an end-of-image marker
// rather than claim data that is not there.
boolean fillInput(j_decompress_ptr info) {
  info->src->next_input_byte = kEndOfImage;
  info->src->bytes_in_buffer = 2;
  return TRUE;
}

// A skip beyond the data only empties the buffer. With 10 bytes left and a count of 100, the
// position moves 10 and the next read goes to fillInput, which supplies the end marker.
void skipInput(j_decompress_ptr info, long count) {
  if (count <= 0) return;
  jpeg_source_mgr* src = info->src;
  if (static_cast<size_t>(count) > src->bytes_in_buffer) {
    src->next_input_byte += src->bytes_in_buffer;
    src->bytes_in_buffer = 0;
    return;
  }
  src->next_input_byte += count;
  src->bytes_in_buffer -= static_cast<size_t>(count);
}

// Plain data only between setjmp and longjmp.
uint8_t* decode(jpeg_decompress_struct* info, ErrorManager* errors, jpeg_source_mgr* source, const uint8_t* data,
                size_t length, int* width, int* height) {
  // Volatile because it changes after setjmp; otherwise its value after a longjmp would be
  // indeterminate and the error branch could free the wrong pointer.
  uint8_t* volatile pixels = nullptr;
  info->err = jpeg_std_error(&errors->base);
  errors->base.error_exit = onJpegError;
  errors->base.output_message = onJpegMessage;
  // Set before jpeg_create_decompress, since creation can itself raise an error. Destroying is
  // still valid then, because GR_DecodeJPEG zeroed the struct.
  if (setjmp(errors->jump)) {
    jpeg_destroy_decompress(info);
    MemFree(pixels);
    return nullptr;
  }
  // Creation clears the struct apart from the error manager, so the source is attached only
  // afterwards.
  jpeg_create_decompress(info);
  source->init_source = initSource;
  source->fill_input_buffer = fillInput;
  source->skip_input_data = skipInput;
  source->resync_to_restart = jpeg_resync_to_restart;
  source->term_source = termSource;
  source->next_input_byte = data;
  source->bytes_in_buffer = length;
  info->src = source;
  // With an image required, a tables-only stream is read past; at the end of
  // the data it is an error.
  if (jpeg_read_header(info, TRUE) != JPEG_HEADER_OK ||
      !GR_ImageSizeOk(info->image_width, info->image_height)) {
    jpeg_destroy_decompress(info);
    return nullptr;
  }
  jpeg_start_decompress(info);
  const int w = static_cast<int>(info->output_width);
  const int h = static_cast<int>(info->output_height);
  const int components = info->output_components;
  if (!GR_ImageSizeOk(w, h) || (components != 1 && components != 3 && components != 4)) {
    jpeg_destroy_decompress(info);
    return nullptr;
  }
  // The size check keeps this at or below 16384 x 16384 x 4 = 2^30 bytes, within 32 bits.
  pixels = static_cast<uint8_t*>(MemAlloc(static_cast<uint32_t>(w) * h * 4, __FILE__, __LINE__, true));
  // This one-row buffer belongs to libjpeg's image pool and goes with the decompressor; it must
  // not be freed here.
  JSAMPARRAY line = (*info->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(info), JPOOL_IMAGE,
                                                static_cast<JDIMENSION>(w * components), 1);
  while (info->output_scanline < info->output_height) {
    const int y = static_cast<int>(info->output_scanline);
    // Without a new row output_scanline would not advance and the loop would never end.
    if (jpeg_read_scanlines(info, line, 1) != 1) break;
    uint8_t* out = pixels + static_cast<size_t>(y) * w * 4;
    const uint8_t* in = line[0];
    for (int x = 0; x < w; ++x, out += 4, in += components) {
      if (components == 1) {
        out[0] = out[1] = out[2] = in[0];
        out[3] = 255;
      } else if (components == 3) {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
        out[3] = 255;
      } else {
        std::memcpy(out, in, 4);
      }
    }
  }
  // This can still raise an error, for example when rows are left unread, and the jump then frees
  // the pixels. The sizes are therefore written only after it.
  jpeg_finish_decompress(info);
  jpeg_destroy_decompress(info);
  *width = w;
  *height = h;
  return pixels;
}

}  // namespace

// Holds the libjpeg structs in its own frame, outside the function that calls setjmp, so their
// contents stay valid after a jump. On failure `width` and `height` are left as they were.
uint8_t* GR_DecodeJPEG(const void* data, size_t length, int* width, int* height) {
  if (data == nullptr || length == 0) return nullptr;
  jpeg_decompress_struct info;
  ErrorManager errors;
  jpeg_source_mgr source;
  std::memset(&info, 0, sizeof info);
  std::memset(&source, 0, sizeof source);
  return decode(&info, &errors, &source, static_cast<const uint8_t*>(data), length, width, height);
}
