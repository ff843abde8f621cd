#include <zip.h>

#include <string>
#include <vector>

#include "base/console.h"
#include "base/file_sandbox.h"
#include "base/file_system.h"
#include "filefn/file_functions.h"

int Zip_ExtractAll(const char* archivePath, const char* destination) {
  int error = 0;
  zip_t* archive = archivePath != nullptr && archivePath[0] != '\0' ? zip_open(archivePath, ZIP_RDONLY, &error) : nullptr;
  if (archive == nullptr) {
    g_OutputConsole->Output("Unable to open %s for decompression\n", archivePath != nullptr ? archivePath : "");
    return 0;
  }
  const std::string base = destination != nullptr ? destination : "";
  zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* entryName = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
    if (entryName == nullptr) continue;
    // Every entry is written through the save resolution, so a name that
    // climbs with ".." or is absolute is refused there like any other.
    std::string target = base + "/" + entryName;
    if (!target.empty() && target.back() == '/') {
      File_MakePath(LoadSave_ResolveSavePath(target.c_str()).c_str());
      continue;
    }
    zip_stat_t st;
    zip_stat_init(&st);
    zip_file_t* entry = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    if (entry == nullptr || zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) != 0) {
      if (entry != nullptr) zip_fclose(entry);
      g_OutputConsole->Output("UNZIP: Failed to write compressed file entry :o");
      continue;
    }
    // The size comes from the archive: the block grows with what really
    // arrives, not with what the archive claims.
    std::vector<char> bytes;
    char chunk[16384];
    zip_int64_t got;
    while ((got = zip_fread(entry, chunk, sizeof chunk)) > 0) {
      if (bytes.size() + static_cast<size_t>(got) > 0x7FFFFFFFu) break;
      bytes.insert(bytes.end(), chunk, chunk + got);
    }
    zip_fclose(entry);
    if ((st.valid & ZIP_STAT_SIZE) != 0 && bytes.size() < st.size) g_OutputConsole->Output("read underflow detected");
    if (!LoadSave_WriteSaveFile(target.c_str(), bytes.data(), static_cast<uint32_t>(bytes.size()))) {
      g_OutputConsole->Output("UNZIP: Failed to write compressed file entry :o");
    }
  }
  zip_close(archive);
  return static_cast<int>(count);
}
