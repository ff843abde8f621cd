// File-system and process support of the foundation: folders, file names,
// the current directory, environment variables, the temporary folder, the
// old-format "#" line breaks, attributes and the file-find list. Texts are
// UTF-8; "new text" results are MemAlloc blocks (free with MemFree).
#pragma once
#include <cstdint>

bool File_Exists(const char* path);       // exists, and is neither a folder nor a device
bool Directory_Exists(const char* path);  // exists and is a folder
bool File_CreateDirectory(const char* path);
// Removes one trailing "\" or "/" in place when the text has at least 2 characters.
void File_StripTrailingBackslash(char* path);
// Creates the folder with every missing parent; true when it exists afterwards.
bool File_MakePath(const char* path);
// Deletes a folder with everything in it; true when the folder itself was
// removed. Symbolic links are removed as links: their targets are never
// entered or deleted. A path that is itself a link removes only the link.
bool File_DeleteTreeUtf8(const char* path);

// New texts.
char* Filename_Dir(const char* path);    // before the last "\" or "/"; "" when none or first
char* Filename_Name(const char* path);   // after the last "\" or "/", or the whole path
char* Filename_Ext(const char* path);    // from the last "." (included), or ""
char* Filename_Drive(const char* path);  // "C:" form; "" for paths without a drive letter
char* GetCurrentDirectoryUtf8();
// The variable's value, or null when it is not set.
char* Environment_GetVariable(const char* name);

// The temporary folder: $TMPDIR, else $TEMP, else $TMP, else "/tmp".
void TempDirectory_Init();
const char* TempDirectory_Get();

// Games whose data uses the layer format leave "#" alone; set from the
// game header.
void Text_SetLayerFormat(bool layerFormat);
// Old-format rule, in place: "#" becomes LF and "\#" becomes "#". Returns the
// number of UTF-8 characters of the result (0 for null).
int ConvertHashNewlines(char* text);
bool Support_False();

// Attribute bits of a path: 1 read-only, 2 hidden (name begins with "."),
// 16 folder, 32 archive (every regular file); 0 when nothing is there. The
// flag is not read.
uint32_t File_GetAttributes(const char* path, bool flag);

// Names collected by file_find_first: unique, never "." or "..".
struct FileFindList {
  int index;
  int count;
  int capacity;
  char** names;  // owned texts
  bool active;
};
extern FileFindList g_FileFindList;
void FileFindList_Add(FileFindList* list, const char* name);
void FileFindList_Clear(FileFindList* list);  // frees the names, inactive
// Adds the names matching each mask (a resolved path whose last component
// may hold "*" and "?", matched ignoring ASCII case; "*.*" matches every
// name) whose attributes pass the filter: a file when its bits share one with
// `attributes` or `attributes` is 0 or 16; a folder when `attributes` has 16.
// Either mask may be empty (skipped).
void FileFind_Collect(FileFindList* list, const char* saveMask, const char* gameMask, uint32_t attributes);
