/*
 * Writes stacks, queues, lists, maps, priority queues and grids as hexadecimal text and reads them
 * back. A writer fills a local ByteStream with a form id, counts and values, and finish turns it
 * into text. A reader has openText decode the text and check the id, then reads the values
 * recursively through readValue and readArray. The readers of all containers but the map build new
 * blocks first and replace the old contents only when everything has been read, so refused text
 * changes nothing there. The map reader clears first and adds entry by entry.
 */
#include "data/ds_text.h"

#include <cctype>
#include <cstring>
#include <string>

#include "base/byte_stream.h"
#include "base/console.h"
#include "base/mem_alloc.h"
#include "data/ds_containers.h"
#include "vm/rvalue.h"
#include "vm/value_text.h"

namespace {

// Arrays nest at most this deep in a text (a record that holds itself would
// otherwise never end).
constexpr int kMaxDepth = 64;
// In each pair the first id marks the previous layout and the second the current one. Writers use
// the second; readers accept both. Saved texts contain these numbers, so they must not change.
constexpr int32_t kStack[2] = {101, 102};
constexpr int32_t kQueue[2] = {201, 202};
constexpr int32_t kList[2] = {301, 302};
constexpr int32_t kMap[2] = {401, 402};
constexpr int32_t kPriority[2] = {501, 502};
constexpr int32_t kGrid[2] = {601, 602};

int64_t bytesLeft(const ByteStream* s) { return s->size - s->position; }

// Checks the remaining bytes before reading; on false *out is not set and must not be used. The
// two readers below work the same way.
bool readI32(ByteStream* s, int32_t* out) {
  if (bytesLeft(s) < 4) return false;
  *out = s->ReadInt();
  return true;
}
bool readI64(ByteStream* s, int64_t* out) {
  if (bytesLeft(s) < 8) return false;
  *out = s->ReadInt64();
  return true;
}
bool readReal(ByteStream* s, double* out) {
  if (bytesLeft(s) < 8) return false;
  *out = s->ReadReal();
  return true;
}
// An int32 length and that many bytes.
bool readText(ByteStream* s, std::string* out) {
  int32_t n;
  // The length is checked against the rest before any copy, so a negative or oversized one neither
  // reads outside the data nor moves the position.
  if (!readI32(s, &n) || n < 0 || n > bytesLeft(s)) return false;
  out->assign(reinterpret_cast<const char*>(s->data + s->position), static_cast<size_t>(n));
  s->position += n;
  return true;
}
// A count of values, each at least `minBytes` long, that the rest can hold.
bool readCount(ByteStream* s, int32_t* out, int64_t minBytes = 4) {
  // Bounds the count before anything is allocated for it. A value takes at least its 4-byte kind
  // word, hence the default; pairs pass 8. With 40 bytes left and minBytes 8, a count of 5 passes
  // and 6 is refused.
  return readI32(s, out) && *out >= 0 && *out <= bytesLeft(s) / minBytes;
}

// Writes the kind word, then a payload whose length depends on the kind. readValue must consume
// exactly the same bytes, or everything after this value is misread.
void writeValue(ByteStream* s, const RValue* v, int depth) {
  s->WriteInt(static_cast<int32_t>(v->kind));
  switch (v->kind) {
    case VALUE_REAL:
    // A boolean is stored as an 8-byte real, just like a number.
    case VALUE_BOOL: s->WriteReal(v->val); return;
    case VALUE_STRING: s->WriteString(RValue_GetText(v)); return;
    case VALUE_ARRAY: {
      const RefArray* a = v->pRefArray;
      if (a == nullptr || depth >= kMaxDepth) {
        s->WriteInt(0);
        return;
      }
      s->WriteInt(a->m_rowCount);
      for (int32_t r = 0; r < a->m_rowCount; ++r) {
        const RefArrayRow& row = a->m_rows[r];
        s->WriteInt(row.length);
        for (int32_t c = 0; c < row.length; ++c) writeValue(s, &row.elements[c], depth + 1);
      }
      return;
    }
    case VALUE_PTR: s->WriteInt64(static_cast<int64_t>(reinterpret_cast<intptr_t>(v->ptr))); return;
    case VALUE_UNDEFINED: return;
    case VALUE_INT32: s->WriteInt(v->v32); return;
    case VALUE_INT64: s->WriteInt64(v->v64); return;
    // Only the kind word has been written at this point. The reader's default case likewise takes
    // no payload, so the values that follow stay in step.
    default:
      // Nested maps and lists (marked numbers) are not saved either.
      g_OutputConsole->Output("Attempting to WriteValue for unsupported type %d\n", static_cast<int32_t>(v->kind));
      return;
  }
}

bool readArray(RValue* v, ByteStream* s, int layout, int depth);

// v (undefined) becomes a string of the text read.
bool readString(RValue* v, ByteStream* s) {
  std::string text;
  if (!readText(s, &text)) return false;
  RValue_InitString(v, text.c_str());
  return true;
}

bool readValue(RValue* v, ByteStream* s, int layout, int depth) {
  RValue_Release(v);
  int32_t kind;
  if (!readI32(s, &kind)) return false;
  const uint32_t k = static_cast<uint32_t>(kind);
  // In this layout a real and a text both follow the kind word. The real is read only to get past
  // it, and the value becomes the string whatever the kind says.
  if (layout == DS_LAYOUT_OLDEST) {
    double unused;
    return readReal(s, &unused) && readString(v, s);
  }
  if (layout == DS_LAYOUT_PREVIOUS) {
    switch (k) {
      case VALUE_REAL: v->kind = VALUE_REAL; return readReal(s, &v->val);
      case VALUE_STRING: return readString(v, s);
      case VALUE_ARRAY: return readArray(v, s, layout, depth);
      default:
        // Other kinds keep their kind with a zero payload, except those
        // whose zero payload would not be a value of their kind (objects,
        // accessors) and kind words carrying marks: those read as undefined.
        if (k <= VALUE_ITERATOR && k != VALUE_OBJECT && k != VALUE_ACCESSOR) v->kind = k;
        return true;
    }
  }
  switch (k) {
    case VALUE_REAL:
    case VALUE_BOOL: v->kind = k; return readReal(s, &v->val);
    case VALUE_STRING: return readString(v, s);
    case VALUE_ARRAY: return readArray(v, s, layout, depth);
    case VALUE_PTR: {
      int64_t p;
      if (!readI64(s, &p)) return false;
      v->kind = VALUE_PTR;
      v->ptr = reinterpret_cast<void*>(static_cast<intptr_t>(p));
      return true;
    }
    case VALUE_UNDEFINED: return true;
    case VALUE_INT32: v->kind = VALUE_INT32; return readI32(s, &v->v32);
    case VALUE_INT64: v->kind = VALUE_INT64; return readI64(s, &v->v64);
    // An unsupported kind is reported but is not a failure: the value stays undefined and reading
    // goes on with the next one.
    default:
      g_OutputConsole->Output("Attempting to ReadValue for unsupported type %d\n", kind);
      return true;
  }
}

// Reads a row count, then for each row a length and its values, calling readValue one level deeper
// for each element.
bool readArray(RValue* v, ByteStream* s, int layout, int depth) {
  int32_t rows;
  if (depth >= kMaxDepth || !readCount(s, &rows)) return false;
  v->kind = VALUE_ARRAY;
  RefArray* a = RefArray_Create(v);
  // The array is attached to v before its rows are read, so after a failure the caller can release
  // the partly read array through v.
  v->pRefArray = a;
  if (rows == 0) return true;
  a->m_rows = static_cast<RefArrayRow*>(QB_ALLOC(static_cast<uint32_t>(sizeof(RefArrayRow)) * static_cast<uint32_t>(rows)));
  a->m_rowCount = rows;
  for (int32_t r = 0; r < rows; ++r) {
    int32_t length;
    if (!readCount(s, &length)) return false;
    if (length == 0) continue;
    RefArrayRow& row = a->m_rows[r];
    row.elements = static_cast<RValue*>(QB_ALLOC(static_cast<uint32_t>(sizeof(RValue)) * static_cast<uint32_t>(length)));
    row.length = length;
    for (int32_t c = 0; c < length; ++c) {
      // readValue releases its target first, so the new slot needs a plain value beforehand.
      RValue_SetReal(&row.elements[c], 0.0);
      if (!readValue(&row.elements[c], s, layout, depth + 1)) return false;
    }
  }
  return true;
}

// Every character a hexadecimal digit, an even count, at least one pair.
bool wellFormedHex(const char* text) {
  if (text == nullptr || *text == '\0') return false;
  size_t n = 0;
  // isxdigit is defined only for unsigned char values and EOF, so a character with a negative
  // value must be cast first.
  for (const char* p = text; *p; ++p, ++n)
    if (!std::isxdigit(static_cast<unsigned char>(*p))) return false;
  return n % 2 == 0;
}

// Decodes the text and reads its form id; false unless it is one of `ids`.
bool openText(ByteStream* s, const char* text, const int32_t ids[2], int* layout, bool legacy) {
  if (!wellFormedHex(text) || !s->FromHex(text)) return false;
  int32_t id;
  // For a stack, 101 selects the previous layout and 102 the current one; the legacy flag
  // overrides both with the oldest. The id of another container is refused.
  if (!readI32(s, &id) || (id != ids[0] && id != ids[1])) return false;
  *layout = legacy ? DS_LAYOUT_OLDEST : (id == ids[0] ? DS_LAYOUT_PREVIOUS : DS_LAYOUT_CURRENT);
  return true;
}

// The last step of every writer: the stream is local to the writer, while the text goes on to the
// writer's caller.
char* finish(ByteStream* s) {
  char* text = nullptr;
  s->ToHex(&text);
  return text;
}

// The text of a stack or list: form id, size, then the values.
char* writeSequence(int32_t id, int32_t size, const RValue* storage) {
  // Two numbers in a list give 4 + 4 + 2 * (4 + 8) = 32 bytes, that is 64 hexadecimal digits.
  ByteStream s;
  s.WriteInt(id);
  s.WriteInt(size);
  for (int32_t i = 0; i < size; ++i) DsValue_Write(&s, &storage[i]);
  return finish(&s);
}

// A block of `count` values read in order; null on failure (nothing kept).
// An empty count gives an empty block that is not null only when count > 0.
bool readValues(ByteStream* s, int layout, int32_t count, RValue** out) {
  *out = nullptr;
  // An empty container is a success with a null block, so true alone does not mean that there is
  // storage.
  if (count == 0) return true;
  RValue* block = static_cast<RValue*>(QB_ALLOC(static_cast<uint32_t>(sizeof(RValue)) * static_cast<uint32_t>(count)));
  for (int32_t i = 0; i < count; ++i) {
    if (!readValue(&block[i], s, layout, 0)) {
      // The bound includes i, because the value that failed may be a partly read array.
      for (int32_t j = 0; j <= i; ++j) RValue_Release(&block[j]);
      MemFree(block);
      return false;
    }
  }
  *out = block;
  return true;
}

// Reads a stack or list text: its size and that many values.
bool readSequence(const char* text, const int32_t ids[2], bool legacy, int32_t* size, RValue** block) {
  ByteStream s;
  int layout;
  // The order matters: openText sets the layout and readCount the size before readValues uses
  // them.
  return openText(&s, text, ids, &layout, legacy) && readCount(&s, size) && readValues(&s, layout, *size, block);
}

void freeValues(RValue* block, int64_t count) {
  for (int64_t i = 0; i < count; ++i) RValue_Release(&block[i]);
  MemFree(block);
}

// Accepts both letter cases, so 'B' and 'b' both give 11; -1 marks a character that is no digit.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The run of hexadecimal pairs up to ':', ',' or NUL; false for other
// characters or an odd count.
bool hexRun(const char** cursor, std::string* bytes) {
  // Works on a copy of the cursor, so a failure leaves the caller's position alone. "4A6F:" gives
  // the two bytes of "Jo" and stops on the colon. An empty run succeeds with no bytes.
  const char* p = *cursor;
  bytes->clear();
  while (*p && *p != ':' && *p != ',') {
    int hi = hexValue(p[0]);
    if (hi < 0 || p[1] == '\0') return false;
    int lo = hexValue(p[1]);
    if (lo < 0) return false;
    bytes->push_back(static_cast<char>((hi << 4) | lo));
    p += 2;
  }
  *cursor = p;
  return true;
}

}  // namespace

void DsValue_Write(ByteStream* stream, const RValue* value) { writeValue(stream, value, 0); }

bool DsValue_Read(RValue* value, ByteStream* stream, int layout) { return readValue(value, stream, layout, 0); }

// Left-out trailing digits count as zero: "4008" puts 0x40 in raw[7] and 0x08 in raw[6], which is
// 3.0 on a little-endian machine. An empty run gives 0, and more than 16 digits are refused.
bool DsLegacy_ReadHexNumber(const char** cursor, double* out) {
  std::string bytes;
  if (!hexRun(cursor, &bytes) || bytes.size() > 8) return false;
  uint8_t raw[8] = {};
  // The first pair is the highest byte (sign and exponent).
  for (size_t i = 0; i < bytes.size(); ++i) raw[7 - i] = static_cast<uint8_t>(bytes[i]);
  std::memcpy(out, raw, 8);
  return true;
}

// On false *out is not set, so the map reader starts its pointer at null before it frees it.
bool DsLegacy_ReadHexText(const char** cursor, char** out) {
  std::string bytes;
  if (!hexRun(cursor, &bytes)) return false;
  *out = String_Duplicate(bytes.c_str());
  return true;
}

// ---------------------------------------------------------------- writers

char* CDS_Stack::WriteText() const { return writeSequence(kStack[1], m_size, m_storage); }

// Stores all slots up to the capacity, not just the queued ones, because tail and head are saved
// as indexes into that storage. The tail comes before the head, and the reader expects that order.
char* CDS_Queue::WriteText() const {
  ByteStream s;
  s.WriteInt(kQueue[1]);
  s.WriteInt(m_tail);
  s.WriteInt(m_head);
  s.WriteInt(m_capacity);
  for (int32_t i = 0; i < m_capacity; ++i) DsValue_Write(&s, &m_storage[i]);
  return finish(&s);
}

char* CDS_List::WriteText() const { return writeSequence(kList[1], m_size, m_storage); }

char* CDS_Map::WriteText() const {
  ByteStream s;
  s.WriteInt(kMap[1]);
  // The reader takes exactly this many pairs, so the number must match the entries ForEach visits.
  s.WriteInt(Size());
  ForEach([&](const DsMapEntry* e) {
    DsValue_Write(&s, &e->key);
    DsValue_Write(&s, &e->value);
  });
  return finish(&s);
}

char* CDS_Priority::WriteText() const {
  ByteStream s;
  s.WriteInt(kPriority[1]);
  s.WriteInt(m_size);
  // All priorities come first, then all values in the same slot order; the reader pairs them again
  // by index.
  for (int32_t i = 0; i < m_size; ++i) DsValue_Write(&s, &m_priorities[i]);
  for (int32_t i = 0; i < m_size; ++i) DsValue_Write(&s, &m_values[i]);
  return finish(&s);
}

char* CDS_Grid::WriteText() const {
  ByteStream s;
  s.WriteInt(kGrid[1]);
  s.WriteInt(m_width);
  s.WriteInt(m_height);
  // A grid without cells writes no columns: one read from a save file may be
  // hundreds of millions wide and 0 high, and the empty columns alone would
  // take seconds.
  if (m_height <= 0) return finish(&s);
  // Goes down each column in turn, although the cells are stored row by row: in a grid 3 wide,
  // cell (1, 2) is at 1 + 2 * 3 = 7. The 64-bit product keeps the index of a large grid from
  // overflowing.
  for (int32_t x = 0; x < m_width; ++x)
    for (int32_t y = 0; y < m_height; ++y) DsValue_Write(&s, &m_cells[x + static_cast<int64_t>(y) * m_width]);
  return finish(&s);
}

// ---------------------------------------------------------------- readers

bool CDS_Stack::ReadText(const char* text, bool legacy) {
  int32_t size;
  RValue* block;
  if (!readSequence(text, kStack, legacy, &size, &block)) return false;
  Clear();
  m_storage = block;
  m_size = m_capacity = size;
  return true;
}

bool CDS_Queue::ReadText(const char* text, bool legacy) {
  ByteStream s;
  int layout;
  int32_t tail, head, slots;
  RValue* block;
  // Requires 0 <= head <= tail <= slots, so tail 5, head 2 and 8 slots pass while tail 9 is
  // refused. readValues comes last, so none of these refusals leaves a block to free.
  if (!openText(&s, text, kQueue, &layout, legacy) || !readI32(&s, &tail) || !readI32(&s, &head) ||
      !readCount(&s, &slots) || head < 0 || head > tail || tail > slots || !readValues(&s, layout, slots, &block))
    return false;
  Clear();
  MemFree(m_storage);
  m_storage = block;
  m_tail = tail;
  m_head = head;
  m_capacity = slots;
  return true;
}

bool CDS_List::ReadText(const char* text, bool legacy) {
  int32_t size;
  RValue* block;
  if (!readSequence(text, kList, legacy, &size, &block)) return false;
  Clear();
  freeValues(m_storage, m_capacity);
  m_storage = block;
  m_size = m_capacity = size;
  return true;
}

bool CDS_Priority::ReadText(const char* text, bool legacy) {
  ByteStream s;
  int layout;
  int32_t size;
  RValue* priorities;
  RValue* values;
  // Each entry needs a priority and a value, at least 8 bytes together.
  if (!openText(&s, text, kPriority, &layout, legacy) || !readCount(&s, &size, 8) ||
      !readValues(&s, layout, size, &priorities))
    return false;
  if (!readValues(&s, layout, size, &values)) {
    // readValues has already freed its own block, but the priorities read before it are still held
    // here.
    freeValues(priorities, size);
    return false;
  }
  // Clear frees both old arrays, so the pointers can then be overwritten.
  Clear();
  m_priorities = priorities;
  m_values = values;
  m_size = m_valueCapacity = m_priorityCapacity = size;
  return true;
}

bool CDS_Grid::ReadText(const char* text, bool legacy) {
  ByteStream s;
  int layout;
  int32_t width, height;
  if (!openText(&s, text, kGrid, &layout, legacy) || !readI32(&s, &width) || !readI32(&s, &height)) return false;
  // Multiplied in 64 bits, since 100000 by 100000 would overflow an int32. The product must also
  // fit the remaining bytes at 4 or more per cell.
  const int64_t cells = static_cast<int64_t>(width) * height;
  if (!DsGrid_SizeAllowed(width, height) || cells > bytesLeft(&s) / 4) return false;
  RValue* block = nullptr;
  // A grid such as 5 by 0 has no block, yet its width and height are still taken over below.
  if (cells > 0) {
    block = static_cast<RValue*>(QB_ALLOC(static_cast<uint32_t>(sizeof(RValue) * static_cast<uint64_t>(cells))));
    // Must follow the same column-by-column order as WriteText.
    for (int32_t x = 0; x < width; ++x) {
      for (int32_t y = 0; y < height; ++y) {
        if (!readValue(&block[x + static_cast<int64_t>(y) * width], &s, layout, 0)) {
          freeValues(block, cells);
          return false;
        }
      }
    }
  }
  SetSize(0, 0);
  m_cells = block;
  m_width = width;
  m_height = height;
  return true;
}

bool CDS_Map::ReadText(const char* text) {
  // Clearing comes first, so whatever makes the text unacceptable, the map ends up empty.
  Clear();
  if (text == nullptr || text[0] == '\0' || text[1] == '\0') return false;
  // The second character tells the forms apart: the old form has ':' there, while the newer one
  // starts with hexadecimal digits, "92010000" for id 402.
  if (text[1] == ':') {
    // The old form: flag:key:value entries separated by ','.
    const char* p = text;
    while (*p) {
      const char flag = *p;
      if (flag < '0' || flag > '3' || p[1] != ':') break;
      p += 2;
      RValue key, value;
      bool ok = true;
      RValue* parts[2] = {&key, &value};
      for (int part = 0; part < 2 && ok; ++part) {
        RValue_SetUndefined(parts[part]);
        if (part == 1) {
          if (*p != ':') {
            ok = false;
            break;
          }
          ++p;
        }
        // Bit 0 of the flag marks the key as text and bit 1 the value; the codes of '0' to '3'
        // carry these bits unchanged. "1:4A6F:4008" therefore gives the key "Jo" with the number
        // 3.
        if (flag & (1 << part)) {
          char* t = nullptr;
          ok = DsLegacy_ReadHexText(&p, &t);
          if (ok) RValue_InitString(parts[part], t);
          MemFree(t);
        } else {
          double d = 0;
          ok = DsLegacy_ReadHexNumber(&p, &d);
          RValue_SetReal(parts[part], d);
        }
      }
      if (ok && *p != ',' && *p != '\0') ok = false;
      if (ok) AppendUnchecked(&key, &value);
      RValue_Release(&key);
      RValue_Release(&value);
      if (!ok) break;
      if (*p == ',') ++p;
      // Tested after the comma is skipped, so a comma at the very end of the text is accepted.
      if (*p == '\0') return true;
    }
    // Reached only through a break on a malformed entry; the entries added before it are dropped
    // as well.
    Clear();
    return false;
  }
  ByteStream s;
  int layout;
  int32_t count;
  if (!openText(&s, text, kMap, &layout, false) || !readCount(&s, &count, 8)) return false;
  for (int32_t i = 0; i < count; ++i) {
    RValue key, value;
    // Both start undefined because DsValue_Read releases its target, and because value is released
    // below even when the key has failed and value was not read.
    RValue_SetUndefined(&key);
    RValue_SetUndefined(&value);
    bool ok = DsValue_Read(&key, &s, DS_LAYOUT_CURRENT) && DsValue_Read(&value, &s, DS_LAYOUT_CURRENT);
    if (ok) Add(&key, &value);
    RValue_Release(&key);
    RValue_Release(&value);
    if (!ok) {
      Clear();
      return false;
    }
  }
  return true;
}
