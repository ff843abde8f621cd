// The ini_* built-ins: one open ini file at a time over IniFile.
#include <cstdio>
#include <cstdlib>

#include "base/ini_file.h"
#include "base/mem_alloc.h"
#include "filefn/file_fn_internal.h"
#include "vm/arg_readers.h"
#include "vm/error.h"
#include "vm/rvalue.h"

namespace filefn {
namespace {

// Keeps at most one IniFile in s_openIni, which the built-ins below share. Either open call first
// closes whatever was open, so its changes are written out rather than dropped. Reads, writes and
// deletes then go to that object, and needOpen reports an error when there is none. The one Write
// call here is in closeOpenIni, so edits rely on a later close or another open.
IniFile* s_openIni = nullptr;

const char kReadError[] = "Trying to read from undefined INI file";
const char kChangeError[] = "Trying to change undefined INI file";

// Writes the open ini back when it changed and has a path; its text (a
// MemAlloc'd block the caller frees), or null when none was open.
char* closeOpenIni() {
  if (s_openIni == nullptr) return nullptr;
  // Write needs the live object, so it comes before the delete; the pointer is then nulled so that
  // a second close finds nothing open.
  char* text = s_openIni->Write();
  delete s_openIni;
  s_openIni = nullptr;
  return text;
}

// Callers must return at once on false, since they go on to dereference s_openIni.
bool needOpen(const char* message) {
  if (s_openIni != nullptr) return true;
  Error_Report(message, false);
  return false;
}

// A missing argument becomes null instead of a read past the end of args.
const char* argText(RValue* args, int argc, int i) { return i < argc ? Arg_GetString(args, i) : nullptr; }

}  // namespace

void F_IniOpen([[maybe_unused]] RValue* result, CInstance*, CInstance*, [[maybe_unused]] int argc, [[maybe_unused]] RValue* args) {
  const char* name = argText(args, argc, 0);
  // Checked before the close, so a call without a name leaves the current ini open.
  if (name == nullptr) return;
  MemFree(closeOpenIni());
  s_openIni = new IniFile(name, false);
}

void F_IniOpenFromString([[maybe_unused]] RValue* result, CInstance*, CInstance*, [[maybe_unused]] int argc, [[maybe_unused]] RValue* args) {
  const char* text = argText(args, argc, 0);
  MemFree(closeOpenIni());
  // With a null path there is no file to write back to; the text comes out through F_IniClose.
  s_openIni = new IniFile(nullptr, false);
  s_openIni->ParseText(text != nullptr ? text : "");
}

void F_IniClose([[maybe_unused]] RValue* result, CInstance*, CInstance*, [[maybe_unused]] int argc, [[maybe_unused]] RValue* args) {
  char* text = closeOpenIni();
  // The text is freed only after the result has been set from it. With no ini open it is null, and
  // no error is reported.
  RValue_SetString(result, text);
  MemFree(text);
}

void F_IniReadString([[maybe_unused]] RValue* result, CInstance*, CInstance*, [[maybe_unused]] int argc, [[maybe_unused]] RValue* args) {
  if (!needOpen(kReadError)) return;
  const char* section = argText(args, argc, 0);
  const char* key = argText(args, argc, 1);
  IniKey* found = s_openIni->FindKey(section, key);
  RValue_SetString(result, found != nullptr ? found->value : argText(args, argc, 2));
}

void F_IniReadReal([[maybe_unused]] RValue* result, CInstance*, CInstance*, [[maybe_unused]] int argc, [[maybe_unused]] RValue* args) {
  // The fallback is stored before the open check, so the result is a number even when no ini is
  // open.
  double fallback = argc > 2 ? Arg_GetReal(args, 2) : 0.0;
  RValue_Release(result);
  RValue_SetReal(result, fallback);
  if (!needOpen(kReadError)) return;
  IniKey* found = s_openIni->FindKey(argText(args, argc, 0), argText(args, argc, 1));
  // A key that exists never yields the fallback: "12abc" reads as 12, and "abc" or a null value as
  // 0.
  if (found != nullptr) RValue_SetReal(result, found->value != nullptr ? std::atof(found->value) : 0.0);
}

void F_IniWriteString([[maybe_unused]] RValue* result, CInstance*, CInstance*, [[maybe_unused]] int argc, [[maybe_unused]] RValue* args) {
  if (!needOpen(kReadError)) return;
  s_openIni->WriteString(argText(args, argc, 0), argText(args, argc, 1), argText(args, argc, 2));
}

void F_IniWriteReal([[maybe_unused]] RValue* result, CInstance*, CInstance*, [[maybe_unused]] int argc, [[maybe_unused]] RValue* args) {
  if (!needOpen(kReadError)) return;
  char text[400];
  // Six decimals are kept, so 0.1 becomes "0.100000" and 0.0000001 becomes "0.000000". The longest
  // finite double needs 309 digits before the point, which fits in 400 bytes.
  std::snprintf(text, sizeof text, "%f", argc > 2 ? Arg_GetReal(args, 2) : 0.0);
  s_openIni->WriteString(argText(args, argc, 0), argText(args, argc, 1), text);
}

void F_IniKeyExists([[maybe_unused]] RValue* result, CInstance*, CInstance*, [[maybe_unused]] int argc, [[maybe_unused]] RValue* args) {
  if (!needOpen(kReadError)) return;
  // Tests for the key itself, so one with a null value still counts as existing.
  bool found = s_openIni->FindKey(argText(args, argc, 0), argText(args, argc, 1)) != nullptr;
  RValue_Release(result);
  RValue_SetReal(result, found ? 1.0 : 0.0);
}

void F_IniSectionExists([[maybe_unused]] RValue* result, CInstance*, CInstance*, [[maybe_unused]] int argc, [[maybe_unused]] RValue* args) {
  if (!needOpen(kReadError)) return;
  bool found = s_openIni->FindSection(argText(args, argc, 0)) != nullptr;
  RValue_Release(result);
  RValue_SetReal(result, found ? 1.0 : 0.0);
}

void F_IniKeyDelete([[maybe_unused]] RValue* result, CInstance*, CInstance*, [[maybe_unused]] int argc, [[maybe_unused]] RValue* args) {
  if (!needOpen(kChangeError)) return;
  s_openIni->DeleteKey(argText(args, argc, 0), argText(args, argc, 1));
}

void F_IniSectionDelete([[maybe_unused]] RValue* result, CInstance*, CInstance*, [[maybe_unused]] int argc, [[maybe_unused]] RValue* args) {
  if (!needOpen(kChangeError)) return;
  s_openIni->DeleteSection(argText(args, argc, 0));
}

}  // namespace filefn
