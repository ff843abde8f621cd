/*
 * Holds the current table of file functions and a default one built on stdio and mkdir. In the
 * default, the save and game folder entries share the same functions, so both see the same files.
 * FileReader_Install replaces the whole table, so a new one has to fill each entry; a reference
 * kept from FileReader_Get sees the change.
 */
#include "base/file_reader.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/mem_alloc.h"

namespace {

bool plainExists(const char* name) {
  if (name == nullptr || *name == '\0') return false;
  FILE* f = std::fopen(name, "rb");
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}

uint8_t* plainRead(const char* name, uint32_t* size) {
  if (size != nullptr) *size = 0;
  if (name == nullptr || *name == '\0') return nullptr;
  FILE* f = std::fopen(name, "rb");
  if (f == nullptr) return nullptr;
  uint8_t* data = nullptr;
  long length = -1;
  // Stays -1 when the seek fails, which skips the read below.
  if (std::fseek(f, 0, SEEK_END) == 0) length = std::ftell(f);
  // Whole files are held in memory with 32-bit sizes.
  if (length >= 0 && length < 0x7FFFFFFFL && std::fseek(f, 0, SEEK_SET) == 0) {
    // The extra byte keeps the request above zero for an empty file; the reported size leaves it
    // out.
    data = static_cast<uint8_t*>(MemAlloc(static_cast<uint32_t>(length) + 1, __FILE__, __LINE__, true));
    if (data != nullptr && std::fread(data, 1, static_cast<size_t>(length), f) != static_cast<size_t>(length)) {
      MemFree(data);
      data = nullptr;
    }
  }
  std::fclose(f);
  if (data != nullptr && size != nullptr) *size = static_cast<uint32_t>(length);
  return data;
}

void plainEnsureDirectoryOf(const char* path) {
  if (path == nullptr) return;
  std::string folder(path);
  size_t cut = folder.find_last_of('\\');
  if (cut == std::string::npos) cut = folder.find_last_of('/');
  if (cut == std::string::npos) return;
  folder.resize(cut);
  // Starting at 1 keeps a leading slash from giving an empty part: /a/b makes /a, then /a/b.
  for (size_t i = 1; i <= folder.size(); ++i) {
    if (i == folder.size() || folder[i] == '/' || folder[i] == '\\') {
      const std::string part = folder.substr(0, i);
      // An existing folder is expected here; after another error the deeper folders are not tried.
      if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return;
    }
  }
}

bool plainWrite(const char* name, const void* data, uint32_t length) {
  if (name == nullptr || *name == '\0') return false;
  plainEnsureDirectoryOf(name);
  FILE* f = std::fopen(name, "wb");
  if (f == nullptr) return false;
  // Opening with "wb" has already emptied the file, so zero length or null data leaves it empty.
  if (length > 0 && data != nullptr) std::fwrite(data, 1, length, f);
  std::fclose(f);
  return true;
}

const FileReader kPlainReader = {plainExists, plainExists, plainRead, plainRead, plainWrite, plainEnsureDirectoryOf};

FileReader s_reader = kPlainReader;

}  // namespace

void FileReader_Install(const FileReader* reader) { s_reader = reader != nullptr ? *reader : kPlainReader; }

const FileReader& FileReader_Get() { return s_reader; }
