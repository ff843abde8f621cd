/*
 * Builds code entries from the records of the game image, adds source text and line tables from
 * the debug image, and keeps the entries on a doubly linked list. A CCode constructor has
 * Code_ReadRecord check its record, then wraps the bytecode in a VMBuffer that points straight
 * into the image. Both images must therefore outlive the entries made from them. The constructor
 * reads g_CodeGame once, so the game, its record table and the debug information have to be set
 * before entries are created.
 */
#include "vm/code.h"

#include <cstring>

#include "base/mem_alloc.h"

CodeGameState g_CodeGame;

namespace {

CCode* s_listHead = nullptr;
int32_t s_listCount = 0;

// Copies through memcpy because an offset taken from a file need not be aligned for a direct
// 32-bit load.
uint32_t readU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

uint16_t readU16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// Word `i` of a table of `count` words inside [base, base + size); false
// when it falls outside.
bool tableWord(const uint8_t* table, uint32_t count, uint32_t i, const uint8_t* base, uint32_t size,
               uint32_t* out) {
  if (table == nullptr || i >= count) return false;
  // The sum is 64-bit so that a large index cannot wrap past the size test. A table at offset 104
  // with i = 3 gives 116, which needs a size of at least 120.
  uint64_t at = uint64_t(table - base) + uint64_t(i) * 4;
  if (at + 4 > size) return false;
  *out = readU32(base + at);
  return true;
}

// Takes two hops: the table word leads to an entry, and the entry's first word is the offset of
// the text. Null when either hop leaves the image or the text has no terminator inside it.
const char* debugText(uint32_t index) {
  const CodeGameState& g = g_CodeGame;
  uint32_t entry, textOffset;
  if (!tableWord(g.debugSources, g.debugSourceCount, index, g.debugImage, g.debugSize, &entry)) return nullptr;
  if (uint64_t(entry) + 4 > g.debugSize) return nullptr;
  textOffset = readU32(g.debugImage + entry);
  if (textOffset == 0 || textOffset >= g.debugSize) return nullptr;
  if (std::memchr(g.debugImage + textOffset, 0, g.debugSize - textOffset) == nullptr) return nullptr;
  return reinterpret_cast<const char*>(g.debugImage + textOffset);
}

VMBuffer* debugLineTable(uint32_t index) {
  const CodeGameState& g = g_CodeGame;
  uint32_t entry;
  if (!tableWord(g.debugLines, g.debugLineCount, index, g.debugImage, g.debugSize, &entry)) return nullptr;
  if (entry == 0 || uint64_t(entry) + 4 > g.debugSize) return nullptr;
  uint64_t words = readU32(g.debugImage + entry);
  // The entry is a word count followed by the words: an entry at 200 with count 3 gives a 12-byte
  // buffer from 204 to 216. The second test keeps the byte size within the int32_t that VMBuffer
  // takes.
  if (uint64_t(entry) + 4 + words * 4 > g.debugSize || words * 4 > 0x7FFFFFFF) return nullptr;
  return new VMBuffer(const_cast<uint8_t*>(g.debugImage + entry + 4), int32_t(words * 4), 0, 0, false);
}

}  // namespace

VMBuffer::VMBuffer(uint8_t* code, int32_t size, uint16_t localsWord, uint16_t argsWord, bool ownsCode)
    : m_size(size), m_localsWord(localsWord), m_argsWord(argsWord), m_code(code), m_ownsCode(ownsCode) {}

VMBuffer::~VMBuffer() {
  MemFree(m_instrs);
  MemFree(m_offsetToIndex);
  MemFree(m_refusal);
  // Buffers over image bytecode or line tables are made with ownsCode false, so their bytes must
  // not be freed here.
  if (m_ownsCode) MemFree(m_code);
}

void Code_SetGame(const uint8_t* image, uint32_t imageSize, int bytecodeVersion) {
  g_CodeGame.image = image;
  g_CodeGame.imageSize = imageSize;
  g_CodeGame.newForm = bytecodeVersion >= 15;
}

void Code_SetDebugInfo(const uint8_t* image, uint32_t size, const uint8_t* dbgi, uint32_t dbgiLength,
                       const uint8_t* scpt, uint32_t scptLength) {
  CodeGameState& g = g_CodeGame;
  g.debugImage = image;
  g.debugSize = image ? size : 0;
  g.debugLines = nullptr;
  g.debugLineCount = 0;
  g.debugSources = nullptr;
  g.debugSourceCount = 0;
  // A table counts at most the words its chunk holds.
  if (image && dbgi && dbgiLength >= 4) {
    g.debugLines = dbgi + 4;
    uint32_t n = readU32(dbgi);
    // With a length of 20 the chunk has room for 4 words, so a stated count of 10 is cut to 4.
    g.debugLineCount = n <= (dbgiLength - 4) / 4 ? n : (dbgiLength - 4) / 4;
  }
  if (image && scpt && scptLength >= 4) {
    g.debugSources = scpt + 4;
    uint32_t n = readU32(scpt);
    g.debugSourceCount = n <= (scptLength - 4) / 4 ? n : (scptLength - 4) / 4;
  }
}

const char* Code_ImageText(uint32_t offset) {
  const CodeGameState& g = g_CodeGame;
  if (offset == 0 || g.image == nullptr || offset >= g.imageSize) return nullptr;
  if (std::memchr(g.image + offset, 0, g.imageSize - offset) == nullptr) return nullptr;
  return reinterpret_cast<const char*>(g.image + offset);
}

bool Code_ReadRecord(int32_t index, CodeRecordInfo* out) {
  const CodeGameState& g = g_CodeGame;
  if (!g.hasCode || index < 0 || uint32_t(index) >= g.codeCount) return false;
  uint32_t record;
  if (!tableWord(g.codeTable, g.codeCount, uint32_t(index), g.image, g.imageSize, &record)) return false;
  const uint64_t start = g.codeStart, end = g.codeEnd;
  const uint32_t headerBytes = g.newForm ? 20 : 8;
  // The whole header must lie inside the CODE payload before its fields are read below.
  if (record < start || uint64_t(record) + headerBytes > end) return false;
  const uint8_t* r = g.image + record;
  uint32_t nameOffset = readU32(r);
  const char* name = Code_ImageText(nameOffset);
  if (nameOffset != 0 && name == nullptr) return false;
  uint32_t length = readU32(r + 4);
  int64_t position;
  if (g.newForm) {
    int32_t relative;
    std::memcpy(&relative, r + 12, 4);
    // The signed distance counts from its own field at +12, so bytecode may lie before its record:
    // record 1000 with -200 gives 812.
    position = int64_t(record) + 12 + relative;
    out->localsWord = readU16(r + 8);
    out->argsWord = readU16(r + 10);
    out->startOffset = readU32(r + 16);
  } else {
    position = int64_t(record) + 8;
    out->localsWord = 0;
    out->argsWord = 0;
    out->startOffset = 0;
  }
  // The signed comparison comes first, so a negative position is refused before the cast to
  // unsigned.
  if (position < int64_t(start) || uint64_t(position) + length > end || length > 0x7FFFFFFF) return false;
  // By now some fields of *out are already written, so a caller must not use them after false.
  if (out->startOffset > length) return false;
  out->name = name;
  out->bytecode = const_cast<uint8_t*>(g.image + position);
  out->length = length;
  return true;
}

CCode::CCode(int32_t index, bool secondForm) : m_index(index) {
  std::memset(&m_constant, 0, sizeof m_constant);
  CodeRecordInfo info;
  if (Code_ReadRecord(index, &info)) {
    m_code = new VMBuffer(info.bytecode, int32_t(info.length), info.localsWord, info.argsWord, false);
    m_name = info.name;
    if (g_CodeGame.newForm) {
      m_localsCount = info.localsWord;
      m_startOffset = info.startOffset;
      m_code->m_startOffset = info.startOffset;
      // The low 13 bits are the argument count and the top 3 the flags: 0x8003 gives 3 arguments
      // and flag value 4, CODE_FLAG_NO_LOCALS.
      m_argCount = info.argsWord & 0x1FFFu;
      m_flags = info.argsWord >> 13;
    }
    if (const char* text = debugText(uint32_t(index))) {
      m_text = text;
      m_source = text;
    }
    m_lineTable = debugLineTable(uint32_t(index));
  }
  m_kind = secondForm ? CODE_KIND_BYTECODE_SECOND : CODE_KIND_BYTECODE;
  // An index past the table still joins the list, with m_code left null; only negative ones stay
  // off it.
  if (index >= 0) {
    m_next = s_listHead;
    if (s_listHead) s_listHead->m_prev = this;
    s_listHead = this;
    ++s_listCount;
    m_listed = true;
  }
}

CCode::~CCode() {
  // An unlisted entry also has a null m_prev, so without this test it would be taken for the head
  // and empty the list.
  if (m_listed) {
    if (m_prev) m_prev->m_next = m_next;
    else s_listHead = m_next;
    if (m_next) m_next->m_prev = m_prev;
    --s_listCount;
  }
  if (m_kind == CODE_KIND_CONSTANT) RValue_Free(&m_constant);
  delete m_code;
  delete m_lineTable;
}

CCode* Code_ListHead() { return s_listHead; }
int32_t Code_ListCount() { return s_listCount; }
