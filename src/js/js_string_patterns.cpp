// String.prototype's match, replace, search and split: regular expressions
// through js_regexp.cpp, text patterns and separators by bytes. Every
// position these methods take or report is a byte offset into the UTF-8
// text.
#include <climits>
#include <cstring>
#include <string>

#include "js/js_internal.h"
#include "js/js_runtime.h"
#include "js/js_string_internal.h"
#include "vm/globals.h"
#include "vm/js_convert.h"
#include "vm/object_base.h"
#include "vm/rvalue.h"
#include "vm/value_text.h"

namespace {

// Owns one RValue for a scope, so each early return in the methods below releases it. It starts
// unset, which lets the destructor run even when nothing was stored.
struct Held {
  RValue v;
  Held() { RValue_InitUnset(&v); }
  ~Held() { RValue_Free(&v); }
};

// The argument when it is a RegExp object, else a new RegExp of it (null
// with the exception pending when that fails); held keeps the new one.
QBObjectBase* regExpArg(const RValue* arg, Held* held) {
  // A RegExp argument is returned borrowed, with held left unset; otherwise the pointer belongs to
  // held, which must outlive its use.
  if (JS_IsRegExpValue(arg)) return arg->pObj;
  RValue copy;
  RValue_Copy(&copy, arg);
  JS_RegExpConstruct(&held->v, nullptr, nullptr, 1, &copy);
  RValue_Free(&copy);
  if (RValue_Kind(&held->v) != VALUE_OBJECT) return nullptr;
  return held->v.pObj;
}

const void* findBytes(const char* s, size_t sn, size_t from, const char* p, size_t pn) {
  // Testing from against sn first keeps sn - from from wrapping around.
  if (from > sn || pn > sn - from) return nullptr;
  return memmem(s + from, sn - from, p, pn);
}

// Appends bytes [from, to) of s as one string at index m_slotCount, the current end of the store.
// An empty range gives an empty string.
bool pushPiece(QBObjectBase* store, const char* s, size_t from, size_t to) {
  RValue piece;
  RValue_InitUnset(&piece);
  if (!JS_SetStringBytes(&piece, s + from, to - from)) return false;
  const bool stored = JS_ArrayStoreSet(store, uint32_t(store->m_slotCount), &piece);
  RValue_Free(&piece);
  return stored;
}

}  // namespace

void JS_String_match(RValue* result, CInstance* self, CInstance*, int argc, RValue* args) {
  Held s, made;
  if (!JS_ThisText(self, &s.v)) return;
  QBObjectBase* rx = regExpArg(JS_Arg(argc, args, 0), &made);
  if (rx == nullptr) return;
  RValue global;
  RValue_InitUnset(&global);
  JS_GetValue(rx, &global, "global");
  // A regular expression without the property counts as not global, the same as one where it is
  // false.
  const bool isGlobal = RValue_Kind(&global) != VALUE_UNSET && JS_ToBoolean(&global);
  RValue_Free(&global);
  if (!isGlobal) {
    JS_RegExpExec(result, rx, &s.v);
  } else {
    JS_RegExpMatchAll(result, rx, &s.v);
  }
}

void JS_String_search(RValue* result, CInstance* self, CInstance*, int argc, RValue* args) {
  Held s, made;
  if (!JS_ThisText(self, &s.v)) return;
  RValue_Free(result);
  // The result is -1 before the argument is compiled, so a failed pattern leaves -1 there along
  // with the pending exception.
  RValue_SetReal(result, -1.0);
  QBObjectBase* rx = regExpArg(JS_Arg(argc, args, 0), &made);
  if (rx == nullptr) return;
  size_t n = 0;
  const char* b = JS_StringBytes(&s.v, &n);
  RValue_SetReal(result, double(JS_RegExpSearch(rx, b, n)));
}

// A text pattern replaces its first occurrence only: the output is the text before it, the
// replacement, then the text after it. For "a-b-c" with "-" and "[$&]", start is 1 and end is 2,
// giving "a[-]b-c".
void JS_String_replace(RValue* result, CInstance* self, CInstance*, int argc, RValue* args) {
  Held s, p, r;
  if (!JS_ThisText(self, &s.v)) return;
  const RValue* searchValue = JS_Arg(argc, args, 0);
  const RValue* replaceValue = JS_Arg(argc, args, 1);
  if (JS_IsRegExpValue(searchValue)) {
    JS_RegExpReplace(result, self, searchValue->pObj, &s.v, replaceValue);
    return;
  }
  if (!JS_ArgText(searchValue, &p.v, "NoMessage")) return;
  size_t sn = 0, pn = 0;
  const char* sb = JS_StringBytes(&s.v, &sn);
  const char* pb = JS_StringBytes(&p.v, &pn);
  // An empty pattern matches at offset 0, so the replacement goes in front of the whole text.
  const char* at = pn == 0 ? sb : static_cast<const char*>(findBytes(sb, sn, 0, pb, pn));
  // Without a match the replacement argument is neither called nor converted to text.
  if (at == nullptr) {
    RValue_Free(result);
    RValue_Copy(result, &s.v);
    return;
  }
  const size_t start = size_t(at - sb), end = start + pn;
  std::string out(sb, start);
  if (JS_IsCallable(replaceValue)) {
    // The callback gets the matched text, its byte offset and the whole text, with the global
    // object as this.
    RValue callArgs[3];
    RValue_Copy(&callArgs[0], &p.v);
    RValue_SetReal(&callArgs[1], double(start));
    RValue_Copy(&callArgs[2], &s.v);
    RValue value;
    RValue_InitUnset(&value);
    const int status = JS_TryCall(reinterpret_cast<CInstance*>(g_pGlobal), &value, replaceValue, 3, callArgs);
    // The arguments are released before the status is checked, so both outcomes free them.
    for (RValue& a : callArgs) RValue_Free(&a);
    if (status == JS_PENDING) {
      RValue_Free(&value);
      return;
    }
    TextBuffer text{nullptr, 0, 0};
    RValue_AppendText(&text, &value);
    if (text.data != nullptr) out.append(text.data, text.length);
    TextBuffer_Free(&text);
    RValue_Free(&value);
  } else {
    if (!JS_ArgText(replaceValue, &r.v, "NoMessage")) return;
    size_t rn = 0;
    const char* R = JS_StringBytes(&r.v, &rn);
    // "$" and a digit stay as they are: a text pattern has no groups.
    for (size_t i = 0; i < rn; ++i) {
      // A "$" that ends the replacement has no partner and is copied as it is.
      if (R[i] != '$' || i + 1 >= rn) {
        out.push_back(R[i]);
        continue;
      }
      // Both characters of the pair are consumed here, so "$$&" yields "$&" and not the match.
      const char d = R[++i];
      if (d == '$') {
        out.push_back('$');
      } else if (d == '&') {
        out.append(pb, pn);
      } else if (d == '`') {
        out.append(sb, start);
      } else if (d == '\'') {
        out.append(sb + end, sn - end);
      } else {
        out.push_back('$');
        out.push_back(d);
      }
    }
  }
  out.append(sb + end, sn - end);
  JS_SetStringBytes(result, out.data(), out.size());
}

void JS_String_split(RValue* result, CInstance* self, CInstance*, int argc, RValue* args) {
  Held s, r;
  if (!JS_ThisText(self, &s.v)) return;
  int32_t limit = -1;  // no limit
  if (argc >= 2 && RValue_Kind(&args[1]) != VALUE_UNDEFINED) {
    RValue u;
    RValue_InitUnset(&u);
    if (F_JS_ToUint32(&u, &args[1]) == JS_PENDING) {
      RValue_Free(&u);
      return;
    }
    const double d = RValue_Kind(&u) == VALUE_REAL ? u.val : 0.0;
    RValue_Free(&u);
    // Counts from 2^31 up do not fit int32_t, and converting them would be undefined. INT32_MIN,
    // like -1, never equals a piece count, so it acts as no limit; an argument of -1 arrives as
    // 4294967295 and ends up here.
    limit = d >= 2147483648.0 ? INT32_MIN : int32_t(d);
  }
  JS_CreateArray(result, nullptr, nullptr, 0, nullptr);
  QBObjectBase* store = JS_ArrayStore(result->pObj);
  size_t sn = 0;
  const char* sb = JS_StringBytes(&s.v, &sn);
  const RValue* separator = JS_Arg(argc, args, 0);
  if (argc == 0 || RValue_Kind(separator) == VALUE_UNDEFINED) {
    pushPiece(store, sb, 0, sn);
    return;
  }
  if (limit == 0) return;
  if (JS_IsRegExpValue(separator)) {
    JS_RegExpSplit(result, separator->pObj, sb, limit, sn);
    return;
  }
  if (!JS_ArgText(separator, &r.v, "NoMessage")) return;
  size_t rn = 0;
  const char* rb = JS_StringBytes(&r.v, &rn);
  if (sn == 0) {
    // Splitting the empty text gives one empty piece, but no pieces when the separator is empty
    // too.
    if (rn != 0) pushPiece(store, sb, 0, 0);
    return;
  }
  JS_Pieces pieces;
  // Compared in 64 bits so that a negative limit stays negative and is never reached.
  const auto full = [&] { return int64_t(pieces.size()) == int64_t(limit); };
  // p is where the current piece begins; open turns false once the limit is reached.
  size_t p = 0;
  bool open = true;
  if (rn == 0) {
    // Every byte is a piece of its own (the empty separator matches at
    // every position past the previous piece).
    for (size_t q = 1; q < sn && open; ++q) {
      pieces.emplace_back(p, q);
      open = !full();
      p = q;
    }
  } else {
    // The occurrences in order: positions where the separator does not
    // start are skipped in one search.
    for (size_t q = 0; q < sn && open;) {
      const char* at = static_cast<const char*>(findBytes(sb, sn, q, rb, rn));
      if (at == nullptr) break;
      q = size_t(at - sb);
      pieces.emplace_back(p, q);
      open = !full();
      // The next search starts after the separator, so matches never overlap. "a,,b" gives [0,1)
      // and [2,2), and the closing piece is [3,4).
      p = q = q + rn;
    }
  }
  // The rest after the last separator is a piece even when empty, as in "a,", but is dropped when
  // the limit was reached.
  if (open) pieces.emplace_back(p, sn);
  // The ranges refer to bytes of the text held by s, so the strings are made while s is still
  // alive.
  JS_StorePieces(store, sb, pieces);
}
