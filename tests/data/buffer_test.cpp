// Typed reads and writes, alignment, wrap, growth, seek, peek, poke, fill and
// the byte copies of byte buffers.
#include "data/buffer.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "base/mem_alloc.h"
#include "buffer_test_support.h"
#include "../support/oracle.h"

namespace {

class BufferTest : public BufferFixture {};

std::string Bytes(const IBuffer& b, int from, int count) { return HexOf(b.m_pData + from, count); }

// Real carries its number as a double, which holds whole numbers exactly up to 2^53. Full 64-bit
// patterns such as 0x0807060504030201 would lose their low bits that way, so they go into v64
// directly.
RValue Int64(int64_t v) {
  RValue r;
  r.v64 = v;
  r.flags = 0;
  r.kind = VALUE_INT64;
  return r;
}

// Takes over the caller's reference and releases it after the write, so Text("abc") can be passed
// without keeping it. A value still needed afterwards has to go through b.Write itself.
int Write(IBuffer& b, int type, RValue v) {
  int code = b.Write(type, &v);
  RValue_Release(&v);
  return code;
}

struct ReadResult {
  int code;
  RValue value;
};

ReadResult Read(IBuffer& b, int type) {
  ReadResult r{0, Real(0)};
  r.code = b.Read(type, &r.value);
  return r;
}

// The request is first taken modulo 512, then rounded up to a power of two, with 0 counting as 1.
// So 300 gives 512, 512 leaves 0 and gives 1, and 600 leaves 88 and gives 128.
TEST_F(BufferTest, AlignmentKeptIsThePowerOfTwoAboveTheRequestModulo512) {
  const struct {
    int requested, kept;
  } cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 4}, {4, 4}, {5, 8}, {300, 512}, {511, 512}, {512, 1}, {513, 1}, {600, 128}, {1024, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.requested);
    Buffer_Standard b(16, buffer_fixed, c.requested);
    EXPECT_EQ(b.m_Alignment, c.kept);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.m_pData) % c.kept, 0u);
    EXPECT_EQ(b.m_UsedSize, 16);  // a new buffer counts as fully used
  }
}

TEST_F(BufferTest, WritesAndReadsLandOnAlignedPositions) {
  Buffer_Standard b(16, buffer_fixed, 4);
  EXPECT_EQ(Write(b, buffer_u8, Real(5)), 0);
  EXPECT_EQ(b.m_Position, 1);
  // Position 1 moves up to 4 before the four bytes are stored; the three skipped bytes stay zero.
  EXPECT_EQ(Write(b, buffer_u32, Real(0x01020304)), 0);
  EXPECT_EQ(b.m_Position, 8);
  EXPECT_EQ(Bytes(b, 0, 8), "0500000004030201");

  b.Seek(buffer_seek_start, 0);
  ReadResult r = Read(b, buffer_u8);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(RValue_Kind(&r.value), VALUE_INT32);
  EXPECT_EQ(r.value.v32, 5);
  r = Read(b, buffer_u32);
  EXPECT_EQ(RValue_Kind(&r.value), VALUE_INT64);
  EXPECT_EQ(r.value.v64, 0x01020304);
  EXPECT_EQ(b.m_Position, 8);
}

TEST_F(BufferTest, WrapBufferKeepsAlignedPositionsAcrossLaps) {
  Buffer_Standard b(10, buffer_wrap, 4);
  EXPECT_EQ(Write(b, buffer_u32, Real(1)), 0);
  EXPECT_EQ(Write(b, buffer_u32, Real(2)), 0);
  EXPECT_EQ(Write(b, buffer_u32, Real(0x0A0B0C03)), 0);  // bytes 8, 9, then 0, 1
  EXPECT_EQ(b.m_Position, 2);
  // For alignment, laps count as if laid end to end: one lap of 10 bytes leaves 10 mod 4 = 2, so
  // position 2 stands for 12 and needs no padding.
  EXPECT_EQ(b.m_WrapPhase, 2);
  EXPECT_EQ(Write(b, buffer_u32, Real(4)), 0);  // phase 2 + position 2 is aligned
  EXPECT_EQ(b.m_Position, 6);
  EXPECT_EQ(Bytes(b, 0, 10), "0b0a040000000000030c");

  // A seek from the start has to put the phase back to 0. With 2 left over, position 8 would count
  // as 10, and the read would skip two bytes and miss the value.
  b.Seek(buffer_seek_start, 8);
  ReadResult r = Read(b, buffer_u32);
  EXPECT_EQ(r.value.v64, 0x0A0B0C03);
  EXPECT_EQ(b.m_Position, 2);
  EXPECT_EQ(b.m_WrapPhase, 2);
}

TEST_F(BufferTest, GrowBufferDoublesUntilTheValueFits) {
  Buffer_Standard b(4, buffer_grow, 1);
  EXPECT_EQ(Write(b, buffer_u32, Real(0x44332211)), 0);
  EXPECT_EQ(Write(b, buffer_u64, Int64(0x0807060504030201LL)), 0);
  EXPECT_EQ(b.m_Size, 16);  // 4 -> 8 -> 16
  EXPECT_EQ(b.m_Position, 12);
  EXPECT_EQ(Bytes(b, 0, 16), "11223344010203040506070800000000");
}

TEST_F(BufferTest, FixedBufferRefusesAValueThatDoesNotFit) {
  Buffer_Standard b(4, buffer_fixed, 1);
  b.Seek(buffer_seek_start, 2);
  // 2 + 4 passes the size of 4, so the value is refused whole; the two bytes that would fit are
  // not stored either.
  EXPECT_EQ(Write(b, buffer_u32, Real(0x01020304)), BUFFER_NO_ROOM);
  EXPECT_EQ(b.m_Position, 2);
  EXPECT_EQ(Bytes(b, 0, 4), "00000000");
  b.Seek(buffer_seek_start, 4);
  EXPECT_EQ(Write(b, buffer_u8, Real(1)), BUFFER_NO_ROOM);
}

// All bits set tells width and sign apart: s8 widens to -1 and u8 to 255. A bool gives its raw
// byte, 255, not 1.
TEST_F(BufferTest, ReadsGiveTheKindAndRangeOfEachIntegerType) {
  const struct {
    int type;
    uint32_t kind;
    int64_t value;
  } cases[] = {{buffer_u8, VALUE_INT32, 255},         {buffer_s8, VALUE_INT32, -1},
               {buffer_u16, VALUE_INT32, 65535},      {buffer_s16, VALUE_INT32, -1},
               {buffer_u32, VALUE_INT64, 4294967295}, {buffer_s32, VALUE_INT32, -1},
               {buffer_bool, VALUE_INT32, 255},       {buffer_u64, VALUE_INT64, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    Buffer_Standard b(8, buffer_fixed, 1);
    std::memset(b.m_pData, 0xFF, 8);
    ReadResult r = Read(b, c.type);
    EXPECT_EQ(r.code, 0);
    ASSERT_EQ(RValue_Kind(&r.value), c.kind);
    EXPECT_EQ(c.kind == VALUE_INT32 ? r.value.v32 : r.value.v64, c.value);
  }
}

TEST_F(BufferTest, ReadPastTheEndGivesMinusThree) {
  Buffer_Standard b(6, buffer_fixed, 1);
  const struct {
    int position, type;
  } cases[] = {{6, buffer_u8}, {4, buffer_u32}, {7, buffer_string}, {0, buffer_f16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    b.Seek(buffer_seek_start, c.position);
    ReadResult r = Read(b, c.type);
    EXPECT_EQ(r.code, BUFFER_FAILED);
    EXPECT_EQ(RValue_Kind(&r.value), VALUE_REAL);
    // buffer_f16 fits but has no value form: real 0, not the end marker.
    EXPECT_EQ(r.value.val, c.type == buffer_f16 ? 0.0 : -3.0);
  }
}

// Text leaves no zero behind it, so the string that follows joins it: reading from 0 runs through
// both up to the zero at 5, gives abcde and leaves the position after that zero, at 6.
TEST_F(BufferTest, TextHasNoTerminatorAndStringReadsStopAtAZero) {
  Buffer_Standard b(8, buffer_fixed, 1);
  EXPECT_EQ(Write(b, buffer_text, Text("abc")), 0);
  EXPECT_EQ(b.m_Position, 3);
  EXPECT_EQ(Write(b, buffer_string, Text("de")), 0);
  EXPECT_EQ(b.m_Position, 6);
  EXPECT_EQ(Bytes(b, 0, 8), "6162636465000000");
  b.Seek(buffer_seek_start, 0);
  ReadResult r = Read(b, buffer_text);
  ASSERT_EQ(RValue_Kind(&r.value), VALUE_STRING);
  EXPECT_STREQ(r.value.pRefString->m_text, "abcde");
  EXPECT_EQ(b.m_Position, 6);
  RValue_Release(&r.value);
  // A missing text is not writable.
  RValue nullText;
  nullText.pRefString = RefString_Create(nullptr);
  nullText.flags = 0;
  nullText.kind = VALUE_STRING;
  EXPECT_EQ(Write(b, buffer_string, nullText), BUFFER_FAILED);
}

TEST_F(BufferTest, StringReadEndsAtTheUsedSize) {
  Buffer_Standard b(1, buffer_grow, 1);
  b.Resize(0);
  EXPECT_EQ(Write(b, buffer_text, Text("xyz")), 0);  // grows to 4, used 3
  EXPECT_EQ(b.m_Size, 4);
  EXPECT_EQ(b.m_UsedSize, 3);
  // The byte must not be zero, or the read would stop there as at a terminator and the test would
  // prove nothing about the used size.
  b.m_pData[3] = 'Q';  // beyond the used size: not part of the text
  b.Seek(buffer_seek_start, 0);
  ReadResult r = Read(b, buffer_string);
  EXPECT_STREQ(r.value.pRefString->m_text, "xyz");
  RValue_Release(&r.value);
}

TEST_F(BufferTest, PokeAndPeekLeaveThePositionAndRespectTheEnd) {
  Buffer_Standard b(16, buffer_fixed, 8);
  b.Seek(buffer_seek_start, 3);
  RValue v = Real(1.5);
  b.Poke(0, buffer_f64, &v);
  RValue big = Int64(0x0102030405060708LL);
  b.Poke(8, buffer_u64, &big);
  EXPECT_EQ(b.m_Position, 3);
  EXPECT_EQ(Bytes(b, 8, 8), "0807060504030201");

  RValue out = Real(0);
  b.Peek(0, buffer_f64, &out);
  EXPECT_EQ(out.val, 1.5);
  b.Peek(8, buffer_u64, &out);
  EXPECT_EQ(RValue_Kind(&out), VALUE_INT64);
  EXPECT_EQ(out.v64, 0x0102030405060708LL);

  RValue untouched = Real(42);
  // Both offsets are out of range, so nothing is stored and 42 survives. The string peek further
  // down differs: it has no value to give and stores real 0.
  b.Peek(13, buffer_u32, &untouched);  // 13 + 4 > 16
  b.Peek(-1, buffer_u8, &untouched);
  EXPECT_EQ(untouched.val, 42);
  b.Peek(0, buffer_string, &untouched);
  EXPECT_EQ(untouched.val, 0);

  RValue one = Real(0xAB);
  b.Poke(-1, buffer_u8, &one);
  b.Poke(15, buffer_u16, &one);
  EXPECT_EQ(Bytes(b, 14, 2), "0201");
}

TEST_F(BufferTest, WrapBufferPeeksAndPokesAcrossTheEnd) {
  Buffer_Standard b(6, buffer_wrap, 1);
  RValue v = Real(0x44332211);
  b.Poke(10, buffer_u32, &v);  // 10 mod 6 = 4: bytes 4, 5, 0, 1
  EXPECT_EQ(Bytes(b, 0, 6), "334400001122");
  RValue out = Real(0);
  b.Peek(4, buffer_u32, &out);
  EXPECT_EQ(out.v64, 0x44332211);
}

TEST_F(BufferTest, FillAlternatesValuesAndZeroGapsOnTheAlignment) {
  // From offset to offset + count, values go on multiples of the alignment and the gaps are
  // zeroed; a count of -1 runs to the end. With alignment 4 from offset 2, bytes 2 and 3 become
  // zero, a u16 lands on 4, bytes 6 and 7 become zero and the next u16 lands on 8.
  const struct {
    const char* name;
    int size, type, alignment, offset, count, dataType;
    double value;
    const char* bytes;
  } cases[] = {
      {"two values, two spare bytes", 10, buffer_fixed, 1, 0, 10, buffer_u32, 0x11223344, "44332211443322110000"},
      {"gaps up to each multiple", 12, buffer_fixed, 4, 2, -1, buffer_u16, 0xABCD, "eeee0000cdab0000cdab0000"},
      {"wraps past the end", 6, buffer_wrap, 1, 4, 5, buffer_u16, 0x0102, "020100ee0201"},
      {"negative offset refused", 4, buffer_fixed, 1, -1, 4, buffer_u8, 1, "eeeeeeee"},
      {"offset at the end refused", 4, buffer_fixed, 1, 4, 4, buffer_u8, 1, "eeeeeeee"},
      {"value larger than the count", 4, buffer_fixed, 1, 0, 3, buffer_u32, 0x7F7F7F7F, "000000ee"},
      {"f16 writes nothing", 4, buffer_fixed, 1, 0, 4, buffer_f16, 1, "eeeeeeee"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Buffer_Standard b(c.size, c.type, c.alignment);
    std::memset(b.m_pData, 0xEE, c.size);
    RValue v = Real(c.value);
    // A value that no longer fits the rest of the count gives way to zeros: ten bytes take two u32
    // values and two zeros. Five wrapping bytes from 4 put u16 values on 4, 5 and 0, 1, and a zero
    // on 2.
    b.Fill(c.offset, c.count, c.dataType, &v);
    EXPECT_EQ(Bytes(b, 0, c.size), c.bytes);
    EXPECT_EQ(b.m_Position, 0);
  }
}

TEST_F(BufferTest, FastBufferTakesOnlySingleBytes) {
  Buffer_Fast b(2, buffer_fast, 1);
  ReadResult r = Read(b, buffer_u16);
  EXPECT_EQ(r.code, BUFFER_FAST_TYPE);
  EXPECT_EQ(r.value.val, 0);
  EXPECT_EQ(Write(b, buffer_u32, Real(1)), BUFFER_FAST_TYPE);
  EXPECT_EQ(Write(b, buffer_u8, Real(0x1FF)), 0);
  EXPECT_EQ(Write(b, buffer_u8, Real(7)), 0);
  EXPECT_EQ(Write(b, buffer_u8, Real(8)), BUFFER_NO_ROOM);
  EXPECT_EQ(Bytes(b, 0, 2), "ff07");
  b.Seek(buffer_seek_start, 1);
  r = Read(b, buffer_u8);
  // The fast buffer returns a real here, where the standard buffer gives int32 for u8. At its end
  // it gives 0 with BUFFER_NO_ROOM, not the value -3.
  EXPECT_EQ(RValue_Kind(&r.value), VALUE_REAL);
  EXPECT_EQ(r.value.val, 7);
  r = Read(b, buffer_u8);
  EXPECT_EQ(r.code, BUFFER_NO_ROOM);
  EXPECT_EQ(r.value.val, 0);
  RValue out = Real(9);
  b.Peek(0, buffer_s8, &out);
  EXPECT_EQ(out.val, 0);
  b.Peek(0, buffer_u8, &out);
  EXPECT_EQ(out.val, 255);
}

TEST_F(BufferTest, EveryDataTypeStoresThePythonStructBytes) {
  REQUIRE_PROGRAM("python3", "python3");
  Buffer_Standard b(1, buffer_grow, 1);
  struct Item {
    int type;
    RValue value;
  };
  // The text must come last: it has no terminator, so reading it would run on into the bytes of a
  // following item. Bool 5 is expected to be stored as 1, as Python packs True.
  std::vector<Item> items = {
      {buffer_u8, Real(200)},         {buffer_s8, Real(-100)},          {buffer_u16, Real(60000)},
      {buffer_s16, Real(-30000)},     {buffer_u32, Real(4000000000.0)}, {buffer_s32, Real(-2000000000)},
      {buffer_f32, Real(3.25)},       {buffer_f64, Real(-1.0e300)},     {buffer_bool, Real(5)},
      {buffer_string, Text("hi")},    {buffer_u64, Int64(INT64_MIN + 1)}, {buffer_text, Text("yo")},
  };
  for (Item& it : items) {
    SCOPED_TRACE(it.type);
    // The items are needed again for the comparison, so b.Write is called directly; the Write
    // helper would release their strings here.
    EXPECT_EQ(b.Write(it.type, &it.value), 0);
  }
  const std::string expected = Python(
      "import struct\n"
      "b = struct.pack('<BbHhIifd?', 200, -100, 60000, -30000, 4000000000, -2000000000, 3.25, -1e300, True)\n"
      "b += b'hi\\0' + struct.pack('<Q', 0x8000000000000001) + b'yo'\n"
      "print(b.hex())\n");
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(Bytes(b, 0, b.m_Position), expected);

  b.Seek(buffer_seek_start, 0);
  for (Item& it : items) {
    SCOPED_TRACE(it.type);
    ReadResult r = Read(b, it.type);
    EXPECT_EQ(r.code, 0);
    if (RValue_Kind(&it.value) == VALUE_STRING) {
      ASSERT_EQ(RValue_Kind(&r.value), VALUE_STRING);
      EXPECT_STREQ(r.value.pRefString->m_text, it.value.pRefString->m_text);
    } else if (it.type == buffer_bool) {
      EXPECT_EQ(Number(r.value), 1);
    } else {
      // The kinds can differ, such as real against int32, so both sides go through double.
      // INT64_MIN + 1 rounds alike on both; its exact bytes were compared above.
      EXPECT_EQ(Number(r.value), Number(it.value));
    }
    RValue_Release(&r.value);
    RValue_Release(&it.value);
  }
  EXPECT_EQ(b.m_Position, b.m_UsedSize + 1);  // past the text's missing terminator
}

TEST_F(BufferTest, SizeOfEachType) {
  const int sizes[] = {0, 1, 1, 2, 2, 4, 4, 2, 4, 8, 1, 0, 8, 0, 0};
  for (int t = 0; t <= 14; ++t) EXPECT_EQ(Buffer_SizeOf(t), sizes[t]) << t;
  EXPECT_EQ(Buffer_SizeOf(-1), 0);
}

TEST_F(BufferTest, SeekTable) {
  // With size 10 and alignment 4, each whole lap adds 10 mod 4 = 2 to the phase, modulo 4. Offset
  // 25 is two laps and 5, so the phase is 20 mod 4 = 0; 15 is one lap and 5, phase 2; -3 steps one
  // lap back to 7, again with phase 2.
  const struct {
    int type, start, base, offset;
    int position, phase;
  } cases[] = {
      {buffer_wrap, 0, buffer_seek_relative, -3, 7, 2},
      {buffer_wrap, 0, buffer_seek_relative, 25, 5, 0},
      {buffer_wrap, 0, buffer_seek_relative, 15, 5, 2},
      {buffer_wrap, 0, buffer_seek_relative, -2000000000, 0, 0},
      {buffer_wrap, 4, buffer_seek_start, -5, 0, 0},
      {buffer_fixed, 4, buffer_seek_end, 3, 7, 0},
      {buffer_fixed, 4, buffer_seek_end, -4, 10, 0},
      {buffer_fixed, 4, buffer_seek_end, 20, 0, 0},
      {buffer_fixed, 4, 9, 1, 4, 0},
      {buffer_fixed, 4, buffer_seek_relative, -100, 0, 0},
      {buffer_fixed, 4, buffer_seek_start, 1000, 1000, 0},
      {buffer_grow, 4, buffer_seek_relative, INT_MAX, INT_MAX, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " " << c.base << " " << c.offset);
    Buffer_Standard b(10, c.type, 4);
    b.Seek(buffer_seek_start, c.start);
    // In fixed and grow buffers a seek from the end counts backwards, 10 - 3 = 7, and is held
    // between 0 and 10. An unknown base changes nothing. The other seeks may pass the size but not
    // drop below 0, and 4 + INT_MAX stops at INT_MAX instead of overflowing.
    EXPECT_EQ(b.Seek(c.base, c.offset), c.position);
    EXPECT_EQ(b.m_Position, c.position);
    EXPECT_EQ(b.m_WrapPhase, c.phase);
  }
}

// Buffers of size 0 arise through a resize to 0; none of these may hang.
TEST_F(BufferTest, SizeZeroBuffersEndEveryOperation) {
  for (int type : {buffer_wrap, buffer_fixed}) {
    SCOPED_TRACE(type);
    Buffer_Standard b(8, type, 4);
    b.Resize(0);
    EXPECT_EQ(Write(b, buffer_u32, Real(1)), BUFFER_NO_ROOM);
    ReadResult r = Read(b, buffer_u8);
    EXPECT_EQ(r.value.val, -3);
    EXPECT_EQ(b.Seek(buffer_seek_relative, -5), 0);
    // With size 0 there is no lap to divide by, so the wrap buffer stays at 0, while a fixed one
    // may stand past its end.
    EXPECT_EQ(b.Seek(buffer_seek_relative, 7), type == buffer_wrap ? 0 : 7);
    b.Seek(buffer_seek_start, 0);
    RValue v = Real(3);
    b.Fill(0, -1, buffer_u8, &v);
    b.Poke(0, buffer_u8, &v);
    b.Peek(0, buffer_u8, &v);
    EXPECT_EQ(v.val, 3);
    uint8_t bytes[4] = {1, 2, 3, 4};
    EXPECT_EQ(b.ReadBytes(bytes, 1, 4), 0);
    EXPECT_EQ(b.WriteBytes(bytes, 1, 4), 0);
    EXPECT_EQ(b.m_Size, 0);
  }
  Buffer_Standard grow(8, buffer_grow, 1);
  grow.Resize(0);
  // Doubling 0 gives 0 for good, so growth from an empty block has to step to 1 first.
  EXPECT_EQ(Write(grow, buffer_u8, Real(9)), 0);
  EXPECT_EQ(grow.m_Size, 1);
  EXPECT_EQ(Write(grow, buffer_u32, Real(9)), 0);
  EXPECT_EQ(grow.m_Size, 8);  // 1 -> 2 -> 4 -> 8 for five bytes
}

TEST_F(BufferTest, GrowthBeyondTheSignedSizeIsRefused) {
  Buffer_Standard b(1, buffer_grow, 1);
  b.Seek(buffer_seek_start, 1 << 30);
  EXPECT_EQ(Write(b, buffer_u8, Real(1)), BUFFER_NO_ROOM);  // doubling would reach 2^31
  b.Seek(buffer_seek_start, INT_MAX - 1);
  // INT_MAX - 1 + 4 exceeds the int range, so the end of the value must be worked out without
  // overflowing before it is compared with the size.
  EXPECT_EQ(Write(b, buffer_u32, Real(1)), BUFFER_NO_ROOM);
  EXPECT_EQ(b.m_Size, 1);
  EXPECT_EQ(b.WriteBytes("abcd", 1, 4), 0);
}

TEST_F(BufferTest, ResizeKeepsTheSmallerSizeAndZeroesTheRest) {
  Buffer_Standard b(4, buffer_fixed, 16);
  std::memcpy(b.m_pData, "\x01\x02\x03\x04", 4);
  b.Seek(buffer_seek_start, 3);
  b.Resize(8);
  EXPECT_EQ(Bytes(b, 0, 8), "0102030400000000");
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b.m_pData) % 16, 0u);
  EXPECT_EQ(b.m_Position, 3);
  // Position 3 lies outside the new size of 2 and goes back to 0 rather than to the new end.
  b.Resize(2);
  EXPECT_EQ(Bytes(b, 0, 2), "0102");
  EXPECT_EQ(b.m_Position, 0);
  EXPECT_EQ(b.m_UsedSize, 2);
}

TEST_F(BufferTest, CopyFromMemoryTable) {
  const char* src = "ABCDEF";
  const struct {
    const char* name;
    int type, size, srcOffset, count, dstOffset;
    bool grow, srcWraps;
    // The result is the destination offset after the last byte copied, or -1 when nothing can be
    // placed. In a wrapping destination it wraps too: 3 + 6 = 9 gives 1 for size 4, and the last
    // two bytes, E and F, overwrite A and B.
    int result;
    const char* bytes;
  } cases[] = {
      {"grows to exactly fit", buffer_grow, 2, 1, 3, 4, true, false, 7, "2e2e0000424344"},
      {"cut at a fixed end", buffer_fixed, 4, 0, 6, 2, false, false, 4, "2e2e4142"},
      {"offset at a fixed end", buffer_fixed, 4, 0, 6, 4, false, false, -1, "2e2e2e2e"},
      {"wrapping destination", buffer_wrap, 4, 0, 6, 3, false, false, 1, "46434445"},
      {"negative wrap offset counts from the end", buffer_wrap, 4, 0, 1, -1, false, false, 0, "2e2e2e41"},
      {"wrapping source", buffer_fixed, 8, 4, 4, 0, false, true, 4, "454641422e2e2e2e"},
      {"negative count takes the whole source", buffer_fixed, 8, 2, -1, 0, false, false, 4, "434445462e2e2e2e"},
      {"source offset clamped", buffer_fixed, 4, 9, 3, 0, false, false, 1, "462e2e2e"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Buffer_Standard b(c.size, c.type, 1);
    std::memset(b.m_pData, '.', c.size);
    // A new buffer counts as fully used, so the field is cleared to let the check below see the
    // copy raise it.
    b.m_UsedSize = 0;
    EXPECT_EQ(Buffer_CopyFromMemory(&b, src, 6, c.srcOffset, c.count, c.dstOffset, c.grow, c.type == buffer_wrap,
                                    c.srcWraps),
              c.result);
    EXPECT_EQ(Bytes(b, 0, b.m_Size), c.bytes);
    if (c.result >= 0) {
      EXPECT_GT(b.m_UsedSize, 0);
    }
  }
  Buffer_Standard b(4, buffer_fixed, 1);
  EXPECT_EQ(Buffer_CopyFromMemory(&b, src, 0, 0, 1, 0, false, false, false), -1);
  EXPECT_EQ(Buffer_CopyFromMemory(&b, nullptr, 6, 0, 1, 0, false, false, false), -1);
  EXPECT_EQ(Buffer_CopyFromMemory(nullptr, src, 6, 0, 1, 0, false, false, false), -1);
}

TEST_F(BufferTest, CopyMemoryWrapsBothBlocks) {
  uint8_t dst[5] = {0, 0, 0, 0, 0};
  EXPECT_EQ(Buffer_CopyMemory(dst, 5, "ABCDEF", 6, 4, 5, 3, true, true), 3);  // E F A B C into 3,4,0,1,2
  EXPECT_EQ(std::string(reinterpret_cast<char*>(dst), 5), "ABCEF");
  EXPECT_EQ(Buffer_CopyMemory(dst, 5, "XY", 2, 0, 2, 5, false, false), -1);
}

TEST_F(BufferTest, BufferCopyGrowsAnEmptyDestinationAndRaisesItsUsedSize) {
  Buffer_Standard source(6, buffer_wrap, 1);
  std::memcpy(source.m_pData, "ABCDEF", 6);
  Buffer_Standard destination(4, buffer_fixed, 1);
  // A destination of size 0 is grown although it is a fixed buffer: offset 1 plus 4 bytes gives
  // size 5, with byte 0 left zero.
  destination.Resize(0);
  source.Copy(4, 4, &destination, 1);  // wraps in the source: E F A B
  EXPECT_EQ(destination.m_Size, 5);
  EXPECT_EQ(Bytes(destination, 0, 5), "0045464142");
  EXPECT_EQ(destination.m_UsedSize, 5);
  source.Copy(0, 2, nullptr, 0);
}

TEST_F(BufferTest, ByteTransfersWrapAndCutAtTheEnd) {
  Buffer_Standard wrap(5, buffer_wrap, 4);
  wrap.Seek(buffer_seek_start, 3);
  EXPECT_EQ(wrap.WriteBytes("abcd", 1, 4), 4);  // no alignment: 3, 4, 0, 1
  EXPECT_EQ(wrap.m_Position, 2);
  EXPECT_EQ(Bytes(wrap, 0, 5), "6364006162");
  wrap.Seek(buffer_seek_start, 3);
  char out[5] = {};
  // The two numbers multiply to a byte count, and the result counts bytes, not items: 2 * 2 = 4.
  // The fifth element of out stays zero and ends the string.
  EXPECT_EQ(wrap.ReadBytes(out, 2, 2), 4);
  EXPECT_STREQ(out, "abcd");
  wrap.Seek(buffer_seek_start, 3);
  EXPECT_EQ(wrap.WriteBytes("xy", 1, 2), 2);  // ends exactly at the end
  EXPECT_EQ(wrap.m_Position, 0);

  Buffer_Standard fixed(4, buffer_fixed, 1);
  fixed.Seek(buffer_seek_start, 2);
  // Byte transfers are cut to the room left, 2 of 4, where a typed write would refuse the whole
  // value.
  EXPECT_EQ(fixed.WriteBytes("wxyz", 1, 4), 2);
  EXPECT_EQ(fixed.m_Position, 4);
  EXPECT_EQ(fixed.WriteBytes("wxyz", 1, 4), 0);
  fixed.Seek(buffer_seek_start, 1);
  EXPECT_EQ(fixed.ReadBytes(out, 1, 8), 3);
  EXPECT_EQ(fixed.ReadBytes(nullptr, 1, 8), 0);

  Buffer_Standard grow(2, buffer_grow, 1);
  grow.Seek(buffer_seek_start, 1);
  EXPECT_EQ(grow.WriteBytes("abcde", 1, 5), 5);
  EXPECT_EQ(grow.m_Size, 6);  // exactly position + count
}

TEST_F(BufferTest, StringsThroughTheScratchValue) {
  Buffer_Standard b(1, buffer_grow, 1);
  EXPECT_EQ(b.WriteText("hello"), 0);
  EXPECT_EQ(b.WriteText("again"), 0);
  EXPECT_EQ(RValue_Kind(&b.m_Scratch), VALUE_UNDEFINED);
  b.Seek(buffer_seek_start, 0);
  char* first = b.ReadString();
  char* second = b.ReadString();
  EXPECT_STREQ(first, "hello");
  EXPECT_STREQ(second, "again");
  char* empty = b.ReadString();  // inside the size, beyond the used size
  EXPECT_STREQ(empty, "");
  // This seek goes to the size, 16, not to the 12 bytes written; there the read has no byte left
  // and gives null instead of an empty text.
  b.Seek(buffer_seek_end, 0);
  EXPECT_EQ(b.ReadString(), nullptr);
  MemFree(first);
  MemFree(second);
  MemFree(empty);
}

}  // namespace
