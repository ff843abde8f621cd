// The conversion instruction (conv): the top entry from the source type
// (bits 16-19) to the target type (bits 20-23), and its prepared .i -> .v form.
#include <cstring>

#include "base/convert.h"
#include "base/mem_alloc.h"
#include "vm/arg_readers.h"
#include "vm/error.h"
#include "vm/value_text.h"
#include "vm/vm_ops.h"
#include "vm/vm_ops_internal.h"

using namespace vmops;

namespace {

// The source as the table reads it: .f is read as its widened double, a .v
// as the type its kind stands for.
struct Source {
  uint32_t type = T_NONE;
  double d = 0;
  int32_t i = 0;
  int64_t l = 0;
  RefString* s = nullptr;  // the record of a string source (a reference held)
  uint32_t flags = 0;      // of a .v source: a .v target keeps them
};

RefString* textRecord(const char* text, int length) {
  char* copy = static_cast<char*>(MemAlloc(uint32_t(length + 1), __FILE__, __LINE__, false));
  std::memcpy(copy, text, size_t(length));
  copy[length] = '\0';
  return RefString_Adopt(copy);
}

const char* textOf(const RefString* s) { return s != nullptr && s->m_text != nullptr ? s->m_text : ""; }

// Writes the target entry of a resolved source at `at`; false when the pair
// has no row (the source reference is then still held).
bool convert(const Source& src, uint32_t target, uint8_t* at) {
  char text[64];
  switch (src.type) {
    case T_D:
    case T_F: {
      const double d = src.d;
      switch (target) {
        case T_D: Store(at, d); return true;
        case T_F: Store(at, float(d)); return true;
        case T_I: Store(at, Double_ToInt32Indefinite(d)); return true;
        case T_L: Store(at, Double_ToInt64Indefinite(d)); return true;
        case T_B: Store(at, int32_t(d > 0.5)); return true;
        case T_S: Store(at, textRecord(text, Text_FormatG(d, text))); return true;
        default: break;
      }
      break;
    }
    case T_I: {
      const int32_t i = src.i;
      switch (target) {
        case T_D: Store(at, double(i)); return true;
        case T_F: Store(at, float(i)); return true;
        case T_I: Store(at, i); return true;
        case T_L: Store(at, int64_t(i)); return true;
        case T_B: Store(at, int32_t(i > 0)); return true;
        case T_S: Store(at, textRecord(text, Text_FormatInt(i, text))); return true;
        default: break;
      }
      break;
    }
    case T_L: {
      const int64_t l = src.l;
      switch (target) {
        case T_D: Store(at, double(l)); return true;
        case T_F: Store(at, float(double(l))); return true;  // two roundings, as the value passes a double
        case T_I: Store(at, int32_t(uint32_t(uint64_t(l)))); return true;
        case T_L: Store(at, l); return true;
        case T_B: Store(at, int32_t(l > 0)); return true;
        case T_S: Store(at, textRecord(text, Text_FormatInt(l, text))); return true;
        default: break;
      }
      break;
    }
    case T_B: {
      const int32_t b = src.i != 0;
      switch (target) {
        case T_D: Store(at, double(b)); return true;
        case T_F: Store(at, float(b)); return true;
        case T_I:
        case T_B: Store(at, b); return true;
        case T_L: Store(at, int64_t(b)); return true;
        case T_S: {
          const char* word = b ? "true" : "false";
          Store(at, textRecord(word, int(std::strlen(word))));
          return true;
        }
        default: break;
      }
      break;
    }
    case T_S: {
      // A missing record reads as the empty text.
      const char* t = textOf(src.s);
      switch (target) {
        case T_D: Store(at, Text_ParseRealPrefix(t)); break;
        case T_F: Store(at, float(Text_ParseRealPrefix(t))); break;
        case T_I: Store(at, Text_ParseIntPrefix(t)); break;
        case T_L: Store(at, int64_t(Text_ParseIntPrefix(t))); break;
        case T_B: Store(at, int32_t(std::strcmp(t, "true") == 0)); break;
        case T_S: Store(at, src.s); return true;  // the record stays
        default: return false;
      }
      RefString_Release(src.s);
      return true;
    }
    default:
      return false;
  }
  return false;
}

// A .v target: the value of the table's kind, flags as the source had them.
bool convertToValue(const Source& src, uint8_t* at) {
  RValue v;
  v.v64 = 0;
  v.flags = src.flags;
  switch (src.type) {
    case T_D:
    case T_F:
      v.val = src.d;
      v.kind = VALUE_REAL;
      break;
    case T_I:
      v.val = src.i;
      v.kind = VALUE_REAL;  // a number, not an int32
      break;
    case T_L:
      v.v64 = src.l;
      v.kind = VALUE_INT64;
      break;
    case T_B:
      v.val = src.i != 0 ? 1.0 : 0.0;
      v.kind = VALUE_BOOL;
      break;
    case T_S:
      v.pRefString = src.s;  // the record moves into the value
      v.kind = VALUE_STRING;
      break;
    default:
      return false;
  }
  Store(at, v);
  return true;
}

// After a returned report on an array, pointer or malformed value: the
// value readers convert it, then the value is released.
void convertWithReaders(RValue* value, uint32_t target, uint8_t* at) {
  const char* savedName = g_CurrentFunctionName;
  g_CurrentFunctionName = "DoConv";
  switch (target) {
    case T_D: Store(at, Arg_GetReal(value, 0)); break;
    case T_F: Store(at, Arg_GetFloat(value, 0)); break;
    case T_I: Store(at, Arg_GetInt32(value, 0)); break;
    case T_L: Store(at, Arg_GetInt64(value, 0)); break;
    case T_B: Store(at, int32_t(Arg_GetBool(value, 0))); break;
    case T_S: {
      TextBuffer buffer;
      TextBuffer_Init(&buffer, 64);
      RValue_AppendText(&buffer, value);
      Store(at, RefString_Adopt(buffer.data));
      break;
    }
    case T_V:
      StoreValue(at, *value);  // the value itself moves
      g_CurrentFunctionName = savedName;
      return;
    default:
      break;
  }
  g_CurrentFunctionName = savedName;
  RValue_Free(value);
}

// Writes a harmless entry of the target's width after an error.
void writeNothing(uint32_t target, uint8_t* at) {
  const uint32_t width = EntryBytes(target);
  std::memset(at, 0, width);
  if (target == T_V) {
    RValue v;
    RValue_SetUndefined(&v);
    Store(at, v);
  }
}

}  // namespace

uint8_t* DoConv(uint32_t word, uint8_t* sp, const uint8_t*, VMFrame* frame) {
  if ((Mode(word) & 3) != 0) return ScriptConv(word, sp, frame);  // modes 0, 4, 8, 12 are classic
  const uint32_t sourceType = RightType(word), target = LeftType(word);
  uint8_t* const at = sp + EntryBytes(sourceType) - EntryBytes(target);
  Source src;
  src.type = sourceType;
  switch (sourceType) {
    case T_D:
      src.d = Load<double>(sp);
      break;
    case T_F:
      src.d = double(Load<float>(sp));
      break;
    case T_I:
    case T_B:
      src.i = Load<int32_t>(sp);
      break;
    case T_L:
      src.l = Load<int64_t>(sp);
      break;
    case T_S:
      src.s = Load<RefString*>(sp);
      break;
    case T_V: {
      RValue v;
      LoadValue(sp, &v);
      src.flags = v.flags;
      const char* failure = nullptr;
      switch (v.kind) {  // the whole kind word
        case VALUE_UNSET:
          VMError(frame, "DoConv :1: Could not find variable");
          return sp;
        case VALUE_REAL:
        case VALUE_BOOL:
          src.type = T_D;
          src.d = v.val;
          break;
        case VALUE_STRING:
          src.type = T_S;
          src.s = v.pRefString;
          break;
        case VALUE_INT32:
          src.type = T_I;
          src.i = v.v32;
          break;
        case VALUE_INT64:
          src.type = T_L;
          src.l = v.v64;
          break;
        case VALUE_UNDEFINED:
        case VALUE_NULL:
          src.type = T_B;  // false, 0 and "false"
          src.i = v.v32;
          break;
        case VALUE_ARRAY:
          failure = "DoConv :1: illegal array use";
          break;
        case VALUE_PTR:
          failure = "DoConv :1: illegal pointer use";
          break;
        default:
          failure = "DoConv :1: Malformed variable";
          break;
      }
      if (failure != nullptr) {
        VMError(frame, "%s", failure);
        if (EntryBytes(target) == 0) {
          RValue_Free(&v);
        } else {
          convertWithReaders(&v, target, at);
        }
        return at;
      }
      break;
    }
    default:
      src.type = T_NONE;
      break;
  }
  const bool done = target == T_V ? convertToValue(src, at) : convert(src, target, at);
  if (!done) {
    VMError(frame, "DoConv :: Execution Error");
    RefString_Release(src.s);
    writeNothing(target, at);
  }
  return at;
}

uint8_t* DoConvIntToValue(uint32_t, uint8_t* sp, const uint8_t*, VMFrame*) {
  RValue v;
  v.val = double(Load<int32_t>(sp));
  v.flags = 0;
  v.kind = VALUE_REAL;
  uint8_t* at = sp + 4 - 16;
  Store(at, v);
  return at;
}
