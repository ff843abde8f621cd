// Shared by the handlers of the file family.
#pragma once
#include <cstdint>
#include <string>

#include "vm/function_table.h"
#include "vm/rvalue.h"

namespace filefn {

// Argument helpers: a missing argument reads as null text or 0, so a short
// call never reads past the argument array.
const char* StringArg(int argc, RValue* args, int index);
int32_t IntArg(int argc, RValue* args, int index);
double RealArg(int argc, RValue* args, int index);
bool IsStringArg(int argc, RValue* args, int index);

// A string value without a text record.
void SetNoText(RValue* result);
void SetText(RValue* result, const std::string& text);

// "save area when the file exists there, else game folder when it exists
// there", the rule most file built-ins share; "" when in neither.
std::string ExistingPath(const char* name);

void TextFiles_Clear();
void TextFiles_Shutdown();
void BinaryFiles_Clear();
void BinaryFiles_Shutdown();
void FindList_Clear();

// Handlers, in the files that hold them.
#define QB_FILEFN(name) void name(RValue* result, CInstance* self, CInstance* other, int argc, RValue* args)
QB_FILEFN(F_FileBinOpen);
QB_FILEFN(F_FileBinRewrite);
QB_FILEFN(F_FileBinClose);
QB_FILEFN(F_FileBinPosition);
QB_FILEFN(F_FileBinSize);
QB_FILEFN(F_FileBinSeek);
QB_FILEFN(F_FileBinReadByte);
QB_FILEFN(F_FileBinWriteByte);
QB_FILEFN(F_FileTextOpenFromString);
QB_FILEFN(F_FileTextOpenRead);
QB_FILEFN(F_FileTextOpenWrite);
QB_FILEFN(F_FileTextOpenAppend);
QB_FILEFN(F_FileTextClose);
QB_FILEFN(F_FileTextReadString);
QB_FILEFN(F_FileTextReadReal);
QB_FILEFN(F_FileTextReadln);
QB_FILEFN(F_FileTextEof);
QB_FILEFN(F_FileTextEoln);
QB_FILEFN(F_FileTextWriteString);
QB_FILEFN(F_FileTextWriteReal);
QB_FILEFN(F_FileTextWriteln);
QB_FILEFN(F_FileOpenRead);
QB_FILEFN(F_FileOpenWrite);
QB_FILEFN(F_FileOpenAppend);
QB_FILEFN(F_FileClose);
QB_FILEFN(F_FileReadString);
QB_FILEFN(F_FileReadReal);
QB_FILEFN(F_FileReadln);
QB_FILEFN(F_FileEof);
QB_FILEFN(F_FileWriteString);
QB_FILEFN(F_FileWriteReal);
QB_FILEFN(F_FileWriteln);
QB_FILEFN(F_FileExists);
QB_FILEFN(F_FileDelete);
QB_FILEFN(F_FileRename);
QB_FILEFN(F_FileCopy);
QB_FILEFN(F_DirectoryExists);
QB_FILEFN(F_DirectoryCreate);
QB_FILEFN(F_DirectoryDestroy);
QB_FILEFN(F_FileFindFirst);
QB_FILEFN(F_FileFindNext);
QB_FILEFN(F_FileFindClose);
QB_FILEFN(F_FileAttributes);
QB_FILEFN(F_FilenameName);
QB_FILEFN(F_FilenamePath);
QB_FILEFN(F_FilenameDir);
QB_FILEFN(F_FilenameDrive);
QB_FILEFN(F_FilenameExt);
QB_FILEFN(F_FilenameChangeExt);
QB_FILEFN(F_ExecuteProgram);
QB_FILEFN(F_ExecuteShell);
QB_FILEFN(F_ParameterCount);
QB_FILEFN(F_ParameterString);
QB_FILEFN(F_EnvironmentGetVariable);
QB_FILEFN(F_ZipUnzip);
QB_FILEFN(F_LoadCsv);
QB_FILEFN(F_IniOpen);
QB_FILEFN(F_IniOpenFromString);
QB_FILEFN(F_IniClose);
QB_FILEFN(F_IniReadString);
QB_FILEFN(F_IniReadReal);
QB_FILEFN(F_IniWriteString);
QB_FILEFN(F_IniWriteReal);
QB_FILEFN(F_IniKeyExists);
QB_FILEFN(F_IniSectionExists);
QB_FILEFN(F_IniKeyDelete);
QB_FILEFN(F_IniSectionDelete);
#undef QB_FILEFN

}  // namespace filefn
