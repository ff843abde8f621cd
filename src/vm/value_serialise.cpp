#include "vm/value_serialise.h"

#include <cstring>
#include <string>

#include "base/byte_stream.h"
#include "base/mem_alloc.h"
#include "vm/rvalue.h"

namespace {

constexpr uint8_t kWalkSerialise = 2;

void writeS32(IValueStream* s, int32_t v) { s->WriteBytes(&v, 4); }  // x86-64 is little-endian

// depth counts the arrays open around v, as the reader counts them.
bool serialise(const RValue* v, IValueStream* s, int depth) {
  if (RValue_Kind(v) == VALUE_ARRAY && depth >= VALUE_SERIALISE_MAX_DEPTH) {
    // The reader refuses an array this deep: write it as undefined so the
    // rest of the stream still reads, and report the loss.
    writeS32(s, static_cast<int32_t>(VALUE_UNDEFINED));
    return false;
  }
  writeS32(s, static_cast<int32_t>(v->kind));
  switch (RValue_Kind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL:
      s->WriteBytes(&v->val, 8);
      return true;
    case VALUE_STRING: {
      // A null record or text is written as the empty text.
      const char* text = v->pRefString && v->pRefString->m_text ? v->pRefString->m_text : "";
      s->WriteBytes(text, static_cast<uint32_t>(std::strlen(text) + 1));
      return true;
    }
    case VALUE_ARRAY: {
      RefArray* a = v->pRefArray;
      // A missing record, or one already open further out (a cycle), is
      // written as an array without rows so the reader stays in step.
      if (!a || (a->m_walking & kWalkSerialise)) {
        writeS32(s, 0);
        return a == nullptr;
      }
      a->m_walking |= kWalkSerialise;
      bool ok = true;
      writeS32(s, a->m_rowCount);
      for (int32_t r = 0; r < a->m_rowCount; ++r) {
        const RefArrayRow& row = a->m_rows[r];
        writeS32(s, row.length);
        for (int32_t c = 0; c < row.length; ++c) ok = serialise(&row.elements[c], s, depth + 1) && ok;
      }
      a->m_walking &= static_cast<uint8_t>(~kWalkSerialise);
      return ok;
    }
    case VALUE_PTR: {
      uint64_t p = reinterpret_cast<uintptr_t>(v->ptr);
      s->WriteBytes(&p, 8);
      return true;
    }
    case VALUE_INT32:
      writeS32(s, v->v32);
      return true;
    case VALUE_INT64:
      s->WriteBytes(&v->v64, 8);
      return true;
    default:
      return true;
  }
}

bool readS32(IValueStream* s, int32_t* v) { return s->ReadBytes(v, 4); }

bool readText(IValueStream* s, std::string* text) {
  char c;
  for (;;) {
    if (!s->ReadBytes(&c, 1)) return false;
    if (c == '\0') return true;
    *text += c;
  }
}

// Reads into v, which is undefined on entry and may be left partly filled on
// failure (the caller releases it).
bool deserialise(RValue* v, IValueStream* s, int depth) {
  int32_t word;
  if (!readS32(s, &word)) return false;
  v->v64 = 0;
  v->flags = 0;
  v->kind = static_cast<uint32_t>(word);
  switch (static_cast<uint32_t>(word)) {
    case VALUE_REAL:
    case VALUE_BOOL:
      return s->ReadBytes(&v->val, 8);
    case VALUE_STRING: {
      std::string text;
      v->kind = VALUE_UNDEFINED;
      if (!readText(s, &text)) return false;
      RValue_SetString(v, text.c_str());
      return true;
    }
    case VALUE_ARRAY: {
      if (depth >= VALUE_SERIALISE_MAX_DEPTH) return false;
      int32_t rows;
      // Each row needs at least its 4-byte length.
      if (!readS32(s, &rows) || rows < 0 || static_cast<uint64_t>(rows) * 4 > s->BytesLeft()) return false;
      RefArray* a = RefArray_Create(v);
      v->pRefArray = a;
      if (rows == 0) return true;
      a->m_rows = static_cast<RefArrayRow*>(QB_ALLOC(static_cast<uint32_t>(sizeof(RefArrayRow)) * static_cast<uint32_t>(rows)));
      a->m_rowCount = rows;
      for (int32_t r = 0; r < rows; ++r) {
        int32_t length;
        // Each element needs at least its 4-byte kind word.
        if (!readS32(s, &length) || length < 0 || static_cast<uint64_t>(length) * 4 > s->BytesLeft()) return false;
        if (length == 0) continue;
        RefArrayRow& row = a->m_rows[r];
        row.elements = static_cast<RValue*>(QB_ALLOC(static_cast<uint32_t>(sizeof(RValue)) * static_cast<uint32_t>(length)));
        row.length = length;
        for (int32_t c = 0; c < length; ++c) {
          if (!deserialise(&row.elements[c], s, depth + 1)) return false;
        }
      }
      return true;
    }
    case VALUE_PTR: {
      uint64_t p;
      if (!s->ReadBytes(&p, 8)) return false;
      v->ptr = reinterpret_cast<void*>(static_cast<uintptr_t>(p));
      return true;
    }
    case VALUE_INT32:
      return readS32(s, &v->v32);
    case VALUE_INT64:
      return s->ReadBytes(&v->v64, 8);
    default:
      return true;  // no payload; a word above 13 ends the value here
  }
}

class ByteStreamValueStream final : public IValueStream {
 public:
  explicit ByteStreamValueStream(ByteStream* stream) : m_stream(stream) {}
  void WriteBytes(const void* data, uint32_t count) override { m_stream->WriteBytes(data, count); }
  bool ReadBytes(void* data, uint32_t count) override {
    if (BytesLeft() < count) return false;
    return m_stream->ReadBytes(data, count) == count;
  }
  uint64_t BytesLeft() const override {
    return m_stream->size > m_stream->position ? static_cast<uint64_t>(m_stream->size - m_stream->position) : 0;
  }

 private:
  ByteStream* m_stream;
};

}  // namespace

bool RValue_Serialise(const RValue* value, IValueStream* stream) { return serialise(value, stream, 0); }

bool RValue_Serialise(const RValue* value, ByteStream* stream) {
  ByteStreamValueStream s(stream);
  return serialise(value, &s, 0);
}

bool RValue_Deserialise(RValue* value, ByteStream* stream) {
  ByteStreamValueStream s(stream);
  return RValue_Deserialise(value, static_cast<IValueStream*>(&s));
}

bool RValue_Deserialise(RValue* value, IValueStream* stream) {
  RValue_Release(value);
  if (deserialise(value, stream, 0)) return true;
  // A pointer read back never owns; drop whatever was half built.
  if (RValue_Kind(value) == VALUE_PTR) value->flags = 0;
  RValue_Release(value);
  return false;
}
