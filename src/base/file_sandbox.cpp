#include "base/file_sandbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <vector>

#include "base/console.h"
#include "base/file_reader.h"
#include "base/file_system.h"
#include "base/mem_alloc.h"
#include "base/text_helpers.h"

AllowListEntry* OpenAllowList = nullptr;
AllowListEntry* SaveAllowList = nullptr;

namespace {

std::string s_gameFilePath;
bool s_gameFolderCached = false;
std::string s_gameFolder;
std::string s_projectName;
bool s_configFolder = false;
bool s_savePrefixCached = false;
bool s_savePrefixFixed = false;  // set by LoadSave_SetSavePrefix: kept until cleared there
std::string s_savePrefix;
bool s_workingDirectorySet = false;
std::string s_workingDirectory;  // absolute, normalised
bool s_parentSet = false;
std::string s_parentSavePrefix;  // absolute, normalised

std::string currentDirectory() {
  char* cwd = GetCurrentDirectoryUtf8();
  std::string text = cwd != nullptr ? cwd : "/";
  MemFree(cwd);
  return text;
}

// Lexical normalisation of `name` against `base` (an absolute folder).
std::string normalise(const char* name, const std::string& base) {
  std::string joined;
  if (name[0] != '/' && name[0] != '\\') {
    joined = base;
    joined += '/';
  }
  joined += name;
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= joined.size()) {
    size_t j = joined.find_first_of("/\\", i);
    if (j == std::string::npos) j = joined.size();
    std::string part = joined.substr(i, j - i);
    if (part.empty() || part == ".") {
    } else if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.push_back(std::move(part));
    }
    i = j + 1;
  }
  std::string out;
  for (const std::string& part : parts) {
    out += '/';
    out += part;
  }
  return out.empty() ? std::string("/") : out;
}

// One code point of UTF-8 text at *p (advanced past it); a byte that does
// not start a valid sequence stands for itself.
uint32_t nextCodePoint(const unsigned char*& p) {
  uint32_t c = *p++;
  int extra = c >= 0xF0 && c < 0xF8 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
  if (c >= 0xF8 || (c >= 0x80 && c < 0xC0)) return c;
  uint32_t cp = extra == 3 ? c & 0x07 : extra == 2 ? c & 0x0F : extra == 1 ? c & 0x1F : c;
  const unsigned char* q = p;
  for (int i = 0; i < extra; ++i) {
    if ((q[i] & 0xC0) != 0x80) return c;
    cp = (cp << 6) | (q[i] & 0x3F);
  }
  p += extra;
  return cp;
}

// Lowers a code point with the C.UTF-8 locale's case mapping (made once;
// the process locale stays "C"); ASCII only when that locale is missing.
uint32_t lowerCodePoint(uint32_t cp) {
  static locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (cp < 0x80 || utf8 == static_cast<locale_t>(0)) return cp >= 'A' && cp <= 'Z' ? cp + 32 : cp;
  return static_cast<uint32_t>(::towlower_l(static_cast<wint_t>(cp), utf8));
}

// Whole texts equal when each code point is lowered first.
bool equalIgnoringCase(const char* a, const char* b) {
  auto* p = reinterpret_cast<const unsigned char*>(a);
  auto* q = reinterpret_cast<const unsigned char*>(b);
  while (*p != 0 && *q != 0) {
    if (lowerCodePoint(nextCodePoint(p)) != lowerCodePoint(nextCodePoint(q))) return false;
  }
  return *p == 0 && *q == 0;
}

// A folder text with exactly one trailing "/".
std::string asFolder(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder != "/") folder += '/';
  return folder;
}

// Whether `path` is `folder` or lies below it; whole components only.
// `folder` is normalised, with or without its trailing "/". On a match
// `rest` gets the part below it without a leading "/".
bool underFolder(const std::string& path, const std::string& folder, std::string* rest) {
  if (folder.empty()) return false;
  size_t n = folder.size();
  if (n > 1 && folder[n - 1] == '/') --n;
  if (n == 1 && folder[0] == '/') {
    if (rest != nullptr) *rest = path.substr(1);
    return true;
  }
  if (path.compare(0, n, folder, 0, n) != 0) return false;
  if (path.size() == n) {
    if (rest != nullptr) rest->clear();
    return true;
  }
  if (path[n] != '/') return false;
  if (rest != nullptr) *rest = path.substr(n + 1);
  return true;
}

std::string joinRoot(const std::string& root, const std::string& rest) {
  // root ends in "/"; rest has no leading "/".
  return root + rest;
}

std::string limited(std::string path) {
  if (path.size() > LOADSAVE_MAX_PATH) return std::string();
  return path;
}

// Inside the game folder: a path that does not exist as spelt is looked up
// component by component ignoring ASCII letter case, since games written on
// case-insensitive systems mix case (letters of any script). From the first component that matches
// nothing on, the rest is kept as spelt (a find mask keeps its pattern and
// still gets its folders' real names).
std::string matchCaseInsensitive(const std::string& root, const std::string& rest) {
  std::string exact = joinRoot(root, rest);
  struct stat st;
  if (rest.empty() || ::lstat(exact.c_str(), &st) == 0) return exact;
  std::string found = root;  // ends with "/"
  size_t i = 0;
  while (i < rest.size()) {
    size_t j = rest.find('/', i);
    if (j == std::string::npos) j = rest.size();
    std::string part = rest.substr(i, j - i);
    std::string candidate = found + part;
    if (::lstat(candidate.c_str(), &st) != 0) {
      DIR* dir = ::opendir(found.c_str());
      if (dir == nullptr) return found + rest.substr(i);
      bool matched = false;
      while (dirent* entry = ::readdir(dir)) {
        if (equalIgnoringCase(entry->d_name, part.c_str())) {
          candidate = found + entry->d_name;
          matched = true;
          break;
        }
      }
      ::closedir(dir);
      if (!matched) return found + rest.substr(i);
    }
    found = candidate;
    if (j < rest.size()) found += '/';
    i = j + 1;
  }
  return found;
}

std::string homeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return home;
  passwd pw;
  passwd* result = nullptr;
  char buffer[4096];
  if (::getpwuid_r(::getuid(), &pw, buffer, sizeof buffer, &result) == 0 && result != nullptr) return pw.pw_dir;
  return std::string();
}

// XDG base folder: the variable when it holds an absolute path (the XDG rule:
// relative values are ignored), else HOME + fallback.
std::string xdgFolder(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  if (value != nullptr && value[0] == '/') return value;
  std::string home = homeFolder();
  if (home.empty()) return std::string();
  return home + fallback;
}

bool entryMatches(const AllowListEntry* entry, const std::string& path) {
  if (entry->folder) return underFolder(path, entry->path, nullptr);
  return equalIgnoringCase(entry->path, path.c_str());
}

}  // namespace

void LoadSave_SetGameFilePath(const char* path) {
  s_gameFilePath = path != nullptr ? path : "";
  s_gameFolderCached = false;
}

const std::string& GetGameFolder() {
  if (s_gameFolderCached) return s_gameFolder;
  std::string cwd = currentDirectory();
  size_t cut = s_gameFilePath.find_last_of('/');
  if (cut == std::string::npos) cut = s_gameFilePath.find_last_of('\\');
  std::string folder = cut == std::string::npos ? cwd : normalise(s_gameFilePath.substr(0, cut + 1).c_str(), cwd);
  s_gameFolder = asFolder(normalise(folder.c_str(), cwd));
  s_gameFolderCached = true;
  return s_gameFolder;
}

void LoadSave_SetProjectName(const char* name) {
  std::string clean = name != nullptr ? name : "";
  for (char& c : clean) {
    if (c == '/' || c == '\\') c = '_';
  }
  // "." and ".." would name the base folder or its parent.
  if (clean == "." || clean == "..") clean.clear();
  s_projectName = clean;
  if (s_savePrefixFixed) return;
  s_savePrefix.clear();
  s_savePrefixCached = false;
}

void LoadSave_SetSaveInConfigFolder(bool configFolder) {
  s_configFolder = configFolder;
  if (!s_savePrefixFixed) s_savePrefixCached = false;
}

void LoadSave_ResetSavePrefix() {
  if (!s_savePrefixFixed) s_savePrefixCached = false;
}

void LoadSave_SetSavePrefix(const char* folder) {
  s_savePrefix.clear();
  s_savePrefixCached = false;
  s_savePrefixFixed = folder != nullptr && folder[0] != '\0';
  if (!s_savePrefixFixed) return;
  s_savePrefix = asFolder(normalise(folder, currentDirectory()));
  s_savePrefixCached = true;
  g_OutputConsole->Output("SavePrePend = %s\n", s_savePrefix.c_str());
}

const std::string& GetSavePrefix() {
  if (s_savePrefixFixed) return s_savePrefix;
  if (s_projectName.empty()) return s_savePrefix;
  if (s_savePrefixCached) return s_savePrefix;
  std::string base = s_configFolder ? xdgFolder("XDG_CONFIG_HOME", "/.config") : xdgFolder("XDG_DATA_HOME", "/.local/share");
  if (base.empty()) {
    s_savePrefix.clear();
  } else {
    s_savePrefix = asFolder(normalise(base.c_str(), "/")) + s_projectName + "/";
  }
  s_savePrefixCached = true;
  g_OutputConsole->Output("SavePrePend = %s\n", s_savePrefix.c_str());
  return s_savePrefix;
}

void LoadSave_SetWorkingDirectory(const char* folder) {
  s_workingDirectorySet = folder != nullptr && folder[0] != '\0';
  s_workingDirectory = s_workingDirectorySet ? normalise(folder, currentDirectory()) : std::string();
}

void LoadSave_SetParentSavePrefix(const char* prefix) {
  s_parentSet = prefix != nullptr && prefix[0] != '\0';
  s_parentSavePrefix = s_parentSet ? normalise(prefix, currentDirectory()) : std::string();
}

void LoadSave_AllowListAdd(AllowListEntry** list, const char* path, bool folder) {
  if (list == nullptr || path == nullptr) return;
  std::string full = LoadSave_FullPath(path);
  auto* entry = static_cast<AllowListEntry*>(QB_ALLOC(sizeof(AllowListEntry)));
  entry->path = CopyText(full.c_str(), full.size());
  entry->folder = folder ? 1 : 0;
  entry->next = *list;
  *list = entry;
}

bool LoadSave_IsAllowed(const AllowListEntry* list, const char* path) {
  if (path == nullptr) return false;
  std::string text = path;
  for (const AllowListEntry* e = list; e != nullptr; e = e->next) {
    if (entryMatches(e, text)) return true;
  }
  return false;
}

bool LoadSave_IsAllowListed(const AllowListEntry* list, const char* path) {
  if (path == nullptr) return false;
  std::string text = path;
  for (const AllowListEntry* e = list; e != nullptr; e = e->next) {
    if (e->folder && entryMatches(e, text)) return true;
  }
  return false;
}

std::string LoadSave_FullPath(const char* name) {
  if (name == nullptr) return std::string();
  return normalise(name, currentDirectory());
}

std::string LoadSave_ResolveBundlePath(const char* name) {
  if (name == nullptr) return std::string();
  const std::string cwd = currentDirectory();
  const std::string full = normalise(name, cwd);
  const std::string& game = GetGameFolder();
  std::string rest;
  if (underFolder(full, cwd, &rest)) {
    std::string below;
    if (underFolder(full, game, &below)) return limited(matchCaseInsensitive(game, below));
    return limited(matchCaseInsensitive(game, rest));
  }
  if (s_workingDirectorySet && underFolder(full, s_workingDirectory, &rest)) {
    return limited(matchCaseInsensitive(game, rest));
  }
  if (underFolder(full, game, &rest)) return limited(matchCaseInsensitive(game, rest));
  if (LoadSave_IsAllowed(OpenAllowList, full.c_str())) return limited(full);
  return std::string();
}

std::string LoadSave_ResolveSavePath(const char* name) {
  if (name == nullptr) return std::string();
  const std::string cwd = currentDirectory();
  const std::string full = normalise(name, cwd);
  const std::string& save = GetSavePrefix();
  const bool allowed = LoadSave_IsAllowed(SaveAllowList, full.c_str());
  std::string rest;
  std::string result;
  bool found = false;
  bool redirected = false;
  // With no save area (no project name, no home folder) nothing is writable:
  // an empty prefix would otherwise put plain names beside the process.
  if (!save.empty()) {
    // The save area is tried before the current directory: when it lies below
    // the current directory a path inside it would otherwise nest again.
    if (underFolder(full, save, &rest)) {
      result = joinRoot(save, rest);
      found = redirected = true;
    } else if (underFolder(full, cwd, &rest)) {
      result = joinRoot(save, rest);
      found = redirected = true;
    } else if (s_workingDirectorySet && underFolder(full, s_workingDirectory, &rest)) {
      result = joinRoot(save, rest);
      found = redirected = true;
    }
  }
  if (!found && s_parentSet && underFolder(full, s_parentSavePrefix, nullptr)) {
    result = full;
    found = true;
    if (allowed) g_OutputConsole->Output("Warning! Save location - redirected to  parent app working dir: '%s'\n", save.c_str());
  } else if (redirected && allowed) {
    g_OutputConsole->Output("Warning! Save location - redirected to: '%s'\n", result.c_str());
  }
  if (!found && allowed) {
    result = full;
    found = true;
  }
  if (!found) {
    g_OutputConsole->Output("Error! not allowing save with filename '%s'.", full.c_str());
    return std::string();
  }
  return limited(result);
}

bool LoadSave_BundleFileExists(const char* name) {
  std::string path = LoadSave_ResolveBundlePath(name);
  return LoadSave_FileReadable(path.c_str());
}

bool LoadSave_SaveFileExists(const char* name) {
  std::string path = LoadSave_ResolveSavePath(name);
  return LoadSave_FileReadable(path.c_str());
}

uint8_t* LoadSave_ReadBundleFile(const char* name, uint32_t* size) {
  std::string path = LoadSave_ResolveBundlePath(name);
  return LoadSave_ReadWholeFile(path.c_str(), size);
}

uint8_t* LoadSave_ReadSaveFile(const char* name, uint32_t* size) {
  std::string path = LoadSave_ResolveSavePath(name);
  return LoadSave_ReadWholeFile(path.c_str(), size);
}

uint8_t* LoadSave_ReadSaveOrBundleFile(const char* name, uint32_t* size) {
  if (LoadSave_SaveFileExists(name)) return LoadSave_ReadSaveFile(name, size);
  if (LoadSave_BundleFileExists(name)) return LoadSave_ReadBundleFile(name, size);
  return nullptr;
}

namespace {

// Writes every byte to a new file beside `path` and renames it over the
// target, so a failed write (a full disk, a size limit) leaves the older file
// whole. False, with the partial file removed, when any write, the close or
// the rename failed.
// Writes what `read` gives beside `path` and renames it over the file only
// when every byte went and the file closed.
bool streamReplacing(const std::string& path, const SaveChunkReader& read) {
  static unsigned s_serial;
  const std::string part = path + ".part-" + std::to_string(::getpid()) + "-" + std::to_string(s_serial++);
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = true;
  for (;;) {
    const void* chunk = nullptr;
    const int64_t length = read(&chunk);
    if (length <= 0) {
      ok = length == 0;
      break;
    }
    const auto* bytes = static_cast<const uint8_t*>(chunk);
    int64_t done = 0;
    while (ok && done < length) {
      const ssize_t wrote = ::write(fd, bytes + done, size_t(length - done));
      if (wrote < 0 && errno == EINTR) continue;
      ok = wrote > 0;
      if (ok) done += wrote;
    }
    if (!ok) break;
  }
  ok = (::close(fd) == 0) && ok;
  ok = ok && ::rename(part.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(part.c_str());
  return ok;
}

bool writeReplacing(const std::string& path, const void* data, uint32_t length) {
  bool given = false;
  return streamReplacing(path, [&](const void** chunk) -> int64_t {
    if (given || data == nullptr) return 0;
    given = true;
    *chunk = data;
    return length;
  });
}

}  // namespace

bool LoadSave_WriteSaveFile(const char* name, const void* data, uint32_t length) {
  std::string path = LoadSave_ResolveSavePath(name);
  if (path.empty()) return false;
  File_EnsureDirectoryOf(path.c_str());
  return writeReplacing(path, data, length);
}

bool LoadSave_StreamSaveFile(const char* name, const SaveChunkReader& read) {
  std::string path = LoadSave_ResolveSavePath(name);
  if (path.empty()) return false;
  File_EnsureDirectoryOf(path.c_str());
  return streamReplacing(path, read);
}

bool LoadSave_DeleteSaveFile(const char* name) {
  std::string path = LoadSave_ResolveSavePath(name);
  if (path.empty()) return false;
  struct stat st;
  // Only files: a folder is directory_destroy's business.
  if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  return ::unlink(path.c_str()) == 0;
}

FILE* LoadSave_fopen(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr || path[0] == '\0') return nullptr;
  return std::fopen(path, mode);
}

bool LoadSave_FileReadable(const char* path) {
  FILE* file = LoadSave_fopen(path, "rb");
  if (file == nullptr) return false;
  struct stat st;
  // A folder opens for reading on Linux but is not a file.
  bool readable = ::fstat(::fileno(file), &st) == 0 && !S_ISDIR(st.st_mode);
  std::fclose(file);
  return readable;
}

uint8_t* LoadSave_ReadWholeFile(const char* path, uint32_t* size) {
  FILE* file = LoadSave_fopen(path, "rb");
  if (file == nullptr) return nullptr;
  struct stat st;
  if (::fstat(::fileno(file), &st) != 0 || S_ISDIR(st.st_mode) || st.st_size < 0 || st.st_size > 0x7FFFFFFF) {
    std::fclose(file);
    return nullptr;
  }
  std::setvbuf(file, nullptr, _IOFBF, 32768);
  uint32_t length = static_cast<uint32_t>(st.st_size);
  auto* data = static_cast<uint8_t*>(MemAlloc(length > 0 ? length : 1, __FILE__, __LINE__, true));
  size_t got = length > 0 ? std::fread(data, 1, length, file) : 0;
  std::fclose(file);
  // A file that shrank while being read gives what was there.
  if (size != nullptr) *size = static_cast<uint32_t>(got);
  return data;
}

void File_EnsureDirectoryOf(const char* path) {
  if (path == nullptr) return;
  std::string folder = path;
  size_t cut = folder.find_last_of('\\');
  if (cut == std::string::npos) cut = folder.find_last_of('/');
  if (cut == std::string::npos) return;
  folder.resize(cut);
  if (folder.empty()) return;
  File_MakePath(folder.c_str());
}

void LoadSave_Nop() {}

void LoadSave_InstallFileReader() {
  static const FileReader kSandboxReader = {LoadSave_SaveFileExists,  LoadSave_BundleFileExists, LoadSave_ReadSaveFile,
                                            LoadSave_ReadBundleFile,  LoadSave_WriteSaveFile,    File_EnsureDirectoryOf};
  FileReader_Install(&kSandboxReader);
}
