#include "services/ext/extensions.h"

#include <cstdio>
#include <map>

#include "base/random.h"
#include "vm/dll_calls.h"
#include "vm/error.h"
#include "vm/rvalue.h"
#include "vm/scripts.h"
#include "world/asset_chunk.h"
#include "world/instance.h"

std::vector<CExtensionPackage*> Extension_Packages;
int Extension_MaxId = 0;

namespace {

// What Extension_Prepare publishes for each id that a function has. Keyed
// by id rather than a table of Extension_MaxId + 1 rows, so a huge id in the
// chunk costs one entry.
struct BoundId {
  int dllRow = -1;  // -1: the binding failed
  CExtensionFunction* function = nullptr;
};
std::map<int, BoundId> s_bound;

// This package name is reserved and its package is never loaded. Kept
// case-sensitive on purpose: games ship "quobgames" packages of their own.
constexpr const char* kReservedPackage = "QuobGames";

template <typename T>
void resizeOwned(std::vector<T*>& items, int n) {
  const size_t count = n < 0 ? 0 : size_t(n);
  for (size_t i = count; i < items.size(); ++i) delete items[i];
  const size_t old = items.size();
  items.resize(count, nullptr);
  for (size_t i = old; i < count; ++i) items[i] = new T();
}

// Reads the chunk's records with every offset checked: record words must lie
// inside the chunk, texts inside the image.
class ChunkReader {
 public:
  ChunkReader(const uint8_t* payload, uint32_t length, const uint8_t* image, uint32_t imageSize)
      : image_(image), imageSize_(imageSize), start_(uint32_t(payload - image)), end_(start_ + length) {}

  // `words` little-endian words at image offset `at`, inside the chunk.
  bool Fits(uint64_t at, uint64_t words) const { return at >= start_ && at + 4 * words <= end_; }
  uint32_t Word(uint64_t at) const { return AssetChunk_Le32(image_ + at); }
  uint32_t Start() const { return start_; }
  uint32_t End() const { return end_; }

  // The text at the offset held by the word at `at`: "" for offset 0.
  bool Text(const char* what, uint32_t index, uint64_t at, std::string* out) const {
    const char* text = nullptr;
    char label[32];
    std::snprintf(label, sizeof label, "EXTN %s", what);
    if (!AssetChunk_ReadName(label, index, Word(at), image_, imageSize_, &text)) return false;
    *out = text;
    return true;
  }

 private:
  const uint8_t* image_;
  uint32_t imageSize_;
  uint32_t start_, end_;
};

bool fail(const char* what, uint32_t index, uint64_t value, uint32_t limit) {
  return AssetChunk_Fail("EXTN", index, what, value > UINT32_MAX ? UINT32_MAX : uint32_t(value), limit);
}

// A function record: name, id, kind, return type, external name, argument
// count a, then a argument types.
bool readFunction(const ChunkReader& r, uint32_t at, uint32_t index, CExtensionFunction* f) {
  if (!r.Fits(at, 6)) return fail("function record offset", index, at, r.End());
  const uint32_t a = r.Word(at + 20);
  if (!r.Fits(at + 24, a)) return fail("function argument count", index, a, r.End());
  if (!r.Text("function name", index, at, &f->name) || !r.Text("external name", index, at + 16, &f->externalName)) {
    return false;
  }
  f->id = int32_t(r.Word(at + 4));
  f->kind = int32_t(r.Word(at + 8));
  f->returnType = int32_t(r.Word(at + 12));
  f->argumentCount = int32_t(a);
  // Types past the 16th are read past and dropped.
  for (uint32_t i = 0; i < a && i < EXTENSION_MAX_ARGUMENT_TYPES; ++i) f->argumentTypes[i] = int32_t(r.Word(at + 24 + 4 * i));
  return true;
}

// A file record: name, finalisation name, initialisation name, kind,
// function count g, then g function record offsets.
bool readFile(const ChunkReader& r, uint32_t at, uint32_t index, CExtensionFile* file) {
  if (!r.Fits(at, 5)) return fail("file record offset", index, at, r.End());
  const uint32_t g = r.Word(at + 16);
  if (!r.Fits(at + 20, g)) return fail("file function count", index, g, r.End());
  if (!r.Text("file name", index, at, &file->name) || !r.Text("finalisation name", index, at + 4, &file->finalName) ||
      !r.Text("initialisation name", index, at + 8, &file->initName)) {
    return false;
  }
  file->kind = int32_t(r.Word(at + 12));
  file->SetFunctionCount(int(g));
  for (uint32_t i = 0; i < g; ++i) {
    if (!readFunction(r, r.Word(at + 20 + 4 * i), i, file->functions[i])) return false;
  }
  return true;
}

// A package record: name, folder, class name, file count f, then f file
// record offsets (0: the file keeps its defaults).
bool readPackage(const ChunkReader& r, uint32_t at, uint32_t index, CExtensionPackage* p) {
  if (!r.Fits(at, 4)) return fail("package record offset", index, at, r.End());
  const uint32_t f = r.Word(at + 12);
  if (!r.Fits(at + 16, f)) return fail("package file count", index, f, r.End());
  if (!r.Text("package name", index, at, &p->name) || !r.Text("package folder", index, at + 4, &p->folder) ||
      !r.Text("class name", index, at + 8, &p->className)) {
    return false;
  }
  p->SetFileCount(int(f));
  for (uint32_t i = 0; i < f; ++i) {
    const uint32_t fileAt = r.Word(at + 16 + 4 * i);
    if (fileAt != 0 && !readFile(r, fileAt, i, p->files[i])) return false;
  }
  return true;
}

// Runs the initialisation (or finalisation) function of every file.
bool runFileFunctions(bool init) {
  for (CExtensionPackage* p : Extension_Packages) {
    if (p == nullptr) continue;
    for (CExtensionFile* file : p->files) {
      const std::string& name = init ? file->initName : file->finalName;
      if (name.empty()) continue;
      CInstance self(0, 0, 0, 0, false);
      RValue result;
      RValue_SetReal(&result, 0);
      const int32_t script = Script_FindIndex(name.c_str());
      bool ok = true;
      if (script >= 0) {
        // A script of that name wins over an extension function.
        if (!Script_Run(script, &self, &self, 0, &result, nullptr)) {
          const RefString* last = g_ErrorState.lastError;
          Error_Show(last != nullptr && last->m_text != nullptr ? last->m_text : "", true);
          ok = false;
        }
      } else if (const CExtensionFunction* f = p->FindFunctionByName(name.c_str())) {
        Extension_CallFunction(f->id, 0, nullptr, &result);
      } else {
        char text[512];
        std::snprintf(text, sizeof text, init ? "Could not locate initialization function %s"
                                              : "Could not locate finalization function %s", name.c_str());
        Error_Show(text, true);
        ok = false;
      }
      RValue_Free(&result);
      if (!ok) return false;
    }
  }
  return true;
}

}  // namespace

CExtensionFile::~CExtensionFile() {
  SetFunctionCount(0);
  SetConstantCount(0);
}

void CExtensionFile::SetFunctionCount(int n) { resizeOwned(functions, n); }
void CExtensionFile::SetConstantCount(int n) { resizeOwned(constants, n); }

CExtensionPackage::CExtensionPackage() : name("temp" + std::to_string(Random_Int(999))) {}

CExtensionPackage::~CExtensionPackage() { SetFileCount(0); }

void CExtensionPackage::SetFileCount(int n) { resizeOwned(files, n); }

CExtensionFunction* CExtensionPackage::FindFunctionById(int id) const {
  for (const CExtensionFile* file : files)
    for (CExtensionFunction* f : file->functions)
      if (f->id == id) return f;
  return nullptr;
}

CExtensionFunction* CExtensionPackage::FindFunctionByName(const char* name) const {
  if (name == nullptr) return nullptr;
  for (const CExtensionFile* file : files)
    for (CExtensionFunction* f : file->functions)
      if (f->name == name) return f;
  return nullptr;
}

bool Extension_Load(const uint8_t* payload, uint32_t length, const uint8_t* image, uint32_t imageSize) {
  Extension_FreeAll();
  uint32_t n = 0;
  if (!AssetChunk_ReadCount("EXTN", payload, length, image, imageSize, &n)) return false;
  const ChunkReader r(payload, length, image, imageSize);
  Extension_Packages.assign(n, nullptr);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t at = r.Word(r.Start() + 4 + 4 * i);
    if (at == 0) continue;
    auto* p = new CExtensionPackage();
    Extension_Packages[i] = p;
    if (!readPackage(r, at, i, p)) {
      Extension_FreeAll();
      return false;
    }
  }
  return true;
}

bool Extension_Prepare() {
  s_bound.clear();
  for (CExtensionPackage*& p : Extension_Packages) {
    if (p != nullptr && p->name == kReservedPackage) {
      delete p;
      p = nullptr;
    }
  }
  // Packages read from the chunk have no constants; those made otherwise
  // would be handed to the constant table here.
  Extension_MaxId = 0;
  for (const CExtensionPackage* p : Extension_Packages) {
    if (p == nullptr) continue;
    for (const CExtensionFile* file : p->files)
      for (const CExtensionFunction* f : file->functions)
        if (f->id > Extension_MaxId) Extension_MaxId = f->id;
  }
  for (CExtensionPackage* p : Extension_Packages) {
    if (p == nullptr) continue;
    for (CExtensionFile* file : p->files) {
      for (CExtensionFunction* f : file->functions) {
        if (f->id < 0) continue;
        f->package = p;
        int kinds[DLL_MAX_ARGUMENTS + 1];
        for (int i = 0; i <= DLL_MAX_ARGUMENTS; ++i) {
          kinds[i] = f->ArgumentType(i) == EXTENSION_TYPE_TEXT ? DLL_KIND_TEXT : DLL_KIND_NUMBER;
        }
        const int result = f->returnType == EXTENSION_TYPE_TEXT ? DLL_KIND_TEXT : DLL_KIND_NUMBER;
        // A later function with the same id replaces an earlier one.
        BoundId& bound = s_bound[f->id];
        bound.function = f;
        bound.dllRow = DLL_Define(file->name.c_str(), f->externalName.c_str(), f->kind == 12 ? 0 : 1,
                                  f->argumentCount, kinds, result);
      }
    }
  }
  return true;
}

bool Extension_RunInit() { return runFileFunctions(true); }
bool Extension_RunFinal() { return runFileFunctions(false); }

bool Extension_CallFunction(int id, int argc, RValue* args, RValue* result) {
  if (id < 0 || id > Extension_MaxId) return false;
  auto it = s_bound.find(id);
  if (it == s_bound.end()) return false;
  ExternalCall(it->second.dllRow, argc, args, result);
  return true;
}

int Extension_FindIdByName(const char* name) {
  for (const CExtensionPackage* p : Extension_Packages) {
    if (p == nullptr) continue;
    if (const CExtensionFunction* f = p->FindFunctionByName(name)) return f->id;
  }
  return -1;
}

void Extension_FreeAll() {
  s_bound.clear();
  for (CExtensionPackage* p : Extension_Packages) delete p;
  Extension_Packages.clear();
  Extension_MaxId = 0;
}
