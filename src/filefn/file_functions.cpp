/*
 * Registers the script-callable file functions and holds the argument and result helpers their
 * handlers share. InitFileFunctions installs the sandboxed reader, zeroes the slot tables, then
 * walks one ordered list of names: a row with its own handler goes in directly, a null one is
 * looked up in a small replaceable table of ini, HTTP and JSON handlers. That lookup happens once,
 * during registration, so a replacement has to be in place before it. FileFunctions_Shutdown ends
 * the cycle by closing what is still open and freeing the find results.
 */
#include "filefn/file_functions.h"

#include <cstring>

#include "base/file_sandbox.h"
#include "data/ds_json.h"
#include "filefn/file_fn_internal.h"
#include "vm/arg_readers.h"
#include "vm/error.h"

namespace filefn {

// Only the upper bound is checked, so index must not be negative. Callers have to expect nullptr,
// which is why they test it before building a std::string or printing it.
const char* StringArg(int argc, RValue* args, int index) { return index < argc ? Arg_GetString(args, index) : nullptr; }

// The 0 for a missing argument suits the slot handlers: slots start at 1, so a call without an id
// is refused like any other bad id.
int32_t IntArg(int argc, RValue* args, int index) { return index < argc ? Arg_GetInt32(args, index) : 0; }

// Lets a caller see a number before integer conversion; F_FileBinSeek compares this value with its
// limit first and converts with IntArg afterwards.
double RealArg(int argc, RValue* args, int index) { return index < argc ? Arg_GetReal(args, index) : 0.0; }

bool IsStringArg(int argc, RValue* args, int index) { return index < argc && RValue_Kind(&args[index]) == VALUE_STRING; }

// The old value is released while its pointer is still in place; clearing pRefString first would
// lose the reference it holds.
void SetNoText(RValue* result) {
  RValue_Release(result);
  result->pRefString = nullptr;
  result->flags = 0;
  result->kind = VALUE_STRING;
}

// Only a char pointer is passed on, without the length, so a zero byte inside the text ends the
// string the script gets.
void SetText(RValue* result, const std::string& text) { RValue_SetString(result, text.c_str()); }

// Callers treat the empty result differently: F_FileTextOpenRead gives up, while F_FileBinOpen and
// F_ZipUnzip fall back to the save-area path.
std::string ExistingPath(const char* name) {
  if (LoadSave_SaveFileExists(name)) return LoadSave_ResolveSavePath(name);
  if (LoadSave_BundleFileExists(name)) return LoadSave_ResolveBundlePath(name);
  return std::string();
}

}  // namespace filefn

using namespace filefn;

namespace {

// Rows this family registers for the ini, HTTP and JSON modules: the ini
// handlers live here, the JSON ones in data, HTTP installs its own.
struct ForeignRow {
  const char* name;
  BuiltinFunction handler;
};
// Not const, because FileFunctions_SetHandler replaces handlers in place. A null handler is legal
// and means that no module has supplied one yet.
ForeignRow s_foreign[] = {
    {"ini_open_from_string", F_IniOpenFromString},
    {"ini_open", F_IniOpen},
    {"ini_close", F_IniClose},
    {"ini_read_string", F_IniReadString},
    {"ini_read_real", F_IniReadReal},
    {"ini_write_string", F_IniWriteString},
    {"ini_write_real", F_IniWriteReal},
    {"ini_key_exists", F_IniKeyExists},
    {"ini_section_exists", F_IniSectionExists},
    {"ini_key_delete", F_IniKeyDelete},
    {"ini_section_delete", F_IniSectionDelete},
    {"http_post_string", nullptr},
    {"http_get", nullptr},
    {"http_get_file", nullptr},
    {"http_request", nullptr},
    {"json_encode", F_JsonEncode},
    {"json_decode", F_JsonDecode},
};

// Never returns null, so every registered row is callable. A name absent from s_foreign gets the
// same fallback as one without a handler, which means a new null row in InitFileFunctions needs an
// entry in s_foreign too.
BuiltinFunction foreign(const char* name) {
  for (const ForeignRow& row : s_foreign) {
    if (std::strcmp(row.name, name) == 0) return row.handler != nullptr ? row.handler : Function_NotAvailable;
  }
  return Function_NotAvailable;
}

}  // namespace

// Changes s_foreign only. InitFileFunctions has copied the pointers out by the time it returns, so
// a later call does not reach the registered function. Passing a null handler puts the name back
// to the fallback.
bool FileFunctions_SetHandler(const char* name, BuiltinFunction handler) {
  if (name == nullptr) return false;
  for (ForeignRow& row : s_foreign) {
    if (std::strcmp(row.name, name) == 0) {
      row.handler = handler;
      return true;
    }
  }
  return false;
}

void InitFileFunctions() {
  // The runner core installs the sandboxed reader at start-up already; doing
  // it here too means no build of the runner can leave ini files, byte
  // streams and buffers writing outside the save area.
  LoadSave_InstallFileReader();
  // Both calls zero their tables without closing or freeing anything, so no slot may own a handle
  // or a name at this point.
  TextFiles_Clear();
  BinaryFiles_Clear();
  struct Row {
    const char* name;
    BuiltinFunction handler;  // null: a foreign row
    int argCount;
  };
  const Row rows[] = {
      {"file_bin_open", F_FileBinOpen, 2},
      {"file_bin_rewrite", F_FileBinRewrite, 1},
      {"file_bin_close", F_FileBinClose, 1},
      {"file_bin_position", F_FileBinPosition, 1},
      {"file_bin_size", F_FileBinSize, 1},
      {"file_bin_seek", F_FileBinSeek, 2},
      {"file_bin_read_byte", F_FileBinReadByte, 1},
      {"file_bin_write_byte", F_FileBinWriteByte, 2},
      {"file_text_open_from_string", F_FileTextOpenFromString, 1},
      {"file_text_open_read", F_FileTextOpenRead, 1},
      {"file_text_open_write", F_FileTextOpenWrite, 1},
      {"file_text_open_append", F_FileTextOpenAppend, 1},
      {"file_text_close", F_FileTextClose, 1},
      {"file_text_read_string", F_FileTextReadString, 1},
      {"file_text_read_real", F_FileTextReadReal, 1},
      {"file_text_readln", F_FileTextReadln, 1},
      {"file_text_eof", F_FileTextEof, 1},
      {"file_text_eoln", F_FileTextEoln, 1},
      {"file_text_write_string", F_FileTextWriteString, 2},
      {"file_text_write_real", F_FileTextWriteReal, 2},
      {"file_text_writeln", F_FileTextWriteln, 1},
      {"file_open_read", F_FileOpenRead, 1},
      {"file_open_write", F_FileOpenWrite, 1},
      {"file_open_append", F_FileOpenAppend, 1},
      {"file_close", F_FileClose, 0},
      {"file_read_string", F_FileReadString, 0},
      {"file_read_real", F_FileReadReal, 0},
      {"file_readln", F_FileReadln, 0},
      {"file_eof", F_FileEof, 0},
      {"file_write_string", F_FileWriteString, 1},
      {"file_write_real", F_FileWriteReal, 1},
      {"file_writeln", F_FileWriteln, 0},
      {"file_exists", F_FileExists, 1},
      {"file_delete", F_FileDelete, 1},
      {"file_rename", F_FileRename, 2},
      {"file_copy", F_FileCopy, 2},
      {"directory_exists", F_DirectoryExists, 1},
      {"directory_create", F_DirectoryCreate, 1},
      {"directory_destroy", F_DirectoryDestroy, 1},
      {"file_find_first", F_FileFindFirst, 2},
      {"file_find_next", F_FileFindNext, 0},
      {"file_find_close", F_FileFindClose, 0},
      {"file_attributes", F_FileAttributes, 2},
      {"filename_name", F_FilenameName, 1},
      {"filename_path", F_FilenamePath, 1},
      {"filename_dir", F_FilenameDir, 1},
      {"filename_drive", F_FilenameDrive, 1},
      {"filename_ext", F_FilenameExt, 1},
      {"filename_change_ext", F_FilenameChangeExt, 2},
      {"execute_program", F_ExecuteProgram, 3},
      {"execute_shell", F_ExecuteShell, 2},
      {"parameter_count", F_ParameterCount, 0},
      {"parameter_string", F_ParameterString, 1},
      {"environment_get_variable", F_EnvironmentGetVariable, 1},
      {"ini_open_from_string", nullptr, 1},
      {"ini_open", nullptr, 1},
      {"ini_close", nullptr, 0},
      {"ini_read_string", nullptr, 3},
      {"ini_read_real", nullptr, 3},
      {"ini_write_string", nullptr, 3},
      {"ini_write_real", nullptr, 3},
      {"ini_key_exists", nullptr, 2},
      {"ini_section_exists", nullptr, 1},
      {"ini_key_delete", nullptr, 2},
      {"ini_section_delete", nullptr, 1},
      {"http_post_string", nullptr, 2},
      {"http_get", nullptr, 1},
      {"http_get_file", nullptr, 2},
      {"http_request", nullptr, 4},
      {"json_encode", nullptr, 1},
      {"json_decode", nullptr, 1},
      {"zip_unzip", F_ZipUnzip, 2},
      {"load_csv", F_LoadCsv, 1},
  };
  // Adding or removing a row breaks the build until this number is changed as well, which guards
  // against a row lost by accident.
  static_assert(sizeof(rows) / sizeof(rows[0]) == 73, "the file family registers 73 names");
  for (const Row& row : rows) Function_Add(row.name, row.handler != nullptr ? row.handler : foreign(row.name), row.argCount);
}

void FileFunctions_Shutdown() {
  // Open files come first because closing them is what writes their contents back; the find list
  // holds only names.
  BinaryFiles_Shutdown();
  TextFiles_Shutdown();
  FindList_Clear();
}
