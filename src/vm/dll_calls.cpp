#include "vm/dll_calls.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/console.h"
#include "base/file_sandbox.h"
#include "base/growable_array.h"
#include "base/mem_alloc.h"
#include "vm/arg_readers.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"
#include "vm/value_text.h"
#include "vm/vm_calls.h"

bool g_ExternalCallsDisabled = false;
DllCallbackHooks g_DllCallbackHooks{};

namespace {

struct DLLFunction {
  char* path = nullptr;  // owned: where the library was loaded from
  void* module = nullptr;  // null after DLL_Free
  char* name = nullptr;  // owned: the name the script gave
  void* entry = nullptr;
  int convention = 0;  // 0 plain name (cdecl), 1 decorated name (stdcall)
  int argCount = 0;    // 0 .. DLL_MAX_ARGUMENTS
  int argKinds[DLL_MAX_ARGUMENTS] = {};
  int resultKind = DLL_KIND_NUMBER;

  DLLFunction() = default;
  DLLFunction(const DLLFunction&) = delete;
  DLLFunction& operator=(const DLLFunction&) = delete;
  ~DLLFunction() {
    MemFree(path);
    MemFree(name);
  }
};

// Grows by 5 when full; records are never removed, so an id (the index)
// stays valid for the whole run. Never destroyed: nothing may run the
// allocator during static destruction.
cARRAY_CLASS<DLLFunction>& s_functions = *new cARRAY_CLASS<DLLFunction>(5);

// The Windows library name as shipped in game data maps to the shared
// object built for this platform: "x.dll" (any letter case) loads "x.so".
std::string platformName(const char* name) {
  std::string mapped = name;
  const size_t n = mapped.size();
  if (n >= 4 && mapped[n - 4] == '.' && (mapped[n - 3] | 0x20) == 'd' && (mapped[n - 2] | 0x20) == 'l' &&
      (mapped[n - 1] | 0x20) == 'l') {
    mapped.replace(n - 3, 3, "so");
  }
  return mapped;
}

// An absolute name (a leading separator or a drive letter) or one with a
// ".." component could name a library anywhere on the machine.
bool leavesGameFolders(const std::string& name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return true;
  if (name.size() >= 2 && name[1] == ':') return true;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0) return true;
    start = end + 1;
  }
  return false;
}

bool inside(const std::string& path, const std::string& folder) {
  return !folder.empty() && path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0;
}

// Where `name` loads from: the save area when the file exists there, else
// the game folder when it exists there. *found tells whether either held
// it; when neither does the (mapped) name comes back unchanged and is never
// loaded, so no library is taken from the system's search path.
std::string resolveLibrary(const char* name, bool* found) {
  const std::string mapped = platformName(name);
  *found = false;
  if (leavesGameFolders(mapped)) return mapped;
  const std::string& save = GetSavePrefix();
  if (!save.empty()) {
    std::string path = LoadSave_ResolveSavePath(mapped.c_str());
    if (inside(path, save) && LoadSave_FileReadable(path.c_str())) {
      *found = true;
      return path;
    }
  }
  std::string path = LoadSave_ResolveBundlePath(mapped.c_str());
  if (inside(path, GetGameFolder()) && LoadSave_FileReadable(path.c_str())) {
    *found = true;
    return path;
  }
  return mapped;
}

// The module of the last definition from `path`, null when there is none
// or its library was freed.
void* loadedModule(const std::string& path) {
  for (int i = s_functions.count - 1; i >= 0; --i) {
    const DLLFunction* f = s_functions[i];
    if (std::strcmp(f->path, path.c_str()) == 0) return f->module;
  }
  return nullptr;
}

// The library's own folder is not made the current directory while it
// loads, as a Windows loader needs for the library's dependencies: dlopen
// finds those through the library's RUNPATH ($ORIGIN), never through the
// current directory, and the directory is shared with every other thread.
void* loadModule(const char* name, const std::string& path, bool found) {
  if (!found) {
    if (leavesGameFolders(platformName(name))) {
      g_OutputConsole->Output("ERROR :: DLL_Define :: %s is outside the game folder and the save area - not loaded\n",
                              name);
    }
    g_SecondOutputConsole->Output("LoadLibraryA failed with error code %d\n", ENOENT);
    return nullptr;
  }
  errno = 0;
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const int code = errno;
    const char* why = dlerror();
    g_SecondOutputConsole->Output("LoadLibraryA failed with error code %d\n", code);
    if (why != nullptr) g_SecondOutputConsole->Output("%s\n", why);
  }
  return module;
}

// Every argument in the form its kind asks for.
struct CallArguments {
  double numbers[DLL_MAX_ARGUMENTS] = {};
  const char* texts[DLL_MAX_MIXED_ARGUMENTS] = {};
};

double numberForm(const RValue* args, int i) {
  switch (RValue_Kind(&args[i])) {
    case VALUE_REAL:
    case VALUE_STRING:
    case VALUE_OBJECT:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL: return Arg_GetReal(args, i);
    default: return 0.0;
  }
}

const char* pointerForm(const RValue* v) {
  switch (RValue_Kind(v)) {
    case VALUE_PTR: return static_cast<const char*>(v->ptr);
    // An empty text is handed over as "", never as a null pointer that a
    // library reading the text would crash on.
    case VALUE_STRING: {
      const char* text = RValue_GetText(v);
      return text != nullptr ? text : "";
    }
    default: return nullptr;
  }
}

// The one call shape. The System V x86-64 convention passes doubles in
// xmm0-xmm7 and pointers in rdi, rsi, rdx, rcx, r8, r9, each class in its
// own left-to-right order, spills the ninth and later doubles onto the
// stack in order, and has the caller remove what it pushed. So a call with
// the text arguments first (in their order) and then the numbers (in their
// order) puts every argument exactly where a callee declared with the
// script's interleaving of kinds looks for it, and whatever registers and
// stack slots the callee does not declare are simply not read. Texts occur
// only in definitions of at most 4 arguments, so 4 pointers and 16 doubles
// cover both the mixed dispatch (0-4 arguments) and the numbers-only one
// (5-16), and both conventions: x86-64 has no separate callee-cleans
// convention. Rejected: one hand-written cast per kind pattern, which would
// compile to these same register moves.
using NumberResultCall = double (*)(const char*, const char*, const char*, const char*, double, double, double,
                                    double, double, double, double, double, double, double, double, double, double,
                                    double, double, double);
using TextResultCall = const char* (*)(const char*, const char*, const char*, const char*, double, double, double,
                                       double, double, double, double, double, double, double, double, double,
                                       double, double, double, double);

void dispatch(const DLLFunction& f, const CallArguments& a, RValue* result) {
  const double* n = a.numbers;
  const char* const* t = a.texts;
  if (f.resultKind == DLL_KIND_TEXT) {
    auto call = reinterpret_cast<TextResultCall>(f.entry);
    const char* text = call(t[0], t[1], t[2], t[3], n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7], n[8], n[9],
                            n[10], n[11], n[12], n[13], n[14], n[15]);
    // The library keeps its text; a copy goes into the value.
    RValue_SetString(result, text);
  } else {
    auto call = reinterpret_cast<NumberResultCall>(f.entry);
    RValue_SetReal(result, call(t[0], t[1], t[2], t[3], n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7], n[8], n[9],
                                n[10], n[11], n[12], n[13], n[14], n[15]));
  }
}

// The export under its decorated name "_name@bytes" (8 bytes for each
// number, 4 for each text). An ELF linker reads the "@" of such a name as
// the start of a symbol version, so a library built here exports it as the
// symbol "_name" of version "bytes"; a symbol whose name holds the "@"
// itself is taken as well.
void* decoratedEntry(void* module, const char* functionName, int argCount, const int* kinds) {
  int bytes = 0;
  for (int i = 0; i < argCount; ++i) bytes += kinds[i] == DLL_KIND_TEXT ? 4 : 8;
  const std::string name = std::string("_") + functionName;
  const std::string version = std::to_string(bytes);
  void* entry = dlsym(module, (name + "@" + version).c_str());
  return entry != nullptr ? entry : dlvsym(module, name.c_str(), version.c_str());
}

void registerCallbacks(void* entry) {
  using Register = void (*)(void*, void*, void*, void*);
  const DllCallbackHooks& h = g_DllCallbackHooks;
  reinterpret_cast<Register>(entry)(h.postMapEvent, h.mapCreateFromPairs, h.mapAddReal, h.mapAddString);
}

// Unloads the library of every definition from `path` still holding it:
// once, however many functions were defined from it (it was loaded once).
void freeLibrary(const char* path) {
  bool freed = false;
  for (int i = 0; i < s_functions.count; ++i) {
    DLLFunction* f = s_functions[i];
    if (f->module == nullptr || std::strcmp(f->path, path) != 0) continue;
    if (!freed) dlclose(f->module);
    freed = true;
    f->module = nullptr;
  }
}

}  // namespace

int DLL_Define(const char* dllName, const char* functionName, int, int argCount, const int* argKinds,
               int resultKind) {
  if (dllName == nullptr) dllName = "";
  if (functionName == nullptr) functionName = "";
  if (argCount > DLL_MAX_ARGUMENTS) {
    g_OutputConsole->Output("ERROR :: DLL_Define :: function %s has too many parameters (limit 16) - has %d\n",
                            functionName, argCount);
    return -1;
  }
  if (argCount < 0) argCount = 0;
  int kinds[DLL_MAX_ARGUMENTS] = {};
  for (int i = 0; i < argCount && argKinds != nullptr; ++i) kinds[i] = argKinds[i];
  if (argCount > DLL_MAX_MIXED_ARGUMENTS) {
    for (int i = 0; i < argCount; ++i) {
      if (kinds[i] != DLL_KIND_NUMBER) {
        g_OutputConsole->Output(
            "ERROR :: DLL_Define :: function %s has more than 4 parameters and they are not all numbers\n",
            functionName);
        return -1;
      }
    }
  }
  bool found = false;
  const std::string path = resolveLibrary(dllName, &found);
  void* module = loadedModule(path);
  const bool loadedHere = module == nullptr;
  if (loadedHere) module = loadModule(dllName, path, found);
  if (module == nullptr) return -1;

  int convention = 0;
  void* entry = dlsym(module, functionName);
  if (entry == nullptr) {
    entry = decoratedEntry(module, functionName, argCount, kinds);
    convention = 1;
  }
  // Not exported under either name: nothing is recorded, and a library
  // loaded just for this lookup is unloaded again (no record could free it).
  if (entry == nullptr) {
    if (loadedHere) dlclose(module);
    return -1;
  }

  auto* f = new DLLFunction;
  f->path = String_Duplicate(path.c_str());
  f->module = module;
  f->name = String_Duplicate(functionName);
  f->entry = entry;
  f->convention = convention;
  f->argCount = argCount;
  for (int i = 0; i < argCount; ++i) f->argKinds[i] = kinds[i] == DLL_KIND_TEXT ? DLL_KIND_TEXT : DLL_KIND_NUMBER;
  f->resultKind = resultKind == DLL_KIND_TEXT ? DLL_KIND_TEXT : DLL_KIND_NUMBER;
  const int id = s_functions.Add(f);
  if (id < 0) {
    delete f;
    return -1;
  }
  if (std::strstr(functionName, "RegisterCallbacks") != nullptr) registerCallbacks(entry);
  return id;
}

void ExternalCall(int id, int argc, RValue* args, RValue* result) {
  RValue_Release(result);
  RValue_SetReal(result, 0.0);
  if (id < 0 || id >= s_functions.count) return;
  const DLLFunction& f = *s_functions[id];
  if (argc != f.argCount || f.module == nullptr) return;
  CallArguments a;
  int texts = 0, numbers = 0;
  for (int i = 0; i < argc; ++i) {
    if (f.argKinds[i] == DLL_KIND_TEXT) {
      a.texts[texts++] = pointerForm(&args[i]);
    } else {
      a.numbers[numbers++] = numberForm(args, i);
    }
  }
  if (g_ExternalCallsDisabled) return;
  dispatch(f, a, result);
}

void DLL_Free(const char* dllName) {
  if (dllName == nullptr) return;
  bool found = false;
  freeLibrary(resolveLibrary(dllName, &found).c_str());
}

void Extension_CallById(int id, int argc, RValue* args, RValue* result) {
  if (g_ExtensionCallFunction == nullptr) {
    RValue_Release(result);
    RValue_SetReal(result, 0.0);
    return;
  }
  g_ExtensionCallFunction(id - FUNCTION_EXTENSION_BASE, argc, args, result);
}

int DLL_FunctionCount() { return s_functions.count; }

int DLL_FunctionConvention(int id) {
  return id >= 0 && id < s_functions.count ? s_functions[id]->convention : -1;
}

void DLL_FreeAll() {
  for (int i = 0; i < s_functions.count; ++i) {
    if (s_functions[i]->module != nullptr) freeLibrary(s_functions[i]->path);
  }
  s_functions.SetLength(0);
}
