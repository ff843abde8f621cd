// Buffers taken out of the table and made again from a kept object: the
// slot a taken buffer leaves is the next one handed out, and a buffer made
// from a kept object is field for field and byte for byte what a new one of
// that size and type is, whatever the kept object held before.
#include "data/buffer_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/mem_alloc.h"
#include "data/buffer.h"
#include "buffer_test_support.h"

namespace {

class BufferTableTest : public BufferFixture {};

// Every field and every byte (the block's spare byte too) of a buffer made
// from a kept object against a new buffer of the same size and type.
void ExpectLikeNew(const IBuffer& made, int32_t size, int32_t type) {
  const int32_t freshId = Buffer_Create(size, type, 1);
  const IBuffer& fresh = *Buffer_Get(freshId);
  EXPECT_EQ(typeid(made), typeid(fresh));
  EXPECT_EQ(made.m_Size, fresh.m_Size);
  EXPECT_EQ(made.m_RawSize, fresh.m_RawSize);
  EXPECT_EQ(made.m_pData - made.m_pRawData, fresh.m_pData - fresh.m_pRawData);
  EXPECT_EQ(made.m_Alignment, fresh.m_Alignment);
  EXPECT_EQ(made.m_Type, fresh.m_Type);
  EXPECT_EQ(made.m_Position, fresh.m_Position);
  EXPECT_EQ(made.m_UsedSize, fresh.m_UsedSize);
  EXPECT_EQ(made.m_WrapPhase, fresh.m_WrapPhase);
  EXPECT_EQ(made.m_InUse, fresh.m_InUse);
  EXPECT_EQ(made.m_OwnsMemory, fresh.m_OwnsMemory);
  EXPECT_EQ(made.m_Scratch.kind, fresh.m_Scratch.kind);
  EXPECT_EQ(made.m_Scratch.val, fresh.m_Scratch.val);
  ASSERT_EQ(made.m_RawSize, uint32_t(size) + 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(made.m_pRawData), made.m_RawSize),
            std::string(reinterpret_cast<const char*>(fresh.m_pRawData), fresh.m_RawSize));
  Buffer_Delete(freshId);
}

TEST_F(BufferTableTest, ATakenBuffersSlotIsEmptyAndHandedOutNext) {
  const int32_t a = Buffer_Create(4, buffer_fixed, 1), b = Buffer_Create(4, buffer_fixed, 1);
  const int32_t c = Buffer_Create(4, buffer_fixed, 1);
  IBuffer* taken = Buffer_Take(a);
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(Buffer_Get(a), nullptr);
  EXPECT_NE(Buffer_Get(b), nullptr);
  EXPECT_EQ(Buffer_Create(4, buffer_fixed, 1), a) << "the lowest empty slot is the taken one";
  EXPECT_EQ(Buffer_Take(a + 100000), nullptr);
  EXPECT_EQ(Buffer_Take(-1), nullptr);
  delete Buffer_Take(a);
  EXPECT_EQ(Buffer_Take(a), nullptr) << "an empty slot gives nothing";
  // Made from the taken object: the same lowest slot as Buffer_Create.
  EXPECT_EQ(Buffer_CreateReusing(taken, 8, buffer_fixed), a);
  EXPECT_EQ(Buffer_Get(a), taken);
  Buffer_Delete(b);
  Buffer_Delete(c);
  EXPECT_EQ(Buffer_CreateReusing(Buffer_Take(a), 8, buffer_fast), a)
      << "a kept object of the wrong class is deleted and a new buffer made in its place";
  EXPECT_EQ(typeid(*Buffer_Get(a)), typeid(Buffer_Fast));
}

// One object kept through a run of sizes (long, short, zero, the same twice,
// long again) with whatever game code may leave in a buffer done to it each
// time: written bytes, a moved position, a wrap phase, a text in its scratch
// value, a changed used size. Each time it is made again exactly as new, and
// growing it shows zeros, never the bytes of an earlier size.
TEST_F(BufferTableTest, AKeptObjectIsMadeAgainExactlyAsANewOne) {
  for (const int32_t type : {int32_t(buffer_fixed), int32_t(buffer_fast)}) {
    SCOPED_TRACE(type);
    IBuffer* kept = nullptr;
    uint8_t mark = 1;
    for (const int32_t size : {512, 12, 0, 300, 300, 1, 4096, 40}) {
      SCOPED_TRACE(size);
      const int32_t id = Buffer_CreateReusing(kept, size, type);
      IBuffer* b = Buffer_Get(id);
      ASSERT_NE(b, nullptr);
      ExpectLikeNew(*b, size, type);
      // Grown, the bytes past the old end are zero.
      b->Resize(size + 600);
      for (int32_t k = 0; k < size + 600; ++k) ASSERT_EQ(b->m_pData[k], 0) << k;
      b->Resize(size);
      // Left as game code may leave it.
      std::memset(b->m_pRawData, mark++, b->m_RawSize);
      b->m_Position = size / 2;
      b->m_WrapPhase = size > 0 ? 1 : 0;
      b->m_UsedSize = size / 3;
      b->WriteText("left in the scratch value");
      b->Seek(buffer_seek_start, 0);
      char* text = b->ReadString();
      MemFree(text);
      kept = Buffer_Take(id);
      ASSERT_EQ(kept, b);
    }
    delete kept;
  }
}

// Objects that cannot serve are deleted and a new buffer made: one over
// memory it does not own, one a buffer sound plays from, one of the other
// class.
TEST_F(BufferTableTest, AnObjectThatCannotServeIsReplacedByANewBuffer) {
  std::vector<uint8_t> foreign(64, 0xEE);
  auto* notOwning = new Buffer_Standard(foreign.data(), 64, buffer_fixed, 1, false);
  const int32_t a = Buffer_CreateReusing(notOwning, 64, buffer_fixed);
  ExpectLikeNew(*Buffer_Get(a), 64, buffer_fixed);
  EXPECT_EQ(foreign[0], 0xEE) << "memory the object did not own is left alone";
  EXPECT_NE(Buffer_Get(a)->m_pData, foreign.data());

  auto* inUse = new Buffer_Standard(64, buffer_fixed, 1);
  inUse->AddUse();
  inUse->m_pData[0] = 9;
  // Deleted as the table deletes a buffer (its use count aside).
  const int32_t b = Buffer_CreateReusing(inUse, 64, buffer_fixed);
  ExpectLikeNew(*Buffer_Get(b), 64, buffer_fixed);
  EXPECT_EQ(Buffer_Get(b)->m_InUse, 0);

  const int32_t c = Buffer_CreateReusing(new Buffer_Fast(64, buffer_fast, 1), 64, buffer_fixed);
  ExpectLikeNew(*Buffer_Get(c), 64, buffer_fixed);
  const int32_t d = Buffer_CreateReusing(new Buffer_Standard(64, buffer_fixed, 1), 64, buffer_fast);
  ExpectLikeNew(*Buffer_Get(d), 64, buffer_fast);
  Buffer_DeleteAll();
}

}  // namespace
