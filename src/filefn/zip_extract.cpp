#include <zip.h>

#include <string>
#include <vector>

#include "base/console.h"
#include "base/file_sandbox.h"
#include "base/file_system.h"
#include "filefn/file_functions.h"

namespace {

constexpr const char* kWriteFailed = "UNZIP: Failed to write compressed file entry :o";
constexpr size_t kChunkBytes = 65536;

// True when folder + "/" + entry stays below the folder once "\" is read as
// "/" and "." and ".." are taken away: "../x", "a/../../b" and the like
// would land beside the folder asked for (other saves, hiscore.dat).
bool staysInside(const std::string& folder, const std::string& target) {
  const std::string base = LoadSave_FullPath(folder.c_str());
  const std::string full = LoadSave_FullPath(target.c_str());
  const std::string prefix = base == "/" ? base : base + "/";
  return full.size() > prefix.size() && full.compare(0, prefix.size(), prefix) == 0;
}

// Streams one entry to its file in chunks (never the whole entry in memory:
// a small archive can hold gigabytes of zeros); false when it was not
// written whole.
bool extractEntry(zip_t* archive, zip_uint64_t index, const std::string& target) {
  zip_stat_t st;
  zip_stat_init(&st);
  zip_file_t* entry = zip_fopen_index(archive, index, 0);
  if (entry == nullptr || zip_stat_index(archive, index, 0, &st) != 0) {
    if (entry != nullptr) zip_fclose(entry);
    return false;
  }
  std::vector<char> chunk(kChunkBytes);
  zip_uint64_t got = 0;
  bool failed = false;
  const bool written = LoadSave_StreamSaveFile(target.c_str(), [&](const void** data) -> int64_t {
    const zip_int64_t n = zip_fread(entry, chunk.data(), chunk.size());
    if (n < 0) failed = true;
    if (n <= 0) return n;
    got += zip_uint64_t(n);
    *data = chunk.data();
    return n;
  });
  zip_fclose(entry);
  if (!failed && (st.valid & ZIP_STAT_SIZE) != 0 && got < st.size) g_OutputConsole->Output("read underflow detected");
  return written;
}

}  // namespace

int Command_Unzip(const char* archivePath, const char* destination) {
  int error = 0;
  zip_t* archive = archivePath != nullptr && archivePath[0] != '\0' ? zip_open(archivePath, ZIP_RDONLY, &error) : nullptr;
  if (archive == nullptr) {
    g_OutputConsole->Output("Unable to open %s for decompression\n", archivePath != nullptr ? archivePath : "");
    return 0;
  }
  const std::string base = destination != nullptr ? destination : "";
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* entryName = zip_get_name(archive, zip_uint64_t(i), ZIP_FL_ENC_RAW);
    if (entryName == nullptr) continue;
    // Written through the save resolution as well, so nothing lands outside
    // the save area whatever the folder asked for.
    const std::string target = base + "/" + entryName;
    if (!staysInside(base, target)) {
      g_OutputConsole->Output(kWriteFailed);
      continue;
    }
    if (target.back() == '/' || target.back() == '\\') {
      File_MakePath(LoadSave_ResolveSavePath(target.c_str()).c_str());
      continue;
    }
    if (!extractEntry(archive, zip_uint64_t(i), target)) g_OutputConsole->Output(kWriteFailed);
  }
  zip_close(archive);
  return int(count);
}
