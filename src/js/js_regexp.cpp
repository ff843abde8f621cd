// RegExp objects: the constructor, exec, test and toString, and the match
// loop, replacement and split that String.prototype's replace and split use
// on a RegExp. Matching runs in js_pcre.cpp over the UTF-8 bytes of the
// texts; every offset is a byte offset.
//
// After a no-match the library has already tried every later start, so the
// loops stop there instead of retrying one byte on (the same answers in
// linear rather than quadratic time). Output vectors are sized from the
// expression's capture count, so patterns with many groups keep them all.
#include <cstring>
#include <string>
#include <vector>

#include "base/console.h"
#include "js/js_internal.h"
#include "js/js_pcre.h"
#include "js/js_runtime.h"
#include "js/js_string_internal.h"
#include "vm/globals.h"
#include "vm/js_convert.h"
#include "vm/object_base.h"
#include "vm/rvalue.h"
#include "vm/value_text.h"
#include "vm/variables.h"

namespace {

constexpr const char* kRegExpClass = "RegExp";

QBObjectBase* s_prototype = nullptr;
// Slot ids of the RegExp properties, looked up once per game.
int32_t s_globalSlot = -1, s_ignoreCaseSlot = -1, s_multilineSlot = -1, s_lastIndexSlot = -1, s_sourceSlot = -1;

bool isRegExp(const QBObjectBase* o) {
  return o != nullptr && o->m_className != nullptr &&
         (o->m_className == kRegExpClass || std::strcmp(o->m_className, kRegExpClass) == 0);
}

void setNull(RValue* result) {
  RValue_Free(result);
  result->v64 = 0;
  result->flags = 0;
  result->kind = VALUE_NULL;
}

bool boolProperty(QBObjectBase* o, int32_t slot) {
  // A compiled RegExp's flags are its own properties, neither writable
  // nor configurable: they are read where they are.
  if (ObjectBase_PatternBlock(o) != nullptr) {
    const RValue* own = Variable_FindSlotValue(o, slot);
    if (own != nullptr && RValue_Kind(own) == VALUE_BOOL) return own->val != 0.0;
  }
  RValue v;
  RValue_InitUnset(&v);
  JS_GetValueSlot(o, &v, slot);
  const bool b = RValue_Kind(&v) != VALUE_UNSET && JS_ToBoolean(&v);  // the prototype has none
  RValue_Free(&v);
  return b;
}

int32_t lastIndexOf(QBObjectBase* o) {
  // Not configurable, so a compiled RegExp keeps it as its own data
  // property; a number there needs no conversion.
  if (ObjectBase_PatternBlock(o) != nullptr) {
    const RValue* own = Variable_FindSlotValue(o, s_lastIndexSlot);
    if (own != nullptr && RValue_Kind(own) == VALUE_REAL) return int32_t(JS_NumberToInt32(own->val));
  }
  RValue v, n;
  RValue_InitUnset(&v);
  RValue_InitUnset(&n);
  JS_GetValueSlot(o, &v, s_lastIndexSlot);
  F_JS_ToNumber(&n, &v);
  const double d = RValue_Kind(&n) == VALUE_REAL ? n.val : 0.0;
  RValue_Free(&v);
  RValue_Free(&n);
  return int32_t(JS_NumberToInt32(d));
}

void putLastIndex(QBObjectBase* o, double value, bool doThrow) {
  RValue v;
  RValue_SetReal(&v, value);
  JS_PutValueSlot(o, &v, s_lastIndexSlot, doThrow);
}

// One run of rx from start over the subject: the match count, or -1 for no
// match (an error other than no match writes its console text first and
// counts as none). size is the vector's integer count.
int execOnce(QBObjectBase* rx, const char* s, size_t length, int32_t start, int* vector, int size,
             const char* errorText = nullptr) {
  if (start < 0 || size_t(start) > length) return -1;
  const int rc = JS_PatternExec(ObjectBase_PatternBlock(rx), ObjectBase_PatternExtra(rx), s, int(length), start, vector, size);
  if (rc >= 0) return rc;
  // split passes the empty text: its errors write nothing.
  if (rc != -1 && !(errorText != nullptr && *errorText == '\0')) {
    g_OutputConsole->Output("%s", errorText != nullptr ? errorText : JS_PatternErrorText(rc));
  }
  return -1;
}

// An output vector sized for every group of rx, on the stack for the usual
// few groups.
class OutputVector {
 public:
  explicit OutputVector(const QBObjectBase* rx) : m_size(JS_PatternVectorSize(ObjectBase_PatternBlock(rx))) {
    if (m_size > kLocal) {
      m_heap.resize(size_t(m_size));
      m_data = m_heap.data();
    }
  }
  int* data() { return m_data; }
  int size() const { return m_size; }
  int& operator[](size_t i) { return m_data[i]; }
  int operator[](size_t i) const { return m_data[i]; }
  const int* begin() const { return m_data; }

 private:
  static constexpr int kLocal = 60;  // 19 groups
  int m_size;
  int m_local[kLocal] = {};
  std::vector<int> m_heap;
  int* m_data = m_local;
};

// A string value of bytes [from, to) of s; false after a RangeError.
bool bytesValue(RValue* out, const char* s, int from, int to) {
  RValue_InitUnset(out);
  if (from < 0 || to < from) return JS_SetStringBytes(out, "", 0);
  return JS_SetStringBytes(out, s + from, size_t(to - from));
}

void appendElement(QBObjectBase* store, uint32_t index, const RValue* value) { JS_ArrayStoreSet(store, index, value); }

// --- construction ------------------------------------------------------------------

// *out becomes the text of value (left empty for undefined); false after
// raising TypeError `failure` or with a script exception pending.
bool optionalText(const RValue* value, const char* failure, std::string* out) {
  if (RValue_Kind(value) == VALUE_UNDEFINED || RValue_Kind(value) == VALUE_UNSET) return true;
  RValue text;
  RValue_InitUnset(&text);
  if (!JS_ArgText(value, &text, failure)) return false;
  size_t n = 0;
  const char* b = JS_StringBytes(&text, &n);
  out->assign(b, n);
  RValue_Free(&text);
  return true;
}

void construct(RValue* result, int argc, RValue* args) {
  const RValue* pattern = JS_Arg(argc, args, 0);
  const RValue* flags = JS_Arg(argc, args, 1);
  std::string p, f;
  if (RValue_Kind(pattern) == VALUE_OBJECT && isRegExp(pattern->pObj)) {
    if (RValue_Kind(flags) != VALUE_UNDEFINED && RValue_Kind(flags) != VALUE_UNSET) {
      JS_ThrowTypeError("flags is not undefined at RegExp construction");
      return;
    }
    QBObjectBase* from = pattern->pObj;
    RValue source;
    RValue_InitUnset(&source);
    JS_GetValueSlot(from, &source, s_sourceSlot);
    const char* t = RValue_GetText(&source);
    p = t != nullptr ? t : "";
    RValue_Free(&source);
    if (boolProperty(from, s_globalSlot)) f += 'g';
    if (boolProperty(from, s_ignoreCaseSlot)) f += 'i';
    if (boolProperty(from, s_multilineSlot)) f += 'm';
  } else if (!optionalText(pattern, "Could not convert pattern argument to a string in new RegExp", &p) ||
             !optionalText(flags, "Could not convert flags argument to a string in new RegExp", &f)) {
    return;
  }
  bool global = false, ignoreCase = false, multiline = false, malformed = false;
  for (char c : f) {
    bool* flag = c == 'g' ? &global : c == 'i' ? &ignoreCase : c == 'm' ? &multiline : nullptr;
    if (flag == nullptr || *flag) {
      malformed = true;
    } else {
      *flag = true;
    }
  }
  // Construction goes on with the letters seen, the SyntaxError pending.
  if (malformed) JS_ThrowSyntaxError("malformed flags in RegExp");
  const char* error = nullptr;
  void* code = JS_PatternCompile(p.c_str(), ignoreCase, multiline, &error);
  if (code == nullptr) {
    JS_ThrowSyntaxError(error != nullptr ? error : "NoMessage");
    return;
  }
  QBObjectBase* o = ObjectBase_Alloc(0, VALUE_UNSET, false);
  o->m_className = kRegExpClass;
  o->m_prototype = s_prototype;
  o->m_flags |= OBJECT_FLAG_EXTENSIBLE;
  JS_SetDefaultHooks(o);
  QBObjectExtension* extension = ObjectBase_Extension(o);
  extension->patternBlock = code;
  extension->patternExtra = JS_PatternStudy(code);
  RValue source;
  RValue_InitUnset(&source);
  JS_SetStringBytes(&source, p.data(), p.size());
  JS_SetOwn(o, JS_SlotFor("source"), &source, 0);
  RValue_Free(&source);
  const std::pair<const char*, bool> bools[] = {{"global", global}, {"ignoreCase", ignoreCase}, {"multiline", multiline}};
  for (const auto& [name, b] : bools) {
    RValue v;
    RValue_InitUnset(&v);
    JS_SetBoolResult(&v, b);
    JS_SetOwn(o, JS_SlotFor(name), &v, 0);
  }
  JS_SetOwnNumber(o, "lastIndex", 0, JS_ATTR_WRITABLE);
  RValue_Free(result);
  *result = JS_ObjectValue(o);
}

void regexpCall(RValue* result, CInstance*, CInstance*, int argc, RValue* args) { construct(result, argc, args); }
void regexpConstructHook(RValue* result, CScriptRef*, CInstance*, int argc, RValue* args) {
  construct(result, argc, args);
}

// --- RegExp.prototype --------------------------------------------------------------

// The subject of exec and test; false after raising.
bool subjectText(const RValue* value, RValue* s) {
  return JS_ArgText(value, s, "Could not convert pattern argument to a string in new RegExp");
}

void exec(RValue* result, CInstance* self, CInstance*, int argc, RValue* args) {
  QBObjectBase* rx = reinterpret_cast<QBObjectBase*>(self);
  if (!isRegExp(rx)) {
    JS_ThrowTypeError("NoMessage");
    return;
  }
  JS_RegExpExec(result, rx, JS_Arg(argc, args, 0));
}

void test(RValue* result, CInstance* self, CInstance*, int argc, RValue* args) {
  QBObjectBase* rx = reinterpret_cast<QBObjectBase*>(self);
  if (!isRegExp(rx)) {
    JS_ThrowTypeError("NoMessage");
    return;
  }
  // A text argument is read where it is (the call holds it); anything
  // else goes through ToString first.
  const RValue* subject = JS_Arg(argc, args, 0);
  RValue s;
  RValue_InitUnset(&s);
  if (RValue_Kind(subject) != VALUE_STRING) {
    if (!subjectText(subject, &s)) return;
    subject = &s;
  }
  size_t n = 0;
  const char* b = JS_StringBytes(subject, &n);
  const int32_t i = boolProperty(rx, s_globalSlot) ? lastIndexOf(rx) : 0;
  // Only whether it matches: with no output vector the library records no
  // groups (and answers 0 for a match).
  int none = 0;
  const bool matched = execOnce(rx, b, n, i, &none, 0) >= 0;
  RValue_Free(&s);
  JS_SetBoolResult(result, matched);
}

void toStringMethod(RValue* result, CInstance* self, CInstance*, int, RValue*) {
  QBObjectBase* rx = reinterpret_cast<QBObjectBase*>(self);
  if (!isRegExp(rx)) {
    JS_ThrowTypeError("NoMessage");
    return;
  }
  RValue source;
  RValue_InitUnset(&source);
  JS_GetValueSlot(rx, &source, s_sourceSlot);
  std::string text = "/";
  if (const char* t = RValue_GetText(&source)) text += t;
  RValue_Free(&source);
  text += '/';
  if (boolProperty(rx, s_globalSlot)) text += 'g';
  if (boolProperty(rx, s_ignoreCaseSlot)) text += 'i';
  if (boolProperty(rx, s_multilineSlot)) text += 'm';
  JS_SetStringBytes(result, text.data(), text.size());
}

// --- replacement -----------------------------------------------------------------------

struct MatchRecord {
  int rc;
  std::vector<int> offsets;  // 2 * rc: start and end of each group (-1 when it did not take part)
  int start() const { return offsets[0]; }
  int end() const { return offsets[1]; }
  int groupStart(int n) const { return offsets[size_t(2 * n)]; }
  int groupEnd(int n) const { return offsets[size_t(2 * n + 1)]; }
};

MatchRecord recordOf(const OutputVector& vector, int rc) {
  MatchRecord r{rc, std::vector<int>(vector.begin(), vector.begin() + 2 * rc)};
  return r;
}

void appendGroup(std::string* out, const char* s, const MatchRecord& r, int n) {
  const int a = r.groupStart(n), b = r.groupEnd(n);
  if (a >= 0 && b >= a) out->append(s + a, size_t(b - a));
}

// R with its $ patterns expanded for one match.
void expandPattern(std::string* out, const char* R, size_t rn, const char* s, size_t sn, const MatchRecord& r) {
  for (size_t i = 0; i < rn; ++i) {
    const char c = R[i];
    if (c != '$') {
      out->push_back(c);
      continue;
    }
    if (i + 1 >= rn) {
      out->push_back('$');
      continue;
    }
    const char d = R[++i];
    if (d == '$') {
      out->push_back('$');
    } else if (d == '&') {
      appendGroup(out, s, r, 0);
    } else if (d == '`') {
      out->append(s, size_t(r.start()));
    } else if (d == '\'') {
      out->append(s + r.end(), sn - size_t(r.end()));
    } else if (d >= '0' && d <= '9') {
      int group = d - '0';
      if (r.rc >= 10 && i + 1 < rn && R[i + 1] >= '0' && R[i + 1] <= '9') group = group * 10 + (R[++i] - '0');
      if (group < r.rc) appendGroup(out, s, r, group);
    } else {
      out->push_back('$');
      out->push_back(d);
    }
  }
}

// The function's result for one match, appended in its printable form;
// false with a script exception pending.
bool callReplacer(std::string* out, CScriptRef* fn, const char* s, const RValue* subject, const MatchRecord& r) {
  std::vector<RValue> args(size_t(r.rc) + 2);
  for (int n = 0; n < r.rc; ++n) {
    const int a = r.groupStart(n), b = r.groupEnd(n);
    bytesValue(&args[size_t(n)], s, a < 0 ? 0 : a, a < 0 ? 0 : b);
  }
  RValue_SetReal(&args[size_t(r.rc)], double(r.start()));
  RValue_Copy(&args[size_t(r.rc) + 1], subject);
  RValue value;
  RValue_InitUnset(&value);
  const int status = JS_Call(reinterpret_cast<CInstance*>(g_pGlobal), &value, fn, int(args.size()), args.data());
  for (RValue& a : args) RValue_Free(&a);
  if (status == JS_PENDING) {
    RValue_Free(&value);
    return false;
  }
  TextBuffer text{nullptr, 0, 0};
  RValue_AppendText(&text, &value);
  if (text.data != nullptr) out->append(text.data, text.length);
  TextBuffer_Free(&text);
  RValue_Free(&value);
  return true;
}

}  // namespace

bool JS_IsRegExpValue(const RValue* value) {
  return RValue_Kind(value) == VALUE_OBJECT && isRegExp(value->pObj);
}

void JS_RegExpConstruct(RValue* result, CInstance*, CInstance*, int argc, RValue* args) { construct(result, argc, args); }

void JS_RegExpExec(RValue* result, QBObjectBase* rx, const RValue* subject) {
  RValue s;
  RValue_InitUnset(&s);
  if (!subjectText(subject, &s)) return;
  size_t n = 0;
  const char* b = JS_StringBytes(&s, &n);
  const int32_t i = boolProperty(rx, s_globalSlot) ? lastIndexOf(rx) : 0;
  OutputVector vector(rx);
  const int rc = execOnce(rx, b, n, i, vector.data(), vector.size());
  if (rc < 0) {
    putLastIndex(rx, 0, false);
    RValue_Free(&s);
    setNull(result);
    return;
  }
  const int cap = JS_PatternCaptureCount(ObjectBase_PatternBlock(rx));
  putLastIndex(rx, vector[1], true);
  RValue array;
  RValue_InitUnset(&array);
  JS_CreateArray(&array, nullptr, nullptr, 0, nullptr);
  QBObjectBase* a = array.pObj;
  RValue index;
  RValue_SetReal(&index, vector[0]);
  JS_SetOwn(a, JS_SlotFor("index"), &index, JS_ATTR_ALL);
  JS_SetOwn(a, JS_SlotFor("input"), &s, JS_ATTR_ALL);
  QBObjectBase* store = JS_ArrayStore(a);
  for (int g = 0; g <= cap; ++g) {
    RValue element;
    if (g < rc) {
      const int from = vector[size_t(2 * g)], to = vector[size_t(2 * g + 1)];
      bytesValue(&element, b, from < 0 ? 0 : from, from < 0 ? 0 : to);
    } else {
      RValue_SetUndefined(&element);
    }
    appendElement(store, uint32_t(g), &element);
    RValue_Free(&element);
  }
  RValue_Free(&s);
  RValue_Free(result);
  *result = array;
}

int JS_RegExpExecFrom(QBObjectBase* rx, const char* s, size_t length, int* vector, int size, int* rc, int32_t start) {
  const int n = execOnce(rx, s, length, start, vector, size);
  if (n < 0) {
    putLastIndex(rx, 0, false);
    return -1;
  }
  putLastIndex(rx, vector[1], true);
  *rc = n;
  return vector[1];
}

void JS_RegExpReplace(RValue* result, CInstance*, QBObjectBase* rx, const RValue* subject, const RValue* replaceValue) {
  const bool global = boolProperty(rx, s_globalSlot);
  CScriptRef* fn = nullptr;
  RValue R;
  RValue_InitUnset(&R);
  if (JS_IsCallable(replaceValue)) {
    fn = static_cast<CScriptRef*>(replaceValue->pObj);
  } else if (!JS_ArgText(replaceValue, &R, "NoMessage")) {
    return;
  }
  size_t sn = 0;
  const char* s = JS_StringBytes(subject, &sn);
  OutputVector vector(rx);
  const int size = vector.size();
  std::vector<MatchRecord> records;
  int rc = 0;
  if (!global) {
    if (JS_RegExpExecFrom(rx, s, sn, vector.data(), size, &rc, 0) >= 0) records.push_back(recordOf(vector, rc));
  } else {
    putLastIndex(rx, 0, false);
    int32_t start = 0, previous = 0;
    for (;;) {
      const int end = JS_RegExpExecFrom(rx, s, sn, vector.data(), size, &rc, start);
      if (end < 0) break;
      records.push_back(recordOf(vector, rc));
      start = end == previous ? end + 1 : end;
      previous = start;
    }
  }
  if (records.empty()) {
    RValue_Free(&R);
    RValue_Free(result);
    RValue_Copy(result, subject);
    result->flags = 0;
    return;
  }
  size_t rn = 0;
  const char* rb = JS_StringBytes(&R, &rn);
  std::string out;
  out.append(s, size_t(records[0].start()));
  for (size_t k = 0; k < records.size(); ++k) {
    const MatchRecord& r = records[k];
    if (fn != nullptr) {
      if (!callReplacer(&out, fn, s, subject, r)) {
        RValue_Free(&R);
        return;
      }
    } else {
      expandPattern(&out, rb, rn, s, sn, r);
    }
    const size_t next = k + 1 < records.size() ? size_t(records[k + 1].start()) : sn;
    if (next > size_t(r.end())) out.append(s + r.end(), next - size_t(r.end()));
    if (out.size() > JS_STRING_LIMIT_BYTES) break;
  }
  RValue_Free(&R);
  JS_SetStringBytes(result, out.data(), out.size());
}

void JS_RegExpSplit(RValue* array, QBObjectBase* rx, const char* s, int32_t limit, size_t length) {
  QBObjectBase* store = JS_ArrayStore(array->pObj);
  OutputVector vector(rx);
  const int size = vector.size();
  JS_Pieces pieces;
  if (length == 0) {
    if (execOnce(rx, s, 0, 0, vector.data(), size) < 0) pieces.emplace_back(0, 0);
    JS_StorePieces(store, s, pieces);
    return;
  }
  int32_t i = 0, p = 0;
  // false once the limit is reached.
  const auto append = [&](int from, int to) {
    pieces.emplace_back(size_t(from), size_t(to));
    return int64_t(pieces.size()) != int64_t(limit);
  };
  bool open = true;
  do {
    const int rc = execOnce(rx, s, length, i, vector.data(), size, "");
    if (rc < 0) break;  // no later start matches either
    if (rc > 0 && vector[1] != p) {
      open = append(p, vector[0]);
      for (int g = 1; g < rc && open; ++g) {
        const int a = vector[size_t(2 * g)];
        open = append(a < 0 ? 0 : a, a < 0 ? 0 : vector[size_t(2 * g + 1)]);
      }
      if (!open) break;
      i = p = vector[1];
    } else {
      i = i + 1;
    }
  } while (size_t(i) != length);
  if (open) append(p, int(length));
  JS_StorePieces(store, s, pieces);
}

void JS_InitRegExp() {
  s_globalSlot = JS_SlotFor("global");
  s_ignoreCaseSlot = JS_SlotFor("ignoreCase");
  s_multilineSlot = JS_SlotFor("multiline");
  s_lastIndexSlot = JS_SlotFor("lastIndex");
  s_sourceSlot = JS_SlotFor("source");
  QBObjectBase* proto = ObjectBase_Alloc(0, VALUE_UNSET, false);
  proto->m_className = kRegExpClass;
  proto->m_prototype = g_JSObjectPrototype;
  proto->m_flags |= OBJECT_FLAG_EXTENSIBLE;
  JS_SetDefaultHooks(proto);
  s_prototype = proto;
  constexpr uint32_t kCW = JS_ATTR_CONFIGURABLE | JS_ATTR_WRITABLE;
  JS_SetOwnObject(proto, "toString", JS_CreateNativeFunction(toStringMethod, 0, false), kCW);
  JS_SetOwnObject(proto, "exec", JS_CreateNativeFunction(exec, 1, false), kCW);
  JS_SetOwnObject(proto, "test", JS_CreateNativeFunction(test, 1, false), kCW);
  CScriptRef* ctor = JS_CreateNativeFunction(regexpCall, 2, false);
  ctor->m_constructHook = reinterpret_cast<void*>(&regexpConstructHook);
  JS_SetOwnObject(proto, "constructor", ctor, 0);
  const RValue protoValue = JS_ObjectValue(proto);
  JS_SetOwn(ctor, JS_PrototypeSlot(), &protoValue, kCW);
  if (g_pGlobal != nullptr) JS_SetOwnObject(g_pGlobal, "RegExp", ctor, 0);
}

void JS_CollectRegExpRoots(GCObjectList* roots) { JS_PushRoot(roots, s_prototype); }
void JS_ForgetRegExp() { s_prototype = nullptr; }

void JS_RegExpMatchAll(RValue* result, QBObjectBase* rx, const RValue* subject) {
  // exec repeated with "global" set, without building exec's arrays: each
  // round starts at "lastIndex", one byte on after an empty match.
  size_t sn = 0;
  const char* s = JS_StringBytes(subject, &sn);
  putLastIndex(rx, 0, false);
  OutputVector vector(rx);
  JS_Pieces pieces;
  int32_t previous = 0, i = 0;
  for (;;) {
    if (execOnce(rx, s, sn, i, vector.data(), vector.size()) < 0) {
      putLastIndex(rx, 0, false);
      break;
    }
    int32_t last = vector[1];
    putLastIndex(rx, last, true);
    if (last == previous) {
      last = last + 1;
      putLastIndex(rx, last, false);
    }
    pieces.emplace_back(size_t(vector[0]), size_t(vector[1]));
    previous = i = last;
  }
  if (pieces.empty()) {
    setNull(result);
    return;
  }
  RValue array;
  RValue_InitUnset(&array);
  JS_CreateArray(&array, nullptr, nullptr, 0, nullptr);
  if (!JS_StorePieces(JS_ArrayStore(array.pObj), s, pieces)) return;
  RValue_Free(result);
  *result = array;
}

int JS_RegExpSearch(QBObjectBase* rx, const char* s, size_t length) {
  OutputVector vector(rx);
  if (execOnce(rx, s, length, 0, vector.data(), vector.size(), "unknown error\n") < 0) return -1;
  return vector[0];
}
