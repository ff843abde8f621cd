/*
 * Gives values a readable form in two ways: appendValue builds the string form in a growing
 * TextBuffer, and dumpValue prints a more explicit form to a console. Both recurse through array
 * records and mark the open ones in m_walking, so a record that contains itself ends the
 * recursion. The string form also stamps records and objects from counters shared by the whole
 * file, which is why its nesting depth must return to zero after each outermost call. Script
 * objects are reached only through g_ObjectValueHooks.
 */
#include "vm/value_text.h"

#include <cinttypes>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/console.h"
#include "base/convert.h"
#include "base/mem_alloc.h"
#include "vm/error.h"
#include "vm/object_base.h"
#include "vm/object_hooks.h"
#include "vm/rvalue.h"

// While the hooks are null, a non-null object adds no text, and RValue_KindName decides between
// "method" and "object" from m_objectKind.
ObjectValueHooks g_ObjectValueHooks = {nullptr, nullptr, nullptr, nullptr};

namespace {

// Each walk owns one bit of m_walking, so a dump does not hide arrays from a text walk or the
// reverse. A new kind of walk needs a bit that no other walk uses, the serialiser's 2 included.
constexpr uint8_t kWalkText = 1;
constexpr uint8_t kWalkDump = 4;

// Text-form recursion state (main thread only): see appendValue.
uint32_t s_callCounter = 0;
// Counts open appendValue calls, scalars included, whereas s_dumpDepth counts only open arrays.
int s_depth = 0;
uint32_t s_passMark = 0;
int s_dumpDepth = 0;

// Deepest array nesting the text and dump walks enter; an array deeper in
// prints empty, as a cycle does, so no nesting can exhaust the native stack.
constexpr int kMaxWalkDepth = 1024;

// Appends n bytes; grows to the larger of twice the capacity and the size needed.
void appendBytes(TextBuffer* b, const char* text, uint32_t n) {
  // The extra byte is for the NUL, which length leaves out. With capacity 16 and length 10, adding
  // 8 bytes needs 19 and grows to 32; adding 40 needs 51, more than double, and grows to exactly
  // 51.
  uint32_t needed = b->length + n + 1;
  if (needed > b->capacity) {
    uint32_t grown = b->capacity * 2 > needed ? b->capacity * 2 : needed;
    b->data = static_cast<char*>(QB_REALLOC(b->data, grown));
    b->capacity = grown;
  }
  std::memcpy(b->data + b->length, text, n);
  b->length += n;
  b->data[b->length] = '\0';
}

void appendCString(TextBuffer* b, const char* text) { appendBytes(b, text, static_cast<uint32_t>(std::strlen(text))); }

// Numbers are formatted into a 512-byte scratch area, enough for "%.2f" of
// the largest double.
__attribute__((format(printf, 2, 3))) void appendFormat(TextBuffer* b, const char* format, ...) {
  // The largest double takes 309 digits, and a sign and two decimals bring it to 313 characters.
  char scratch[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(scratch, sizeof scratch, format, args);
  va_end(args);
  appendCString(b, scratch);
}

void appendNumber(TextBuffer* b, double d) {
  // NaN equals nothing, so without this test it would reach the "%.2f" branch and print in the C
  // library's spelling.
  if (std::isnan(d)) {
    appendCString(b, "NaN");
    return;
  }
  int64_t i = Double_ToInt64Indefinite(d);
  // A number that survives the trip through a 64-bit integer prints without decimals: 3.0 gives
  // "3", 2.5 gives "2.50" and 0.001 gives "0.00".
  if (static_cast<double>(i) == d) {
    appendFormat(b, "%lld", static_cast<long long>(i));
  } else {
    appendFormat(b, "%.2f", d);
  }
}

void appendObject(TextBuffer* b, QBObjectBase* object) {
  if (!object) {
    appendCString(b, "null");
    return;
  }
  if (!g_ObjectValueHooks.printStamp || !g_ObjectValueHooks.callToString) return;
  uint32_t* stamp = g_ObjectValueHooks.printStamp(object);
  if (!stamp || *stamp >= s_passMark) return;
  *stamp = s_callCounter;
  RValue result;
  // Gives the release below a valid kind to look at even when the hook stores no result. A result
  // that is not a string adds no text.
  RValue_InitUnset(&result);
  if (g_ObjectValueHooks.callToString(object, &result) && RValue_Kind(&result) == VALUE_STRING) {
    if (const char* text = RValue_GetText(&result)) appendCString(b, text);
  }
  RValue_Release(&result);
}

// Every array and object is stamped with the call counter when entered and is
// skipped when its stamp is not below the pass mark; the mark moves up after
// each "," so that siblings sharing one record each print in full. A record
// already open further up the recursion prints empty, which stops cycles.
void appendValue(TextBuffer* b, const RValue* v) {
  ++s_callCounter;
  // The outermost call starts a new pass: the counter has just gone up, so stamps left by earlier
  // walks lie below the mark and hide nothing.
  if (s_depth++ == 0) s_passMark = s_callCounter;
  switch (v->kind & KIND_MASK) {
    case VALUE_REAL:
      appendNumber(b, v->val);
      break;
    case VALUE_BOOL:
      appendCString(b, v->val == 0.0 ? "0" : "1");
      break;
    case VALUE_INT32:
      appendFormat(b, "%d", v->v32);
      break;
    case VALUE_INT64:
      appendFormat(b, "%lld", static_cast<long long>(v->v64));
      break;
    case VALUE_PTR:
      appendFormat(b, "%p", v->ptr);
      break;
    case VALUE_STRING:
      if (const char* text = RValue_GetText(v)) appendCString(b, text);
      break;
    case VALUE_UNDEFINED:
      appendCString(b, "undefined");
      break;
    case VALUE_OBJECT:
      appendObject(b, v->pObj);
      break;
    case VALUE_ARRAY: {
      appendCString(b, "{ ");
      RefArray* a = v->pRefArray;
      // The stamp alone can't stop a cycle, because the mark moves while a record is open. For an
      // array a holding 1 and itself, a is stamped 1, the element 1 makes the counter 2, and the
      // comma lifts the mark to 2, so a would pass the stamp test again. The walking bit refuses
      // it, and the inner a prints as empty braces.
      if (a && s_depth <= kMaxWalkDepth && a->m_printStamp < s_passMark && !(a->m_walking & kWalkText)) {
        a->m_printStamp = s_callCounter;
        a->m_walking |= kWalkText;
        for (int32_t r = 0; r < a->m_rowCount; ++r) {
          appendCString(b, "{ ");
          const RefArrayRow& row = a->m_rows[r];
          for (int32_t c = 0; c < row.length; ++c) {
            if (c > 0) {
              appendCString(b, ",");
              s_passMark = s_callCounter;
            }
            appendValue(b, &row.elements[c]);
          }
          // Written after the last row too, so a one-row array of 1 and 2 reads "{ { 1,2 },  }".
          appendCString(b, " }, ");
        }
        a->m_walking &= static_cast<uint8_t>(~kWalkText);
      }
      appendCString(b, " }");
      break;
    }
    case VALUE_UNSET:
      Error_Runtime("STRING argument is unset");
      break;
    default:
      break;  // vec3, vec4, vec44, accessor, null, iterator: no text
  }
  // The cases break and do not return, so this line runs for each kind. A skipped decrement would
  // keep later outermost calls from renewing the pass mark.
  --s_depth;
}

void dumpValue(tagIConsole* console, const RValue* v) {
  switch (v->kind) {  // the whole kind word: marked values are unknown
    case VALUE_UNSET:
      console->Output("unset");
      break;
    case VALUE_REAL: {
      double d = v->val;
      double r = std::nearbyint(d);
      // The range is tested before the cast because converting a double outside int's range is
      // undefined. 4294967296.0 therefore prints through "%f", as do fractions and NaN.
      if (d == r && r >= -2147483648.0 && r <= 2147483647.0) {
        console->Output("%d", static_cast<int>(r));
      } else {
        console->Output("%f", d);
      }
      break;
    }
    case VALUE_STRING:
      console->Output("\"%s\"", RValue_GetText(v) ? RValue_GetText(v) : "");
      break;
    case VALUE_ARRAY: {
      console->Output("{ ");
      RefArray* a = v->pRefArray;
      if (a && s_dumpDepth >= kMaxWalkDepth) {
        console->Output(" ... ");
      } else if (a && !(a->m_walking & kWalkDump)) {
        // Set only while the array is open, so a record shared by two siblings is dumped twice,
        // while one met inside itself prints just its braces.
        a->m_walking |= kWalkDump;
        ++s_dumpDepth;
        // At most 30 rows, and 30 elements in each, are shown; " ... " marks what was cut.
        int32_t rows = a->m_rowCount < 30 ? a->m_rowCount : 30;
        for (int32_t r = 0; r < rows; ++r) {
          console->Output("{ ");
          const RefArrayRow& row = a->m_rows[r];
          int32_t n = row.length < 30 ? row.length : 30;
          for (int32_t c = 0; c < n; ++c) {
            if (c > 0) console->Output(" ,");
            dumpValue(console, &row.elements[c]);
          }
          if (row.length > 30) console->Output(" ... ");
          console->Output("},  ");
        }
        if (a->m_rowCount > 30) console->Output(" ... ");
        --s_dumpDepth;
        a->m_walking &= static_cast<uint8_t>(~kWalkDump);
      }
      console->Output(" }");
      break;
    }
    case VALUE_PTR:
      console->Output("%p", v->ptr);
      break;
    case VALUE_UNDEFINED:
      console->Output("undefined");
      break;
    case VALUE_OBJECT:
      console->Output("[[Object %p]]", static_cast<void*>(v->pObj));
      break;
    case VALUE_INT32:
      console->Output("%d", v->v32);
      break;
    case VALUE_INT64:
      console->Output("%" PRId64, v->v64);
      break;
    case VALUE_BOOL:
      console->Output("%s", v->val == 0.0 ? "false" : "true");
      break;
    case VALUE_ITERATOR:
      console->Output("iterator");
      break;
    default:
      console->Output("UNKNOWN TYPE!!!");
      break;
  }
}

}  // namespace

void TextBuffer_Init(TextBuffer* buffer, uint32_t capacity) {
  // A capacity of 0 becomes 16, so there is room for a NUL from the start.
  buffer->capacity = capacity ? capacity : 16;
  buffer->data = static_cast<char*>(QB_ALLOC(buffer->capacity));
  buffer->length = 0;
}

// The buffer can be used again afterwards, since both TextBuffer_Reserve and RValue_AppendText
// allocate when data is null.
void TextBuffer_Free(TextBuffer* buffer) {
  MemFree(buffer->data);
  *buffer = TextBuffer{nullptr, 0, 0};
}

// Makes room for n bytes and a NUL and returns where to write them. It leaves length alone, so the
// caller must add what it wrote, and a later growth makes the returned address stale.
char* TextBuffer_Reserve(TextBuffer* buffer, uint32_t n) {
  if (buffer->capacity - buffer->length < n + 1 || buffer->data == nullptr) {
    uint32_t grown = buffer->capacity ? buffer->capacity * 3 / 2 : n * 3 / 2;
    // Growing by half may not be enough: with capacity 16, length 10 and n 40, 24 is below the 51
    // needed, so the block becomes 50 * 3 / 2 + 1 = 76 bytes.
    if (grown < n + buffer->length + 1) grown = (n + buffer->length) * 3 / 2 + 1;
    char* block = static_cast<char*>(QB_ALLOC(grown));
    if (buffer->data) std::memcpy(block, buffer->data, buffer->length + 1);
    MemFree(buffer->data);
    buffer->data = block;
    buffer->capacity = grown;
  }
  return buffer->data + buffer->length;
}

void TextBuffer_AppendText(TextBuffer* buffer, const char* text) {
  if (!text) return;
  uint32_t n = static_cast<uint32_t>(std::strlen(text));
  char* at = TextBuffer_Reserve(buffer, n);
  // Copies the NUL as well, which keeps the buffer terminated without counting it in length.
  std::memcpy(at, text, n + 1);
  buffer->length += n;
}

void TextBuffer_AppendValue(TextBuffer* buffer, const RValue* value) {
  TextBuffer scratch;
  TextBuffer_Init(&scratch, 256);
  RValue_AppendText(&scratch, value);
  TextBuffer_AppendText(buffer, scratch.data);
  TextBuffer_Free(&scratch);
}

void RValue_AppendText(TextBuffer* buffer, const RValue* value) {
  if (!buffer->data) TextBuffer_Init(buffer, 16);
  appendValue(buffer, value);
}

// The block passes to the caller, who frees it with MemFree; it keeps its grown capacity and is
// not trimmed.
char* RValue_ToText(const RValue* value) {
  TextBuffer b;
  TextBuffer_Init(&b, 16);
  RValue_AppendText(&b, value);
  return b.data;
}

const char* RValue_KindName(const RValue* value) {
  switch (RValue_Kind(value)) {
    case VALUE_REAL: return "number";
    case VALUE_STRING: return "string";
    case VALUE_ARRAY: return "array";
    case VALUE_PTR: return "ptr";
    case VALUE_VEC3: return "vec3";
    case VALUE_UNDEFINED: return "undefined";
    case VALUE_OBJECT:
      if (value->pObj == nullptr) return "object";
      // An installed hook has the final say; m_objectKind is consulted only without one.
      if (g_ObjectValueHooks.isFunction != nullptr) {
        if (g_ObjectValueHooks.isFunction(value->pObj)) return "method";
      } else if (value->pObj->m_objectKind == OBJECT_KIND_FUNCTION) {
        return "method";  // a built-in's method, made with no script object runtime installed
      }
      return "object";
    case VALUE_INT32: return "int32";
    case VALUE_VEC4: return "vec4";
    case VALUE_VEC44: return "vec44";
    case VALUE_INT64: return "int64";
    case VALUE_ACCESSOR: return "accessor";
    case VALUE_NULL: return "null";
    case VALUE_BOOL: return "bool";
    case VALUE_ITERATOR: return "iterator";
    default: return "unknown";
  }
}

// The text still belongs to the string's record, so the pointer is good only while that record
// keeps it. Another kind or a missing record gives null, which callers here check before use.
const char* RValue_GetText(const RValue* value) {
  if (RValue_Kind(value) != VALUE_STRING || !value->pRefString) return nullptr;
  return value->pRefString->m_text;
}

void RValue_Dump(tagIConsole* console, const RValue* value) { dumpValue(console, value); }
