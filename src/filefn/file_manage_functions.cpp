// Built-ins that manage files rather than read them: existence, deletion,
// renaming, copying, folders, finding, attributes, file names, programs,
// command-line parameters, the environment, zip and CSV.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/console.h"
#include "base/csv_load.h"
#include "base/file_sandbox.h"
#include "base/file_system.h"
#include "base/mem_alloc.h"
#include "base/process.h"
#include "filefn/file_fn_internal.h"
#include "filefn/file_functions.h"
#include "vm/arg_readers.h"
#include "vm/error.h"

namespace filefn {
namespace {

// Both pointers are null until the runner installs its own. The handlers below test count first
// and treat a null one as zero parameters, so token is not called then.
CommandLineTokens s_tokens = {nullptr, nullptr};

// Takes ownership of text from the base helpers: it is copied, then released with MemFree, and the
// caller must not use the pointer again. Null becomes an empty string.
std::string take(char* text) {
  std::string out = text != nullptr ? text : "";
  MemFree(text);
  return out;
}

// Renames without replacing an existing target, as the original platform's
// rename does.
bool renameNoReplace(const char* from, const char* to) {
  // The kernel checks for the target and renames in one step, so no other process can create the
  // target in between.
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  // Only these two errors mean that the flag is unsupported. Others, such as EEXIST for an
  // existing target, are real failures and must not reach the fallback.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without the flag: link and unlink refuse an existing target too.
  if (::link(from, to) != 0) return false;
  ::unlink(from);
  // Between link and unlink the file has both names, so its data is never without one. Folders
  // cannot be hard-linked, so on this route renaming a folder reports failure.
  return true;
}

// Whether the folder holding `path` is, after following links, inside the
// save area, or the path is the save area itself, or it is explicitly
// allowed. A link among the parent folders must not carry a deletion out of
// the save area.
bool physicallyInSaveArea(const std::string& path) {
  // The allow list is asked with the path as given, before any link is resolved, and a match skips
  // the checks below.
  if (LoadSave_IsAllowed(SaveAllowList, path.c_str())) return true;
  // Trailing slashes are dropped here and from the path below, so that "/data/save/" and
  // "/data/save" compare as equal. The size test keeps a lone "/" intact.
  std::string prefix = GetSavePrefix();
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  std::string parent = path;
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  // The save area itself has to pass here, since its parent folder lies outside and would fail the
  // test below.
  if (parent == prefix) return true;
  size_t cut = parent.find_last_of('/');
  // "/data/save/a/b" gives "/data/save/a". A path directly under the root, such as "/x", has its
  // slash at 0 and gives "/", as does a path with no slash.
  parent = cut == std::string::npos || cut == 0 ? std::string("/") : parent.substr(0, cut);
  // The parent is resolved, not the target itself. realpath returns null when a folder does not
  // exist, and then inside stays false and the deletion is refused. Its buffers come from malloc,
  // hence free rather than MemFree.
  char* realParent = ::realpath(parent.c_str(), nullptr);
  char* realSave = ::realpath(prefix.c_str(), nullptr);
  bool inside = false;
  if (realParent != nullptr && realSave != nullptr) {
    size_t n = std::strlen(realSave);
    // A matching prefix alone is not enough: with the save area "/data/save", the folder
    // "/data/save2" matches all ten characters, but the next one is '2', neither the end nor a
    // slash, so it counts as outside.
    inside = std::strncmp(realParent, realSave, n) == 0 && (realParent[n] == '\0' || realParent[n] == '/');
  }
  ::free(realParent);
  ::free(realSave);
  return inside;
}

// The folder of filename_dir and filename_path: the path's own folder, else
// the folder of the file where it exists (save area first).
std::string folderOf(const char* path) {
  // A bare name such as "a.txt" has no folder of its own, so the answer then depends on where the
  // file exists; if it exists nowhere, the result stays empty.
  std::string folder = take(Filename_Dir(path));
  if (folder.empty()) {
    std::string found = ExistingPath(path);
    if (!found.empty()) folder = take(Filename_Dir(found.c_str()));
  }
  // Drops one trailing separator of either kind, so "a/b/" becomes "a/b", but leaves a single "/"
  // alone. F_FilenamePath adds its own slash afterwards.
  if (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  return folder;
}

}  // namespace

// Goes further than F_FileFindClose: the names array is released too and the whole record reset.
// The list is cleared first, while the array it works on still exists.
void FindList_Clear() {
  FileFindList_Clear(&g_FileFindList);
  MemFree(g_FileFindList.names);
  g_FileFindList = FileFindList{0, 0, 0, nullptr, false};
}

void F_FileExists(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  const char* name = StringArg(argc, args, 0);
  RValue_SetReal(result, LoadSave_BundleFileExists(name) || LoadSave_SaveFileExists(name) ? 1 : 0);
}

void F_FileDelete(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  const char* name = StringArg(argc, args, 0);
  // A missing file leaves the result as the caller set it; 0 is written only when the deletion was
  // tried and failed.
  if (!LoadSave_SaveFileExists(name)) return;
  RValue_SetReal(result, LoadSave_DeleteSaveFile(name) ? 1 : 0);
}

void F_FileRename(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  const char* from = StringArg(argc, args, 0);
  const char* to = StringArg(argc, args, 1);
  // Only the save area is asked, so a file that exists just in the game folder is not renamed.
  if (!LoadSave_SaveFileExists(from)) return;
  std::string oldPath = LoadSave_ResolveSavePath(from);
  std::string newPath = LoadSave_ResolveSavePath(to);
  // A name the resolver refuses comes back empty. That leaves the result untouched, whereas a
  // rename that was tried and failed gives 0.
  if (oldPath.empty() || newPath.empty()) return;
  RValue_SetReal(result, renameNoReplace(oldPath.c_str(), newPath.c_str()) ? 1 : 0);
}

void F_FileCopy(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  // Stays in place on every early return below. Success here is 0, not the 1 used by the delete
  // and rename handlers.
  RValue_SetReal(result, -1);
  const char* from = StringArg(argc, args, 0);
  const char* to = StringArg(argc, args, 1);
  std::string source = ExistingPath(from);
  std::string destination = LoadSave_ResolveSavePath(to);
  File_EnsureDirectoryOf(destination.c_str());
  // The whole source is read before the destination is opened: copying a
  // file onto itself must not truncate it first.
  uint32_t size = 0;
  uint8_t* data = LoadSave_ReadWholeFile(source.c_str(), &size);
  // Second try through the game-folder reader, which takes the script's name rather than the
  // resolved path.
  if (data == nullptr) data = LoadSave_ReadBundleFile(from, &size);
  if (data == nullptr) {
    g_OutputConsole->Output("Unable to open source file %s\n", from != nullptr ? from : "");
    return;
  }
  FILE* out = LoadSave_fopen(destination.c_str(), "wb");
  if (out == nullptr) {
    g_OutputConsole->Output("Unable to open destination file %s\n", to != nullptr ? to : "");
    MemFree(data);
    return;
  }
  bool written = size == 0 || std::fwrite(data, 1, size, out) == size;
  // fclose stands first in the condition so that it runs even after a short write. Its own result
  // counts too, because buffered data may fail to reach the disk only at this point.
  written = std::fclose(out) == 0 && written;
  MemFree(data);
  if (written) RValue_SetReal(result, 0);
}

void F_DirectoryExists(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  const char* name = StringArg(argc, args, 0);
  // Either area is enough; the game folder is asked only when the save area has no such folder.
  bool found = Directory_Exists(LoadSave_ResolveSavePath(name).c_str()) ||
               Directory_Exists(LoadSave_ResolveBundlePath(name).c_str());
  RValue_SetReal(result, found ? 1 : 0);
}

void F_DirectoryCreate(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  std::string path = LoadSave_ResolveSavePath(StringArg(argc, args, 0));
  RValue_SetReal(result, File_MakePath(path.c_str()) ? 1 : 0);
}

void F_DirectoryDestroy(RValue*, CInstance*, CInstance*, int argc, RValue* args) {
  std::string path = LoadSave_ResolveSavePath(StringArg(argc, args, 0));
  // An empty path is a refused name. Both tests must come before the delete, which removes a whole
  // tree, and the script is told nothing when they fail.
  if (path.empty() || !physicallyInSaveArea(path)) return;
  File_DeleteTreeUtf8(path.c_str());
}

void F_FileFindFirst(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  // Set first, so that a search without matches gives a string without text instead of whatever
  // the result held.
  SetNoText(result);
  // There is one list for the whole program, so starting a search drops the names of the previous
  // one, even if it was not finished.
  FileFindList_Clear(&g_FileFindList);
  const char* mask = StringArg(argc, args, 0);
  uint32_t attributes = argc > 1 ? Arg_GetUInt32(args, 1) : 0;
  std::string saveMask = LoadSave_ResolveSavePath(mask);
  std::string gameMask = LoadSave_ResolveBundlePath(mask);
  // Matches from the save area and the game folder go into the same list; a missing attributes
  // argument counts as 0.
  FileFind_Collect(&g_FileFindList, saveMask.c_str(), gameMask.c_str(), attributes);
  if (g_FileFindList.count == 0) return;
  g_FileFindList.active = true;
  SetText(result, g_FileFindList.names[0]);
}

void F_FileFindNext(RValue* result, CInstance*, CInstance*, int, RValue*) {
  SetNoText(result);
  if (!g_FileFindList.active) return;
  // Incremented before the read because F_FileFindFirst has already handed out names[0]. Calls
  // past the end keep returning a string without text and do not touch the array.
  ++g_FileFindList.index;
  if (g_FileFindList.index < g_FileFindList.count) SetText(result, g_FileFindList.names[g_FileFindList.index]);
}

void F_FileFindClose(RValue*, CInstance*, CInstance*, int, RValue*) {
  if (g_FileFindList.active) FileFindList_Clear(&g_FileFindList);
}

void F_FileAttributes(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  std::string path = ExistingPath(StringArg(argc, args, 0));
  // For a file in neither area the result is left untouched. The function is registered with two
  // arguments, but only the name is read.
  if (path.empty()) return;
  RValue_SetReal(result, File_GetAttributes(path.c_str(), false));
}

namespace {

// filename_name, filename_ext and filename_drive: one part of the path, a
// string without text for a null path.
void filenamePart(RValue* result, int argc, RValue* args, char* (*part)(const char*)) {
  // The part function must return text that take may free, as the Filename_ helpers passed in
  // below do.
  const char* path = StringArg(argc, args, 0);
  if (path == nullptr) return SetNoText(result);
  SetText(result, take(part(path)));
}

}  // namespace

void F_FilenameName(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  filenamePart(result, argc, args, Filename_Name);
}

void F_FilenameExt(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  filenamePart(result, argc, args, Filename_Ext);
}

void F_FilenameDrive(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  filenamePart(result, argc, args, Filename_Drive);
}

void F_FilenameDir(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  const char* path = StringArg(argc, args, 0);
  if (path == nullptr) {
    Error_Report("null string passed to filename_dir", true);
    return;
  }
  // An empty folder gives an empty string here, while F_FilenamePath answers with a string without
  // text.
  SetText(result, folderOf(path));
}

void F_FilenamePath(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  const char* path = StringArg(argc, args, 0);
  if (path == nullptr) {
    Error_Report("null string passed to filename_path", true);
    return;
  }
  std::string folder = folderOf(path);
  if (folder.empty()) return SetNoText(result);
  // Folders here are separated by "/", which the file layer reads as "\" too.
  SetText(result, folder + "/");
}

void F_FilenameChangeExt(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  const char* path = StringArg(argc, args, 0);
  if (path == nullptr) return SetNoText(result);
  const char* extension = StringArg(argc, args, 1);
  std::string ext = extension != nullptr ? extension : "";
  std::string text = path;
  // The cut is made at the last dot, so "a.tar.gz" with ".zip" becomes "a.tar.zip".
  size_t dot = text.find_last_of('.');
  if (dot != std::string::npos) {
    // The old dot goes with the old extension and none is added: "save.dat" with ".txt" gives
    // "save.txt", and with an empty extension "save".
    SetText(result, text.substr(0, dot) + ext);
  } else if (!ext.empty() && ext[0] != '.') {
    // Only a name without a dot gets one supplied: "save" with "txt" gives "save.txt".
    SetText(result, text + "." + ext);
  } else {
    SetText(result, text + ext);
  }
}

void F_ExecuteProgram(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  const char* program = StringArg(argc, args, 0);
  std::string programText = program != nullptr ? program : "";
  std::string arguments = StringArg(argc, args, 1) != nullptr ? StringArg(argc, args, 1) : "";
  bool wait = argc > 2 && Arg_GetBool(args, 2);
  std::string folder = take(GetCurrentDirectoryUtf8());
  // A missing program is passed on as null, not as an empty string, so the two stay
  // distinguishable. The result is written only on failure; after a successful start it keeps the
  // caller's value.
  if (!Process_Execute(program != nullptr ? programText.c_str() : nullptr, arguments.c_str(), folder.c_str(), wait)) {
    RValue_SetReal(result, -1);
    g_OutputConsole->Output("Cannot execute %s\n", programText.c_str());
  }
}

void F_ExecuteShell(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  const char* target = StringArg(argc, args, 0);
  // Without a target nothing is started, and neither a result nor a message is produced.
  if (target == nullptr) return;
  std::string targetText = target;
  std::string arguments = StringArg(argc, args, 1) != nullptr ? StringArg(argc, args, 1) : "";
  std::string folder = take(GetCurrentDirectoryUtf8());
  if (!Process_Shell(targetText.c_str(), arguments.c_str(), folder.c_str())) {
    RValue_SetReal(result, -1);
    g_OutputConsole->Output("Cannot execute %s\n", targetText.c_str());
  }
}

void F_ParameterCount(RValue* result, CInstance*, CInstance*, int, RValue*) {
  RValue_SetReal(result, s_tokens.count != nullptr ? s_tokens.count() : 0);
}

void F_ParameterString(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  int index = IntArg(argc, args, 0);
  int count = s_tokens.count != nullptr ? s_tokens.count() : 0;
  // Upholds the range that token requires, 0 <= index < count(). With three parameters 0 to 2 pass
  // and 3 does not. A call without an argument asks for index 0.
  if (index < 0 || index >= count) return SetNoText(result);
  const char* token = s_tokens.token(index);
  if (token == nullptr) return SetNoText(result);
  SetText(result, token);
}

void F_EnvironmentGetVariable(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  // Set before the lookup, so an unset variable gives a string without text.
  SetNoText(result);
  char* value = Environment_GetVariable(StringArg(argc, args, 0));
  if (value == nullptr) return;
  SetText(result, take(value));
}

void F_ZipUnzip(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  const char* archive = StringArg(argc, args, 0);
  std::string archivePath = ExistingPath(archive);
  // Found in neither area, the name still resolves to a save-area path, so that Command_Unzip has
  // something to try and reports 0 when it cannot open it.
  if (archivePath.empty()) archivePath = LoadSave_ResolveSavePath(archive);
  std::string destination = LoadSave_ResolveSavePath(StringArg(argc, args, 1));
  RValue_SetReal(result, Command_Unzip(archivePath.c_str(), destination.c_str()));
}

void F_LoadCsv(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  RValue_SetReal(result, -1);
  if (!IsStringArg(argc, args, 0)) {
    Error_Report("load_csv - parameter should be a filename", false);
    return;
  }
  // Replaces the -1 set above, which therefore remains only when the argument is missing or is not
  // a string.
  RValue_SetReal(result, CSV_Load(StringArg(argc, args, 0)));
}

}  // namespace filefn

void FileFunctions_SetCommandLine(const CommandLineTokens* tokens) {
  // The struct is copied, so the caller's copy may go away, but the functions it points to must
  // stay callable. Null puts back the state without parameters.
  filefn::s_tokens = tokens != nullptr ? *tokens : CommandLineTokens{nullptr, nullptr};
}

// Refers to the live record, so a later FileFunctions_SetCommandLine shows through a reference
// obtained earlier.
const CommandLineTokens& FileFunctions_CommandLine() { return filefn::s_tokens; }
