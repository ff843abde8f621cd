// Game-defined vertex formats, their table, and the bodies of the
// vertex_format_* built-ins.
#include "render/vertex_format.h"

#include <algorithm>
#include <cstdio>

#include "render/render_hooks.h"
#include "render/render_internal.h"
#include "render/vertex_batch.h"

namespace {

// Builds vertex formats attribute by attribute and keeps the finished ones in a hash table from id
// to layout. The begin built-in opens one format, the add built-ins append to it, and the end
// built-in registers it, builds its input-element table and returns its id; lookups then go
// through a one-entry cache and the id's bucket. The table owns registered formats until they are
// deleted. Deleting by id and freeing the table both flush the batch first, since waiting vertices
// may still use such a format.
constexpr int kBuckets = 128;

// Bucket = id & 127; each bucket keeps insertion order (new at the tail).
std::vector<VertexFormat*> s_table[kBuckets];
// The last format found; it must be cleared when that format is freed, or a lookup would read
// freed memory.
VertexFormat* s_cache = nullptr;
uint32_t s_counter = 0;  // never reset during the run: ids are never reused
VertexFormat* s_building = nullptr;
uint32_t s_nextBit = 0;

void addNamed(const char* name, int type, int usage) {
  char text[128];
  // With no format open s_nextBit is 0 too, so this test has to come first or the wrong message
  // would be reported.
  if (s_building == nullptr) {
    std::snprintf(text, sizeof(text), "%s(): haven't started a new format.", name);
    GR_ReportError(text);
    return;
  }
  // Bits run 1, 2, 4 and so on; after the 32nd element the set bit is shifted out, leaving 0, and
  // a 33rd is refused.
  if (s_nextBit == 0) {
    std::snprintf(text, sizeof(text), "%s(): Too many elements", name);
    GR_ReportError(text);
    return;
  }
  VertexFormat_AddElement(s_building, type, usage, s_nextBit);
  s_nextBit <<= 1;
}

}  // namespace

// Types 1 to 4 are that many floats, 5 and 6 four bytes packed into one word; an unknown type
// takes no room.
int VertexFormat_TypeSize(int type) {
  switch (type) {
    case 1: return 4;
    case 2: return 8;
    case 3: return 12;
    case 4: return 16;
    case 5: case 6: return 4;
    default: return 0;
  }
}

// Counts 4-byte words rather than shader components: a packed colour is 1 here but 4 in the input
// elements.
int VertexFormat_ComponentCount(int type) {
  if (type >= 1 && type <= 4) return type;
  return type == 5 || type == 6 ? 1 : 0;
}

int VertexFormat_ComponentSize(int type) { return type >= 1 && type <= 6 ? 4 : 0; }

VertexFormat* VertexFormat_Get(uint32_t id) {
  if (s_cache != nullptr && s_cache->id == id) return s_cache;
  for (VertexFormat* f : s_table[id & (kBuckets - 1)]) {
    if (f->id == id) {
      s_cache = f;
      return f;
    }
  }
  s_cache = nullptr;
  return nullptr;
}

bool VertexFormat_Exists(uint32_t id) { return VertexFormat_Get(id) != nullptr; }

VertexFormat* VertexFormat_Register(VertexFormat* format) {
  if (format == nullptr) return nullptr;
  // The first format gets 0x1000000; the 129th, with counter 128, gets 0x1000080 and shares bucket
  // 0 with it.
  format->id = s_counter++ | VF_CUSTOM_BIT;
  s_table[format->id & (kBuckets - 1)].push_back(format);
  return format;
}

// Leaves the input-element table alone, so that has to be freed beforehand, while the format still
// exists.
void VertexFormat_Delete(VertexFormat* format) {
  if (format == nullptr) return;
  if (s_cache == format) s_cache = nullptr;
  auto& bucket = s_table[format->id & (kBuckets - 1)];
  bucket.erase(std::remove(bucket.begin(), bucket.end(), format), bucket.end());
  delete format;
}

// Packs attributes without padding: a new one starts at the present stride. A 3D position, a
// colour and a texture coordinate land at 0, 12 and 16, giving stride 24, and usages 1, 2 and 4
// make usageMask 0x16.
void VertexFormat_AddElement(VertexFormat* format, int type, int usage, uint32_t elementBit) {
  VertexAttribute a;
  a.offset = format->stride;
  a.type = type;
  a.usage = usage;
  a.elementBit = elementBit;
  format->attributes.push_back(a);
  format->count = int(format->attributes.size());
  format->elementMask |= elementBit;
  format->stride = a.offset + uint32_t(VertexFormat_TypeSize(type));
  format->usageMask |= 1u << (uint32_t(usage) & 31);
}

void GR_D3D_BuildInputElements(VertexFormat* format) {
  if (format == nullptr) return;
  VertexFormat_FreeInputElements(format);
  auto* table = new std::vector<InputElement>();
  for (size_t i = 0; i < format->attributes.size(); ++i) {
    const VertexAttribute& a = format->attributes[i];
    InputElement e;
    e.usage = a.usage;
    e.semanticIndex = 0;
    for (size_t j = 0; j < i; ++j)
      if (format->attributes[j].usage == a.usage) ++e.semanticIndex;
    e.components = a.type >= 1 && a.type <= 3 ? a.type : 4;
    e.kind = a.type == 5 ? 1 : a.type == 6 ? 2 : 0;
    e.offset = a.offset;
    table->push_back(e);
  }
  format->inputElements = table;
}

void VertexFormat_FreeInputElements(VertexFormat* format) {
  if (format == nullptr) return;
  delete format->inputElements;
  format->inputElements = nullptr;
}

// Reverses the bytes of the 4-byte words of up to `count` vertices, in a plain buffer or, with
// `wrap`, in a ring of `size` bytes. A negative size sets no limit in the plain case. With stride
// 24 and size 100, offset 8 leaves room for 3 whole vertices; a ring takes 4, and from offset 20
// the last starts at 92 and runs on at byte 0.
void VertexFormat_SwapBytes(const VertexFormat* format, uint8_t* data, int count, int offset, int size, bool wrap) {
  if (format == nullptr || data == nullptr) return;
  if (size < 0 && wrap) return;
  const int stride = int(format->stride);
  if (stride <= 0 || count <= 0) return;
  int n = count;
  bool wraps = false;
  if (!wrap) {
    if (size >= 0 && int64_t(offset) + int64_t(stride) * n > size) n = (size - offset) / stride;
  } else {
    if (size <= 0) return;
    if (int64_t(stride) * n > size) n = size / stride;
    wraps = int64_t(offset) + int64_t(stride) * n > size;
  }
  if (n <= 0) return;
  auto swapAt = [&](int64_t start) {
    for (const VertexAttribute& a : format->attributes) {
      const int components = VertexFormat_ComponentCount(a.type);
      for (int c = 0; c < components; ++c) {
        const int64_t p = start + a.offset + c * 4;
        if (wraps) {
          uint8_t* b[4];
          for (int i = 0; i < 4; ++i) b[i] = data + (p + i) % size;
          std::swap(*b[0], *b[3]);
          std::swap(*b[1], *b[2]);
        } else {
          uint8_t* b = data + p;
          std::swap(b[0], b[3]);
          std::swap(b[1], b[2]);
        }
      }
    }
  };
  int64_t start = wraps ? offset % size : offset;
  for (int i = 0; i < n; ++i) {
    swapAt(start);
    start = wraps ? (start + stride) % size : start + stride;
  }
}

void VertexFormat_FreeAll() {
  FlushBatch();
  for (auto& bucket : s_table) {
    for (VertexFormat* f : bucket) {
      VertexFormat_FreeInputElements(f);
      delete f;
    }
    bucket.clear();
  }
  s_cache = nullptr;
}

void VertexFormat_Shutdown() {
  VertexFormat_FreeAll();
  s_building = nullptr;  // dropped, as the format table never held it
  s_nextBit = 0;
}

double VertexFormat_BuiltinBegin(int argumentCount) {
  if (argumentCount != 0) {
    GR_ReportError("vertex_format_begin(): Illegal argument count");
    return -1;
  }
  if (s_building != nullptr) {
    GR_ReportError("vertex_format_begin(): Can't start a new format, still creating another one.");
    return -1;
  }
  s_building = new VertexFormat();
  s_nextBit = 1;
  return -1;
}

double VertexFormat_BuiltinEnd() {
  if (s_building == nullptr) {
    GR_ReportError("vertex_format_end(): Can't end format, you haven't started one yet.");
    return 0;  // the result the interpreter set before the call: no id
  }
  VertexFormat* f = VertexFormat_Register(s_building);
  GR_D3D_BuildInputElements(f);
  s_building = nullptr;
  s_nextBit = 0;
  return double(f->id);
}

void VertexFormat_BuiltinDelete(uint32_t id) {
  FlushBatch();
  for (VertexFormat* f : s_table[id & (kBuckets - 1)]) {
    if (f->id != id) continue;
    VertexFormat_FreeInputElements(f);
    VertexFormat_Delete(f);
    // Leaves right after the deletion, because erasing from the bucket invalidates this loop's
    // iterators.
    return;
  }
}

void VertexFormat_BuiltinAdd(VertexFormatAdder adder) {
  switch (adder) {
    case VFA_POSITION: addNamed("vertex_format_add_position", 2, 1); break;
    case VFA_POSITION_3D: addNamed("vertex_format_add_position_3d", 3, 1); break;
    case VFA_COLOUR: addNamed("vertex_format_add_colour", 5, 2); break;
    case VFA_NORMAL: addNamed("vertex_format_add_normal", 3, 3); break;
    case VFA_TEXTCOORD: addNamed("vertex_format_add_textcoord", 2, 4); break;
  }
}

// Type and usage are checked before the open format, so a bad number is reported as such even when
// no format was begun.
void VertexFormat_BuiltinAddCustom(int32_t type, int32_t usage) {
  if (type < 1 || type > 6) {
    GR_ReportError("vertex_format_add_custom(): illegal types");
    return;
  }
  if (usage < 1 || usage > 14) {
    GR_ReportError("vertex_format_add_custom(): illegal usage");
    return;
  }
  // Without a format under construction the named adders' text fits too.
  if (s_building == nullptr) {
    GR_ReportError("vertex_format_add_custom(): haven't started a new format.");
    return;
  }
  VertexFormat_AddElement(s_building, type, usage, s_nextBit);
  s_nextBit <<= 1;
}
