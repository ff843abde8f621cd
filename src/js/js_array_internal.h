// What the Array files share with the rest of the runtime and nothing
// outside uses.
#pragma once
#include <cstdint>

struct CInstance;
struct QBObjectBase;
struct RValue;

// The element index a property name stands for: digits only (the empty
// name counts as 0) up to 2^32 - 2, else -1 (a plain property).
int64_t JS_IndexOfName(const char* name);
// The index a number key (number, int32 or int64) stands for: a whole
// value from 0 to 2^32 - 2, else -1.
int64_t JS_NumberIndex(const RValue* key);
// The slot id of an index name when some property has ever had that name,
// else -1 (no object has it, so there is nothing to look up).
int32_t JS_ExistingIndexSlot(uint64_t index);
// Element access of an Array that needs no property name: true when done
// (out holds the element, or undefined when no object can have the name);
// false when the general path must decide (accessors, names in use).
bool JS_ArrayFastGet(QBObjectBase* array, uint64_t index, RValue* out);
bool JS_ArrayFastPut(QBObjectBase* array, uint64_t index, const RValue* value);
// An Array's "length" without the getter call, when the read would come to
// the shared accessor's own getter (the array's own hook, its own "length"
// the shared pair, the pair's getter the native one): true with *length the
// used length; false when the general [[Get]] must run.
bool JS_ArrayLengthFast(QBObjectBase* array, uint32_t* length);
// Gives the store room for capacity slots (up to the store limit) without
// changing its used length.
void JS_ArrayReserve(QBObjectBase* store, uint32_t capacity);
// Gives back the room past the used length when it is over a quarter of the
// store.
void JS_ArrayTrim(QBObjectBase* store);
// Appends in order into room taken without writing it, so that the pages of
// a large reservation are touched only as elements arrive: BeginAppends
// gives the store room for capacity slots and leaves those past the used
// length unwritten; every element is then added with JS_ArrayAppend, and
// nothing else reaches the store until JS_ArrayEndAppends. That makes the
// room past the used length unset, as JS_ArrayReserve leaves it, or with
// trim gives it back as JS_ArrayTrim does (the same capacity either way).
void JS_ArrayBeginAppends(QBObjectBase* store, uint32_t capacity);
void JS_ArrayAppend(QBObjectBase* store, const RValue* value);
void JS_ArrayEndAppends(QBObjectBase* store, bool trim);
// Sets the used length: slots past it are released, slots added past the
// capacity become undefined. RangeError "NoMessage" past the store limit.
bool JS_ArraySetLength(QBObjectBase* store, uint32_t length);
// Gives an Array its own "prototype" object (made when first asked for).
void JS_ArrayAddPrototypeSlot(QBObjectBase* array);
// Defines element index of object (the store of an Array, else the name).
void JS_DefineIndexFast(QBObjectBase* object, uint32_t index, const RValue* value);
// The methods of Array.prototype.
void JS_AddArrayMethods(QBObjectBase* proto);
// result becomes what Object.prototype's toString gives for object, or
// "[object " class "]" while it has none.
void JS_ObjectClassText(RValue* result, QBObjectBase* object);
void JS_ForgetArray();
// Frees the for-in iterators still live (game end).
void JS_ForgetIterators();
// Rows of the compiler-facing built-ins.
void F_JS_NewArray(RValue* result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_JS_ForInStart(RValue* result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_JS_ForInNext(RValue* result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_JS_ForInEnd(RValue* result, CInstance* self, CInstance* other, int argc, RValue* args);
