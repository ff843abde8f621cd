// What the String and RegExp files share and nothing outside uses.
#pragma once
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

struct CInstance;
struct CScriptRef;
struct QBObjectBase;
struct RValue;

// Texts past this many bytes raise RangeError "NoMessage" where a built-in
// would make them (the runner's strings stay below 2^31 bytes).
constexpr size_t JS_STRING_LIMIT_BYTES = 0x7FFFFFFF;

// result (released first) becomes a new string of the n bytes at bytes;
// false, with RangeError "NoMessage" raised, past JS_STRING_LIMIT_BYTES.
bool JS_SetStringBytes(RValue* result, const char* bytes, size_t n);
// result (released first) becomes the string of text, a NUL-terminated
// block from MemAlloc that the string owns from now on.
void JS_AdoptText(RValue* result, char* text);
// The length of the leading run of bytes from 1 to 0x7F of the n at bytes.
size_t JS_AsciiPrefix(const unsigned char* bytes, size_t n);
// Writes the n ASCII bytes of in to out upper-cased (else lower-cased), as
// the simple case mappings map them.
void JS_MapAsciiCase(const unsigned char* in, size_t n, char* out, bool upper);
// Byte ranges [first, second) of a text, the pieces of a split or match.
using JS_Pieces = std::vector<std::pair<size_t, size_t>>;
// Appends the pieces of s to an Array's element store as strings, the
// store sized once; false after a RangeError.
bool JS_StorePieces(QBObjectBase* store, const char* s, const JS_Pieces& pieces);
// The bytes of a string value and their count (the empty text for a value
// without a record).
const char* JS_StringBytes(const RValue* string, size_t* n);
// s (holding no reference) becomes S, the text of ToString of this; false
// after raising TypeError "NoMessage" or with a script exception pending.
bool JS_ThisText(CInstance* self, RValue* s);
// s becomes ToString of value; false after raising TypeError `failure`
// (status 1) or with a script exception pending (status 2).
bool JS_ArgText(const RValue* value, RValue* s, const char* failure);
// ToInteger as a signed 32-bit integer; values outside it become INT32_MIN.
int32_t JS_IntegerPosition(const RValue* value);

// An object of class "RegExp" (the prototype object included).
bool JS_IsRegExpValue(const RValue* value);
void JS_RegExpConstruct(RValue* result, CInstance* self, CInstance* other, int argc, RValue* args);
// exec with rx as this and subject as the argument.
void JS_RegExpExec(RValue* result, QBObjectBase* rx, const RValue* subject);
void JS_RegExpReplace(RValue* result, CInstance* self, QBObjectBase* rx, const RValue* subject,
                      const RValue* replaceValue);
// The global match loop of String.prototype.match: an Array of the matched
// texts, or null when there is none.
void JS_RegExpMatchAll(RValue* result, QBObjectBase* rx, const RValue* subject);
// The byte offset of the first match from 0, -1 when none.
int JS_RegExpSearch(QBObjectBase* rx, const char* s, size_t length);
// The end offset of the first match at or after start (its count in *rc),
// -1 when none; writes "lastIndex".
int JS_RegExpExecFrom(QBObjectBase* rx, const char* s, size_t length, int* vector, int size, int* rc, int32_t start);
void JS_RegExpSplit(RValue* array, QBObjectBase* rx, const char* s, int32_t limit, size_t length);
void JS_InitRegExp();
void JS_ForgetRegExp();
// ToObject of a text: a new String object (status 0), 1 before start-up.
int JS_StringToObject(RValue* result, const RValue* value);
void JS_InitString();
void JS_ForgetString();

// The String methods built on regular expressions.
void JS_String_match(RValue* result, CInstance* self, CInstance* other, int argc, RValue* args);
void JS_String_replace(RValue* result, CInstance* self, CInstance* other, int argc, RValue* args);
void JS_String_search(RValue* result, CInstance* self, CInstance* other, int argc, RValue* args);
void JS_String_split(RValue* result, CInstance* self, CInstance* other, int argc, RValue* args);

// String objects are made lazily: the UTF-16 copy and the index entries
// appear at the first walk of the object's names or the first store or
// delete. Gives a lazy String object those entries now (no-op otherwise).
void JS_StringMaterialize(QBObjectBase* object);
// The read of property slot on a text, as its String object would answer
// it: result (released first) holds the value, undefined when there is
// none; false when the general path must answer (before start-up, or an
// accessor on the prototype chain, whose getter needs the object).
bool JS_StringPrimitiveGet(const RValue* text, int32_t slot, RValue* result);
// The read of slot through prototype and its chain for a primitive's
// wrapper that has no such own property: result (released first) holds the
// value, undefined when there is none; false for an accessor.
bool JS_PrototypeDataGet(QBObjectBase* prototype, int32_t slot, RValue* result);
// A String object standing for a text while a String.prototype built-in
// runs with it as this (the built-ins never keep this); null when fn is
// no such built-in. Give it back with JS_StringReleaseThis.
QBObjectBase* JS_StringBorrowThis(const CScriptRef* fn, const RValue* text);
void JS_StringReleaseThis(QBObjectBase* object);
