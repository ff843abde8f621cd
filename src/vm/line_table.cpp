#include "vm/line_table.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/mem_alloc.h"
#include "vm/arg_readers.h"
#include "vm/code.h"
#include "vm/error.h"
#include "vm/interpreter.h"
#include "vm/rvalue.h"
#include "vm/utf8_text.h"

namespace {

constexpr int kCallStackLimit = 50;
// The error report and the call stack text name the innermost 64 positions
// and the outermost 16; a deeper stack's middle becomes one entry saying how
// many were left out, so a runaway recursion's report costs what a normal
// one does.
constexpr int kReportHead = 64;
constexpr int kReportTail = 16;
constexpr int kLineBytes = 255;
// The longest character is 3 bytes: the copy stops once 255 are written.
char s_lineBuffer[kLineBytes + 4];
// The error report keeps the first entry's line text while it formats the
// rest, so that one has its own buffer.
char s_firstLineBuffer[kLineBytes + 4];

int32_t readI32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// One position of the call stack: a frame's own or a nested call's caller.
struct StackItem {
  const char* name;
  const VMBuffer* lineTable;
  const char* source;
  int32_t offset;
  bool hasCode;
  bool nested;
};

// Calls visit(item) for every position, innermost first: each frame from
// VM_CurrentFrame outwards, its own position and then the callers of its
// nested script calls; visit returns false to stop.
template <typename Visit>
void walkStack(Visit&& visit) {
  for (VMFrame* f = VM_CurrentFrame; f != nullptr; f = f->caller) {
    VM_CompleteCalls(f);
    if (!visit(StackItem{VM_FrameName(f), VM_FrameLineTable(f), VM_FrameSource(f), f->currentOffset,
                         f->buffer != nullptr, false})) {
      return;
    }
    const uint8_t* at = f->callFrame;
    for (int32_t depth = f->callDepth; depth > 0 && at != nullptr; --depth) {
      VMCallFrame h;
      std::memcpy(static_cast<void*>(&h), at, sizeof h);
      const CCode* caller = h.callerEntry;
      if (caller != nullptr && caller->m_code != nullptr &&
          !visit(StackItem{caller->m_name != nullptr ? caller->m_name : "<unknown>", caller->m_lineTable,
                           caller->m_source, h.callerPc, true, true})) {
        return;
      }
      at = h.callerHeader;
    }
  }
}

int lineOf(const StackItem& item, const VMLinePair** pairOut, VMLinePair* storage) {
  *pairOut = VM_FindLinePair(item.lineTable, item.offset, storage) ? storage : nullptr;
  return VM_LineNumber(*pairOut, item.source);
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

void copyLine(const VMLinePair* pair, const char* text, char* out) {
  if (pair == nullptr) {
    std::snprintf(out, kLineBytes + 4, "%s", "<unknown source line>");
    return;
  }
  if (text == nullptr) text = "";
  int32_t c = pair->position;
  const int32_t length = UTF8_Length(text);
  if (c > length - 1) c = length - 1;
  const char* cursor = text;
  const char* lineStart = text;
  for (int32_t i = 0; i < c; ++i) {
    if (UTF8_Decode(&cursor) == '\n') lineStart = cursor;
  }
  cursor = lineStart;
  char* w = out;
  while (w - out < kLineBytes) {
    uint16_t code = UTF8_Decode(&cursor);
    if (code == 0 || code == '\n') break;
    UTF8_Encode(&w, code);
  }
  *w = '\0';
}

}  // namespace

bool VM_FindLinePair(const VMBuffer* lineTable, int32_t offset, VMLinePair* out) {
  if (lineTable == nullptr || lineTable->m_code == nullptr) return false;
  const int32_t count = lineTable->m_size / 8;
  const uint8_t* pairs = lineTable->m_code;
  if (count <= 0 || readI32(pairs) > offset) return false;
  // Largest pair offset not above offset (the table is in ascending order).
  int32_t lo = 0, hi = count - 1;
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo + 1) / 2;
    if (readI32(pairs + 8 * mid) <= offset) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  out->offset = readI32(pairs + 8 * lo);
  out->position = readI32(pairs + 8 * lo + 4);
  return true;
}

int VM_LineNumber(const VMLinePair* pair, const char* text, char** outName) {
  if (outName != nullptr) *outName = nullptr;
  if (pair == nullptr || text == nullptr) return -1;
  const int64_t length = int64_t(std::strlen(text));
  int64_t p = pair->position;
  if (p > length) p = length - 1;
  if (p < 0) return -1;
  int newlines = 0;
  for (const char* q = text + p; q > text;) {
    do {
      --q;
    } while (q > text && (static_cast<unsigned char>(*q) & 0xC0) == 0x80);
    if (*q != '\n') continue;
    if (std::strncmp(q + 1, "#line ", 6) != 0) {
      ++newlines;
      continue;
    }
    const char* name = q + 7;
    const char* r = name;
    while (*r != '\0' && !isBlank(*r) && *r != '\n') ++r;
    const char* nameEnd = r;
    while (isBlank(*r)) ++r;
    int64_t d = 0;
    while (*r >= '0' && *r <= '9' && d < 100000000) d = d * 10 + (*r++ - '0');
    if (outName != nullptr) {
      const size_t n = size_t(nameEnd - name);
      char* copy = static_cast<char*>(MemAlloc(uint32_t(n + 1), __FILE__, __LINE__, false));
      std::memcpy(copy, name, n);
      copy[n] = '\0';
      *outName = copy;
    }
    return int(newlines + d - 1);
  }
  return 1 + newlines;
}

const char* VM_SourceLineText(const VMLinePair* pair, const char* text) {
  copyLine(pair, text, s_lineBuffer);
  return s_lineBuffer;
}

void F_DebugGetCallstack(RValue* result, CInstance*, CInstance*, int, RValue*) {
  int32_t entries = 0;
  for (VMFrame* f = VM_CurrentFrame; f != nullptr; f = f->caller) {
    VM_CompleteCalls(f);
    entries += 1 + f->callDepth;
  }
  result->v64 = 0;
  result->flags = 0;
  result->kind = VALUE_ARRAY;
  result->pRefArray = RefArray_Create(result);
  RefArray_GetForWrite(result, entries);  // one row of entries + 1 numbers 0
  int32_t filled = 0;
  walkStack([&](const StackItem& item) {
    // The limit is looked at only when a frame is reached.
    if (!item.nested && filled >= kCallStackLimit) return false;
    if (filled >= entries) return false;
    std::string text = item.name;
    if (item.lineTable != nullptr) {
      VMLinePair storage;
      const VMLinePair* pair;
      text += ':';
      text += std::to_string(lineOf(item, &pair, &storage));
    }
    RValue_SetString(RefArray_GetForWrite(result, filled++), text.c_str());
    return true;
  });
}

void VM_InstallCallStackServices() {
  g_ErrorServices.walkStack = [](ErrorStackVisitor visit, void* user) {
    int total = 0;
    walkStack([&](const StackItem&) { return ++total > 0; });
    const int omitted = total > kReportHead + kReportTail ? total - kReportHead - kReportTail : 0;
    int index = 0;
    bool first = true;
    walkStack([&](const StackItem& item) {
      const int at = index++;
      if (omitted > 0 && at >= kReportHead && at < kReportHead + omitted) {
        if (at == kReportHead) {
          ErrorStackEntry gap{};
          gap.name = "";
          gap.source = "";
          gap.line = -1;
          gap.nestedCall = true;
          gap.omitted = omitted;
          visit(gap, user);
        }
        return true;
      }
      VMLinePair storage;
      const VMLinePair* pair;
      ErrorStackEntry e{};
      e.name = item.name;
      e.line = lineOf(item, &pair, &storage);
      char* buffer = first ? s_firstLineBuffer : s_lineBuffer;
      copyLine(pair, item.source, buffer);
      e.source = pair != nullptr ? buffer : "";
      e.hasCode = item.hasCode;
      e.nestedCall = item.nested;
      first = false;
      visit(e, user);
      return true;
    });
  };
}

int VM_CallStackNames(const char** names, int max) {
  int n = 0;
  walkStack([&](const StackItem& item) {
    if (n >= max) return false;
    names[n++] = item.name;
    return true;
  });
  return n;
}
