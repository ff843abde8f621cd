// The buffer_* built-in functions. Buffer arguments, offsets, sizes, types
// and counts are read with Arg_GetInt32, names and texts with Arg_GetString;
// values to store are handed on as the argument and converted by data type.
// A bad buffer id is a non-fatal report and leaves the result at what the
// handler set first.
#include <cstdio>
#include <cstring>

#include "base/mem_alloc.h"
#include "data/buffer.h"
#include "data/buffer_services.h"
#include "data/buffer_table.h"
#include "vm/arg_readers.h"
#include "vm/error.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"

// Connects the script-level buffer functions to the buffer objects. Buffer_RegisterBuiltins puts
// the handlers into the function table; a handler then checks its argument count, turns a buffer
// id into an IBuffer, calls the matching operation and stores a number, text or pointer in the
// result. The vertex-buffer forms go through one shared check and reach vertex data through
// s_vertex, a replaceable table of callbacks. The asynchronous functions come from
// g_BufferAsyncBuiltins, which has to be filled before Buffer_RegisterBuiltins runs, because null
// entries are passed over there.
BufferAsyncBuiltins g_BufferAsyncBuiltins = {nullptr, nullptr, nullptr, nullptr, nullptr};

namespace {

bool noVertexBuffer(int32_t, BufferVertexSource*) { return false; }
int32_t noFormat(uint32_t) { return -1; }
// With these defaults each lookup fails, so the vertex-buffer built-ins answer with their
// "missing" report instead of calling through a null pointer.
const BufferVertexServices kNoVertexBuffers = {noVertexBuffer, noFormat};
// Holds a copy of the installed table, so calls need no null test on the table itself.
BufferVertexServices s_vertex = kNoVertexBuffers;

// Releases the old value first, so that a string or other owned value in the result is not leaked
// when the number overwrites it. Handlers may therefore call it twice: once for the default, once
// for the answer.
void setReal(RValue* result, double d) {
  RValue_Release(result);
  RValue_SetReal(result, d);
}

// A boolean is kept as 1.0 or 0.0 in the real field; only the kind tells it apart from a number.
void setBool(RValue* result, bool b) {
  RValue_Release(result);
  result->val = b ? 1.0 : 0.0;
  result->kind = VALUE_BOOL;
}

// Handlers read their arguments by position; a call with fewer arguments than
// the handler reads does nothing.
bool enough(int argc, int needed) { return argc >= needed; }

// The buffer of argument `index`, or null after reporting `message`.
IBuffer* bufferArg(RValue* args, int index, const char* message = "Illegal Buffer Index") {
  IBuffer* b = Buffer_Get(Arg_GetInt32(args, index));
  if (b == nullptr) Error_Report(message, false);
  return b;
}

int32_t intArg(RValue* args, int index) { return Arg_GetInt32(args, index); }

// buffer_exists, buffer_get_type and buffer_get_alignment accept only plain
// scalar kinds and fail quietly on anything else.
IBuffer* quietBufferArg(RValue* args) {
  switch (RValue_Kind(&args[0])) {
    case VALUE_REAL:
    case VALUE_STRING:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL: return Buffer_Get(Arg_GetInt32(args, 0));
    default: return nullptr;
  }
}

// The result is set to -1 before anything is checked, so each early return already reports failure
// to the script. Accepted sizes run from 1 to BUFFER_MAX_BYTES. The type is passed on without a
// check here.
void F_BUFFER_Create(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  setReal(result, -1);
  if (!enough(argc, 3)) return;
  const int32_t size = intArg(args, 0);
  const int32_t type = intArg(args, 1);
  const int32_t alignment = intArg(args, 2);
  if (size <= 0 || size > BUFFER_MAX_BYTES) {
    Error_Report("buffer_create: Illegal size", false);
    return;
  }
  // Both ends are allowed, and the value need not be a power of two: 1, 3 and 1024 pass, 0 and
  // 1025 do not.
  if (alignment < 1 || alignment > 1024) {
    Error_Report("buffer_create: Illegal alignment size", false);
    return;
  }
  setReal(result, Buffer_Create(size, type, alignment));
}

// Looks the buffer up with Buffer_Get rather than bufferArg, so deleting an unknown id does
// nothing and reports nothing.
void F_BUFFER_Delete(RValue*, CInstance*, CInstance*, int argc, RValue* args) {
  if (!enough(argc, 1)) return;
  const int32_t id = intArg(args, 0);
  IBuffer* b = Buffer_Get(id);
  if (b == nullptr) return;
  // While m_InUse is above zero something still holds the buffer, so the deletion is refused and
  // the id stays valid; the script has to try again later.
  if (b->m_InUse > 0) {
    Error_Report("Cannot delete buffer, it's in use", false);
    return;
  }
  Buffer_Delete(id);
}

// The result is the status code that Write returns, or -1 for a bad buffer id.
void F_BUFFER_Write(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  if (!enough(argc, 3)) return;
  IBuffer* b = bufferArg(args, 0);
  if (b == nullptr) {
    setReal(result, -1);
    return;
  }
  setReal(result, b->Write(intArg(args, 1), &args[2]));
}

// The result starts as 0 for a short call or a bad buffer id; otherwise Read writes the value
// straight into it and returns a status.
void F_BUFFER_Read(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  setReal(result, 0);
  if (!enough(argc, 2)) return;
  IBuffer* b = bufferArg(args, 0);
  if (b == nullptr) return;
  const int code = b->Read(intArg(args, 1), result);
  // A failed read that left the BUFFER_PAST_END code in the result is reported and turned into 0,
  // so the script never mistakes the code for data. The status has to be tested too, since a
  // successful read may yield a stored number equal to that code. Other failures keep whatever
  // Read put in the result.
  if (code != BUFFER_OK && RValue_Kind(result) == VALUE_REAL && result->val == BUFFER_PAST_END) {
    Error_Report("Attempting to read from outside the buffer, returning 0", false);
    setReal(result, 0);
  }
}

void F_BUFFER_Poke(RValue*, CInstance*, CInstance*, int argc, RValue* args) {
  if (!enough(argc, 4)) return;
  IBuffer* b = bufferArg(args, 0);
  if (b == nullptr) return;
  b->Poke(intArg(args, 1), intArg(args, 2), &args[3]);
}

// No default is stored here, so for a bad buffer id or a short call the result stays as the caller
// passed it.
void F_BUFFER_Peek(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  if (!enough(argc, 3)) return;
  IBuffer* b = bufferArg(args, 0);
  if (b == nullptr) return;
  b->Peek(intArg(args, 1), intArg(args, 2), result);
}

// Returns what Seek returns; -1 stands for a bad buffer id.
void F_BUFFER_Seek(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  if (!enough(argc, 3)) return;
  IBuffer* b = bufferArg(args, 0);
  if (b == nullptr) {
    setReal(result, -1);
    return;
  }
  setReal(result, b->Seek(intArg(args, 1), intArg(args, 2)));
}

void F_BUFFER_Save(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  if (!enough(argc, 2)) return;
  IBuffer* b = bufferArg(args, 0);
  if (b == nullptr) return;
  // Offset 0 with size -1 selects the whole buffer, because Save treats a negative size as the
  // full length.
  b->Save(Arg_GetString(args, 1), 0, -1);
  setReal(result, 0);
}

void F_BUFFER_Save_Ext(RValue*, CInstance*, CInstance*, int argc, RValue* args) {
  if (!enough(argc, 4)) return;
  IBuffer* b = bufferArg(args, 0);
  if (b == nullptr) return;
  b->Save(Arg_GetString(args, 1), intArg(args, 2), intArg(args, 3));
}

// The new buffer is entered in the table before the file is read, as Load works on an existing
// buffer. Each way out must therefore either return the id or delete it, or the entry would stay
// behind with no script knowing its id.
void F_BUFFER_Load(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  if (!enough(argc, 1)) return;
  const char* name = Arg_GetString(args, 0);
  const int32_t id = Buffer_Add(new Buffer_Standard());
  if (!Buffer_Get(id)->Load(name, 0, -1, 0)) {
    Buffer_Delete(id);
    Error_Report("Cannot load buffer file", false);
    setReal(result, -1);
    return;
  }
  setReal(result, id);
}

// Reads the whole file (source offset 0, size -1) into an existing buffer at the destination
// offset in argument 2. Load's answer is not passed on, so a missing file leaves the buffer
// unchanged without a report.
void F_BUFFER_Load_Ext(RValue*, CInstance*, CInstance*, int argc, RValue* args) {
  if (!enough(argc, 3)) return;
  IBuffer* b = bufferArg(args, 0);
  if (b == nullptr) return;
  b->Load(Arg_GetString(args, 1), 0, -1, intArg(args, 2));
}

// Like buffer_load_ext, but arguments 2 and 3 choose the part of the file, and the destination
// offset moves to argument 4.
void F_BUFFER_Load_Partial(RValue*, CInstance*, CInstance*, int argc, RValue* args) {
  if (!enough(argc, 5)) return;
  IBuffer* b = bufferArg(args, 0);
  if (b == nullptr) return;
  b->Load(Arg_GetString(args, 1), intArg(args, 2), intArg(args, 3), intArg(args, 4));
}

void F_BUFFER_Copy(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  setReal(result, 0);
  if (!enough(argc, 5)) return;
  IBuffer* source = Buffer_Get(intArg(args, 0));
  IBuffer* destination = Buffer_Get(intArg(args, 3));
  // Either id being bad ends here, so the one message covers the destination as well as the
  // source.
  if (source == nullptr || destination == nullptr) {
    Error_Report("Illegal Source Buffer Index", false);
    return;
  }
  // Compares the objects, not the ids, and refuses before any byte has moved, so Copy is never
  // entered from here with the same buffer on both sides.
  if (source == destination) {
    Error_Report("Source and Destination buffers can't be the same", false);
    return;
  }
  source->Copy(intArg(args, 1), intArg(args, 2), destination, intArg(args, 4));
}

// A call without arguments gives false; the count is tested first, so args[0] is not touched when
// it does not exist.
void F_BUFFER_Exists(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  setBool(result, enough(argc, 1) && quietBufferArg(args) != nullptr);
}

// Returns -1 for a missing buffer and for an argument of an unsupported kind alike, without a
// report.
void F_BUFFER_Get_Type(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  IBuffer* b = enough(argc, 1) ? quietBufferArg(args) : nullptr;
  setReal(result, b != nullptr ? b->m_Type : -1);
}

void F_BUFFER_Get_Alignment(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  IBuffer* b = enough(argc, 1) ? quietBufferArg(args) : nullptr;
  setReal(result, b != nullptr ? b->m_Alignment : -1);
}

void F_BUFFER_Fill(RValue*, CInstance*, CInstance*, int argc, RValue* args) {
  if (!enough(argc, 5)) return;
  IBuffer* b = bufferArg(args, 0);
  if (b == nullptr) return;
  // The parameters of Fill are in a different order from the script call: argument 4 goes in ahead
  // of argument 2, and the value stays a raw RValue for conversion by data type.
  b->Fill(intArg(args, 1), intArg(args, 4), intArg(args, 2), &args[3]);
}

// A bad buffer id is reported and also gives -1, which no real size can equal.
void F_BUFFER_Get_Size(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  if (!enough(argc, 1)) return;
  IBuffer* b = bufferArg(args, 0);
  setReal(result, b != nullptr ? b->m_Size : -1);
}

void F_BUFFER_Tell(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  if (!enough(argc, 1)) return;
  IBuffer* b = bufferArg(args, 0);
  setReal(result, b != nullptr ? b->m_Position : -1);
}

// Applies the same size limits as buffer_create, so a resize cannot produce a buffer that could
// not have been created. A refused size leaves the buffer as it was.
void F_BUFFER_Resize(RValue*, CInstance*, CInstance*, int argc, RValue* args) {
  if (!enough(argc, 2)) return;
  IBuffer* b = bufferArg(args, 0);
  if (b == nullptr) return;
  const int32_t size = intArg(args, 1);
  // A buffer of size 0 cannot hold anything a game could address.
  if (size < 1 || size > BUFFER_MAX_BYTES) {
    Error_Report("buffer_resize: Illegal size", false);
    return;
  }
  b->Resize(size);
}

void F_BUFFER_MD5(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  if (!enough(argc, 3)) return;
  IBuffer* b = bufferArg(args, 0);
  // For a bad buffer id the result is left alone, and MD5 itself also leaves it alone when the
  // buffer is empty.
  if (b != nullptr) b->MD5(result, intArg(args, 1), intArg(args, 2));
}

void F_BUFFER_SHA1(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  if (!enough(argc, 3)) return;
  IBuffer* b = bufferArg(args, 0);
  if (b != nullptr) b->SHA1(result, intArg(args, 1), intArg(args, 2));
}

void F_BUFFER_Base64_Encode(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  if (!enough(argc, 3)) return;
  IBuffer* b = bufferArg(args, 0);
  if (b != nullptr) b->Base64Encode(result, intArg(args, 1), intArg(args, 2));
}

// Follows the same add, fill, delete on failure pattern as buffer_load, but fails quietly: the -1
// set at the start is the only sign.
void F_BUFFER_Base64_Decode(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  setReal(result, -1);
  if (!enough(argc, 1)) return;
  const char* text = Arg_GetString(args, 0);
  const int32_t id = Buffer_Add(new Buffer_Standard());
  if (!Buffer_Get(id)->Base64Decode(text, 0, -1)) {
    Buffer_Delete(id);
    return;
  }
  setReal(result, id);
}

void F_BUFFER_Base64_Decode_Ext(RValue*, CInstance*, CInstance*, int argc, RValue* args) {
  if (!enough(argc, 3)) return;
  IBuffer* b = bufferArg(args, 0);
  // Size -1 takes all of the decoded block; argument 2 is where it lands in the existing buffer.
  if (b != nullptr) b->Base64Decode(Arg_GetString(args, 1), intArg(args, 2), -1);
}

// The argument is a data type, not a buffer id, so no buffer is looked up.
void F_BUFFER_Sizeof(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  if (!enough(argc, 1)) return;
  setReal(result, Buffer_SizeOf(intArg(args, 0)));
}

void F_BUFFER_Get_Address(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  if (!enough(argc, 1)) return;
  IBuffer* b = bufferArg(args, 0, "buffer_get_address: Illegal Buffer Index");
  if (b == nullptr) return;
  RValue_Release(result);
  // Hands out the buffer's own storage, not a copy, and takes no reference to the buffer.
  result->ptr = b->m_pData;
  result->kind = VALUE_PTR;
}

void F_BUFFER_Get_Surface(RValue*, CInstance*, CInstance*, int argc, RValue* args) {
  if (!enough(argc, 5)) return;
  IBuffer* b = bufferArg(args, 0, "Error in buffer_get_surface(): Illegal Buffer Index");
  if (b == nullptr) return;
  const int32_t surface = intArg(args, 1);
  // GetSurface makes the same test but returns without a word, so checking here is what gives the
  // script its message.
  if (!Buffer_SurfaceServices().surfaceExists(surface)) {
    Error_Report("Error in buffer_get_surface(): surface does not exist", false);
    return;
  }
  b->GetSurface(surface, intArg(args, 2), intArg(args, 3), intArg(args, 4));
}

void F_BUFFER_Set_Surface(RValue*, CInstance*, CInstance*, int argc, RValue* args) {
  if (!enough(argc, 5)) return;
  IBuffer* b = bufferArg(args, 0, "Error in buffer_set_surface(): Illegal Buffer Index");
  if (b == nullptr) return;
  const int32_t surface = intArg(args, 1);
  if (!Buffer_SurfaceServices().surfaceExists(surface)) {
    Error_Report("Error in buffer_set_surface(): surface does not exist", false);
    return;
  }
  // Only the byte offset from argument 3 is handed on; SetSurface reads the rows packed, with no
  // gap between them.
  b->SetSurface(surface, intArg(args, 3));
}

// The checks the three vertex-buffer built-ins share, in their order: the
// vertex buffer, frozen, empty, then (for the forms that take them) the
// alignment, the vertex count, the first vertex and the format.
struct VertexRequest {
  const char* prefix;  // "name: "
  const char* missing;
  const char* frozen;
  const char* empty;
  // False for the copy form, which has no alignment argument and passes 1 in its place.
  bool checksAlignment;
  // When false, the caller's first and count are overwritten with 0 and the whole vertex count.
  bool checksRange;   // count and first vertex given by the caller
};

// Reports prefix + what (not fatal); false, for the checks to return.
bool refuse(const char* prefix, const char* what) {
  char text[160];
  // Text longer than the array is cut at 159 characters and still ends in a null byte.
  std::snprintf(text, sizeof text, "%s%s", prefix, what);
  Error_Report(text, false);
  return false;
}

// Fills the source and the vertex size, and cuts *count to the vertices
// after *first; false after the report.
bool checkVertexRequest(const VertexRequest& r, int32_t id, int32_t alignment, int32_t* first, int32_t* count,
                        BufferVertexSource* src, int32_t* vertexSize) {
  *src = BufferVertexSource{};
  // The lookup fills src, and the later tests depend on its fields, so it has to come first.
  if (!s_vertex.lookup(id, src)) return refuse(r.prefix, r.missing);
  if (src->frozen) return refuse(r.prefix, r.frozen);
  if (src->vertexCount <= 0 || !src->hasFormat) return refuse(r.prefix, r.empty);
  if (r.checksAlignment && (alignment < 1 || alignment > 1024)) {
    return refuse(r.prefix, "Illegal alignment size");
  }
  // Fills in the defaults ahead of the range tests, so both kinds of request run through the same
  // checks below.
  if (!r.checksRange) {
    *first = 0;
    *count = src->vertexCount;
  }
  // A count of zero or less is refused, but one that is too large is accepted and cut further
  // down.
  if (*count <= 0) return refuse(r.prefix, "Specified number of verts invalid.");
  if (*first < 0 || *first >= src->vertexCount) {
    return refuse(r.prefix, "Specified start vertex out of range.");
  }
  // The plain create form has no format check of its own; a format that no
  // longer exists gives it no vertex size either, so it reports the same.
  *vertexSize = s_vertex.formatVertexSize(src->formatId);
  // Catches the -1 of the default service and any other useless size, so the byte products built
  // from it stay positive.
  if (*vertexSize <= 0) return refuse(r.prefix, "vertex format is invalid.");
  // With 100 vertices, first 90 and count 20, the count becomes 10. First is already known to be
  // inside the buffer, so at least one vertex remains. Writing it as a subtraction avoids overflow
  // in first + count.
  if (*count > src->vertexCount - *first) *count = src->vertexCount - *first;
  // Multiplies in 64 bits and refuses, without a report, vertex data larger than a signed 32-bit
  // size. As first and count lie within the vertex count, the 32-bit products the callers compute
  // afterwards cannot overflow.
  return static_cast<int64_t>(*vertexSize) * src->vertexCount <= INT32_MAX;
}

// Both create forms: a new buffer holding `count` vertices from `first`.
void createFromVertices(RValue* result, RValue* args, const VertexRequest& r, int32_t first, int32_t count) {
  const int32_t type = intArg(args, 1);
  const int32_t alignment = intArg(args, 2);
  BufferVertexSource src;
  int32_t vertexSize = 0;
  if (!checkVertexRequest(r, intArg(args, 0), alignment, &first, &count, &src, &vertexSize)) return;
  // With 24-byte vertices, first 2 and count 3, the new buffer gets 72 bytes.
  const int32_t id = Buffer_Create(vertexSize * count, type, alignment);
  IBuffer* b = Buffer_Get(id);
  if (b == nullptr) {
    Error_Report("buffer_create_from_vertex_buffer: Error occurred created buffer", false);
    return;
  }
  // Passes the full source with a byte offset and a byte length. For 10 vertices of 24 bytes,
  // first 2 and count 3, that is 240 bytes of source, offset 48 and length 72, written from
  // position 0.
  Buffer_CopyFromMemory(b, src.bytes, vertexSize * src.vertexCount, first * vertexSize, count * vertexSize, 0,
                        false, false, false);
  setReal(result, id);
}

void F_BUFFER_Create_From_Vertex_Buffer(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  setReal(result, -1);
  if (!enough(argc, 3)) return;
  static const VertexRequest kRequest = {
      "buffer_create_from_vertex_buffer: ", "Specified vertex buffer doesn't exist.",
      "Can't create buffer from frozen vertex buffer.", "Can't create buffer from empty vertex buffer.", true, false};
  // The zeros are placeholders; checksRange is false, so they are replaced by the full range.
  createFromVertices(result, args, kRequest, 0, 0);
}

void F_BUFFER_Create_From_Vertex_Buffer_Ext(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  setReal(result, -1);
  if (!enough(argc, 5)) return;
  static const VertexRequest kRequest = {
      "buffer_create_from_vertex_buffer_ext: ", "Specified vertex buffer doesn't exist.",
      "Can't create buffer from frozen vertex buffer.", "Can't create buffer from empty vertex buffer.", true, true};
  createFromVertices(result, args, kRequest, intArg(args, 3), intArg(args, 4));
}

// Copies into an existing buffer. The vertex buffer and range are checked before the destination
// id, so when both are wrong only the vertex-buffer report appears.
void F_BUFFER_Copy_From_Vertex_Buffer(RValue*, CInstance*, CInstance*, int argc, RValue* args) {
  if (!enough(argc, 5)) return;
  static const VertexRequest kRequest = {"buffer_copy_from_vertex_buffer: ", "Illegal Vertex Buffer Index",
                                         "Can't copy from frozen vertex buffer.",
                                         "Can't copy from empty vertex buffer.", false, true};
  int32_t first = intArg(args, 1);
  int32_t count = intArg(args, 2);
  BufferVertexSource src;
  int32_t vertexSize = 0;
  if (!checkVertexRequest(kRequest, intArg(args, 0), 1, &first, &count, &src, &vertexSize)) return;
  IBuffer* destination = Buffer_Get(intArg(args, 3));
  if (destination == nullptr) {
    refuse(kRequest.prefix, "Illegal Destination Buffer Index");
    return;
  }
  // The two flags let a grow buffer or an empty one be enlarged and a wrap buffer continue at its
  // start; other buffers get neither.
  Buffer_CopyFromMemory(destination, src.bytes, vertexSize * src.vertexCount, first * vertexSize,
                        count * vertexSize, intArg(args, 4),
                        destination->m_Type == buffer_grow || destination->m_Size == 0,
                        destination->m_Type == buffer_wrap, false);
}

void F_BUFFER_Compress(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  setReal(result, -1);
  if (!enough(argc, 3)) return;
  IBuffer* b = bufferArg(args, 0, "Error in buffer_compress(): Illegal Buffer Index");
  if (b == nullptr) return;
  int32_t length = 0;
  uint8_t* block = b->Compress(intArg(args, 1), intArg(args, 2), &length);
  if (block == nullptr) return;
  // The block goes along with the flag set and is not freed here, so this handler must not use it
  // after the call.
  setReal(result, Buffer_CreateFromMemory(block, length, true));
}

void F_BUFFER_Decompress(RValue* result, CInstance*, CInstance*, int argc, RValue* args) {
  setReal(result, -1);
  if (!enough(argc, 1)) return;
  IBuffer* b = bufferArg(args, 0);
  if (b == nullptr) return;
  int32_t length = 0;
  uint8_t* block = b->Decompress(&length);
  if (block == nullptr) return;
  // An empty result makes no buffer: the script gets -1, and the block is freed here because it is
  // not handed on.
  if (length <= 0) {
    MemFree(block);
    return;
  }
  setReal(result, Buffer_CreateFromMemory(block, length, true));
}

void addAsync(const char* name, BuiltinFunction handler, int argCount) {
  // A null handler leaves the name out of the function table altogether.
  if (handler != nullptr) Function_Add(name, handler, argCount);
}

}  // namespace

// Passing null goes back to the defaults. The table is copied, so the caller's struct need not
// outlive the call, but later changes to that struct have no effect.
void Buffer_InstallVertexServices(const BufferVertexServices* services) {
  s_vertex = services != nullptr ? *services : kNoVertexBuffers;
}

// Returns a reference to the live table, so a holder sees whatever is installed later.
const BufferVertexServices& Buffer_VertexServices() { return s_vertex; }

// The number given with each built-in equals the count its handler asks of enough(); change the
// two together, or the handler will silently do nothing.
void Buffer_RegisterBuiltins() {
  Function_Add("buffer_create", F_BUFFER_Create, 3);
  Function_Add("buffer_delete", F_BUFFER_Delete, 1);
  Function_Add("buffer_write", F_BUFFER_Write, 3);
  Function_Add("buffer_read", F_BUFFER_Read, 2);
  Function_Add("buffer_poke", F_BUFFER_Poke, 4);
  Function_Add("buffer_peek", F_BUFFER_Peek, 3);
  Function_Add("buffer_seek", F_BUFFER_Seek, 3);
  Function_Add("buffer_save", F_BUFFER_Save, 2);
  Function_Add("buffer_save_ext", F_BUFFER_Save_Ext, 4);
  Function_Add("buffer_load", F_BUFFER_Load, 1);
  Function_Add("buffer_load_ext", F_BUFFER_Load_Ext, 3);
  Function_Add("buffer_load_partial", F_BUFFER_Load_Partial, 5);
  // Read once at registration: handlers placed in g_BufferAsyncBuiltins afterwards are not picked
  // up.
  const BufferAsyncBuiltins& async = g_BufferAsyncBuiltins;
  addAsync("buffer_save_async", async.saveAsync, 4);
  addAsync("buffer_load_async", async.loadAsync, 4);
  addAsync("buffer_async_group_begin", async.groupBegin, 1);
  addAsync("buffer_async_group_end", async.groupEnd, 0);
  addAsync("buffer_async_group_option", async.groupOption, 2);
  Function_Add("buffer_copy", F_BUFFER_Copy, 5);
  Function_Add("buffer_exists", F_BUFFER_Exists, 1);
  Function_Add("buffer_get_type", F_BUFFER_Get_Type, 1);
  Function_Add("buffer_get_alignment", F_BUFFER_Get_Alignment, 1);
  Function_Add("buffer_fill", F_BUFFER_Fill, 5);
  Function_Add("buffer_get_size", F_BUFFER_Get_Size, 1);
  Function_Add("buffer_tell", F_BUFFER_Tell, 1);
  Function_Add("buffer_resize", F_BUFFER_Resize, 2);
  Function_Add("buffer_md5", F_BUFFER_MD5, 3);
  Function_Add("buffer_sha1", F_BUFFER_SHA1, 3);
  Function_Add("buffer_base64_encode", F_BUFFER_Base64_Encode, 3);
  Function_Add("buffer_base64_decode", F_BUFFER_Base64_Decode, 1);
  Function_Add("buffer_base64_decode_ext", F_BUFFER_Base64_Decode_Ext, 3);
  Function_Add("buffer_sizeof", F_BUFFER_Sizeof, 1);
  Function_Add("buffer_get_address", F_BUFFER_Get_Address, 1);
  Function_Add("buffer_get_surface", F_BUFFER_Get_Surface, 5);
  Function_Add("buffer_set_surface", F_BUFFER_Set_Surface, 5);
  Function_Add("buffer_create_from_vertex_buffer", F_BUFFER_Create_From_Vertex_Buffer, 3);
  Function_Add("buffer_create_from_vertex_buffer_ext", F_BUFFER_Create_From_Vertex_Buffer_Ext, 5);
  Function_Add("buffer_copy_from_vertex_buffer", F_BUFFER_Copy_From_Vertex_Buffer, 5);
  Function_Add("buffer_compress", F_BUFFER_Compress, 3);
  Function_Add("buffer_decompress", F_BUFFER_Decompress, 1);
}
