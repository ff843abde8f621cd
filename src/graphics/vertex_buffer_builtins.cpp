// The vertex_* built-ins. The writers, vertex_submit and vertex_freeze come
// twice: checked handlers (registered at start) test their arguments and put
// each element where the format places it; the unchecked ones (the release
// mode) append elements in the order they are written. The unchecked forms
// still test the id, the state and the room left and do nothing on failure,
// so a careless release game cannot write outside its data.
#include <cstdio>
#include <cstring>
#include <iterator>

#include "data/buffer.h"
#include "data/buffer_table.h"
#include "graphics/draw_quad.h"
#include "graphics/vertex_buffer.h"
#include "render/vertex_batch.h"
#include "render/vertex_format.h"
#include "vm/arg_readers.h"
#include "vm/error.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"

namespace {

// Turns script calls into changes on vertex buffers. The element writers are rows of one table,
// kWriters, from which templates make a checked and an unchecked handler per row, both converting
// their arguments through elementBytes. Begin selects the format, writers fill vertices and move
// the buffer's used size and vertex count, and end publishes the format that submit needs;
// creating from a byte buffer does all of that in one call. The built-ins are registered with
// checked handlers, and VertexBuffer_SelectWriters later swaps handlers under the same names. Both
// modes work on the same VertexBuffer fields.
#define VB_HANDLER(name) \
  void name([[maybe_unused]] RValue* result, [[maybe_unused]] CInstance* self, [[maybe_unused]] CInstance* other, \
            [[maybe_unused]] int argc, [[maybe_unused]] RValue* args)

// Releases whatever the result held before overwriting it, because handlers call this twice: first
// with the failure value, then with the real one.
void setReal(RValue* result, double value) {
  RValue_Release(result);
  RValue_SetReal(result, value);
}

// Callers return straight after this, so nothing behind a failed test runs even when the report
// comes back.
void fatal(const char* text) { Error_Report(text, true); }

// What one writer stores.
enum class Bytes { Floats, Colour, Argb, Ubyte4 };
// The argument count must cover the id plus what elementBytes reads for the row:
// vertex_position_3d has 4, the id and three floats, and vertex_colour has 3, the id, a colour and
// an alpha.
struct Writer {
  const char* name;
  int argCount;  // as registered, the buffer id included
  int usage;     // 0: any usage (the element is sought by type alone)
  int type;      // vertex data type 1-6
  Bytes bytes;
  int floats;    // for Bytes::Floats
};
// A row's position is the template argument of its two handlers, so the order matters to
// AllWriters and to kColourWriter.
constexpr Writer kWriters[] = {
    {"vertex_position", 3, 1, 2, Bytes::Floats, 2},   {"vertex_position_3d", 4, 1, 3, Bytes::Floats, 3},
    {"vertex_colour", 3, 2, 5, Bytes::Colour, 0},     {"vertex_argb", 2, 2, 5, Bytes::Argb, 0},
    {"vertex_texcoord", 3, 4, 2, Bytes::Floats, 2},   {"vertex_normal", 4, 3, 3, Bytes::Floats, 3},
    {"vertex_float1", 2, 0, 1, Bytes::Floats, 1},     {"vertex_float2", 3, 0, 2, Bytes::Floats, 2},
    {"vertex_float3", 4, 0, 3, Bytes::Floats, 3},     {"vertex_float4", 5, 0, 4, Bytes::Floats, 4},
    {"vertex_ubyte4", 5, 0, 6, Bytes::Ubyte4, 0},
};
// Row of vertex_colour, which is also bound to the spelling vertex_color. It has to follow that
// row if the table is reordered.
constexpr int kColourWriter = 2;

// The element's bytes from the arguments after the id; their count.
uint32_t elementBytes(const Writer& w, const RValue* args, uint8_t out[16]) {
  // The largest element is four floats, 16 bytes, which is exactly what the callers' arrays hold.
  switch (w.bytes) {
    case Bytes::Floats:
      // Argument 1 + i lands at byte 4 * i, so the third float of a position goes to bytes 8 to
      // 11.
      for (int i = 0; i < w.floats; ++i) {
        const float f = Arg_GetFloat(args, 1 + i);
        std::memcpy(out + 4 * i, &f, 4);
      }
      return uint32_t(4 * w.floats);
    case Bytes::Colour: {
      // Colour and alpha arrive as two arguments and are merged into one word; the Argb case below
      // takes a word that is already complete.
      const uint32_t word = GR_MakeColourAlpha(Arg_GetUInt32(args, 1), Arg_GetFloat(args, 2));
      std::memcpy(out, &word, 4);
      return 4;
    }
    case Bytes::Argb: {
      const uint32_t word = Arg_GetUInt32(args, 1);
      std::memcpy(out, &word, 4);
      return 4;
    }
    case Bytes::Ubyte4:
      // Each value keeps its low eight bits only, so 300 is stored as 44.
      for (int i = 0; i < 4; ++i) out[i] = uint8_t(Arg_GetUInt32(args, 1 + i));
      return 4;
  }
  return 0;
}

// The buffer a checked writer may write into, or null after the report.
VertexBuffer* beginWrite(const Writer& w, int argc, const RValue* args) {
  // The count must match exactly here, while the unchecked writers ignore surplus arguments.
  if (argc != w.argCount) {
    fatal("VERTEX BUILDER: Illegal argument count");
    return nullptr;
  }
  VertexBuffer* vb = VertexBuffer_Get(Arg_GetInt32(args, 0));
  // Freezing frees the data and nulls the pointer, so a frozen buffer has nothing to write into.
  if (vb == nullptr || vb->frozen) {
    fatal("VERTEX BUILDER: Illegal vertex buffer specified.");
    return nullptr;
  }
  // Begin sets the building format and end puts it back to -1, so this test confines writes to the
  // span between the two.
  if (vb->buildingFormat == -1) {
    fatal("VERTEX BUILDER: Must use vertex_begin() before writing to buffer");
    return nullptr;
  }
  // Looked up again on every write: a format deleted while the buffer is
  // being built leaves no record behind to read.
  vb->buildingRecord = VertexFormat_Get(uint32_t(vb->buildingFormat));
  // The record can still be null at this point; the writer then skips Reserve and leaves the
  // report to takeElement.
  return vb;
}

// The first element the writer matches that the current vertex lacks; null
// after the report.
const VertexAttribute* takeElement(const Writer& w, const VertexBuffer* vb) {
  const VertexFormat* f = vb->buildingRecord;
  if (f == nullptr) {
    fatal("VERTEX BUILDER: vertex format invalid\n\n");
    return nullptr;
  }
  bool matched = false;
  // Attributes are tried in format order, so with two texture coordinates in a format the first
  // vertex_texcoord fills the first and the second call fills the other.
  for (const VertexAttribute& a : f->attributes) {
    // Usage 0 matches on type alone, which lets vertex_float2 fill a two-float position as well as
    // a two-float texture coordinate.
    if (a.type != w.type || (w.usage != 0 && a.usage != w.usage)) continue;
    matched = true;
    if ((vb->writtenMask & a.elementBit) == 0) return &a;
  }
  // A match that was already written and no match at all are different mistakes, and the flag
  // picks the message.
  fatal(matched ? "VERTEX BUILDER: element already written, must write the whole vertex first\n\n"
                : "VERTEX BUILDER: Vertex format does not contain selected type.\n\n");
  return nullptr;
}

template <int W>
VB_HANDLER(checkedWriter) {
  const Writer& w = kWriters[W];
  VertexBuffer* vb = beginWrite(w, argc, args);
  if (vb == nullptr) return;
  const VertexFormat* f = vb->buildingRecord;
  // Room is reserved once per vertex, at its first element. The later elements fall inside the
  // same stride, since the used size stays put until the vertex is complete.
  if (vb->writtenMask == 0 && f != nullptr && !vb->Reserve(f->stride)) {
    fatal("VERTEX BUILDER: vertex buffer too large");
    return;
  }
  // A null format ends here, which is why f is read below without another test.
  const VertexAttribute* a = takeElement(w, vb);
  if (a == nullptr) return;
  uint8_t bytes[16];
  const uint32_t size = elementBytes(w, args, bytes);
  // An element lies inside its vertex, and Reserve made room for the vertex.
  std::memcpy(vb->data + vb->used + a->offset, bytes, size);
  // Marking the element makes a repeated call move on to the next matching attribute, or fail if
  // there is none.
  vb->writtenMask |= a->elementBit;
  // The vertex is complete when each element's bit is set, in whatever order they came: with bits
  // 1, 2 and 4 the mask to reach is 7.
  if (vb->writtenMask == f->elementMask) {
    vb->writtenMask = 0;
    ++vb->vertexCount;
    // The used size moves by a whole stride, so a half-written vertex is never part of it.
    vb->used += f->stride;
  }
}

template <int W>
VB_HANDLER(uncheckedWriter) {
  const Writer& w = kWriters[W];
  // Failures in this variant return without a report and leave the vertex data as it was.
  if (argc < w.argCount) return;
  VertexBuffer* vb = VertexBuffer_Get(Arg_GetInt32(args, 0));
  if (vb == nullptr || vb->frozen || vb->buildingFormat == -1) return;
  vb->buildingRecord = VertexFormat_Get(uint32_t(vb->buildingFormat));
  if (vb->buildingRecord == nullptr) return;
  // Asked for on every element, because the used size moves with each one instead of once per
  // vertex.
  if (!vb->Reserve(vb->buildingRecord->stride)) return;
  uint8_t bytes[16];
  const uint32_t size = elementBytes(w, args, bytes);
  // Reserve only promises one stride, and an element can be larger than that: with 12 bytes left
  // and a stride of 12, a 16-byte vertex_float4 passes Reserve and is stopped here.
  if (uint64_t(vb->used) + size > vb->capacity) return;
  std::memcpy(vb->data + vb->used, bytes, size);
  vb->used += size;
  // Counts elements and not bytes: in a format of two elements, every second write completes a
  // vertex whatever the sizes were.
  if (++vb->elementCounter >= vb->elementsPerVertex) {
    vb->elementCounter = 0;
    ++vb->vertexCount;
  }
}

// Expands the row numbers into two parallel arrays, so that a run-time loop over kWriters can pick
// handlers made at compile time.
template <int... W>
struct WriterHandlers {
  static constexpr BuiltinFunction checked[] = {checkedWriter<W>...};
  static constexpr BuiltinFunction unchecked[] = {uncheckedWriter<W>...};
};
using AllWriters = WriterHandlers<0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10>;
// A row added to the table without its number in AllWriters stops the build here.
static_assert(std::size(kWriters) == std::size(AllWriters::checked));

// Creating and deleting.

VB_HANDLER(F_VertexCreateBuffer) {
  // The failure value goes in first, so an early return needs no cleanup.
  setReal(result, -1);
  if (argc != 0) {
    fatal("vertex_create_buffer: Illegal argument count");
    return;
  }
  // The starting size in bytes; Reserve enlarges it as vertices are written.
  setReal(result, VertexBuffer_Create(32768));
}

VB_HANDLER(F_VertexCreateBufferExt) {
  const uint32_t size = argc >= 1 ? Arg_GetUInt32(args, 0) : 0;
  // A missing argument counts as 0, and sizes below 256 are raised to 256.
  setReal(result, VertexBuffer_Create(size < 256 ? 256 : size));
}

// Both byte-buffer forms: `ext` takes the offset and the vertex count.
void createFromBuffer(RValue* result, int argc, const RValue* args, bool ext) {
  const char* prefix = ext ? "vertex_create_buffer_from_buffer_ext: " : "vertex_create_buffer_from_buffer: ";
  char text[128];
  const auto report = [&](const char* what) {
    std::snprintf(text, sizeof text, "%s%s", prefix, what);
    fatal(text);
  };
  setReal(result, -1);
  // The plain form takes buffer and format; the extended one adds the byte offset and the vertex
  // count.
  if (argc != (ext ? 4 : 2)) return report("Illegal argument count");
  IBuffer* source = Buffer_Get(Arg_GetInt32(args, 0));
  if (source == nullptr) return report("specified buffer doesn't exists");
  const int64_t formatId = Arg_GetInt32(args, 1);
  // A negative id is refused before the cast, which would turn -1 into 4294967295.
  const VertexFormat* f = formatId < 0 ? nullptr : VertexFormat_Get(uint32_t(formatId));
  if (f == nullptr) return report("specified vertex format doesn't exist");
  // Sizes in 64 bits: a zero stride, a negative count or a size past what
  // a buffer may hold cannot make a buffer.
  const uint32_t stride = f->stride;
  // The plain form counts whole vertices only: 100 bytes at a stride of 12 give 8. The test on
  // stride keeps the division from dividing by zero.
  const int64_t count = ext ? int64_t(Arg_GetInt32(args, 3)) : (stride ? source->m_UsedSize / stride : 0);
  const int64_t bytes = ext ? int64_t(stride) * count : int64_t(source->m_UsedSize);
  if (stride == 0 || count < 0 || bytes > BUFFER_MAX_BYTES) return report("could not create vertex buffer");
  // The checks above come first because the size is narrowed to 32 bits here. The extended form
  // allocates exactly what it needs, possibly nothing.
  const int32_t id = VertexBuffer_Create(uint32_t(ext ? bytes : (bytes < 256 ? 256 : bytes)));
  VertexBuffer* vb = VertexBuffer_Get(id);
  if (vb == nullptr || (bytes > 0 && vb->data == nullptr)) {
    // Gives the table slot back, so a failed allocation leaves no empty buffer behind.
    VertexBuffer_Delete(id);
    return report("could not create vertex buffer");
  }
  if (ext) {
    // With an empty source the copy is skipped and the new block keeps its zero fill, while the
    // requested vertex count still stands.
    if (bytes > 0 && source->m_Size > 0) {
      Buffer_CopyMemory(vb->data, int32_t(bytes), source->m_pData, source->m_Size, Arg_GetInt32(args, 2),
                        int32_t(bytes), 0, false, source->m_Type == buffer_wrap);
    }
  } else if (bytes > 0) {
    std::memcpy(vb->data, source->m_pData, size_t(bytes));
  }
  // Leaves the buffer in the state that begin, the writes and end would have produced, so it can
  // be submitted at once.
  vb->used = uint32_t(bytes);
  vb->vertexCount = int32_t(count);
  vb->contentFormat = formatId;
  vb->buildingFormat = -1;
  vb->elementsPerVertex = f->count;
  setReal(result, id);
}

VB_HANDLER(F_VertexCreateBufferFromBuffer) { createFromBuffer(result, argc, args, false); }
VB_HANDLER(F_VertexCreateBufferFromBufferExt) { createFromBuffer(result, argc, args, true); }

VB_HANDLER(F_VertexDeleteBuffer) {
  setReal(result, -1);
  if (argc != 1) return fatal("vertex_delete_buffer: Illegal argument count");
  const uint32_t id = Arg_GetUInt32(args, 0);
  if (VertexBuffer_Get(id) == nullptr) return fatal("vertex_delete_buffer: Invalid vertex buffer specified");
  // The destructor frees the data and the device buffer, and the free slot lets a later create
  // return the same id.
  VertexBuffer_Delete(int32_t(id));
}

// Building.

VB_HANDLER(F_VertexBegin) {
  // VertexBuffer_Begin makes its own reports, and this handler serves both modes; too few
  // arguments do nothing.
  if (argc >= 2) VertexBuffer_Begin(Arg_GetInt32(args, 0), Arg_GetInt32(args, 1));
}

VB_HANDLER(F_VertexEnd) {
  if (argc >= 1) VertexBuffer_End(Arg_GetInt32(args, 0));
}

// Submit and freeze.

VB_HANDLER(F_VertexSubmit) {
  setReal(result, -1);
  if (argc != 3) return fatal("vertex_submit: Illegal argument count");
  VertexBuffer* vb = VertexBuffer_Get(Arg_GetInt32(args, 0));
  if (vb == nullptr) return fatal("vertex_submit: Illegal vertex buffer specified.");
  if (vb->contentFormat == -1) return fatal("vertex_submit: Must finish with vertex_end() before submitting.");
  const int kind = Arg_GetInt32(args, 1);
  // A frozen buffer stops at strips, since VertexBuffer_Submit does not draw a frozen fan.
  if (kind < PR_POINTLIST || kind > (vb->frozen ? PR_TRIANGLESTRIP : PR_TRIANGLEFAN)) {
    return fatal("vertex_submit: Primitive type error.");
  }
  VertexBuffer_Submit(vb, kind, Arg_GetPtrOrInt(args, 2));
}

VB_HANDLER(F_VertexSubmitUnchecked) {
  setReal(result, -1);
  // The same conditions as the checked form, but silent; VertexBuffer_Submit relies on the kind
  // and the content format having been tested.
  if (argc < 3) return;
  VertexBuffer* vb = VertexBuffer_Get(Arg_GetInt32(args, 0));
  if (vb == nullptr || vb->contentFormat == -1) return;
  const int kind = Arg_GetInt32(args, 1);
  if (kind < PR_POINTLIST || kind > (vb->frozen ? PR_TRIANGLESTRIP : PR_TRIANGLEFAN)) return;
  VertexBuffer_Submit(vb, kind, Arg_GetPtrOrInt(args, 2));
}

VB_HANDLER(F_VertexFreeze) {
  setReal(result, -1);
  if (argc != 1) return fatal("vertex_freeze: Illegal argument count");
  VertexBuffer* vb = VertexBuffer_Get(Arg_GetInt32(args, 0));
  if (vb == nullptr || vb->frozen) return fatal("vertex_freeze: Illegal vertex buffer specified.");
  // Between begin and end the data may hold an unfinished vertex, and freezing would free it under
  // the writers.
  if (vb->buildingFormat != -1) return fatal("vertex_freeze: must end the vertex builder first");
  vb->Freeze();
}

VB_HANDLER(F_VertexFreezeUnchecked) {
  setReal(result, -1);
  if (argc < 1) return;
  VertexBuffer* vb = VertexBuffer_Get(Arg_GetInt32(args, 0));
  if (vb == nullptr || vb->frozen || vb->buildingFormat != -1 || vb->contentFormat == -1) return;
  vb->Freeze();
}

// Queries.

VB_HANDLER(F_VertexGetNumber) {
  setReal(result, 0);
  if (argc != 1) return fatal("vertex_get_number: Illegal argument count");
  const VertexBuffer* vb = VertexBuffer_Get(Arg_GetInt32(args, 0));
  if (vb == nullptr) return fatal("vertex_get_number: specified vertex buffer doesn't exists");
  // Counts complete vertices only, and still answers for a frozen buffer because the count stays
  // in the struct.
  setReal(result, vb->vertexCount);
}

VB_HANDLER(F_VertexGetBufferSize) {
  const VertexBuffer* vb = argc >= 1 ? VertexBuffer_Get(Arg_GetInt32(args, 0)) : nullptr;
  if (vb == nullptr) {
    setReal(result, -1);
    Error_Runtime("Vertex Buffer index is out of range");
    return;
  }
  // The bytes allocated, not the bytes written: a fresh buffer from vertex_create_buffer normally
  // gives 32768.
  setReal(result, double(vb->capacity));
}

}  // namespace

void VertexBuffer_RegisterBuiltins() {
  Function_Add("vertex_create_buffer", F_VertexCreateBuffer, 0);
  Function_Add("vertex_create_buffer_ext", F_VertexCreateBufferExt, 1);
  Function_Add("vertex_create_buffer_from_buffer", F_VertexCreateBufferFromBuffer, 2);
  Function_Add("vertex_create_buffer_from_buffer_ext", F_VertexCreateBufferFromBufferExt, 4);
  Function_Add("vertex_delete_buffer", F_VertexDeleteBuffer, 1);
  Function_Add("vertex_begin", F_VertexBegin, 2);
  Function_Add("vertex_end", F_VertexEnd, 1);
  for (size_t i = 0; i < std::size(kWriters); ++i) {
    Function_Add(kWriters[i].name, AllWriters::checked[i], kWriters[i].argCount);
    // The second spelling shares the handler, so the two cannot drift apart.
    if (i == kColourWriter) Function_Add("vertex_color", AllWriters::checked[i], kWriters[i].argCount);
  }
  Function_Add("vertex_submit", F_VertexSubmit, 3);
  Function_Add("vertex_freeze", F_VertexFreeze, 1);
  Function_Add("vertex_get_number", F_VertexGetNumber, 1);
  Function_Add("vertex_get_buffer_size", F_VertexGetBufferSize, 1);
}

// Only the writers, submit and freeze change; create, delete, begin, end and the queries keep one
// handler for both modes.
void VertexBuffer_SelectWriters(bool checked) {
  for (size_t i = 0; i < std::size(kWriters); ++i) {
    const BuiltinFunction handler = checked ? AllWriters::checked[i] : AllWriters::unchecked[i];
    Function_ReplaceHandler(kWriters[i].name, handler);
    if (i == kColourWriter) Function_ReplaceHandler("vertex_color", handler);
  }
  Function_ReplaceHandler("vertex_submit", checked ? F_VertexSubmit : F_VertexSubmitUnchecked);
  Function_ReplaceHandler("vertex_freeze", checked ? F_VertexFreeze : F_VertexFreezeUnchecked);
}
