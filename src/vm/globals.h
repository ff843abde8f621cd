// User-defined global variables: the slots of the global object (id 100000 +
// slot), their reads and writes, the same through the scope chain of
// script-object mode, the declared-globals flags and the saved form of all
// of it. Main thread only.
#pragma once
#include <cstdint>

class IValueStream;
struct QBObjectBase;
struct RValue;

// The global object: made when the game's code is loaded (the runner's
// objectBaseAllocGlobal), freed at shutdown. Null before.
extern QBObjectBase* g_pGlobal;
// The head of the scope chain; set to the global object when it is made and
// changed by the script object runtime as scopes are entered and left.
extern QBObjectBase* ScopeChainHead;

// Makes the global object with a slot array of slotCount unset slots (the
// previous one is freed) and points the scope chain at it.
void Globals_CreateObject(uint32_t slotCount);
void Globals_FreeObject();
// The method records made for built-in functions read as values (kept for
// the run): handed to the collector as roots, forgotten once it freed them.
struct GCObjectList;
void Globals_CollectMethods(GCObjectList* roots);
void Globals_ForgetMethods();
// Slots of the global object: the number of global variables of the game.
int32_t Globals_Count();

// Reads slot id - 100000 (the element at arrayIndex) into result, which
// holds no reference. An unset global named like a built-in function reads
// as a method value bound to it. False when the element lies outside the
// array, or when there is no global object (result left unset).
bool Global_Get(int32_t id, int32_t arrayIndex, RValue* result);
// Writes the slot; a slot written for the first time gets the attributes 7
// (enumerable, configurable, writable), later writes keep what it has.
void Global_Set(int32_t id, int32_t arrayIndex, const RValue* value);

// The declared-globals flags: 10000 zero bytes at start-up.
void Globals_InitDeclared();
int Globals_IsDeclared(int32_t id);
void Globals_FreeDeclared();
int32_t Globals_DeclaredCount();

// The scope chain (script-object mode). An accessor pair found in a slot runs
// its getter or setter through the script object runtime.
bool Scope_GetVariable(int32_t id, int32_t arrayIndex, RValue* result);
void Scope_SetVariable(int32_t id, int32_t arrayIndex, const RValue* value);
bool Scope_DeleteVariable(int32_t id, int32_t arrayIndex);

// The saved form: s32 global count, each slot's value in the binary value
// form, s32 flag count, one s32 per flag. The load refuses a block whose
// counts do not fit what is left of the stream, or whose values do not
// read, and then changes nothing; a global count that differs from the
// game's raises "Save game format has changed". The save is false when a
// value could not be written whole (an array the load would refuse).
bool Globals_Save(IValueStream* stream);
bool Globals_Load(IValueStream* stream);
