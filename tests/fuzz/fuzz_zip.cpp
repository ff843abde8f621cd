// Zip archives as zip_unzip extracts them: the input is the archive, its
// entries go into a scratch save area that is emptied after every run, and
// entry names that climb out of it must be refused.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/file_sandbox.h"
#include "filefn/file_functions.h"
#include "fuzz_support.h"

namespace {

std::filesystem::path s_root;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Fuzz_QuietConsoles();
  char pattern[] = "/tmp/qb_fuzz_zip_XXXXXX";
  s_root = mkdtemp(pattern);
  std::filesystem::create_directories(s_root / "save");
  LoadSave_SetSavePrefix((s_root / "save/").c_str());
  std::atexit([] { std::filesystem::remove_all(s_root); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::filesystem::path archive = s_root / "input.zip";
  {
    std::ofstream out(archive, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  Command_Unzip(archive.c_str(), "out");
  // Nothing may appear outside the save area.
  for (const auto& entry : std::filesystem::directory_iterator(s_root)) {
    const auto name = entry.path().filename();
    if (name != "save" && name != "input.zip") {
      std::fprintf(stderr, "fuzz: zip entry escaped the save area: %s\n", entry.path().c_str());
      std::abort();
    }
  }
  std::filesystem::remove_all(s_root / "save");
  std::filesystem::create_directories(s_root / "save");
  return 0;
}
