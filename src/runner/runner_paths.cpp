// The process-wide paths: the executable, and the unflattening of "@" file
// names in the game folder. The game folder and the save area belong to the
// file sandbox.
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
#include "runner/runner_state.h"
#include "runner/runner_text.h"

namespace {

char* s_executablePath;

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
