// The whole-file operations that ini files and byte streams use. The file
// sandbox installs its own table (save area and game folder resolution); until
// it does, the plain default reads and writes the names as given.
#pragma once
#include <cstdint>

struct FileReader {
  // True when the name opens for reading in the save area / the game folder.
  bool (*saveFileExists)(const char* name);
  bool (*bundleFileExists)(const char* name);
  // The whole file in a new MemAlloc block (the caller frees it with MemFree)
  // and its size; null when it cannot be read. Sizes are 32-bit.
  uint8_t* (*readSaveFile)(const char* name, uint32_t* size);
  uint8_t* (*readBundleFile)(const char* name, uint32_t* size);
  // Writes `length` bytes to the name in the save area, replacing the file;
  // true when the file could be opened.
  bool (*writeSaveFile)(const char* name, const void* data, uint32_t length);
  // Creates every missing folder of the path up to its last separator.
  void (*ensureDirectoryOf)(const char* path);
};

// Installs `reader` (copied); null restores the plain default.
void FileReader_Install(const FileReader* reader);
const FileReader& FileReader_Get();
