// The buffer table and the buffer_* built-ins: ids, reports, results and the
// vertex-buffer and surface paths through fake services.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "buffer_test_support.h"
#include "data/buffer.h"
#include "data/buffer_services.h"
#include "data/buffer_table.h"
#include "vm/function_table.h"

namespace {

// Calls the built-ins by name with script values and compares returned numbers and reported texts.
// The vertex and surface services are global pointers, so TearDown removes them before the base
// fixture cleans up, and no fake reaches the next test.
class BufferBuiltinsTest : public BufferFixture {
 protected:
  void TearDown() override {
    Buffer_InstallVertexServices(nullptr);
    Buffer_InstallSurfaceServices(nullptr);
    BufferFixture::TearDown();
  }
  // Goes through the built-in instead of calling Buffer_Create, so the argument checks and their
  // reports run too. The result is the new id, or -1 when the arguments are refused.
  int Create(int size, int type = buffer_fixed, int alignment = 1) {
    RValue r = CallBuiltin("buffer_create", {Real(size), Real(type), Real(alignment)});
    return static_cast<int>(Number(r));
  }
  // Hands over the reports gathered since the last call and starts a new list, so a check sees
  // just what happened after the previous one.
  std::vector<std::string> Reports() { return TakeReports(); }
};

using Texts = std::vector<std::string>;

TEST_F(BufferBuiltinsTest, FreedIdsComeBackLowestFirst) {
  // Declarators in one declaration are initialised from left to right, so a is created first and
  // the ids follow in that order.
  const int a = Create(4), b = Create(4), c = Create(4);
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(c, a + 2);
  CallBuiltin("buffer_delete", {Real(b)});
  EXPECT_EQ(Buffer_Get(b), nullptr);
  // The freed slot b is below the next unused one, c + 1, so it is the one handed out.
  EXPECT_EQ(Create(8), b);
  EXPECT_EQ(Buffer_Get(b)->m_Size, 8);
}

// Random creates and deletes against a model of the table: every new buffer
// takes the lowest empty slot, also right after a slot was handed out and
// left empty, after deletes below and above earlier creates, and after the
// table grew.
TEST_F(BufferBuiltinsTest, EveryNewBufferTakesTheLowestEmptySlot) {
  // The model: filled[k] says whether slot k holds a buffer, and slots past the end count as
  // empty.
  std::vector<bool> filled;
  const auto lowestEmpty = [&] {
    size_t k = 0;
    while (k < filled.size() && filled[k]) ++k;
    // With every modelled slot filled this returns filled.size(), the first id the table has not
    // used yet.
    return int(k);
  };
  // A fixed start value makes the sequence the same on every run, so the step number in a failure
  // is enough to reproduce it. The unsigned arithmetic wraps by definition.
  uint32_t state = 7;
  for (int step = 0; step < 3000; ++step) {
    state = state * 1664525u + 1013904223u;
    // Drops the low bits, which repeat with short periods in a generator of this kind and would
    // make the remainders below regular.
    const uint32_t pick = state >> 8;
    if (pick % 11 == 0) {
      // The model is left unchanged on purpose: until a buffer is put there, the slot is still the
      // lowest empty one and must be offered again.
      ASSERT_EQ(Buffer_NewSlot(), lowestEmpty()) << step;  // handed out, never filled
    } else if (pick % 3 == 0 && !filled.empty()) {
      // Dividing by 3 first removes the factor that selected this branch, so the remainder can
      // reach ids that are not multiples of 3. The chosen slot may already be empty, and deleting
      // it must then change nothing.
      const int id = int(pick / 3 % filled.size());
      Buffer_Delete(id);
      filled[size_t(id)] = false;
    } else {
      // Worked out before the call, because the model has to describe the table as it was when the
      // buffer was requested.
      const int expected = lowestEmpty();
      ASSERT_EQ(Buffer_Create(4, buffer_fixed, 1), expected) << step;
      // The expected id is at most filled.size(), so this grows the model by one entry at a time
      // and leaves no gap.
      if (size_t(expected) >= filled.size()) filled.resize(size_t(expected) + 1, false);
      filled[size_t(expected)] = true;
    }
  }
  Buffer_DeleteAll();
  EXPECT_EQ(Buffer_Create(4, buffer_fixed, 1), 0);
}

TEST_F(BufferBuiltinsTest, AFullTableDoubles) {
  // The first buffer makes sure the table is allocated before its capacity is read. It takes one
  // slot, which is why the filling loop starts at 1.
  Create(1);
  const int capacity = Buffer_TableCapacity();
  EXPECT_GE(capacity, 32);
  for (int i = 1; i < capacity; ++i) Create(1);
  // A table that has just become full keeps its size; growth waits for the next request. With a
  // capacity of 32, ids 0 to 31 fit, and the next buffer gets id 32 and doubles the table to 64.
  EXPECT_EQ(Buffer_TableCapacity(), capacity);
  EXPECT_EQ(Create(1), capacity);  // the first new slot
  EXPECT_EQ(Buffer_TableCapacity(), capacity * 2);
}

TEST_F(BufferBuiltinsTest, CreateChecksSizeAlignmentAndType) {
  // Each row has one bad argument. The alignment rows sit just outside the accepted range of 1 to
  // 1024, and 1024 itself is accepted further down.
  const struct {
    int size, type, alignment;
    const char* report;
  } refused[] = {{0, buffer_fixed, 1, "buffer_create: Illegal size"},
                 {-4, buffer_grow, 1, "buffer_create: Illegal size"},
                 {16, buffer_fixed, 0, "buffer_create: Illegal alignment size"},
                 {16, buffer_fixed, 1025, "buffer_create: Illegal alignment size"}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.report);
    EXPECT_EQ(Create(c.size, c.type, c.alignment), -1);
    EXPECT_EQ(Reports(), Texts{c.report});
  }
  const int id = Create(16, buffer_fixed, 1024);
  // The fixed buffer was created with alignment 1024 but reports 1, whereas the wrap buffer in a
  // later test keeps its 8.
  EXPECT_EQ(Number(CallBuiltin("buffer_get_alignment", {Real(id)})), 1);
  EXPECT_EQ(Number(CallBuiltin("buffer_get_type", {Real(id)})), buffer_fixed);

  const int fast = Create(4, buffer_fast, 1);
  // The cast checks the class of the object, which the type number alone would not show.
  EXPECT_NE(dynamic_cast<Buffer_Fast*>(Buffer_Get(fast)), nullptr);

  // Unlike the refusals above, an unknown type is found after a slot was handed out. The call
  // therefore returns a valid-looking id with no buffer behind it, besides the report and the
  // fatal exit.
  const int bad = Create(16, 7, 1);
  EXPECT_EQ(FatalExits(), 1);
  EXPECT_EQ(Reports(), Texts{"Unknown buffer type, should be one of buffer_fixed, buffer_grow, buffer_wrap, "
                             "buffer_fast, buffer_vbuffer"});
  EXPECT_GE(bad, 0);
  EXPECT_EQ(Buffer_Get(bad), nullptr);  // the slot stays empty
  EXPECT_EQ(Create(16, -1, 1), bad);    // negative types are unknown too
  // The counter is not reset between checks, so the second unknown type brings it to 2.
  EXPECT_EQ(FatalExits(), 2);
}

TEST_F(BufferBuiltinsTest, ReadingOutsideTheBufferReportsAndGivesZero) {
  const int fixed = Create(2);
  // Offset 0 from the end puts the position at 2 in a two-byte buffer, so even a one-byte read
  // finds nothing left.
  CallBuiltin("buffer_seek", {Real(fixed), Real(buffer_seek_end), Real(0)});
  RValue r = CallBuiltin("buffer_read", {Real(fixed), Real(buffer_u8)});
  EXPECT_EQ(RValue_Kind(&r), VALUE_REAL);
  EXPECT_EQ(r.val, 0);
  EXPECT_EQ(Reports(), Texts{"Attempting to read from outside the buffer, returning 0"});

  const int fast = Create(2, buffer_fast);
  CallBuiltin("buffer_seek", {Real(fast), Real(buffer_seek_end), Real(0)});
  r = CallBuiltin("buffer_read", {Real(fast), Real(buffer_u8)});
  EXPECT_EQ(r.val, 0);
  // Fast buffers fail without a report: the read above gave a plain 0, and this u16 write answers
  // with an error code.
  EXPECT_EQ(Number(CallBuiltin("buffer_write", {Real(fast), Real(buffer_u16), Real(1)})), BUFFER_FAST_TYPE);
  EXPECT_TRUE(Reports().empty());
}

TEST_F(BufferBuiltinsTest, ExistsTypeAndAlignmentFailQuietly) {
  const int id = Create(4, buffer_wrap, 8);
  // The expected values for an id that cannot be resolved are false, -1 and -1. An id given as
  // text is converted and must find the same buffer as the number.
  const struct {
    const char* name;
    RValue arg;
    double exists, type, alignment;
  } cases[] = {
      {"live id", Real(id), 1, buffer_wrap, 8},
      {"id as text", Text(std::to_string(id).c_str()), 1, buffer_wrap, 8},
      {"undefined", Undefined(), 0, -1, -1},
      {"free id", Real(id + 5), 0, -1, -1},
      {"negative id", Real(-1), 0, -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every call gets its own copy, so the value in the table stays usable for the next call and
    // is released once at the end.
    RValue e = CallBuiltin("buffer_exists", {Copy(c.arg)});
    EXPECT_EQ(RValue_Kind(&e), VALUE_BOOL);
    EXPECT_EQ(e.val, c.exists);
    EXPECT_EQ(Number(CallBuiltin("buffer_get_type", {Copy(c.arg)})), c.type);
    EXPECT_EQ(Number(CallBuiltin("buffer_get_alignment", {Copy(c.arg)})), c.alignment);
  }
  for (const auto& c : cases) {
    // The rows are const, so the release goes through a plain copy of the struct, which refers to
    // the same string as the row.
    RValue copy = c.arg;
    RValue_Release(&copy);
  }
  EXPECT_TRUE(Reports().empty());
}

TEST_F(BufferBuiltinsTest, CopyRefusesBadIdsAndTheSameBuffer) {
  const int a = Create(4), b = Create(4);
  std::memcpy(Buffer_Get(a)->m_pData, "wxyz", 4);
  CallBuiltin("buffer_copy", {Real(a), Real(0), Real(4), Real(a), Real(0)});
  EXPECT_EQ(Reports(), Texts{"Source and Destination buffers can't be the same"});
  CallBuiltin("buffer_copy", {Real(a), Real(0), Real(4), Real(99), Real(0)});
  CallBuiltin("buffer_copy", {Real(99), Real(0), Real(4), Real(b), Real(0)});
  // The first of these two calls had a valid source and a missing destination, yet both produce
  // the source wording. Scripts see this text, so it is pinned as it is.
  EXPECT_EQ(Reports(), (Texts{"Illegal Source Buffer Index", "Illegal Source Buffer Index"}));
  CallBuiltin("buffer_copy", {Real(a), Real(1), Real(2), Real(b), Real(2)});
  // Two bytes from offset 1 of "wxyz" are "xy", and they land at offset 2. The explicit length is
  // needed because the untouched first two bytes are zero and would end a C string.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Buffer_Get(b)->m_pData), 4), std::string("\0\0xy", 4));
}

TEST_F(BufferBuiltinsTest, DeleteRefusesABufferInUse) {
  const int id = Create(4);
  Buffer_Get(id)->AddUse();
  CallBuiltin("buffer_delete", {Real(id)});
  EXPECT_EQ(Reports(), Texts{"Cannot delete buffer, it's in use"});
  // Stops the test here if the buffer is gone, since the next line uses the pointer.
  ASSERT_NE(Buffer_Get(id), nullptr);
  Buffer_Get(id)->ReleaseUse();
  CallBuiltin("buffer_delete", {Real(id)});
  EXPECT_EQ(Buffer_Get(id), nullptr);
  CallBuiltin("buffer_delete", {Real(id)});  // a bad id: nothing at all
  CallBuiltin("buffer_delete", {Real(-3)});
  EXPECT_TRUE(Reports().empty());
}

// A buffer sound plays from the buffer's memory: nothing may move it.
TEST_F(BufferBuiltinsTest, ABufferInUseKeepsItsMemoryThroughEveryGrowth) {
  const int id = Create(4, buffer_grow);
  const int source = Create(16);
  IBuffer* b = Buffer_Get(id);
  // Remembered so the test can show that the storage did not move, not merely that the size stayed
  // the same.
  uint8_t* memory = b->m_pData;
  b->AddUse();
  CallBuiltin("buffer_resize", {Real(id), Real(64)});
  // Moves the position to 4, the end of the buffer, so the four-byte write that follows could
  // succeed only by growing it.
  CallBuiltin("buffer_seek", {Real(id), Real(0), Real(4)});
  RValue wrote = CallBuiltin("buffer_write", {Real(id), Real(buffer_u32), Real(7)});
  CallBuiltin("buffer_copy", {Real(source), Real(0), Real(16), Real(id), Real(0)});
  const uint8_t bytes[8] = {};
  EXPECT_EQ(b->WriteBytes(bytes, 1, 8), 0);
  // One report for each of the four attempts: resize, write, copy and the direct WriteBytes call.
  EXPECT_EQ(Reports(), Texts(4, "Cannot resize buffer, it's in use"));
  EXPECT_EQ(wrote.val, -2.0);  // no room
  EXPECT_EQ(b->m_Size, 4);
  EXPECT_EQ(b->m_pData, memory);
  b->ReleaseUse();
  // The same resize succeeds once the use count is back to zero, so the refusal leaves no lasting
  // mark on the buffer.
  CallBuiltin("buffer_resize", {Real(id), Real(64)});
  EXPECT_TRUE(Reports().empty());
  EXPECT_EQ(b->m_Size, 64);
}

TEST_F(BufferBuiltinsTest, ResizeBelowOneIsRefused) {
  const int id = Create(4, buffer_wrap);
  for (int size : {0, -1}) {
    CallBuiltin("buffer_resize", {Real(id), Real(size)});
    EXPECT_EQ(Reports(), Texts{"buffer_resize: Illegal size"});
    // A refused resize must leave the old size in place; the valid one after the loop then takes
    // the buffer from 4 to 9.
    EXPECT_EQ(Buffer_Get(id)->m_Size, 4);
  }
  CallBuiltin("buffer_resize", {Real(id), Real(9)});
  EXPECT_EQ(Number(CallBuiltin("buffer_get_size", {Real(id)})), 9);
}

TEST_F(BufferBuiltinsTest, BadIdsReportAndKeepTheFailureResult) {
  const double kPreset = 0;  // what the interpreter passes in
  // Pins the text and the result of each built-in for an id without a buffer. Rows with kPreset
  // keep the value the result had before the call; the others are set to their failure value,
  // mostly -1.
  const struct {
    const char* name;
    int argc;
    const char* report;
    double result;
  } cases[] = {
      {"buffer_write", 3, "Illegal Buffer Index", -1},
      {"buffer_read", 2, "Illegal Buffer Index", 0},
      {"buffer_poke", 4, "Illegal Buffer Index", kPreset},
      {"buffer_peek", 3, "Illegal Buffer Index", kPreset},
      {"buffer_seek", 3, "Illegal Buffer Index", -1},
      {"buffer_save", 2, "Illegal Buffer Index", kPreset},
      {"buffer_save_ext", 4, "Illegal Buffer Index", kPreset},
      {"buffer_load_ext", 3, "Illegal Buffer Index", kPreset},
      {"buffer_load_partial", 5, "Illegal Buffer Index", kPreset},
      {"buffer_fill", 5, "Illegal Buffer Index", kPreset},
      {"buffer_get_size", 1, "Illegal Buffer Index", -1},
      {"buffer_tell", 1, "Illegal Buffer Index", -1},
      {"buffer_resize", 2, "Illegal Buffer Index", kPreset},
      {"buffer_md5", 3, "Illegal Buffer Index", kPreset},
      {"buffer_sha1", 3, "Illegal Buffer Index", kPreset},
      {"buffer_base64_encode", 3, "Illegal Buffer Index", kPreset},
      {"buffer_base64_decode_ext", 3, "Illegal Buffer Index", kPreset},
      {"buffer_get_address", 1, "buffer_get_address: Illegal Buffer Index", kPreset},
      {"buffer_get_surface", 5, "Error in buffer_get_surface(): Illegal Buffer Index", kPreset},
      {"buffer_set_surface", 5, "Error in buffer_set_surface(): Illegal Buffer Index", kPreset},
      {"buffer_compress", 3, "Error in buffer_compress(): Illegal Buffer Index", -1},
      {"buffer_decompress", 1, "Illegal Buffer Index", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<RValue> args;
    args.push_back(Real(77));
    // The remaining arguments are placeholders: the id check has to end the call before their
    // values matter.
    for (int i = 1; i < c.argc; ++i) args.push_back(Real(1));
    if (std::string(c.name).find("save") != std::string::npos || std::string(c.name).find("load") != std::string::npos) {
      // The save and load functions take a file name in second place, so the number there is
      // released and replaced by a text.
      RValue_Release(&args[1]);
      args[1] = Text("never.bin");
    }
    RValue r = CallBuiltin(c.name, args);
    EXPECT_EQ(Number(r), c.result);
    EXPECT_EQ(Reports(), Texts{c.report});
  }
}

TEST_F(BufferBuiltinsTest, TooFewArgumentsDoNothing) {
  const int id = Create(4);
  // One argument short: the write must neither move the position nor report. The short
  // buffer_create below answers -1, also silently.
  RValue r = CallBuiltin("buffer_write", {Real(id), Real(buffer_u8)});
  EXPECT_EQ(Number(r), 0);
  EXPECT_EQ(Buffer_Get(id)->m_Position, 0);
  EXPECT_EQ(Number(CallBuiltin("buffer_create", {Real(8)})), -1);
  EXPECT_TRUE(Reports().empty());
}

TEST_F(BufferBuiltinsTest, ValuesRoundTripThroughTheBuiltins) {
  // Starts at one byte so that the writes below also make the buffer grow.
  const int id = Create(1, buffer_grow);
  EXPECT_EQ(Number(CallBuiltin("buffer_write", {Real(id), Real(buffer_s16), Real(-2)})), 0);
  EXPECT_EQ(Number(CallBuiltin("buffer_write", {Real(id), Real(buffer_string), Text("ok")})), 0);
  // Two bytes for the s16, then "ok" with its terminator as three more, put the position at 5.
  EXPECT_EQ(Number(CallBuiltin("buffer_tell", {Real(id)})), 5);
  CallBuiltin("buffer_poke", {Real(id), Real(0), Real(buffer_u8), Real(0x7F)});
  // The s16 value -2 is stored as FE FF. Poking 7F over the first byte leaves 7F FF, which reads
  // little-endian as 0xFF7F = -129.
  EXPECT_EQ(Number(CallBuiltin("buffer_peek", {Real(id), Real(0), Real(buffer_s16)})), -129);  // 0xFF7F
  // Seek returns the new position. Offset 2 is where the string starts, right after the s16.
  EXPECT_EQ(Number(CallBuiltin("buffer_seek", {Real(id), Real(buffer_seek_start), Real(2)})), 2);
  RValue s = CallBuiltin("buffer_read", {Real(id), Real(buffer_string)});
  ASSERT_EQ(RValue_Kind(&s), VALUE_STRING);
  EXPECT_STREQ(s.pRefString->m_text, "ok");
  // The string result holds a reference that belongs to the caller, so it is released once it has
  // been compared.
  RValue_Release(&s);
  RValue address = CallBuiltin("buffer_get_address", {Real(id)});
  EXPECT_EQ(RValue_Kind(&address), VALUE_PTR);
  // The address is that of the buffer's own storage, not a copy, so it stays valid just as long as
  // that storage is not moved or freed.
  EXPECT_EQ(address.ptr, Buffer_Get(id)->m_pData);
  EXPECT_EQ(Number(CallBuiltin("buffer_sizeof", {Real(buffer_f64)})), 8);
  CallBuiltin("buffer_fill", {Real(id), Real(0), Real(buffer_u8), Real(0xAA), Real(2)});
  EXPECT_EQ(Buffer_Get(id)->m_pData[1], 0xAA);
  RValue one = Real(1);
  // Buffer_WriteById offers the same write to C++ callers. A bad id there returns BUFFER_FAILED
  // and leaves the same report as the built-in.
  EXPECT_EQ(Buffer_WriteById(id, buffer_u8, &one), BUFFER_OK);
  EXPECT_EQ(Buffer_WriteById(1000, buffer_u8, &one), BUFFER_FAILED);
  EXPECT_EQ(Reports(), Texts{"Illegal Buffer Index"});
}

TEST_F(BufferBuiltinsTest, LoadAndBase64DecodeMakeNewGrowBuffers) {
  BufferTempDir dir;
  const std::string path = dir.File("six.bin");
  WriteWholeFile(path, {1, 2, 3, 4, 5, 6});
  const int loaded = static_cast<int>(Number(CallBuiltin("buffer_load", {Text(path.c_str())})));
  ASSERT_GE(loaded, 0);
  EXPECT_EQ(Buffer_Get(loaded)->m_Type, buffer_grow);
  EXPECT_EQ(Buffer_Get(loaded)->m_Size, 6);

  // Creating and deleting a buffer reveals which id comes next. The failing load would use that
  // id, so finding it empty afterwards shows that nothing was left behind.
  const int before = Create(1);
  CallBuiltin("buffer_delete", {Real(before)});
  EXPECT_EQ(Number(CallBuiltin("buffer_load", {Text(dir.File("missing.bin").c_str())})), -1);
  EXPECT_EQ(Reports(), Texts{"Cannot load buffer file"});
  EXPECT_EQ(Buffer_Get(before), nullptr);  // the failed load's buffer is gone again

  const int decoded = static_cast<int>(Number(CallBuiltin("buffer_base64_decode", {Text("QUJD")})));
  ASSERT_GE(decoded, 0);
  // "QUJD" decodes to the three bytes "ABC", but the buffer is larger, with size 7. Code that
  // needs the decoded length cannot take it from m_Size.
  EXPECT_EQ(Buffer_Get(decoded)->m_Size, 7);
  RValue text = CallBuiltin("buffer_base64_encode", {Real(decoded), Real(0), Real(3)});
  EXPECT_STREQ(text.pRefString->m_text, "QUJD");
  RValue_Release(&text);

  // Offset 4 with size -1 means everything from there to the end, which is the last two of the six
  // bytes.
  CallBuiltin("buffer_save_ext", {Real(loaded), Text(dir.File("part.bin").c_str()), Real(4), Real(-1)});
  EXPECT_EQ(ReadWholeFile(dir.File("part.bin")), (std::vector<uint8_t>{5, 6}));
  RValue saved = CallBuiltin("buffer_save", {Real(decoded), Text(dir.File("all.bin").c_str())});
  EXPECT_EQ(Number(saved), 0);
  EXPECT_EQ(ReadWholeFile(dir.File("all.bin")).size(), 7u);
  // Takes two bytes from file offset 1, which are 02 and 03, and puts them at buffer offset 5. The
  // bytes between "ABC" and them remain zero in the check below.
  CallBuiltin("buffer_load_partial", {Real(decoded), Text(path.c_str()), Real(1), Real(2), Real(5)});
  EXPECT_EQ(HexOf(Buffer_Get(decoded)->m_pData, 7), "41424300000203");
}

TEST_F(BufferBuiltinsTest, CompressAndDecompressMakeOwningFixedBuffers) {
  const int id = Create(1000);
  // A pattern that repeats every ten bytes packs well, so the size check below holds with plenty
  // of room.
  for (int i = 0; i < 1000; ++i) Buffer_Get(id)->m_pData[i] = static_cast<uint8_t>(i % 10);
  const int packed = static_cast<int>(Number(CallBuiltin("buffer_compress", {Real(id), Real(100), Real(500)})));
  ASSERT_GE(packed, 0);
  EXPECT_EQ(Buffer_Get(packed)->m_Type, buffer_fixed);
  EXPECT_LT(Buffer_Get(packed)->m_Size, 100);
  const int unpacked = static_cast<int>(Number(CallBuiltin("buffer_decompress", {Real(packed)})));
  ASSERT_GE(unpacked, 0);
  ASSERT_EQ(Buffer_Get(unpacked)->m_Size, 500);
  // Compression began at offset 100, so the unpacked bytes are compared from there and not from
  // the start of the source.
  EXPECT_EQ(HexOf(Buffer_Get(unpacked)->m_pData, 500), HexOf(Buffer_Get(id)->m_pData + 100, 500));
  EXPECT_EQ(Number(CallBuiltin("buffer_decompress", {Real(id)})), -1);  // not a zlib stream
  console.text.clear();
}

TEST_F(BufferBuiltinsTest, SurfaceBuiltinsNeedAnExistingSurface) {
  const int id = Create(64);
  // The buffer id is valid, so the call gets past its first check and fails on surface 5, as this
  // test installs no surface services.
  CallBuiltin("buffer_get_surface", {Real(id), Real(5), Real(0), Real(0), Real(0)});
  CallBuiltin("buffer_set_surface", {Real(id), Real(5), Real(0), Real(0), Real(0)});
  EXPECT_EQ(Reports(), (Texts{"Error in buffer_get_surface(): surface does not exist",
                              "Error in buffer_set_surface(): surface does not exist"}));
}

// Vertex buffers: 1 holds three 8-byte vertices; 2 is frozen; 3 has no
// vertices; 4 has no format; 5 names a format that does not exist.
const uint8_t kVertexBytes[24] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23};

bool fakeVertexLookup(int32_t id, BufferVertexSource* out) {
  // Other ids, such as 9 in the cases below, count as vertex buffers that do not exist.
  if (id < 1 || id > 5) return false;
  *out = BufferVertexSource{kVertexBytes, 3, id == 2, id != 4, id == 5 ? 99u : 7u};
  if (id == 3) out->vertexCount = 0;
  return true;
}

// Format 7 has 8 bytes per vertex, so three vertices fill the 24 bytes above. Any other format
// gives -1, which the built-ins must turn into their invalid format report.
int32_t fakeFormatSize(uint32_t format) { return format == 7 ? 8 : -1; }

const BufferVertexServices kFakeVertex = {fakeVertexLookup, fakeFormatSize};

TEST_F(BufferBuiltinsTest, VertexBufferChecksRunInOrder) {
  Buffer_InstallVertexServices(&kFakeVertex);
  const int dest = Create(4);
  const std::string p = "buffer_create_from_vertex_buffer: ";
  const std::string e = "buffer_create_from_vertex_buffer_ext: ";
  const std::string c = "buffer_copy_from_vertex_buffer: ";
  // The create functions take vertex buffer, type and alignment, and the _ext form adds start
  // vertex and count. The copy function takes vertex buffer, start vertex, count, destination
  // buffer and destination offset.
  const struct {
    const char* name;
    std::vector<double> args;
    std::string report;
  } cases[] = {
      {"buffer_create_from_vertex_buffer", {9, 0, 1}, p + "Specified vertex buffer doesn't exist."},
      {"buffer_create_from_vertex_buffer", {2, 0, 1}, p + "Can't create buffer from frozen vertex buffer."},
      {"buffer_create_from_vertex_buffer", {3, 0, 1}, p + "Can't create buffer from empty vertex buffer."},
      {"buffer_create_from_vertex_buffer", {4, 0, 1}, p + "Can't create buffer from empty vertex buffer."},
      {"buffer_create_from_vertex_buffer", {1, 0, 0}, p + "Illegal alignment size"},
      {"buffer_create_from_vertex_buffer", {5, 0, 1}, p + "vertex format is invalid."},
      {"buffer_create_from_vertex_buffer_ext", {9, 0, 1, 0, 1}, e + "Specified vertex buffer doesn't exist."},
      {"buffer_create_from_vertex_buffer_ext", {2, 0, 1, 0, 1}, e + "Can't create buffer from frozen vertex buffer."},
      {"buffer_create_from_vertex_buffer_ext", {1, 0, 2000, 0, 1}, e + "Illegal alignment size"},
      {"buffer_create_from_vertex_buffer_ext", {1, 0, 1, 0, 0}, e + "Specified number of verts invalid."},
      {"buffer_create_from_vertex_buffer_ext", {1, 0, 1, 3, 1}, e + "Specified start vertex out of range."},
      {"buffer_create_from_vertex_buffer_ext", {5, 0, 1, 0, 1}, e + "vertex format is invalid."},
      {"buffer_copy_from_vertex_buffer", {9, 0, 1, double(dest), 0}, c + "Illegal Vertex Buffer Index"},
      {"buffer_copy_from_vertex_buffer", {2, 0, 1, double(dest), 0}, c + "Can't copy from frozen vertex buffer."},
      {"buffer_copy_from_vertex_buffer", {3, 0, 1, double(dest), 0}, c + "Can't copy from empty vertex buffer."},
      {"buffer_copy_from_vertex_buffer", {1, 0, -1, double(dest), 0}, c + "Specified number of verts invalid."},
      {"buffer_copy_from_vertex_buffer", {1, -1, 1, double(dest), 0}, c + "Specified start vertex out of range."},
      {"buffer_copy_from_vertex_buffer", {5, 0, 1, double(dest), 0}, c + "vertex format is invalid."},
      {"buffer_copy_from_vertex_buffer", {1, 0, 1, 999, 0}, c + "Illegal Destination Buffer Index"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.report);
    std::vector<RValue> args;
    for (double a : k.args) args.push_back(Real(a));
    RValue r = CallBuiltin(k.name, args);
    // The create functions promise -1 on failure; for the copy function the report alone is
    // checked.
    if (std::string(k.name) != "buffer_copy_from_vertex_buffer") {
      EXPECT_EQ(Number(r), -1);
    }
    // Exactly one report per call: the first check that fails has to end the call.
    EXPECT_EQ(Reports(), Texts{k.report});
  }
  // An unknown type produces two reports in this order: first the one from creating the buffer,
  // then the one from the built-in that asked for it.
  CallBuiltin("buffer_create_from_vertex_buffer", {Real(1), Real(9), Real(1)});
  EXPECT_EQ(Reports(), (Texts{"Unknown buffer type, should be one of buffer_fixed, buffer_grow, buffer_wrap, "
                              "buffer_fast, buffer_vbuffer",
                              "buffer_create_from_vertex_buffer: Error occurred created buffer"}));
}

TEST_F(BufferBuiltinsTest, VertexBytesReachTheBuffers) {
  Buffer_InstallVertexServices(&kFakeVertex);
  const int all = static_cast<int>(Number(CallBuiltin("buffer_create_from_vertex_buffer", {Real(1), Real(buffer_grow), Real(4)})));
  ASSERT_GE(all, 0);
  EXPECT_EQ(Buffer_Get(all)->m_Type, buffer_grow);
  EXPECT_EQ(HexOf(Buffer_Get(all)->m_pData, 24), HexOf(kVertexBytes, 24));

  // Asks for five vertices from vertex 1 although two remain. The count is cut instead of refused,
  // giving 2 * 8 = 16 bytes.
  const int tail = static_cast<int>(
      Number(CallBuiltin("buffer_create_from_vertex_buffer_ext", {Real(1), Real(0), Real(1), Real(1), Real(5)})));
  ASSERT_GE(tail, 0);
  ASSERT_EQ(Buffer_Get(tail)->m_Size, 16);  // cut to the two vertices after the first
  EXPECT_EQ(HexOf(Buffer_Get(tail)->m_pData, 16), HexOf(kVertexBytes + 8, 16));

  const int dest = Create(1, buffer_grow);
  CallBuiltin("buffer_copy_from_vertex_buffer", {Real(1), Real(1), Real(2), Real(dest), Real(4)});
  // Two vertices of 8 bytes written at offset 4 need 4 + 16 = 20 bytes, so the one-byte grow
  // buffer has to extend itself.
  ASSERT_EQ(Buffer_Get(dest)->m_Size, 20);
  EXPECT_EQ(HexOf(Buffer_Get(dest)->m_pData + 4, 16), HexOf(kVertexBytes + 8, 16));
  EXPECT_TRUE(Reports().empty());
}

// Its address alone matters: a non-null handler is what gets the asynchronous rows registered.
void fakeAsync(RValue*, CInstance*, CInstance*, int, RValue*) {}

TEST_F(BufferBuiltinsTest, RegistrationOrderAndCounts) {
  // Listed in the order of registration, so a moved, missing or extra row fails as well as a wrong
  // argument count.
  const struct {
    const char* name;
    int count;
  } expected[] = {
      {"buffer_create", 3}, {"buffer_delete", 1}, {"buffer_write", 3}, {"buffer_read", 2},
      {"buffer_poke", 4}, {"buffer_peek", 3}, {"buffer_seek", 3}, {"buffer_save", 2},
      {"buffer_save_ext", 4}, {"buffer_load", 1}, {"buffer_load_ext", 3}, {"buffer_load_partial", 5},
      {"buffer_save_async", 4}, {"buffer_load_async", 4}, {"buffer_async_group_begin", 1},
      {"buffer_async_group_end", 0}, {"buffer_async_group_option", 2}, {"buffer_copy", 5},
      {"buffer_exists", 1}, {"buffer_get_type", 1}, {"buffer_get_alignment", 1}, {"buffer_fill", 5},
      {"buffer_get_size", 1}, {"buffer_tell", 1}, {"buffer_resize", 2}, {"buffer_md5", 3},
      {"buffer_sha1", 3}, {"buffer_base64_encode", 3}, {"buffer_base64_decode", 1},
      {"buffer_base64_decode_ext", 3}, {"buffer_sizeof", 1}, {"buffer_get_address", 1},
      {"buffer_get_surface", 5}, {"buffer_set_surface", 5}, {"buffer_create_from_vertex_buffer", 3},
      {"buffer_create_from_vertex_buffer_ext", 5}, {"buffer_copy_from_vertex_buffer", 5},
      {"buffer_compress", 3}, {"buffer_decompress", 1},
  };
  // Ties the table to the literal 39 used below, so adding a row without updating the loop does
  // not compile.
  static_assert(sizeof(expected) / sizeof(expected[0]) == 39);
  const BufferAsyncBuiltins saved = g_BufferAsyncBuiltins;
  g_BufferAsyncBuiltins = {fakeAsync, fakeAsync, fakeAsync, fakeAsync, fakeAsync};
  const int first = Function_Count();
  Buffer_RegisterBuiltins();
  // Put back before the first assertion, which could leave the test early and keep the fakes
  // installed.
  g_BufferAsyncBuiltins = saved;
  ASSERT_EQ(Function_Count() - first, 39);
  // Functions may have been registered earlier, so rows are looked up relative to the count taken
  // before the call.
  for (int i = 0; i < 39; ++i) {
    const char* name = nullptr;
    BuiltinFunction handler = nullptr;
    // No row has a count of -2, so a lookup that fails to fill in the value is noticed.
    int count = -2;
    Function_GetInfo(first + i, &name, &handler, &count);
    EXPECT_STREQ(name, expected[i].name);
    EXPECT_EQ(count, expected[i].count) << expected[i].name;
    EXPECT_NE(handler, nullptr);
  }
  // Without the asynchronous module its five rows are left out.
  const int again = Function_Count();
  Buffer_RegisterBuiltins();
  // Registering again appends rows instead of replacing the old ones, so the difference is what
  // counts: 39 less save, load, group begin, group end and group option.
  EXPECT_EQ(Function_Count() - again, 34);
}

}  // namespace
