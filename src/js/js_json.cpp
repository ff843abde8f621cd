// The JSON object: parse and stringify over json-c, script values from
// json-c values, and the object encoder the runner's JSON encoder calls
// for every object value.
#include <json-c/json.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "data/ds_json.h"
#include "js/js_internal.h"
#include "js/js_runtime.h"
#include "vm/globals.h"
#include "vm/js_convert.h"
#include "vm/object_base.h"
#include "vm/rvalue.h"
#include "vm/value_text.h"

namespace {

constexpr uint32_t kCW = JS_ATTR_CONFIGURABLE | JS_ATTR_WRITABLE;
// Objects nested deeper than this stringify as null: json-c writes its
// text recursively too, and a deep chain must not exhaust the stack.
constexpr size_t kStringifyDepthLimit = 512;

// The objects being encoded right now, outermost first: one met again on
// this path holds itself and encodes as null instead of recursing forever.
std::vector<const QBObjectBase*>& encodePath() {
  static std::vector<const QBObjectBase*> path;
  return path;
}

bool onPath(const QBObjectBase* object) {
  for (const QBObjectBase* o : encodePath()) {
    if (o == object) return true;
  }
  return false;
}

// Elements in index order, holes and undefined as null.
json_object* arrayToJson(QBObjectBase* array) {
  json_object* out = json_object_new_array();
  QBObjectBase* store = JS_ArrayStore(array);
  const int32_t count = store != nullptr ? store->m_slotCount : 0;
  for (int32_t i = 0; i < count; ++i) {
    const RValue* element = &store->m_slots[i];
    const bool empty = RValue_Kind(element) == VALUE_UNSET || JS_IsAccessor(element);
    json_object_array_add(out, empty ? nullptr : Json_FromValue(element));
  }
  return out;
}

json_object* plainToJson(QBObjectBase* object) {
  json_object* out = json_object_new_object();
  for (const std::string& name : JS_OwnNames(object, JS_ATTR_ENUMERABLE)) {
    RValue value;
    RValue_InitUnset(&value);
    JS_GetProperty(object, &value, name.c_str());
    json_object_object_add(out, name.c_str(), Json_FromValue(&value));
    RValue_Free(&value);
  }
  return out;
}

// The text json-c writes for a tree, written straight from the values (no
// tree of json-c values to build and free): its spaced layout, its escapes
// and "%lf" numbers. What the writer does not know itself (runner arrays,
// marked maps and lists, pointers, integers, bools) goes through
// Json_FromValue and json-c, whose text of a subtree is the same alone as
// inside a larger tree.
class JsonWriter {
 public:
  std::string text;

  void Value(const RValue* value) {
    switch (value->kind) {  // the whole word: marked values are the encoder's
      case VALUE_REAL: {
        char number[512];
        const int n = std::snprintf(number, sizeof number, "%lf", value->val);
        text.append(number, size_t(std::min<int>(n, int(sizeof number) - 1)));
        return;
      }
      case VALUE_STRING: {
        const char* t = value->pRefString != nullptr ? value->pRefString->m_text : nullptr;
        Quoted(t != nullptr ? t : "");
        return;
      }
      case VALUE_UNDEFINED:
        text += "null";
        return;
      case VALUE_OBJECT:
        Object(value->pObj);
        return;
      default: {
        json_object* json = Json_FromValue(value);
        text += json_object_to_json_string(json);
        json_object_put(json);
        return;
      }
    }
  }

 private:
  // json-c's escapes: the two-letter ones, "/" as "\/", other controls as
  // \u00xx in lower case; every other byte as it is.
  void Quoted(const char* s) {
    text += '"';
    const char* run = s;
    for (const char* p = s; *p != '\0'; ++p) {
      const auto c = static_cast<unsigned char>(*p);
      const char* escape = nullptr;
      switch (c) {
        case '\b': escape = "\\b"; break;
        case '\n': escape = "\\n"; break;
        case '\r': escape = "\\r"; break;
        case '\t': escape = "\\t"; break;
        case '\f': escape = "\\f"; break;
        case '"': escape = "\\\""; break;
        case '\\': escape = "\\\\"; break;
        case '/': escape = "\\/"; break;
        default: break;
      }
      if (escape == nullptr && c >= 0x20) continue;
      text.append(run, size_t(p - run));
      run = p + 1;
      if (escape != nullptr) {
        text += escape;
      } else {
        static const char kHex[] = "0123456789abcdef";
        const char code[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        text.append(code, sizeof code);
      }
    }
    text += run;
    text += '"';
  }

  void Object(QBObjectBase* object) {
    if (object == nullptr || onPath(object) || encodePath().size() >= kStringifyDepthLimit) {
      text += "null";
      return;
    }
    encodePath().push_back(object);
    if (JS_IsArray(object)) {
      Elements(object);
    } else {
      Members(object);
    }
    encodePath().pop_back();
  }

  void Elements(QBObjectBase* array) {
    text += '[';
    QBObjectBase* store = JS_ArrayStore(array);
    const int32_t count = store != nullptr ? store->m_slotCount : 0;
    for (int32_t i = 0; i < count; ++i) {
      text += i > 0 ? ", " : " ";
      // A getter of a nested object may shrink or move the store: indices
      // it no longer holds write null, and the element is read afresh.
      const RValue* element = i < store->m_slotCount ? &store->m_slots[i] : nullptr;
      if (element == nullptr || RValue_Kind(element) == VALUE_UNSET || JS_IsAccessor(element)) {
        text += "null";
      } else {
        const RValue copy = *element;
        Value(&copy);
      }
    }
    text += " ]";
  }

  void Members(QBObjectBase* object) {
    text += '{';
    bool first = true;
    for (const std::string& name : JS_OwnNames(object, JS_ATTR_ENUMERABLE)) {
      RValue value;
      RValue_InitUnset(&value);
      JS_GetProperty(object, &value, name.c_str());
      text += first ? " " : ", ";
      first = false;
      Quoted(name.c_str());
      text += ": ";
      Value(&value);
      RValue_Free(&value);
    }
    text += " }";
  }
};

// A reader of plain JSON straight into script values, for the texts json-c
// would read the same way: anything else (json-c's extensions such as
// comments, single quotes, NaN; \u0000 and surrogate escapes; raw control
// characters; integers past 18 digits; numbers out of range; nesting near
// json-c's depth; errors) makes it give up, and json-c decides.
class JsonReader {
 public:
  explicit JsonReader(const std::string& text) : m_p(text.c_str()), m_end(text.c_str() + text.size()) {}

  bool Document(RValue* out) {
    Space();
    if (!Value(out, 0)) return false;
    Space();
    return m_p == m_end;
  }

 private:
  // Containers json-c reads below its depth of 32 with room to spare.
  static constexpr int kDepthLimit = 30;

  void Space() {
    while (m_p < m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r')) ++m_p;
  }

  bool Word(const char* word) {
    const size_t n = std::strlen(word);
    if (size_t(m_end - m_p) < n || std::memcmp(m_p, word, n) != 0) return false;
    m_p += n;
    return true;
  }

  bool Value(RValue* out, int depth) {
    if (m_p == m_end) return false;
    switch (*m_p) {
      case '{': return Members(out, depth + 1);
      case '[': return Elements(out, depth + 1);
      case '"': {
        std::string text;
        if (!Text(&text)) return false;
        RValue_InitString(out, text.c_str());
        return true;
      }
      case 't':
        if (!Word("true")) return false;
        RValue_SetReal(out, 1.0);
        return true;
      case 'f':
        if (!Word("false")) return false;
        RValue_SetReal(out, 0.0);
        return true;
      case 'n':
        if (!Word("null")) return false;
        RValue_SetUndefined(out);
        return true;
      default: return Number(out);
    }
  }

  // -?digits(.digits)?([eE][+-]?digits)? without leading zeros; integers as
  // json-c's int64 made a double, the rest through strtod like json-c.
  bool Number(RValue* out) {
    const char* start = m_p;
    const char* p = m_p;
    if (p < m_end && *p == '-') ++p;
    const char* digits = p;
    while (p < m_end && *p >= '0' && *p <= '9') ++p;
    if (p == digits || (*digits == '0' && p - digits > 1)) return false;
    bool integer = true;
    if (p < m_end && *p == '.') {
      integer = false;
      const char* fraction = ++p;
      while (p < m_end && *p >= '0' && *p <= '9') ++p;
      if (p == fraction) return false;
    }
    if (p < m_end && (*p == 'e' || *p == 'E')) {
      integer = false;
      ++p;
      if (p < m_end && (*p == '+' || *p == '-')) ++p;
      const char* exponent = p;
      while (p < m_end && *p >= '0' && *p <= '9') ++p;
      if (p == exponent) return false;
    }
    if (p < m_end && !(*p == ',' || *p == ']' || *p == '}' || *p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) {
      return false;
    }
    const std::string token(start, size_t(p - start));
    if (integer) {
      if (p - digits > 18) return false;
      RValue_SetReal(out, double(std::strtoll(token.c_str(), nullptr, 10)));
    } else {
      errno = 0;
      const double d = std::strtod(token.c_str(), nullptr);
      if (errno == ERANGE) return false;
      RValue_SetReal(out, d);
    }
    m_p = p;
    return true;
  }

  static int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool Text(std::string* out) {
    ++m_p;  // the opening quote
    for (;;) {
      const char* run = m_p;
      while (m_p < m_end && *m_p != '"' && *m_p != '\\' && static_cast<unsigned char>(*m_p) >= 0x20) ++m_p;
      out->append(run, size_t(m_p - run));
      if (m_p == m_end || static_cast<unsigned char>(*m_p) < 0x20) return false;
      if (*m_p++ == '"') return true;
      if (m_p == m_end) return false;
      const char c = *m_p++;
      switch (c) {
        case '"': *out += '"'; break;
        case '\\': *out += '\\'; break;
        case '/': *out += '/'; break;
        case 'b': *out += '\b'; break;
        case 'f': *out += '\f'; break;
        case 'n': *out += '\n'; break;
        case 'r': *out += '\r'; break;
        case 't': *out += '\t'; break;
        case 'u': {
          if (m_end - m_p < 4) return false;
          uint32_t code = 0;
          for (int i = 0; i < 4; ++i) {
            const int h = hexDigit(m_p[i]);
            if (h < 0) return false;
            code = code * 16 + uint32_t(h);
          }
          m_p += 4;
          if (code == 0 || (code >= 0xD800 && code <= 0xDFFF)) return false;
          if (code < 0x80) {
            *out += char(code);
          } else if (code < 0x800) {
            *out += char(0xC0 | (code >> 6));
            *out += char(0x80 | (code & 0x3F));
          } else {
            *out += char(0xE0 | (code >> 12));
            *out += char(0x80 | ((code >> 6) & 0x3F));
            *out += char(0x80 | (code & 0x3F));
          }
          break;
        }
        default: return false;
      }
    }
  }

  bool Members(RValue* out, int depth) {
    if (depth > kDepthLimit) return false;
    ++m_p;
    QBObjectBase* object = JS_NewPlainObject();
    *out = JS_ObjectValue(object);
    Space();
    if (m_p < m_end && *m_p == '}') {
      ++m_p;
      return true;
    }
    std::string name;
    for (;;) {
      if (m_p == m_end || *m_p != '"') return false;
      name.clear();
      if (!Text(&name)) return false;
      Space();
      if (m_p == m_end || *m_p != ':') return false;
      ++m_p;
      Space();
      RValue member;
      RValue_InitUnset(&member);
      if (!Value(&member, depth)) {
        RValue_Free(&member);
        return false;
      }
      JS_SetOwn(object, JS_SlotFor(name.c_str()), &member, JS_ATTR_ALL);
      RValue_Free(&member);
      Space();
      if (m_p == m_end) return false;
      const char c = *m_p++;
      if (c == '}') return true;
      if (c != ',') return false;
      Space();
    }
  }

  bool Elements(RValue* out, int depth) {
    if (depth > kDepthLimit) return false;
    ++m_p;
    std::vector<RValue> values;
    auto release = [&values] {
      for (RValue& v : values) RValue_Free(&v);
    };
    Space();
    bool closed = m_p < m_end && *m_p == ']';
    if (closed) ++m_p;
    while (!closed) {
      RValue element;
      RValue_InitUnset(&element);
      if (!Value(&element, depth)) {
        RValue_Free(&element);
        release();
        return false;
      }
      values.push_back(element);
      Space();
      const char c = m_p < m_end ? *m_p++ : '\0';
      closed = c == ']';
      if (!closed && c != ',') {
        release();
        return false;
      }
      Space();
    }
    if (values.size() >= JS_ARRAY_STORE_LIMIT) {  // json-c's path raises the RangeError
      release();
      return false;
    }
    JS_CreateArray(out, nullptr, nullptr, int(values.size()), nullptr);
    QBObjectBase* store = JS_ArrayStore(out->pObj);
    for (size_t i = 0; i < values.size(); ++i) JS_ArrayStoreSet(store, uint32_t(i), &values[i]);
    release();
    return true;
  }

  const char* m_p;
  const char* m_end;
};

void jsonParse(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  RValue textValue;
  RValue_InitUnset(&textValue);
  const int status = F_JS_ToString(&textValue, JS_Arg(argc, args, 0));
  if (status != JS_DONE) {
    RValue_Free(&textValue);
    if (status == JS_CANNOT) JS_ThrowTypeError("Could not convert JSON.parse argument to string before parsing");
    return;
  }
  const char* t = RValue_GetText(&textValue);
  const std::string text = t != nullptr ? t : "";
  RValue_Free(&textValue);
  RValue read;
  RValue_InitUnset(&read);
  if (JS_ReadPlainJson(text, &read)) {
    RValue_Free(result);
    *result = read;
    return;
  }
  RValue_Free(&read);
  // The terminating NUL goes to the tokener too: it ends a top-level number
  // or word ("true", "12"), which json-c would otherwise wait to continue.
  json_tokener* tokener = json_tokener_new();
  json_object* parsed = json_tokener_parse_ex(tokener, text.c_str(), int(text.size()) + 1);
  const bool failed = json_tokener_get_error(tokener) != json_tokener_success;
  const size_t end = json_tokener_get_parse_end(tokener);
  json_tokener_free(tokener);
  if (end < text.size()) {
    json_object_put(parsed);
    char message[128];
    std::snprintf(message, sizeof message, "JSON.parse - unexpected non-whitespace character at pos %d of input",
                  int(end));
    JS_ThrowSyntaxError(message);
    return;
  }
  if (failed) {
    json_object_put(parsed);
    JS_ThrowSyntaxError("JSON.parse - error parsing input data");
    return;
  }
  RValue value;
  RValue_InitUnset(&value);
  JS_ValueFromJSON(parsed, &value);
  json_object_put(parsed);
  RValue_Free(result);
  *result = value;
}

void jsonStringify(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  const std::string text = JS_StringifyText(JS_Arg(argc, args, 0));
  RValue_Free(result);
  RValue_InitString(result, text.c_str());
}

}  // namespace

void JS_ValueFromJSON(json_object* json, RValue* result) {
  RValue_Free(result);
  switch (json_object_get_type(json)) {
    case json_type_object: {
      QBObjectBase* object = JS_NewPlainObject();
      *result = JS_ObjectValue(object);
      json_object_object_foreach(json, key, member) {
        RValue v;
        RValue_InitUnset(&v);
        JS_ValueFromJSON(member, &v);
        JS_SetOwn(object, JS_SlotFor(key), &v, JS_ATTR_ALL);
        RValue_Free(&v);
      }
      return;
    }
    case json_type_array: {
      const size_t n = json_object_array_length(json);
      JS_CreateArray(result, nullptr, nullptr, int(n), nullptr);
      QBObjectBase* store = JS_ArrayStore(result->pObj);
      for (size_t i = 0; i < n; ++i) {
        RValue v;
        RValue_InitUnset(&v);
        JS_ValueFromJSON(json_object_array_get_idx(json, i), &v);
        if (!JS_ArrayStoreSet(store, uint32_t(i), &v)) i = n;  // past the store limit: RangeError raised
        RValue_Free(&v);
      }
      return;
    }
    default:
      Json_ToValue(json, result);
      return;
  }
}

bool JS_ReadPlainJson(const std::string& text, RValue* result) {
  JsonReader reader(text);
  return reader.Document(result);
}

std::string JS_StringifyText(const RValue* value) {
  JsonWriter writer;
  writer.Value(value);
  return std::move(writer.text);
}

json_object* JS_ObjectToJSON(const RValue* value) {
  QBObjectBase* object = RValue_Kind(value) == VALUE_OBJECT ? value->pObj : nullptr;
  if (object == nullptr || onPath(object) || encodePath().size() >= kStringifyDepthLimit) return nullptr;
  encodePath().push_back(object);
  // Arrays as JSON arrays: their elements are not enumerable, so the
  // property walk alone would write an empty object and lose them.
  json_object* out = JS_IsArray(object) ? arrayToJson(object) : plainToJson(object);
  encodePath().pop_back();
  return out;
}

void JS_InitJSON() {
  QBObjectBase* json = JS_NewPlainObject();
  json->m_className = "JSON";
  JS_SetOwnObject(json, "parse", JS_CreateNativeFunction(jsonParse, 0, false), kCW);
  JS_SetOwnObject(json, "stringify", JS_CreateNativeFunction(jsonStringify, 0, false), kCW);
  if (g_pGlobal != nullptr) JS_SetOwnObject(g_pGlobal, "JSON", json, 0);
}
