// The process-wide paths: executable, game folder, save prefix, and the
// unflattening of "@" file names in the game folder.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/console.h"
#include "base/mem_alloc.h"
#include "runner/game_header.h"
#include "runner/runner_state.h"
#include "runner/runner_text.h"

namespace {

char* s_executablePath;
char* s_gameFolder;
char* s_savePrefix;

// An XDG base folder: the variable when it holds an absolute path, else the
// fallback under $HOME. Null when neither is usable.
char* baseFolder(const char* variable, const char* homeRelative) {
  const char* v = std::getenv(variable);
  if (v != nullptr && v[0] == '/') return Runner_CopyText(v, std::strlen(v));
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return nullptr;
  size_t n = std::strlen(home) + std::strlen(homeRelative) + 2;
  auto* out = static_cast<char*>(MemAlloc(uint32_t(n), __FILE__, __LINE__, false));
  std::snprintf(out, n, "%s/%s", home, homeRelative);
  return out;
}

bool isUnsafePart(const char* part, size_t n) {
  return n == 0 || (n == 1 && part[0] == '.') || (n == 2 && part[0] == '.' && part[1] == '.');
}

// A prefix of the new name must be a real folder of the game folder (never a
// link that leads elsewhere); it is made when missing.
bool ensureFolder(int dirFd, const char* path) {
  if (mkdirat(dirFd, path, 0777) != 0 && errno != EEXIST) return false;
  struct stat st;
  return fstatat(dirFd, path, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// Moves without replacing: renameat2 with RENAME_NOREPLACE, or a hard link
// and unlink where the file system lacks it.
bool moveNoReplace(int dirFd, const char* from, const char* to) {
  if (renameat2(dirFd, from, dirFd, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (linkat(dirFd, from, dirFd, to, 0) != 0) return false;
  return unlinkat(dirFd, from, 0) == 0;
}

bool unflattenOne(int dirFd, const char* name) {
  size_t n = std::strlen(name);
  // Every part between "@" signs must be a plain name.
  const char* start = name;
  for (const char* p = name;; ++p) {
    if (*p == '@' || *p == '\0') {
      if (isUnsafePart(start, size_t(p - start))) return false;
      if (*p == '\0') break;
      start = p + 1;
    }
  }
  char* target = Runner_CopyText(name, n);
  bool ok = true;
  for (char* p = target; *p != '\0' && ok; ++p) {
    if (*p != '@') continue;
    *p = '\0';
    ok = ensureFolder(dirFd, target);
    *p = '/';
  }
  ok = ok && moveNoReplace(dirFd, name, target);
  MemFree(target);
  return ok;
}

}  // namespace

const char* GetExecutablePath() {
  if (s_executablePath != nullptr) return s_executablePath;
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  s_executablePath = Runner_CopyText(buffer, n > 0 ? size_t(n) : 0);
  return s_executablePath;
}

const char* GetGameFolder() {
  if (s_gameFolder != nullptr) return s_gameFolder;
  const char* path = g_GameFilePath != nullptr ? g_GameFilePath : "";
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) slash = std::strrchr(path, '\\');
  if (slash == nullptr) {
    s_gameFolder = Runner_CopyText("/", 1);
  } else {
    size_t n = size_t(slash - path);
    s_gameFolder = Runner_CopyText(path, n + 1);
    s_gameFolder[n] = '/';
  }
  return s_gameFolder;
}

void GameFolder_Forget() {
  MemFree(s_gameFolder);
  s_gameFolder = nullptr;
}

bool SavePrefix_SanitizeName(const char* name, char* out, uint32_t outSize) {
  if (name == nullptr) return false;
  size_t n = std::strlen(name);
  if (isUnsafePart(name, n) || n + 1 > outSize || n > 255) return false;
  bool allBlank = true;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    out[i] = (c == '/' || c == '\\' || c < 32) ? '_' : char(c);
    allBlank = allBlank && c == ' ';
  }
  out[n] = '\0';
  return !allBlank;
}

const char* GetSavePrefix() {
  if (s_savePrefix != nullptr && s_savePrefix[0] != '\0') return s_savePrefix;
  if (s_savePrefix == nullptr) s_savePrefix = Runner_CopyText("", 0);
  char name[256];
  if (!SavePrefix_SanitizeName(g_GameHeader.projectName, name, sizeof name)) return s_savePrefix;
  bool appData = (g_GameHeader.flags & kHeaderAppData) != 0;
  char* base = appData ? baseFolder("XDG_CONFIG_HOME", ".config") : baseFolder("XDG_DATA_HOME", ".local/share");
  if (base == nullptr) return s_savePrefix;
  size_t n = std::strlen(base) + std::strlen(name) + 3;
  MemFree(s_savePrefix);
  s_savePrefix = static_cast<char*>(MemAlloc(uint32_t(n), __FILE__, __LINE__, false));
  std::snprintf(s_savePrefix, n, "%s/%s/", base, name);
  MemFree(base);
  g_OutputConsole->Output("SavePrePend = %s\n", s_savePrefix);
  return s_savePrefix;
}

void SavePrefix_Forget() {
  MemFree(s_savePrefix);
  s_savePrefix = nullptr;
}

int UnflattenAtFiles(const char* folder) {
  int dirFd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return 0;
  int listFd = dup(dirFd);
  DIR* dir = listFd >= 0 ? fdopendir(listFd) : nullptr;
  if (dir == nullptr) {
    if (listFd >= 0) close(listFd);
    close(dirFd);
    return 0;
  }
  // Collect first: moving while listing could show an entry twice.
  char** names = nullptr;
  uint32_t count = 0, capacity = 0;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.' || std::strchr(e->d_name, '@') == nullptr) continue;  // hidden or plain
    struct stat st;
    if (fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if ((st.st_mode & 0222) == 0) continue;  // read-only files stay, even for root
    if (count == capacity) {
      capacity = capacity == 0 ? 16 : capacity * 2;
      names = static_cast<char**>(MemRealloc(names, capacity * uint32_t(sizeof(char*)), __FILE__, __LINE__));
    }
    names[count++] = Runner_CopyText(e->d_name, std::strlen(e->d_name));
  }
  closedir(dir);
  int moved = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (unflattenOne(dirFd, names[i])) ++moved;
    MemFree(names[i]);
  }
  MemFree(names);
  close(dirFd);
  return moved;
}
