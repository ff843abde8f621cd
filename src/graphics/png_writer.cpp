/*
 * Encodes a block of 4-byte pixels with libpng into a temporary file, then moves that file onto
 * the requested path. PngWrite_File drives the steps: openTemporary creates the file, writeStream
 * runs libpng on it, and the data is flushed, synced and closed before the rename. A libpng error
 * jumps back into writeStream, which returns the stage it had reached. write_png_file sits on top,
 * feeding in a bitmap and turning the result into a console message.
 */
#include "graphics/png_writer.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/console.h"
#include "graphics/bitmap32.h"

namespace {

// libpng does not allow its error callback to return, so this jumps to the setjmp in writeStream;
// png_error calls made in this code end up here too.
void onPngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void onPngWarning(png_structp, png_const_charp) {}

void writeToFile(png_structp png, png_bytep data, png_size_t length) {
  auto* file = static_cast<FILE*>(png_get_io_ptr(png));
  if (file == nullptr) return;
  if (std::fwrite(data, 1, length, file) != length) png_error(png, "short write");
}

// Nothing is flushed per request, because PngWrite_File flushes and syncs once after the last
// byte.
void flushFile(png_structp) {}

// Everything between setjmp and the library's longjmp is plain C data, so the
// jump skips no destructor.
PngWriteResult writeStream(FILE* file, const uint8_t* pixels, int width, int height, bool bgr) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, onPngError, onPngWarning);
  if (png == nullptr) return PngWriteResult::CreateWrite;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return PngWriteResult::CreateInfo;
  }
  // step and rows change after setjmp and are read after the jump; without volatile their values
  // would be indeterminate there. rows is still null if the error comes before the malloc, and
  // free accepts that.
  volatile PngWriteResult step = PngWriteResult::InitIo;
  png_bytep* volatile rows = nullptr;
  if (setjmp(png_jmpbuf(png))) {
    std::free(rows);
    png_destroy_write_struct(&png, &info);
    return step;
  }
  png_set_write_fn(png, file, writeToFile, flushFile);
  step = PngWriteResult::Header;
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  step = PngWriteResult::Bytes;
  if (bgr) png_set_bgr(png);
  rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * static_cast<size_t>(height)));
  if (rows == nullptr) png_error(png, "out of memory");
  for (int y = 0; y < height; ++y) {
    // The size_t casts keep the offset from overflowing int: row 20000 of a 30000 pixel wide image
    // starts at byte 2,400,000,000.
    rows[y] = const_cast<png_bytep>(pixels) + static_cast<size_t>(y) * static_cast<size_t>(width) * 4;
  }
  png_write_image(png, rows);
  step = PngWriteResult::End;
  png_write_end(png, nullptr);
  std::free(rows);
  png_destroy_write_struct(&png, &info);
  return PngWriteResult::Ok;
}

// A fresh file beside `path` (same folder, so the rename cannot cross file
// systems), made with O_EXCL so no existing file or link is followed.
FILE* openTemporary(const std::string& path, std::string* tempPath) {
  static std::atomic<unsigned> counter{0};
  // A name already taken (EEXIST) leads to another try with the next counter value; a different
  // error ends the search at once. The atomic counter gives threads of one process different
  // names.
  for (int attempt = 0; attempt < 16; ++attempt) {
    *tempPath = path + ".tmp" + std::to_string(getpid()) + "_" + std::to_string(counter++);
    const int fd = open(tempPath->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      FILE* file = fdopen(fd, "wb");
      if (file != nullptr) return file;
      close(fd);
      unlink(tempPath->c_str());
      return nullptr;
    }
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

}  // namespace

PngWriteResult PngWrite_File(const char* path, const uint8_t* pixels, int width, int height, bool bgr) {
  if (path == nullptr || *path == '\0') return PngWriteResult::OpenFailed;
  std::string tempPath;
  FILE* file = openTemporary(path, &tempPath);
  if (file == nullptr) return PngWriteResult::OpenFailed;
  PngWriteResult result = PngWriteResult::Header;
  // Null pixels with a positive size keep the Header result without entering libpng. A zero or
  // negative size goes in, and libpng's own header check refuses it before a pixel is read.
  if (pixels != nullptr || width <= 0 || height <= 0) result = writeStream(file, pixels, width, height, bgr);
  // The data has to reach the disk before the rename, or a crash could leave the new name on
  // incomplete contents. fclose runs even when this fails.
  const bool flushed = std::fflush(file) == 0 && fsync(fileno(file)) == 0;
  const bool closed = std::fclose(file) == 0;
  if (result == PngWriteResult::Ok && !(flushed && closed)) result = PngWriteResult::CommitFailed;
  if (result == PngWriteResult::Ok && std::rename(tempPath.c_str(), path) != 0) result = PngWriteResult::CommitFailed;
  if (result != PngWriteResult::Ok) unlink(tempPath.c_str());
  return result;
}

bool write_png_file(const CBitmap32* image, const char* fileName) {
  if (image == nullptr || !image->IsValid() || fileName == nullptr) return false;
  // The words are blue, green, red, alpha in memory: libpng swaps them into
  // the file's red, green, blue, alpha order.
  const PngWriteResult result = PngWrite_File(fileName, reinterpret_cast<const uint8_t*>(image->Pixels()),
                                              image->GetWidth(), image->GetHeight(), true);
  // Indexed by the numeric value of PngWriteResult, so both must keep the same order. Slot 0 is
  // Ok, which returns before the lookup.
  static const char* const kMessages[] = {
      nullptr,
      "[write_png_file] File %s could not be opened for writing\n",
      "[write_png_file] png_create_write_struct failed\n",
      "[write_png_file] png_create_info_struct failed\n",
      "[write_png_file] Error during init_io\n",
      "[write_png_file] Error during writing header\n",
      "[write_png_file] Error during writing bytes\n",
      "[write_png_file] Error during end of write\n",
      "[write_png_file] Error during end of write\n",  // the finished file could not be put in place
  };
  if (result == PngWriteResult::Ok) return true;
  g_OutputConsole->Output(kMessages[static_cast<int>(result)], fileName);
  return false;
}
