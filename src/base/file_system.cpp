/*
 * Wraps POSIX calls for files, folders, path texts and environment values, and rewrites "#" line
 * breaks in game text. Deletion uses two helpers that call each other down the tree, working
 * relative to open folder descriptors; folder creation recurses upward until a parent exists. A
 * file search turns a mask into a folder scan, an attribute filter and a sort, and ends in the
 * caller's FileFindList, which owns its names. The layer-format switch and the temporary folder
 * are process-wide state, and TempDirectory_Get gives "" until TempDirectory_Init has run.
 */
#include "base/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/mem_alloc.h"
#include "base/text_helpers.h"

FileFindList g_FileFindList = {0, 0, 0, nullptr, false};

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// Position of the last "\" or "/", or npos. Separators are ASCII and never
// occur inside a UTF-8 sequence, so a byte scan is UTF-8 aware.
size_t lastSeparator(const char* path) {
  size_t found = std::string::npos;
  for (size_t i = 0; path[i] != '\0'; ++i) {
    if (isSeparator(path[i])) found = i;
  }
  return found;
}

std::string toSlashes(const char* path) {
  std::string text = path;
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  return text;
}

// Removes `path` (a link, a file or a folder without following links).
bool deleteEntry(int parentFd, const char* name);

// Takes over `folderFd`: fdopendir hands it to the stream, so closedir closes it, and only the
// failure path closes it directly. The first entry that cannot be deleted ends the loop, leaving
// the rest in place.
bool deleteTreeAt(int folderFd) {
  DIR* dir = ::fdopendir(folderFd);
  if (dir == nullptr) {
    ::close(folderFd);
    return false;
  }
  bool ok = true;
  errno = 0;
  while (dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    if (!deleteEntry(::dirfd(dir), entry->d_name)) {
      ok = false;
      break;
    }
    // Removing entries while reading is allowed; start over to be safe
    // against file systems that skip entries after a removal.
    ::rewinddir(dir);
    errno = 0;
  }
  ::closedir(dir);
  return ok;
}

bool deleteEntry(int parentFd, const char* name) {
  struct stat st;
  if (::fstatat(parentFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  // Anything but a folder is unlinked by name, symbolic links included, because
  // AT_SYMLINK_NOFOLLOW made fstatat describe the link itself.
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(parentFd, name, 0) == 0;
  // A folder without write or search permission cannot be emptied: grant them
  // to its owner first, as read-only files are made writable before deletion.
  if ((st.st_mode & (S_IWUSR | S_IXUSR | S_IRUSR)) != (S_IWUSR | S_IXUSR | S_IRUSR)) {
    ::fchmodat(parentFd, name, st.st_mode | S_IRWXU, 0);
  }
  // O_NOFOLLOW makes the open fail if the name has become a link since the fstatat above, so the
  // recursion stays inside the tree.
  int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  if (!deleteTreeAt(fd)) return false;
  return ::unlinkat(parentFd, name, AT_REMOVEDIR) == 0;
}

bool s_layerFormat = false;
char* s_tempFolder = nullptr;
char* s_tempFolderCopy = nullptr;

// Windows find masks: "*.*" matches every name, even one without a dot.
std::string findPattern(const std::string& mask) { return mask == "*.*" ? std::string("*") : mask; }

// Folders pass only on bit 16. A file needs a shared bit unless `wanted` is 0 or 16: a read-only
// file (33) passes for 1 since 33 & 1 is 1, while an ordinary file (32) does not.
bool attributesPass(uint32_t bits, uint32_t wanted) {
  if (bits & 16) return (wanted & 16) != 0;
  return (bits & 0x37 & wanted) != 0 || wanted == 0 || wanted == 16;
}

void collectOne(FileFindList* list, const char* mask, uint32_t wanted) {
  if (mask == nullptr || mask[0] == '\0') return;
  std::string text = toSlashes(mask);
  size_t cut = text.find_last_of('/');
  std::string folder = cut == std::string::npos ? std::string(".") : text.substr(0, cut);
  if (folder.empty()) folder.assign(1, '/');
  std::string pattern = findPattern(cut == std::string::npos ? text : text.substr(cut + 1));
  if (pattern.empty()) return;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    // Without FNM_PERIOD a leading "*" also matches names that begin with a dot; the attribute
    // filter decides whether those stay.
    if (::fnmatch(pattern.c_str(), entry->d_name, FNM_CASEFOLD) != 0) continue;
    std::string full = folder + "/" + entry->d_name;
    uint32_t bits = File_GetAttributes(full.c_str(), false);
    // Zero bits mean stat failed, as for a dangling link or an entry removed since readdir
    // returned it.
    if (bits == 0 || !attributesPass(bits, wanted)) continue;
    names.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  // Directory order is arbitrary here; games saw names sorted ignoring case.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    int c = ::strcasecmp(a.c_str(), b.c_str());
    // The exact comparison breaks ties such as "A" and "a", so the result does not depend on
    // directory order.
    return c != 0 ? c < 0 : a < b;
  });
  for (const std::string& name : names) FileFindList_Add(list, name.c_str());
}

}  // namespace

bool File_Exists(const char* path) {
  struct stat st;
  if (path == nullptr || path[0] == '\0' || ::stat(path, &st) != 0) return false;
  return !S_ISDIR(st.st_mode) && !S_ISCHR(st.st_mode) && !S_ISBLK(st.st_mode);
}

bool Directory_Exists(const char* path) {
  struct stat st;
  if (path == nullptr || path[0] == '\0' || ::stat(path, &st) != 0) return false;
  return S_ISDIR(st.st_mode);
}

// Also false when the folder already exists, which is why File_MakePath tests Directory_Exists
// after a failed call.
bool File_CreateDirectory(const char* path) {
  if (path == nullptr || path[0] == '\0') return false;
  return ::mkdir(path, 0777) == 0;
}

void File_StripTrailingBackslash(char* path) {
  if (path == nullptr) return;
  size_t n = std::strlen(path);
  if (n >= 2 && isSeparator(path[n - 1])) path[n - 1] = '\0';
}

bool File_MakePath(const char* path) {
  if (path == nullptr || path[0] == '\0') return false;
  // Game code names folders with "\" as well: both are separators here.
  std::string text = toSlashes(path);
  File_StripTrailingBackslash(text.data());
  // The strip only writes a zero into the buffer; the resize makes size() agree, which the drive
  // test needs: "C:\" becomes "C:/", then "C:" with size 2.
  text.resize(std::strlen(text.c_str()));
  // A drive ("C:") or the root always exists.
  bool drive = text.size() == 2 && text[1] == ':';
  if (text == "/" || drive || Directory_Exists(text.c_str())) return true;
  char* parent = Filename_Dir(text.c_str());
  bool ok = false;
  if (std::strcmp(parent, text.c_str()) != 0) {
    // The parent of "/x" is "" (the separator is the first character): the
    // root always exists.
    bool parentOk = parent[0] == '\0' ? isSeparator(text[0]) : File_MakePath(parent);
    // The second test accepts a folder that appeared in the meantime. It also covers doubled
    // separators: "/a//" is stripped to "/a/", the recursion creates "/a", and mkdir on "/a/" then
    // fails although the folder is there.
    ok = parentOk && (File_CreateDirectory(text.c_str()) || Directory_Exists(text.c_str()));
  }
  MemFree(parent);
  return ok;
}

bool File_DeleteTreeUtf8(const char* path) {
  if (path == nullptr || path[0] == '\0') return false;
  // Trailing separators must go before lstat, because "link/" would be resolved to the link's
  // target and the link test below would miss it.
  std::string text = toSlashes(path);
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  struct stat st;
  if (::lstat(text.c_str(), &st) != 0) return false;
  // A link in place of the folder: remove the link, never what it points to.
  if (S_ISLNK(st.st_mode)) return ::unlink(text.c_str()) == 0;
  if (!S_ISDIR(st.st_mode)) return false;
  size_t cut = text.find_last_of('/');
  std::string parent = cut == std::string::npos ? std::string(".") : (cut == 0 ? std::string("/") : text.substr(0, cut));
  // "/x" gives parent "/" and name "x"; a bare "x" gives parent ".". For "/" itself the name is
  // empty, so fstatat fails in deleteEntry and nothing is deleted.
  std::string name = cut == std::string::npos ? text : text.substr(cut + 1);
  int parentFd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parentFd < 0) return false;
  bool ok = deleteEntry(parentFd, name.c_str());
  ::close(parentFd);
  return ok;
}

char* Filename_Dir(const char* path) {
  if (path == nullptr) return CopyText("", 0);
  size_t cut = lastSeparator(path);
  // "/x" and "x" both give "", so a caller that must tell them apart looks at the first character,
  // as File_MakePath does.
  if (cut == std::string::npos || cut == 0) return CopyText("", 0);
  return CopyText(path, cut);
}

char* Filename_Name(const char* path) {
  if (path == nullptr) return CopyText("", 0);
  size_t cut = lastSeparator(path);
  const char* name = cut == std::string::npos ? path : path + cut + 1;
  return CopyText(name, std::strlen(name));
}

char* Filename_Ext(const char* path) {
  if (path == nullptr) return CopyText("", 0);
  const char* dot = std::strrchr(path, '.');
  if (dot == nullptr) return CopyText("", 0);
  return CopyText(dot, std::strlen(dot));
}

char* Filename_Drive(const char* path) {
  if (path == nullptr) return CopyText("", 0);
  bool letter = (path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z');
  if (letter && path[1] == ':') return CopyText(path, 2);
  return CopyText("", 0);
}

char* GetCurrentDirectoryUtf8() {
  std::string buffer(256, '\0');
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    // ERANGE means the buffer is too small, so it doubles from 256 bytes. Other errors, such as a
    // current directory that was removed, or a buffer already above 1 MiB, give "/".
    if (errno != ERANGE || buffer.size() > (1u << 20)) return CopyText("/", 1);
    buffer.resize(buffer.size() * 2);
  }
  return CopyText(buffer.c_str(), std::strlen(buffer.c_str()));
}

char* Environment_GetVariable(const char* name) {
  if (name == nullptr) return nullptr;
  const char* value = std::getenv(name);
  if (value == nullptr) return nullptr;
  return CopyText(value, std::strlen(value));
}

void TempDirectory_Init() {
  const char* value = nullptr;
  for (const char* name : {"TMPDIR", "TEMP", "TMP"}) {
    value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') break;
    // A variable that is set but empty counts as unset; clearing the pointer lets the "/tmp"
    // default apply when the last one is empty.
    value = nullptr;
  }
  if (value == nullptr) value = "/tmp";
  MemFree(s_tempFolder);
  MemFree(s_tempFolderCopy);
  s_tempFolder = CopyText(value, std::strlen(value));
  s_tempFolderCopy = CopyText(value, std::strlen(value));
}

// The text stays owned here, and the next TempDirectory_Init frees it, so callers should not hold
// the pointer across that call.
const char* TempDirectory_Get() { return s_tempFolder != nullptr ? s_tempFolder : ""; }

void Text_SetLayerFormat(bool layerFormat) { s_layerFormat = layerFormat; }

// The result never grows, so the write position cannot overtake the read position. "a#b\#c"
// becomes a, LF, b, "#", c and returns 5.
int ConvertHashNewlines(char* text) {
  if (text == nullptr) return 0;
  auto isLead = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; };
  int count = 0;
  if (s_layerFormat) {
    for (const char* p = text; *p != '\0'; ++p) count += isLead(*p) ? 1 : 0;
    return count;
  }
  // '#' and '\' are ASCII, never part of a multi-byte character, so the
  // rewrite works on bytes and counts characters by their lead bytes.
  char* out = text;
  char previous = '\0';
  for (const char* in = text; *in != '\0'; ++in) {
    char c = *in;
    if (c == '#') {
      if (previous == '\\') {
        // The backslash was already written and counted as one character, so overwriting it leaves
        // the count right and out[-1] lies inside the text.
        out[-1] = '#';
      } else {
        *out++ = '\n';
        ++count;
      }
    } else {
      *out++ = c;
      if (isLead(c)) ++count;
    }
    // Holds the input byte, not the output: in "\##" the second "#" follows a "#", so it becomes
    // LF.
    previous = c;
  }
  *out = '\0';
  return count;
}

bool Support_False() { return false; }

uint32_t File_GetAttributes(const char* path, bool /*flag*/) {
  struct stat st;
  // stat follows links, so a link to a folder reports 16. Something that exists has 16 or 32 set,
  // which keeps 0 free to mean "not found".
  if (path == nullptr || path[0] == '\0' || ::stat(path, &st) != 0) return 0;
  uint32_t bits = 0;
  if (S_ISDIR(st.st_mode)) {
    bits |= 16;
  } else {
    bits |= 32;
  }
  // The mode bits, not access(): the answer must not depend on who asks.
  if ((st.st_mode & S_IWUSR) == 0) bits |= 1;
  char* name = Filename_Name(path);
  if (name[0] == '.') bits |= 2;
  MemFree(name);
  return bits & 0x37;
}

void FileFindList_Add(FileFindList* list, const char* name) {
  if (name == nullptr || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return;
  for (int i = 0; i < list->count; ++i) {
    // The comparison is exact, so "A" and "a" are both kept. A repeated name keeps its first
    // position.
    if (std::strcmp(list->names[i], name) == 0) return;
  }
  if (list->count == list->capacity) {
    int grown = list->capacity > 0 ? list->capacity * 2 : 16;
    list->names = static_cast<char**>(QB_REALLOC(list->names, static_cast<uint32_t>(grown * sizeof(char*))));
    list->capacity = grown;
  }
  list->names[list->count++] = CopyText(name, std::strlen(name));
}

// The names array and its capacity survive for reuse; only the texts are freed.
void FileFindList_Clear(FileFindList* list) {
  for (int i = 0; i < list->count; ++i) MemFree(list->names[i]);
  list->count = 0;
  list->index = 0;
  list->active = false;
}

// Appends without clearing, so a caller starting a new search clears the list first. Each mask's
// names are sorted separately, and a name found by both appears once, among the save area's.
void FileFind_Collect(FileFindList* list, const char* saveMask, const char* gameMask, uint32_t attributes) {
  collectOne(list, saveMask, attributes);
  collectOne(list, gameMask, attributes);
}
