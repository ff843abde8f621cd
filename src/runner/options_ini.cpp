// options.ini over the project's ini reader: the whole file is read once and
// parsed; the keys are looked up as texts for their readers to convert.
#include <string>

#include "base/file_sandbox.h"
#include "base/ini_file.h"
#include "base/mem_alloc.h"
#include "runner/game_options.h"
#include "runner/runner_services.h"

namespace {

class OptionsIniFile final : public IOptionsIni {
 public:
  explicit OptionsIniFile(const std::string& text) : m_ini(nullptr, false) { m_ini.ParseText(text.c_str()); }
  const char* FindKey(const char* section, const char* key) override {
    const IniKey* found = m_ini.FindKey(section, key);
    return found != nullptr ? found->value : nullptr;
  }

 private:
  IniFile m_ini;  // never written back: it has no path
};

}  // namespace

IOptionsIni* OptionsIni_Open(const char* path) {
  uint32_t size = 0;
  // The path is the game folder's own file, named by the runner: no
  // resolution through the game's sandbox.
  uint8_t* bytes = LoadSave_ReadWholeFile(path, &size);
  if (bytes == nullptr) return nullptr;
  std::string text(reinterpret_cast<const char*>(bytes), size);
  MemFree(bytes);
  return new OptionsIniFile(text);
}
