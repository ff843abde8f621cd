// The file sandbox: every file the runner touches for the game goes through
// here. Names from game code ("\" or "/" separators, relative or absolute,
// "." and "..") are resolved lexically onto a few roots: the game folder
// (reading), the save area (reading and writing), the launching game's save
// area, and files or folders the user or the runner allowed explicitly.
// Anything else resolves to the empty path, on which every open fails.
//
// Linux forms of the roots: the save area is
// ${XDG_DATA_HOME:-$HOME/.local/share}/<project>/, or
// ${XDG_CONFIG_HOME:-$HOME/.config}/<project>/ when the game header's flag
// 0x2000 is set. Paths are UTF-8 with "/" separators once resolved.
#pragma once
#include <functional>
#include <cstdint>
#include <cstdio>
#include <string>

// Resolved paths longer than this resolve to the empty path.
constexpr size_t LOADSAVE_MAX_PATH = 1023;

// --- Roots (set by the runner core while it locates the game) -------------

// The game data file's path; the game folder is its folder (made absolute
// against the current directory). Until set, the current directory at first
// use is the game folder.
void LoadSave_SetGameFilePath(const char* path);
// The folder of the game data file with one trailing "/"; cached.
const std::string& GetGameFolder();
// Project name from the game header, and its flag 0x2000 (save area under
// the configuration folder). Either drops the cached save prefix. The name
// has "/" and "\" replaced by "_"; "." and ".." are refused (empty name).
void LoadSave_SetProjectName(const char* name);
void LoadSave_SetSaveInConfigFolder(bool configFolder);
// Drops the cached save prefix so the next use computes it again (not one
// set by LoadSave_SetSavePrefix).
void LoadSave_ResetSavePrefix();
// Makes `folder` (absolute, or against the current directory) the save area
// whatever the project name, until called again; null or "" goes back to
// the area worked out from the project name. A game started by a game
// change uses the save folder that came with the request.
void LoadSave_SetSavePrefix(const char* folder);
// The save area with one trailing "/", computed once (the console prints
// "SavePrePend = %s\n"); empty while the project name is empty.
const std::string& GetSavePrefix();
// The working directory as the game file was named (built-in variable
// working_directory); null clears it.
void LoadSave_SetWorkingDirectory(const char* folder);
// ParentSavePrefix: the save area of the game that launched this one; null
// clears it.
void LoadSave_SetParentSavePrefix(const char* prefix);

// --- Allow lists ----------------------------------------------------------

struct AllowListEntry {
  AllowListEntry* next;
  char* path;       // owned, normalised absolute path
  uint8_t folder;   // 1: matches the folder and everything below it; 0: only this file
};
// Head pointers; entries live until the process ends.
extern AllowListEntry* OpenAllowList;
extern AllowListEntry* SaveAllowList;

// Pushes a copy of `path` (normalised) onto the front of *list.
void LoadSave_AllowListAdd(AllowListEntry** list, const char* path, bool folder);
// True when an entry matches `path`: a folder entry when the path is the
// folder or lies below it (the match ends at a separator), a file entry when
// the whole texts are equal ignoring letter case.
bool LoadSave_IsAllowed(const AllowListEntry* list, const char* path);
// The same test over folder entries only.
bool LoadSave_IsAllowListed(const AllowListEntry* list, const char* path);

// --- Resolution -----------------------------------------------------------

// The path to read `name` from the game's own files, or "" when it lies
// outside the read roots. Inside the game folder a name that does not exist
// as spelt falls back to a case-insensitive match of each component.
std::string LoadSave_ResolveBundlePath(const char* name);
// The path to use for `name` in the save area, or "" when refused (the
// output console then prints "Error! not allowing save with filename '%s'.").
std::string LoadSave_ResolveSavePath(const char* name);
// `name` made absolute against the current directory with "\" read as "/",
// "." and ".." removed lexically, no trailing "/" except for "/" itself.
std::string LoadSave_FullPath(const char* name);

// --- Whole files ------------------------------------------------------------

bool LoadSave_BundleFileExists(const char* name);
bool LoadSave_SaveFileExists(const char* name);
// The whole file in a new MemAlloc block (free with MemFree; 1 byte for an
// empty file, no terminating zero added) and its size; null when it cannot be
// read (the size is then left untouched).
uint8_t* LoadSave_ReadBundleFile(const char* name, uint32_t* size);
uint8_t* LoadSave_ReadSaveFile(const char* name, uint32_t* size);
// The file from the save area when it exists there, else from the game's own
// files; null when neither has it.
uint8_t* LoadSave_ReadSaveOrBundleFile(const char* name, uint32_t* size);
// Resolves for saving, creates the missing folders and replaces the file
// with `length` bytes, written beside it and renamed over it; true only when
// every byte was written and the file closed and renamed (otherwise the
// older file is left as it was).
bool LoadSave_WriteSaveFile(const char* name, const void* data, uint32_t length);
// Gives the next chunk of a file being written: its bytes in *chunk and its
// length, 0 at the end, below 0 when the source failed.
using SaveChunkReader = std::function<int64_t(const void** chunk)>;
// LoadSave_WriteSaveFile for a file that arrives in chunks: nothing of it
// replaces the old file unless every chunk came and was written.
bool LoadSave_StreamSaveFile(const char* name, const SaveChunkReader& read);
bool LoadSave_DeleteSaveFile(const char* name);

// --- Without resolution (the path is used as given) -------------------------

FILE* LoadSave_fopen(const char* path, const char* mode);
// True when the path is a file that opens for reading.
bool LoadSave_FileReadable(const char* path);
uint8_t* LoadSave_ReadWholeFile(const char* path, uint32_t* size);
// Creates the folder part of the path (up to its last "\", else "/") with
// every missing parent.
void File_EnsureDirectoryOf(const char* path);
void LoadSave_Nop();

// Makes the ini files and the byte stream read and write through this layer
// (FileReader_Install); the runner core calls it at start-up.
void LoadSave_InstallFileReader();
