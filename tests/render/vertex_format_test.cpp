// Vertex formats: attribute offsets, strides and usage masks, ids, the
// built-ins' misuse texts, input elements and the byte swap.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/render_hooks.h"
#include "render/vertex_batch.h"
#include "render/vertex_format.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"

namespace {

// Builds vertex formats through the begin, add and end built-ins and checks the layout that comes
// out, the texts reported for wrong calls, and the byte swap that walks a buffer by that layout.
// Begin opens a format, adds append attributes one behind the other, and end returns an id with
// which VertexFormat_Get finds the result. The open format and the table of finished ones are
// shared, so each test ends with VertexFormat_Shutdown. Reports arrive through a hook that is a
// plain function pointer and cannot capture, which is why they gather in this global string; the
// last test instead reads the interpreter's own report from standard output.
std::string s_reported;

class VertexFormatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_RenderHooks = RenderHooks();
    // The newline keeps successive reports apart, so a test can compare their number and order in
    // a single string.
    g_RenderHooks.errorReport = [](const char* text) { s_reported += std::string(text) + "\n"; };
    s_reported.clear();
  }
  void TearDown() override {
    // Drops a format left open as well as the finished ones, so that the next test can begin
    // afresh.
    VertexFormat_Shutdown();
    g_RenderHooks = RenderHooks();
  }
  // Builds a format from adders; returns its id.
  uint32_t Make(std::initializer_list<VertexFormatAdder> adders) {
    // The 0 is the number of arguments the built-in was called with; the misuse test passes 1 to
    // have it refused.
    VertexFormat_BuiltinBegin(0);
    for (VertexFormatAdder a : adders) VertexFormat_BuiltinAdd(a);
    return uint32_t(VertexFormat_BuiltinEnd());
  }
};

TEST_F(VertexFormatTest, AttributesLineUpAndSetTheirUsageBits) {
  // Offsets are running sums of the sizes before them: position 8, colour 4 and texture coordinate
  // 8 give 0, 8, 12 and stride 20. The usage mask has one bit per usage, so 0x16 is bits 1, 2 and
  // 4, and adding a normal sets bit 3 for 0x1E. A format without attributes is legal too.
  struct Case {
    std::vector<VertexFormatAdder> adders;
    std::vector<uint32_t> offsets;
    uint32_t stride, usageMask;
  } cases[] = {
      {{VFA_POSITION, VFA_COLOUR, VFA_TEXTCOORD}, {0, 8, 12}, 20, 0x16},
      {{VFA_POSITION_3D, VFA_NORMAL, VFA_COLOUR, VFA_TEXTCOORD}, {0, 12, 24, 28}, 36, 0x1E},
      {{}, {}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stride);
    VertexFormat_BuiltinBegin(0);
    for (VertexFormatAdder a : c.adders) VertexFormat_BuiltinAdd(a);
    const uint32_t id = uint32_t(VertexFormat_BuiltinEnd());
    const VertexFormat* f = VertexFormat_Get(id);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->stride, c.stride);
    EXPECT_EQ(f->usageMask, c.usageMask);
    ASSERT_EQ(f->attributes.size(), c.offsets.size());
    for (size_t i = 0; i < c.offsets.size(); ++i) {
      EXPECT_EQ(f->attributes[i].offset, c.offsets[i]);
      // elementBit follows the attribute's position in the format and not its usage.
      EXPECT_EQ(f->attributes[i].elementBit, 1u << i);
    }
    // Present even for the empty format, where it is a list of length 0.
    ASSERT_NE(f->inputElements, nullptr);
    EXPECT_EQ(f->inputElements->size(), c.offsets.size());
  }
  EXPECT_EQ(s_reported, "");
}

TEST_F(VertexFormatTest, IdsCountUpWithBit24AndAreNeverReused) {
  const uint32_t a = Make({VFA_POSITION});
  // An equal layout still gets an id of its own; formats are not shared.
  const uint32_t b = Make({VFA_POSITION});
  EXPECT_TRUE(a & VF_CUSTOM_BIT);
  EXPECT_EQ(b, a + 1);
  VertexFormat_BuiltinDelete(b);
  EXPECT_EQ(VertexFormat_Get(b), nullptr);
  VertexFormat_BuiltinDelete(0x1234);  // unknown: silent
  // Deleting b does not free its number: the next format gets b + 1, so a stale id cannot come to
  // mean another format.
  EXPECT_EQ(Make({VFA_COLOUR}), b + 1);
  EXPECT_EQ(s_reported, "");
}

TEST_F(VertexFormatTest, MisuseIsReportedWithTheBuiltinsOwnTexts) {
  // The calls up to the last add stand in the same order as the texts expected below. The second
  // Begin alone succeeds and adds no text.
  EXPECT_EQ(VertexFormat_BuiltinEnd(), 0);
  VertexFormat_BuiltinAdd(VFA_NORMAL);
  VertexFormat_BuiltinAddCustom(1, 1);
  EXPECT_EQ(VertexFormat_BuiltinBegin(1), -1);
  // A successful begin returns -1 as well, so the report is the one sign that tells it from a
  // refused one.
  EXPECT_EQ(VertexFormat_BuiltinBegin(0), -1);
  EXPECT_EQ(VertexFormat_BuiltinBegin(0), -1);
  // Type 7 and type 0 lie just outside the accepted range, and 15 is not an accepted usage. None
  // of these calls may close or spoil the open format.
  VertexFormat_BuiltinAddCustom(7, 1);
  VertexFormat_BuiltinAddCustom(1, 15);
  VertexFormat_BuiltinAddCustom(0, 0);
  EXPECT_EQ(s_reported,
            "vertex_format_end(): Can't end format, you haven't started one yet.\n"
            "vertex_format_add_normal(): haven't started a new format.\n"
            "vertex_format_add_custom(): haven't started a new format.\n"
            "vertex_format_begin(): Illegal argument count\n"
            "vertex_format_begin(): Can't start a new format, still creating another one.\n"
            "vertex_format_add_custom(): illegal types\n"
            "vertex_format_add_custom(): illegal usage\n"
            "vertex_format_add_custom(): illegal types\n");
  // The first format is still under construction and ends normally.
  EXPECT_GT(VertexFormat_BuiltinEnd(), 0);
}

TEST_F(VertexFormatTest, The33rdNamedAddIsRefusedButACustomOneStillGoesIn) {
  VertexFormat_BuiltinBegin(0);
  // 32 attributes use up the 32 bits of the element mask.
  for (int i = 0; i < 32; ++i) VertexFormat_BuiltinAdd(VFA_TEXTCOORD);
  EXPECT_EQ(s_reported, "");
  VertexFormat_BuiltinAdd(VFA_POSITION);
  EXPECT_EQ(s_reported, "vertex_format_add_position(): Too many elements\n");
  VertexFormat_BuiltinAddCustom(4, 8);
  const VertexFormat* f = VertexFormat_Get(uint32_t(VertexFormat_BuiltinEnd()));
  ASSERT_EQ(f->attributes.size(), 33u);
  // No bit is left for the 33rd attribute, so its elementBit is 0 and the mask stays full, yet its
  // 16 bytes still count: 32 * 8 + 16 = 272.
  EXPECT_EQ(f->attributes[32].elementBit, 0u);
  EXPECT_EQ(f->stride, 32u * 8 + 16);
  EXPECT_EQ(f->elementMask, 0xFFFFFFFFu);
  // Input elements count earlier attributes of the same usage.
  EXPECT_EQ((*f->inputElements)[31].semanticIndex, 31);
  // The count starts anew for each usage: the last of 32 texture coordinates has 31 before it,
  // while the custom attribute is the first of its usage.
  EXPECT_EQ((*f->inputElements)[32].semanticIndex, 0);
  EXPECT_EQ((*f->inputElements)[32].components, 4);
}

TEST_F(VertexFormatTest, TypeSizesAndInputElementKinds) {
  // Indexed by type. Types 5 and 6 pack their value into four bytes and count as one component; 0
  // and 7 are no types and give 0.
  const int sizes[8] = {0, 4, 8, 12, 16, 4, 4, 0};
  const int components[8] = {0, 1, 2, 3, 4, 1, 1, 0};
  for (int t = 0; t < 8; ++t) {
    EXPECT_EQ(VertexFormat_TypeSize(t), sizes[t]) << t;
    EXPECT_EQ(VertexFormat_ComponentCount(t), components[t]) << t;
  }
  VertexFormat_BuiltinBegin(0);
  VertexFormat_BuiltinAddCustom(5, 2);
  VertexFormat_BuiltinAddCustom(6, 6);
  VertexFormat_BuiltinAddCustom(1, 12);
  const VertexFormat* f = VertexFormat_Get(uint32_t(VertexFormat_BuiltinEnd()));
  const std::vector<InputElement>& e = *f->inputElements;
  // The kind comes from the type: 5 gives 1, 6 gives 2, and the float type 1 gives 0.
  EXPECT_EQ(e[0].kind, 1);
  EXPECT_EQ(e[1].kind, 2);
  EXPECT_EQ(e[2].kind, 0);
  EXPECT_EQ(e[2].components, 1);
  // Two attributes of four bytes each come before it.
  EXPECT_EQ(e[2].offset, 8u);
  EXPECT_EQ(f->usageMask, (1u << 2) | (1u << 6) | (1u << 12));
}

std::vector<uint8_t> Bytes(int n) {
  std::vector<uint8_t> b(static_cast<size_t>(n));
  // Each byte holds its own offset, which stays unambiguous up to 256 bytes.
  for (int i = 0; i < n; ++i) b[size_t(i)] = uint8_t(i);
  return b;
}

// The byte order after swapping, as group starts that were reversed.
bool Reversed(const std::vector<uint8_t>& b, int at) {
  // Because bytes start as their offsets, a reversed group at 4 reads 7, 6, 5, 4; a group moved
  // elsewhere or swapped twice would fail.
  return b[size_t(at)] == at + 3 && b[size_t(at) + 1] == at + 2 && b[size_t(at) + 2] == at + 1 && b[size_t(at) + 3] == at;
}

TEST_F(VertexFormatTest, SwapBytesCutsTheCountToTheDataAndWraps) {
  VertexFormat_BuiltinBegin(0);
  VertexFormat_BuiltinAdd(VFA_POSITION_3D);
  const VertexFormat* f = VertexFormat_Get(uint32_t(VertexFormat_BuiltinEnd()));
  // Two vertices in a 20-byte wrap buffer: only one fits (20 / 12).
  std::vector<uint8_t> b = Bytes(20);
  // The arguments after the data are vertex count, start offset, buffer size and wrap. The
  // format's stride is 12, three groups of four bytes.
  VertexFormat_SwapBytes(f, b.data(), 2, 0, 20, true);
  EXPECT_TRUE(Reversed(b, 0) && Reversed(b, 4) && Reversed(b, 8));
  EXPECT_EQ(b[12], 12);
  // One vertex at offset 12 wraps: bytes 12-19, then 0-3.
  b = Bytes(20);
  VertexFormat_SwapBytes(f, b.data(), 1, 12, 20, true);
  EXPECT_TRUE(Reversed(b, 12) && Reversed(b, 16));
  EXPECT_TRUE(b[0] == 3 && b[1] == 2 && b[2] == 1 && b[3] == 0);
  EXPECT_EQ(b[4], 4);
  // Without wrap, 3 vertices at offset 8 of 40 bytes are cut to 2.
  b = Bytes(40);
  VertexFormat_SwapBytes(f, b.data(), 3, 8, 40, false);
  // (40 - 8) / 12 is cut to 2, so bytes 8 to 31 are swapped; those on either side must keep their
  // values.
  for (int at = 8; at < 32; at += 4) EXPECT_TRUE(Reversed(b, at)) << at;
  EXPECT_EQ(b[32], 32);
  EXPECT_EQ(b[0], 0);
  // Nothing for no data, or a negative size with wrap.
  VertexFormat_SwapBytes(f, nullptr, 3, 0, 40, false);
  b = Bytes(40);
  VertexFormat_SwapBytes(f, b.data(), 3, 0, -1, true);
  EXPECT_EQ(b, Bytes(40));
}

}  // namespace

// The registered handlers reach the format table by name, and misuse goes
// through the interpreter's non-fatal report rather than the console hook.
TEST(VertexFormatBuiltins, RegisteredHandlersBuildAFormatAndReportMisuse) {
  g_RenderHooks = RenderHooks();
  // The function table is shared by the whole process, so it is emptied before registering and
  // again at the end.
  Function_Clear();
  VertexFormat_RegisterBuiltins();
  // Looks a handler up by name and runs it as the interpreter would, without instances. The result
  // starts as real 0, so a handler that writes nothing returns 0.
  auto call = [](const char* name, std::vector<RValue> args = {}) {
    int id = -1;
    EXPECT_TRUE(Function_Find(name, &id)) << name;
    const char* found = nullptr;
    BuiltinFunction handler = nullptr;
    int argCount = 0;
    Function_GetInfo(id, &found, &handler, &argCount);
    RValue result;
    RValue_SetReal(&result, 0);
    handler(&result, nullptr, nullptr, int(args.size()), args.data());
    return result;
  };
  EXPECT_EQ(call("vertex_format_begin").val, -1);
  call("vertex_format_add_position");
  call("vertex_format_add_color");
  const uint32_t id = uint32_t(call("vertex_format_end").val);
  // The id travels through a real number and must come back with bit 24 intact.
  EXPECT_EQ(id & 0x1000000u, 0x1000000u);
  const VertexFormat* f = VertexFormat_Get(id);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->stride, 12u);

  testing::internal::CaptureStdout();
  // No format is open any more, since the end above closed it. Capturing begins just before this
  // call so that the output holds its report.
  EXPECT_EQ(call("vertex_format_end").val, 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("ERROR!!! :: "), std::string::npos) << out;
  EXPECT_NE(out.find("vertex_format_end(): Can't end format, you haven't started one yet."), std::string::npos) << out;
  // There is no fixture here to clean up, so the test itself drops the formats, the functions and
  // the hooks.
  VertexFormat_Shutdown();
  Function_Clear();
  g_RenderHooks = RenderHooks();
}
