// Calls into external shared libraries: game code binds an exported function
// once (DLL_Define gives it an id) and calls it by id with number and text
// arguments (ExternalCall). Libraries load only from the game folder or the
// save area; a name ending ".dll" loads the ".so" of the same name. The
// table of definitions lives for the whole run and ids are never reused.
// Main thread only.
#pragma once
#include <cstdint>

struct RValue;

constexpr int DLL_MAX_ARGUMENTS = 16;
// A definition taking more arguments than this takes numbers only.
constexpr int DLL_MAX_MIXED_ARGUMENTS = 4;

// Argument and result kinds of a definition.
constexpr int DLL_KIND_NUMBER = 0;  // passed and returned as a double
constexpr int DLL_KIND_TEXT = 1;    // a pointer to zero-terminated UTF-8 text

// Set from the -ext switch: every call returns the number 0 at once and the
// library function is never entered.
extern bool g_ExternalCallsDisabled;

// The four addresses handed to an export whose name contains
// "RegisterCallbacks", in this order: queue an asynchronous event with a
// ds_map (map id, event subtype), make a ds_map from key/value pairs, add a
// number, add a text to a ds_map. They live above this library; the runner
// installs them. A null entry is handed over as null. The library may call
// them from any thread (their owners lock).
struct DllCallbackHooks {
  void* postMapEvent;
  void* mapCreateFromPairs;
  void* mapAddReal;
  void* mapAddString;
};
extern DllCallbackHooks g_DllCallbackHooks;

// Loads the library `dllName` (once per resolved path while loaded), finds
// `functionName` under its plain name, else under the decorated name
// "_name@bytes" (8 bytes per number, 4 per text), and records the argument
// kinds (argKinds[0..argCount-1]) and the result kind. callType is not used:
// the convention follows from the name found. Returns the new id, or -1
// (with a console line for a bad shape, a refused path or a failed load; a
// missing export gives -1 silently).
int DLL_Define(const char* dllName, const char* functionName, int callType, int argCount, const int* argKinds,
               int resultKind);

// Calls definition `id` with args[0..argc-1]. result is released and becomes
// the number 0, then the function's result (a number, or a string value
// with a copy of the text returned; no text for a null pointer). Nothing is
// called for an unknown id, an argument count other than the definition's,
// a freed library, or while calls are disabled.
void ExternalCall(int id, int argc, RValue* args, RValue* result);

// Unloads the library `dllName` resolves to: every definition from that path
// becomes inert (its id stays). Unknown names do nothing.
void DLL_Free(const char* dllName);

// Calls extension function `id` (500000 and up) through the extension
// subsystem's hook; with no extension subsystem the result is the number 0.
void Extension_CallById(int id, int argc, RValue* args, RValue* result);

// The number of definitions (ids 0 .. count-1).
int DLL_FunctionCount();
// 0 when definition `id` was found under its plain name, 1 under the
// decorated one; -1 for an unknown id.
int DLL_FunctionConvention(int id);
// Unloads every library and drops every definition (ids start again at 0).
// Only for a process that starts over, such as a test.
void DLL_FreeAll();
