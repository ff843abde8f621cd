// The vertex_* built-ins through the function table on the real renderer:
// the checked texts, the unchecked writers of the release mode, batch
// splitting read from the renderer's counters, and the byte-buffer forms.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "data/buffer.h"
#include "data/buffer_table.h"
#include "graphics/vertex_buffer.h"
#include "graphics_core_fixture.h"
#include "render/vertex_batch.h"
#include "render/vertex_format.h"
#include "vm/error.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"
#include "../support/oracle.h"

namespace {

// Calls the vertex_* built-ins by name, as a running game would, and checks the effects on the
// stored vertex buffers, the renderer's counters and the captured console text. SetUp needs a
// graphics device, then fills an empty function table and swaps the process exit for a recorder,
// so a fatal report can be observed instead of ending the test run. Tests build a format first,
// then a buffer, then write between vertex_begin and vertex_end before they submit or freeze. Ids
// made through the helpers are remembered, and TearDown releases them before it frees the formats.
class VertexBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    REQUIRE_GL_DEVICE(GraphicsCore_EnsureDevice(&why), why);
    Function_Clear();
    VertexFormat_RegisterBuiltins();
    VertexBuffer_RegisterBuiltins();
    g_ErrorSettings.noMessageBoxes = true;
    g_ErrorState.fatalShown = false;
    savedExit_ = g_ErrorServices.exitProcess;
    // Records the code and returns, so execution carries on after a fatal report and the test can
    // look at the state left behind.
    g_ErrorServices.exitProcess = [](int code) { s_exitCode = code; };
    s_exitCode = -1;
  }
  void TearDown() override {
    for (int32_t id : made_) {
      // A test may have deleted a buffer itself, and a reused slot puts the same id in the list
      // twice. The lookup skips whatever is already gone.
      if (VertexBuffer_Get(id) != nullptr) VertexBuffer_Delete(id);
    }
    for (int32_t id : bytes_) Buffer_Delete(id);
    VertexFormat_FreeAll();
    FlushBatch();
    Function_Clear();
    g_ErrorState.fatalShown = false;
    // gtest runs TearDown even when SetUp returned early. The saved pointer is then still null and
    // must not replace the real handler.
    if (savedExit_ != nullptr) g_ErrorServices.exitProcess = savedExit_;
  }

  // Looks the built-in up, turns every number into a real argument and runs the handler with null
  // instances. The argument count is taken from the list and not compared with the registered one,
  // which lets a test pass too few or too many. The result starts as 0, so a handler that sets
  // nothing yields 0.
  double call(const char* name, std::vector<double> numbers) {
    int id = -1;
    EXPECT_TRUE(Function_Find(name, &id)) << name;
    const char* registered;
    BuiltinFunction handler = nullptr;
    int count;
    Function_GetInfo(id, &registered, &handler, &count);
    std::vector<RValue> args(numbers.size());
    for (size_t i = 0; i < numbers.size(); ++i) RValue_SetReal(&args[i], numbers[i]);
    RValue result;
    RValue_SetReal(&result, 0);
    handler(&result, nullptr, nullptr, int(args.size()), args.data());
    return result.val;
  }
  // A format from vertex_format_add_* built-ins named by their suffixes.
  double format(std::vector<const char*> adders) {
    call("vertex_format_begin", {});
    // The order of the suffixes is the order of the elements in the vertex: position then colour
    // puts the colour at byte 8.
    for (const char* a : adders) call((std::string("vertex_format_add_") + a).c_str(), {});
    return call("vertex_format_end", {});
  }
  // Creates a buffer with the given built-in and records its id for TearDown. Use it instead of a
  // bare call, or the buffer outlives the test.
  double buffer(const char* creator = "vertex_create_buffer", std::vector<double> args = {}) {
    const double id = call(creator, std::move(args));
    made_.push_back(int32_t(id));
    return id;
  }
  // A vertex of the position, colour and texcoord format (24 bytes).
  void vertex24(double vb, float x, float y) {
    // The three writes follow the order of the format's elements: 12 bytes of position, 4 of
    // colour and 8 of texcoord.
    call("vertex_position_3d", {vb, x, y, 0});
    call("vertex_colour", {vb, 0xFFFFFF, 1});
    call("vertex_texcoord", {vb, 0, 0});
  }
  int32_t byteBuffer(int32_t size, int32_t type) {
    const int32_t id = Buffer_Create(size, type, 1);
    bytes_.push_back(id);
    return id;
  }

  // A fatal report: the game ends (the error report's quit, or the process exit).
  static bool ended() { return g_ErrorState.fatalShown || s_exitCode == 1; }

  // Static because the exit handler is a plain function pointer: its lambda can capture nothing
  // and so cannot reach the fixture object. SetUp resets it to -1, meaning no exit was requested.
  static int s_exitCode;
  std::vector<int32_t> made_;
  std::vector<int32_t> bytes_;
  void (*savedExit_)(int) = nullptr;
};
int VertexBufferTest::s_exitCode = -1;

TEST_F(VertexBufferTest, MisuseIsReportedWithItsTextAndEndsTheGame) {
  const double pc = format({"position", "colour"});
  const double noColour = format({"position"});
  const double unbegun = buffer();
  // Left open in the middle of a vertex: the position is written and the colour is still owed.
  // Several cases below depend on exactly this state.
  const double half = buffer();
  call("vertex_begin", {half, pc});
  call("vertex_position", {half, 1, 2});
  const double frozen = buffer();
  call("vertex_begin", {frozen, pc});
  for (int i = 0; i < 3; ++i) {
    call("vertex_position", {frozen, double(i), 0});
    call("vertex_colour", {frozen, 0xFF, 1});
  }
  call("vertex_end", {frozen});
  call("vertex_freeze", {frozen});
  ASSERT_TRUE(VertexBuffer_Get(int32_t(frozen))->frozen);
  // Properly ended but without a colour element, so only the submit has a reason to refuse it.
  const double plain = buffer();
  call("vertex_begin", {plain, noColour});
  call("vertex_position", {plain, 0, 0});
  call("vertex_end", {plain});
  const double bytes = byteBuffer(100, buffer_fixed);
  struct Case {
    const char* name;
    std::vector<double> args;
    const char* text;
  };
  // Each row makes one bad call. The text need only occur somewhere in the console output, so some
  // rows give just a part of the message.
  const Case cases[] = {
      {"vertex_position", {half, 1}, "VERTEX BUILDER: Illegal argument count"},
      {"vertex_position", {frozen, 1, 2}, "VERTEX BUILDER: Illegal vertex buffer specified."},
      {"vertex_colour", {999, 1, 2}, "VERTEX BUILDER: Illegal vertex buffer specified."},
      {"vertex_position", {unbegun, 1, 2}, "VERTEX BUILDER: Must use vertex_begin() before writing to buffer"},
      {"vertex_position", {half, 1, 2}, "VERTEX BUILDER: element already written, must write the whole vertex"},
      {"vertex_position_3d", {half, 1, 2, 3}, "VERTEX BUILDER: Vertex format does not contain selected type."},
      {"vertex_texcoord", {half, 1, 2}, "VERTEX BUILDER: Vertex format does not contain selected type."},
      {"vertex_end", {half}, "Must finish writing vertex before end."},
      {"vertex_begin", {frozen, pc}, "Illegal vertex buffer specified"},
      {"vertex_begin", {unbegun, 12345}, "Illegal vertex format specified"},
      {"vertex_submit", {unbegun, 4, -1}, "vertex_submit: Must finish with vertex_end() before submitting."},
      {"vertex_submit", {frozen, 6, -1}, "vertex_submit: Primitive type error."},
      {"vertex_submit", {plain, 0, -1}, "vertex_submit: Primitive type error."},
      {"vertex_submit", {plain, 4}, "vertex_submit: Illegal argument count"},
      {"vertex_submit", {plain, 4, -1}, "at a minimum you need position and colour"},
      {"vertex_freeze", {frozen}, "vertex_freeze: Illegal vertex buffer specified."},
      {"vertex_freeze", {half}, "vertex_freeze: must end the vertex builder first"},
      {"vertex_get_number", {999}, "vertex_get_number: specified vertex buffer doesn't exists"},
      {"vertex_get_buffer_size", {-1}, "Vertex Buffer index is out of range"},
      {"vertex_delete_buffer", {999}, "vertex_delete_buffer: Invalid vertex buffer specified"},
      {"vertex_create_buffer", {1}, "vertex_create_buffer: Illegal argument count"},
      {"vertex_create_buffer_from_buffer", {999, pc}, "vertex_create_buffer_from_buffer: specified buffer doesn't exists"},
      {"vertex_create_buffer_from_buffer", {bytes, 999}, "specified vertex format doesn't exist"},
      // 12 x 0x15555556 wraps 32 bits to 8 bytes; 12 x 30,000,000 passes what a buffer holds.
      {"vertex_create_buffer_from_buffer_ext", {bytes, pc, 0, 0x15555556},
       "vertex_create_buffer_from_buffer_ext: could not create vertex buffer"},
      {"vertex_create_buffer_from_buffer_ext", {bytes, pc, 0, 30000000},
       "vertex_create_buffer_from_buffer_ext: could not create vertex buffer"},
      {"vertex_create_buffer_from_buffer_ext", {bytes, pc, 0, -1},
       "vertex_create_buffer_from_buffer_ext: could not create vertex buffer"},
  };
  // Snapshot of the half-written buffer. A rejected call must leave both its byte count and its
  // record of written elements as they were.
  const uint32_t halfUsed = VertexBuffer_Get(int32_t(half))->used;
  const uint32_t halfMask = VertexBuffer_Get(int32_t(half))->writtenMask;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " -> " + c.text);
    ConsoleCapture console;
    // Both signs of a fatal report are cleared for each row, otherwise one report would make every
    // later row pass.
    g_ErrorState.fatalShown = false;
    s_exitCode = -1;
    // Compared after the call to show that a refused submit reserved no vertices in the renderer.
    const int before = GR_D3D_GetReservationCount();
    call(c.name, c.args);
    EXPECT_NE(console.Text().find(c.text), std::string::npos) << console.Text();
    EXPECT_TRUE(ended()) << "the report is not fatal";
    EXPECT_EQ(GR_D3D_GetReservationCount(), before);
    EXPECT_EQ(VertexBuffer_Get(int32_t(half))->used, halfUsed);
    EXPECT_EQ(VertexBuffer_Get(int32_t(half))->writtenMask, halfMask);
  }
  EXPECT_EQ(VertexBuffer_Get(int32_t(half))->buildingFormat, int64_t(pc));  // still building
}

TEST_F(VertexBufferTest, UncheckedWritersAppendInWriteOrderAndIgnoreWhatTheyCannotWrite) {
  const double pc = format({"position", "colour"});
  const double vb = buffer("vertex_create_buffer_ext", {10});
  const double frozen = buffer();
  call("vertex_begin", {frozen, pc});
  call("vertex_position", {frozen, 0, 0});
  call("vertex_colour", {frozen, 0, 1});
  call("vertex_end", {frozen});
  call("vertex_freeze", {frozen});
  const double unbegun = buffer();
  // From here the writers skip the format and order checks. The frozen buffer above was completed
  // first, and the checked writers are selected again at the end because the choice outlasts this
  // buffer.
  VertexBuffer_SelectWriters(false);
  ConsoleCapture console;
  call("vertex_begin", {vb, pc});
  call("vertex_position", {vb, 1.5, -2});
  call("vertex_colour", {vb, 0x0000FF, 0.5});
  call("vertex_colour", {vb, 0x00FF00, 1});  // out of order: lands where the position goes
  call("vertex_position", {vb, 3, 4});
  call("vertex_position", {vb, 7, 8});  // half a vertex
  // Bad ids, a frozen buffer and one never begun: nothing happens anywhere.
  for (double id : {-1.0, 999.0, frozen, unbegun}) {
    // None of these calls may report anything or change a buffer. The submit also carries kind 6,
    // which the checked test rejects with an error.
    call("vertex_position", {id, 1, 1});
    call("vertex_ubyte4", {id, 1, 2, 3, 4});
    call("vertex_freeze", {id});
    call("vertex_submit", {id, 6, -1});
  }
  // Ending in the middle of a vertex is accepted here, while the checked mode reports it.
  EXPECT_EQ(call("vertex_end", {vb}), 0);
  // The 32 bytes written hold two whole vertices of 12 bytes, and the last 8 bytes do not count.
  EXPECT_EQ(call("vertex_get_number", {vb}), 2);
  const VertexBuffer* r = VertexBuffer_Get(int32_t(vb));
  ASSERT_EQ(r->used, 32u);
  float f[2];
  uint32_t w;
  std::memcpy(f, r->data, 8);
  std::memcpy(&w, r->data + 8, 4);
  EXPECT_EQ(f[0], 1.5f);
  EXPECT_EQ(f[1], -2.0f);
  // Alpha 0.5 scales to 127.5 and is cut to 0x7F in the top byte, above the colour's own 24 bits.
  EXPECT_EQ(w, 0x7F0000FFu);
  // The second vertex starts at byte 12. Its colour was written first and lies there, which moves
  // the position to byte 16.
  std::memcpy(&w, r->data + 12, 4);
  EXPECT_EQ(w, 0xFF00FF00u);
  std::memcpy(f, r->data + 16, 8);
  EXPECT_EQ(f[0], 3.0f);
  // The submit draws the two complete vertices only.
  GR_D3D_ResetVertexCounters();
  call("vertex_submit", {vb, 1, -1});
  EXPECT_EQ(GR_D3D_GetReservedVertexCount(), 2);
  // The writes to the buffer that was never begun left no bytes in it.
  EXPECT_EQ(VertexBuffer_Get(int32_t(unbegun))->used, 0u);
  EXPECT_EQ(console.Text(), "");
  VertexBuffer_SelectWriters(true);
  // The same kind of call was silent a moment ago. No report had been made until now, so the fatal
  // state can only come from this one.
  call("vertex_position", {unbegun, 1, 1});
  EXPECT_TRUE(ended());  // the checked writer is back
}

TEST_F(VertexBufferTest, LongListsSplitAtTheBatchLimitsAndLongStripsAreNotDrawn) {
  // The format built-in's suffix is textcoord, while the writer is called vertex_texcoord. The
  // names must be passed as they are registered.
  const double f24 = format({"position_3d", "colour", "textcoord"});
  const double vb = buffer();
  call("vertex_begin", {vb, f24});
  // This makes 480,000 bytes, far more than the default 32,768, so the writers also have to grow
  // the buffer on the way.
  for (int i = 0; i < 20000; ++i) vertex24(vb, float(i % 64), float(i / 64));
  call("vertex_end", {vb});
  ASSERT_EQ(call("vertex_get_number", {vb}), 20000);
  struct Case {
    int kind;
    int reservations;
    int vertices;
    int pending;  // vertices left in the batch: the last piece
  };
  // A piece holds at most 16384 vertices but must not cut a primitive. Triangles therefore stop at
  // 16383, which is 3 x 5461, while points and lines can use all 16384 and leave 3616. Strips and
  // fans share vertices between neighbouring primitives, so a plain cut would lose some of them.
  const Case cases[] = {
      {PR_TRIANGLELIST, 2, 20000, 3617},  // 16383 + 3617
      {PR_POINTLIST, 2, 20000, 20000 - 16384},
      {PR_LINELIST, 2, 20000, 20000 - 16384},
      {PR_TRIANGLESTRIP, 0, 0, 0},
      {PR_TRIANGLEFAN, 0, 0, 0},
      {PR_LINESTRIP, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // Empties the batch so that the pending count belongs to this submit alone.
    FlushBatch();
    GR_D3D_ResetVertexCounters();
    call("vertex_submit", {vb, double(c.kind), -1});
    EXPECT_EQ(GR_D3D_GetReservationCount(), c.reservations);
    EXPECT_EQ(GR_D3D_GetReservedVertexCount(), c.vertices);
    // The first piece has already left the batch by now, so only the second is pending. Rows that
    // draw nothing are covered by the two counters.
    if (c.pending > 0) EXPECT_EQ(GR_D3D_GetBatchRingInfo().pendingCount, c.pending);
  }
}

TEST_F(VertexBufferTest, FrozenBuffersDrawFromTheDeviceUntilShutdownReleasesThem) {
  const double f24 = format({"position_3d", "colour", "textcoord"});
  const double vb = buffer();
  call("vertex_begin", {vb, f24});
  for (int i = 0; i < 3; ++i) vertex24(vb, float(i), 0);
  call("vertex_end", {vb});
  call("vertex_freeze", {vb});
  ASSERT_TRUE(VertexBuffer_Get(int32_t(vb))->frozen);
  // Freezing drops the memory copy of the vertices, yet the vertex count must survive it.
  EXPECT_EQ(VertexBuffer_Get(int32_t(vb))->data, nullptr);
  EXPECT_EQ(call("vertex_get_number", {vb}), 3);
  // Any texture value but -1, a texture in use or a page handle draws untextured.
  for (double texture : {-1.0, 12345.0, 0x3FFFFFFF * 1.0, 0x40000123 * 1.0}) {
    // Flushing first keeps an earlier batch from being drawn during the submit and adding to the
    // difference of one.
    FlushBatch();
    const int calls = GR_D3D_GetDrawCallCount();
    call("vertex_submit", {vb, PR_TRIANGLELIST, texture});
    EXPECT_EQ(GR_D3D_GetDrawCallCount(), calls + 1) << texture;
  }
  VertexBuffer_ReleaseAllDeviceBuffers();
  EXPECT_EQ(VertexBuffer_Get(int32_t(vb))->staticBuffer, nullptr);
  const int calls = GR_D3D_GetDrawCallCount();
  // With the device buffer released and no memory copy left there is nothing to draw. The submit
  // has to do nothing, and without a fatal report.
  call("vertex_submit", {vb, PR_TRIANGLELIST, -1});
  EXPECT_EQ(GR_D3D_GetDrawCallCount(), calls);
  EXPECT_FALSE(ended());
}

TEST_F(VertexBufferTest, ByteBufferFormsSizesAndSlots) {
  const double f24 = format({"position_3d", "colour", "textcoord"});
  EXPECT_EQ(call("vertex_get_buffer_size", {buffer()}), 32768);
  // Small requests are raised to 256 bytes, while 1000 is kept as it is.
  EXPECT_EQ(call("vertex_get_buffer_size", {buffer("vertex_create_buffer_ext", {10})}), 256);
  EXPECT_EQ(call("vertex_get_buffer_size", {buffer("vertex_create_buffer_ext", {1000})}), 1000);

  // 100 used bytes hold 4 whole vertices; a submit copies their 96 bytes.
  const int32_t bytes = byteBuffer(100, buffer_fixed);
  IBuffer* b = Buffer_Get(bytes);
  for (int i = 0; i < 100; ++i) b->m_pData[i] = uint8_t(i);
  // The bytes were stored directly through the data pointer, so the used size is set by hand. The
  // conversion takes its length from it.
  b->m_UsedSize = 100;
  const double vb = buffer("vertex_create_buffer_from_buffer", {double(bytes), f24});
  EXPECT_EQ(call("vertex_get_number", {vb}), 4);
  // All 100 bytes are kept, although the last 4 do not make a vertex: 100 / 24 gives 4.
  EXPECT_EQ(VertexBuffer_Get(int32_t(vb))->used, 100u);
  EXPECT_EQ(call("vertex_get_buffer_size", {vb}), 256);
  FlushBatch();
  GR_D3D_ResetVertexCounters();
  call("vertex_submit", {vb, PR_POINTLIST, -1});
  EXPECT_EQ(GR_D3D_GetReservedVertexCount(), 4);
  EXPECT_EQ(GR_D3D_GetBatchRingInfo().pendingCount, 4);

  // A wrap buffer's offset is taken modulo its size and the copy wraps.
  const int32_t ring = byteBuffer(48, buffer_wrap);
  IBuffer* w = Buffer_Get(ring);
  for (int i = 0; i < 48; ++i) w->m_pData[i] = uint8_t(i);
  // The offset 84 modulo 48 is 36, so the copy reads bytes 36 to 47 and then 0 to 35. Two vertices
  // of 24 bytes give a capacity of exactly 48, without the 256-byte minimum seen above.
  const double ext = buffer("vertex_create_buffer_from_buffer_ext", {double(ring), f24, 48 + 36, 2});
  const VertexBuffer* e = VertexBuffer_Get(int32_t(ext));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->capacity, 48u);
  EXPECT_EQ(e->vertexCount, 2);
  for (int i = 0; i < 48; ++i) ASSERT_EQ(e->data[i], uint8_t((36 + i) % 48)) << i;
  // A fixed buffer's copy stops at its end; the rest stays zero.
  const double cut = buffer("vertex_create_buffer_from_buffer_ext", {double(bytes), f24, 90, 1});
  const VertexBuffer* c = VertexBuffer_Get(int32_t(cut));
  for (int i = 0; i < 24; ++i) ASSERT_EQ(c->data[i], i < 10 ? uint8_t(90 + i) : 0) << i;

  // A deleted buffer's slot is the next one handed out.
  const int32_t gone = int32_t(vb);
  EXPECT_EQ(call("vertex_delete_buffer", {vb}), -1);
  EXPECT_EQ(VertexBuffer_Get(gone), nullptr);
  EXPECT_EQ(buffer(), gone);
  EXPECT_FALSE(ended());
}

// Needs no device or function table, since it works on a bare buffer object.
TEST(VertexBufferGrowth, AGrowthThatWouldWrapIsRefused) {
  VertexBuffer vb;
  vb.capacity = 0xC0000000u;
  // A full buffer forces a growth. Adding 24 to 0xC0000000 still fits in 32 bits, but a larger
  // step does not: doubling, for example, would wrap to 0x80000000, less than before. The refusal
  // must leave the capacity and the null data pointer untouched.
  vb.used = vb.capacity;
  EXPECT_FALSE(vb.Reserve(24));
  EXPECT_EQ(vb.capacity, 0xC0000000u);
  EXPECT_EQ(vb.data, nullptr);
}

}  // namespace
