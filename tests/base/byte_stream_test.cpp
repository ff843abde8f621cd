/*
 * Checks a growable byte stream end to end: little-endian values, hex text, length-prefixed
 * strings and nested streams, borrowed views, seeking, compressed blocks, scrambled bytes and file
 * loading. A stream has one position shared by reads and writes, so the tests rewind after writing
 * before they read the same bytes back. Most cases build their input with `streamOf`, run one
 * operation, then compare both the bytes and the position it leaves behind. Text returned by a
 * stream is released with `MemFree`, while streams returned by a stream are released with
 * `Delete`.
 */
#include "base/byte_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/file_reader.h"
#include "base/mem_alloc.h"
#include "reference_tools.h"

namespace {

// `ToHex` allocates the text and hands it to the caller, so it is copied into a string and
// released here. A null result becomes an empty string, because a `std::string` cannot be built
// from a null pointer.
std::string hexOf(const ByteStream& s) {
  char* text = nullptr;
  s.ToHex(&text);
  std::string out = text != nullptr ? text : "";
  MemFree(text);
  return out;
}

// A stream over a copy of `bytes` that owns its data.
ByteStream* streamOf(const std::vector<uint8_t>& bytes) {
  // Writing moves the position to the end, so it is set back to 0 for the reader. The caller owns
  // the returned stream; the tests put it in a `unique_ptr`.
  auto* s = new ByteStream(0);
  s->WriteBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
  s->SetPosition(0);
  return s;
}

TEST(ByteStream, WritesAreLittleEndianAndHexIsUpperCase) {
  ByteStream s(0);
  s.WriteInt(1);
  EXPECT_EQ(s.GetSize(), 4u);
  EXPECT_EQ(hexOf(s), "01000000");
  s.WriteInt64(-2);
  s.WriteReal(1.5);
  s.WriteBool(true);
  s.WriteString("Az");
  s.WriteString(nullptr);
  // The literal is split by value: -2 as eight bytes, 1.5 as the double 0x3FF8000000000000 with
  // its low byte first, a bool as four bytes, then a length of 2 with "Az" and no terminator. A
  // null string is just a zero length.
  EXPECT_EQ(hexOf(s), "01000000" "FEFFFFFFFFFFFFFF" "000000000000F83F" "01000000" "02000000417A" "00000000");
  // Growth doubles: the size runs ahead of what was written.
  EXPECT_GE(s.GetSize(), s.GetPosition());

  s.SetPosition(0);
  EXPECT_EQ(s.ReadInt(), 1);
  EXPECT_EQ(s.ReadInt64(), -2);
  EXPECT_EQ(s.ReadReal(), 1.5);
  EXPECT_TRUE(s.ReadBool());
  char* text = s.ReadText();
  EXPECT_STREQ(text, "Az");
  MemFree(text);
  // A zero length reads back as null, not as an empty string, so callers must be ready for a null
  // text.
  EXPECT_EQ(s.ReadText(), nullptr);

  ByteStream empty(0);
  // Starts as a non-null value so that the check below proves `ToHex` writes null for an empty
  // stream instead of leaving the pointer alone.
  char* none = reinterpret_cast<char*>(1);
  EXPECT_EQ(empty.ToHex(&none), 0u);
  EXPECT_EQ(none, nullptr);
}

TEST(ByteStream, RefusedWritesChangeNothing) {
  ByteStream s(0);
  EXPECT_EQ(s.WriteBytes(nullptr, 4), 0u);
  EXPECT_EQ(s.WriteBytes("abcd", 0), 0u);
  // 0x80000000 is one more than a signed 32-bit integer can hold. The literal has only a few
  // bytes, so the refusal must come before any copying.
  EXPECT_EQ(s.WriteBytes("abcd", 0x80000000u), 0u);
  EXPECT_EQ(s.GetSize(), 0u);
  EXPECT_EQ(s.GetPosition(), 0u);
}

TEST(ByteStream, FromHexTakesValidPairsOfEitherCase) {
  ByteStream s(0);
  EXPECT_FALSE(s.FromHex(""));
  EXPECT_FALSE(s.FromHex(nullptr));
  ASSERT_TRUE(s.FromHex("0a0B"));
  ASSERT_EQ(s.GetSize(), 2u);
  EXPECT_EQ(s.GetData()[0], 0x0A);
  EXPECT_EQ(s.GetData()[1], 0x0B);
  EXPECT_EQ(s.GetPosition(), 0u);
  // Loading again replaces the old contents: the two bytes from before give way to the single byte
  // FF, and the last 0 is dropped without failing the call.
  ASSERT_TRUE(s.FromHex("FF0"));  // an odd last character is no pair
  EXPECT_EQ(s.GetSize(), 1u);
  EXPECT_EQ(s.GetData()[0], 0xFF);
}

TEST(ByteStream, ReadsAtTheEndGiveZeroAndKeepThePosition) {
  ByteStream s(0);
  s.WriteInt(7);
  s.Seek(0, 2);
  const uint32_t end = s.GetPosition();
  EXPECT_EQ(s.ReadInt(), 0);
  EXPECT_EQ(s.ReadInt64(), 0);
  EXPECT_EQ(s.ReadReal(), 0.0);
  EXPECT_EQ(s.GetPosition(), end);
  uint8_t byte = 0;
  EXPECT_EQ(s.ReadBytes(&byte, 1), 0u);
  EXPECT_EQ(s.ReadBytes(&byte, -5), 0u);
  EXPECT_EQ(s.ReadBytes(nullptr, 1), 0u);
}

TEST(ByteStream, ValueStraddlingTheEndReadsWhatIsThere) {
  std::unique_ptr<ByteStream> s(streamOf({0x11, 0x22, 0x33, 0x44, 0x55, 0x66}));
  s->SetPosition(4);
  // Only 0x55 and 0x66 remain at position 4, so they become the low bytes and the missing high
  // bytes count as zero: 0x00006655. The position stops at the end, 6, and does not advance by a
  // full four.
  EXPECT_EQ(s->ReadInt(), 0x6655);
  EXPECT_EQ(s->GetPosition(), 6u);
  s->SetPosition(1);
  EXPECT_EQ(s->ReadInt64(), 0x6655443322LL);
}

TEST(ByteStream, LengthsFromDataAreCutToWhatRemains) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* text;  // expected, or null
    uint32_t consumed;
  };
  // `consumed` counts the length field plus the text really present: a claimed length of 9 with
  // two bytes left gives 4 + 2 = 6. In the last case the length field itself has only two bytes,
  // so the read ends at 2.
  const std::vector<Case> kCases = {
      {"zero length", {0, 0, 0, 0, 'x'}, nullptr, 4},
      {"exact", {2, 0, 0, 0, 'h', 'i'}, "hi", 6},
      {"length past the end", {9, 0, 0, 0, 'h', 'i'}, "hi", 6},
      {"length 0xFFFFFFFF", {0xFF, 0xFF, 0xFF, 0xFF, 'o', 'k'}, "ok", 6},
      {"length with nothing after it", {0xFF, 0xFF, 0xFF, 0x7F}, nullptr, 4},
      {"length field cut short", {3, 0}, nullptr, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<ByteStream> s(streamOf(c.bytes));
    char* text = nullptr;
    EXPECT_EQ(s->ReadString(&text), c.consumed);
    if (c.text == nullptr)
      EXPECT_EQ(text, nullptr);
    else
      EXPECT_STREQ(text, c.text);
    MemFree(text);
    EXPECT_EQ(s->GetPosition(), c.consumed);
  }

  // ReadStream and borrowed copies are cut the same way.
  std::unique_ptr<ByteStream> s(streamOf({0x40, 0, 0, 0, 1, 2, 3}));
  // The length says 0x40, or 64 bytes, but three remain, so the inner stream gets three and the
  // outer one ends at 4 + 3 = 7.
  ByteStream* inner = s->ReadStream();
  EXPECT_EQ(inner->GetSize(), 3u);
  EXPECT_EQ(inner->GetPosition(), 0u);
  EXPECT_EQ(s->GetPosition(), 7u);
  inner->Delete();
  s->SetPosition(5);
  ByteStream view(0);
  // From position 5 only the bytes 2 and 3 are left, so the request for 1000 yields a two-byte
  // view.
  EXPECT_EQ(view.CopyFrom(s.get(), 1000, true), 2u);
  EXPECT_EQ(view.GetSize(), 2u);
  EXPECT_EQ(view.GetData()[0], 2);

  // A zero length is an empty stream, not a copy of the whole outer stream.
  std::unique_ptr<ByteStream> zero(streamOf({0, 0, 0, 0, 9, 9}));
  // `CopyFrom` takes a count of 0 to mean the whole source, so a zero length read from the data
  // must not reach it with that meaning.
  ByteStream* empty = zero->ReadStream();
  EXPECT_EQ(empty->GetSize(), 0u);
  EXPECT_EQ(zero->GetPosition(), 4u);
  empty->Delete();
}

TEST(ByteStream, BorrowedViewSharesBytesAndIsNeverFreed) {
  std::unique_ptr<ByteStream> source(streamOf({1, 2, 3, 4, 5, 6, 7, 8}));
  source->SetPosition(2);
  auto* view = new ByteStream(0);
  EXPECT_EQ(view->CopyFrom(source.get(), 4, true), 4u);
  EXPECT_TRUE(view->borrowed);
  // The view starts at the source's position, not at its first byte, and taking it moves the
  // source past the four shared bytes. The view holds no copy, so the source's block must outlive
  // it.
  EXPECT_EQ(view->GetData(), source->GetData() + 2);
  EXPECT_EQ(view->GetPosition(), 0u);
  EXPECT_EQ(source->GetPosition(), 6u);
  EXPECT_EQ(view->ReadInt(), 0x06050403);
  view->Delete();
  // The source's block is still ours and intact (ASan would flag a free).
  EXPECT_EQ(source->GetData()[7], 8);

  // Growing a view copies it into a block of its own first.
  source->SetPosition(0);
  ByteStream grown(0);
  grown.CopyFrom(source.get(), 2, true);
  grown.Seek(0, 2);
  // Written in place, these four bytes would land on the source's bytes 3 to 6. The view therefore
  // has to take its own block before the write, which also clears `borrowed`.
  grown.WriteInt(0x7F7F7F7F);
  EXPECT_FALSE(grown.borrowed);
  EXPECT_EQ(source->GetData()[2], 3) << "the source must not see the view's writes past its end";
  EXPECT_EQ(hexOf(grown), "01027F7F7F7F");
}

TEST(ByteStream, CopyFromWholeAndCounted) {
  std::unique_ptr<ByteStream> source(streamOf({1, 2, 3, 4}));
  source->SetPosition(3);
  ByteStream whole(0);
  // A count of 0 copies from the start even though the source stands at 3, and leaves the source
  // at its end. The counted copy below starts at the current position instead.
  EXPECT_EQ(whole.CopyFrom(source.get(), 0, false), 4u);
  EXPECT_EQ(hexOf(whole), "01020304");
  EXPECT_EQ(source->GetPosition(), 4u);
  source->SetPosition(1);
  ByteStream part(0);
  EXPECT_EQ(part.CopyFrom(source.get(), 2, false), 2u);
  EXPECT_EQ(hexOf(part), "0203");
  EXPECT_EQ(source->GetPosition(), 3u);
}

TEST(ByteStream, SeekBases) {
  ByteStream s(16);
  EXPECT_EQ(s.Seek(5, 0), 5u);
  EXPECT_EQ(s.Seek(3, 1), 8u);
  // Base 2 counts from the size: 16 - 4 = 12. The unknown base 7 on the next line leaves that
  // position as it is.
  EXPECT_EQ(s.Seek(-4, 2), 12u);
  EXPECT_EQ(s.Seek(1, 7), 12u);
  EXPECT_EQ(s.Seek(-100, 1), 0u) << "a position before the start would let writes land outside the block";
}

std::vector<uint8_t> sampleBytes(size_t n) {
  std::vector<uint8_t> bytes(n);
  uint32_t x = 12345;
  // Every seventh byte comes from the generator's high bits and the rest repeat i / 50, cut to
  // eight bits. The fixed start value makes each call with the same size return the same bytes.
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = static_cast<uint8_t>((i % 7 == 0) ? (x >> 24) : (i / 50));  // compressible, not trivial
  }
  return bytes;
}

TEST(ByteStream, CompressedBlocksRoundTrip) {
  for (size_t n : {size_t(1), size_t(1000), size_t(16384), size_t(70001)}) {
    SCOPED_TRACE(n);
    std::unique_ptr<ByteStream> source(streamOf(sampleBytes(n)));
    // The modulo keeps the position inside the one-byte sample, where 3 % 1 is 0. For the larger
    // samples the position is 3, yet the whole source must still be compressed.
    source->SetPosition(3 % n);
    ByteStream out(0);
    // The 99 before and the -7 after frame the block, so a wrong length prefix shows up as a wrong
    // value in the last read.
    out.WriteInt(99);
    out.WriteCompressed(source.get());
    EXPECT_EQ(source->GetPosition(), 3 % n) << "the source position is restored";
    out.WriteInt(-7);
    out.SetPosition(0);
    EXPECT_EQ(out.ReadInt(), 99);
    ByteStream* back = out.ZDecompressStream();
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->GetSize(), source->GetSize());
    EXPECT_EQ(0, std::memcmp(back->GetData(), source->GetData(), n));
    EXPECT_EQ(back->GetPosition(), 0u);
    back->Delete();
    EXPECT_EQ(out.ReadInt(), -7) << "the reader lands after the block";
  }
}

TEST(ByteStream, DamagedCompressedBlockGivesNull) {
  std::unique_ptr<ByteStream> source(streamOf(sampleBytes(5000)));
  ByteStream out(0);
  out.WriteCompressed(source.get());
  // The 4 skips the length prefix, leaving the length intact so that only the compressed data is
  // damaged.
  out.GetData()[4 + 20] ^= 0x55;  // inside the deflate data
  out.SetPosition(0);
  EXPECT_EQ(out.ZDecompressStream(), nullptr);

  // A length that runs past the end is cut; the truncated block fails cleanly.
  std::unique_ptr<ByteStream> cut(streamOf({0xFF, 0xFF, 0, 0, 0x78, 0x9C, 0x01}));
  EXPECT_EQ(cut->ZDecompressStream(), nullptr);
  // The claimed 65535 bytes are cut to the three present, and the position moves past them
  // although inflating fails.
  EXPECT_EQ(cut->GetPosition(), 7u);
}

TEST(ByteStream, ZlibBlocksInteroperateWithPython) {
  REQUIRE_TOOL("python3", "python3");
  reftools::TempDir dir;
  const std::vector<uint8_t> bytes = sampleBytes(50000);
  std::unique_ptr<ByteStream> source(streamOf(bytes));
  ByteStream ours(0);
  ours.WriteCompressed(source.get());
  // The written length is the position, because the stream's size may run ahead of it. The script
  // uses a decompressor object since that tolerates the padding after the zlib data and reports
  // through `eof` that the data was complete.
  reftools::WriteFile(dir.File("ours.bin"), ours.GetData(), ours.GetPosition());
  reftools::WriteFile(dir.File("plain.bin"), bytes.data(), bytes.size());
  // Python inflates our block (length prefix, then zlib data and zero padding)
  // and writes its own block in the same framing.
  const std::string script =
      "import struct, sys, zlib\n"
      "d = sys.argv[1]\n"
      "raw = open(d + '/ours.bin', 'rb').read()\n"
      "n = struct.unpack('<i', raw[:4])[0]\n"
      "z = zlib.decompressobj()\n"
      "out = z.decompress(raw[4:4 + n])\n"
      "ok = z.eof and out == open(d + '/plain.bin', 'rb').read()\n"
      "theirs = zlib.compress(open(d + '/plain.bin', 'rb').read(), 9)\n"
      "open(d + '/theirs.bin', 'wb').write(struct.pack('<i', len(theirs)) + theirs)\n"
      "print('ok' if ok else 'mismatch')\n";
  reftools::WriteFile(dir.File("run.py"), script.data(), script.size());
  EXPECT_EQ(reftools::Run("python3 " + dir.File("run.py") + " " + dir.Path()), "ok\n");

  // This block exists only once the script has run. It has no padding, so the reader must accept
  // blocks with and without it.
  const std::vector<uint8_t> theirs = reftools::ReadFile(dir.File("theirs.bin"));
  std::unique_ptr<ByteStream> in(streamOf(theirs));
  ByteStream* back = in->ZDecompressStream();
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->GetSize(), bytes.size());
  EXPECT_EQ(0, std::memcmp(back->GetData(), bytes.data(), bytes.size()));
  back->Delete();
}

TEST(ByteStream, UnscrambleInvertsTheSeedsTable) {
  uint8_t table[256];
  ByteStream_BuildScrambleTable(0x1234ABCDu, table);
  // Each byte value must appear exactly once in the table, or two plain bytes would share a
  // scrambled one and could not be told apart again.
  bool seen[256] = {};
  for (uint8_t b : table) seen[b] = true;
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(seen[i]) << "not a permutation: " << i << " missing";
  uint8_t other[256];
  ByteStream_BuildScrambleTable(0x1234ABCEu, other);
  EXPECT_NE(0, std::memcmp(table, other, 256)) << "the seed must matter";

  const std::string plain = "function step() { x += 1; } // text";
  std::vector<uint8_t> scrambled(plain.begin(), plain.end());
  // The first five bytes stay plain, matching the start of 5 given to `Unscramble`, whose count of
  // 0 means up to the end.
  for (size_t i = 5; i < scrambled.size(); ++i) scrambled[i] = table[scrambled[i]];
  std::unique_ptr<ByteStream> s(streamOf(scrambled));
  s->Unscramble(0x1234ABCDu, 5, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(s->GetData()), plain.size()), plain);

  // A counted range leaves the bytes after it alone; ranges past the end are cut.
  std::unique_ptr<ByteStream> part(streamOf({table['a'], table['b'], table['c']}));
  part->Unscramble(0x1234ABCDu, 1, 1);
  EXPECT_EQ(part->GetData()[1], 'b');
  EXPECT_EQ(part->GetData()[2], table['c']);
  part->Unscramble(0x1234ABCDu, 2, 100);
  EXPECT_EQ(part->GetData()[2], 'c');
  // A start of 50 lies beyond the three bytes, so there is nothing to change.
  part->Unscramble(0x1234ABCDu, 50, 1);
}

TEST(ByteStream, LoadFilePrefersTheSaveAreaAndSkips) {
  reftools::TempDir dir;
  const std::string path = dir.File("data.bin");
  reftools::WriteFile(path, "HEADpayload", 11);
  ByteStream s(0);
  s.SetPosition(2);
  ASSERT_TRUE(s.LoadFile(path.c_str(), 4));
  EXPECT_EQ(s.GetSize(), 7u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(s.GetData()), 7), "payload");
  EXPECT_EQ(s.GetPosition(), 2u) << "the position is not changed";
  ByteStream skipAll(0);
  // Skipping 50 of 11 bytes still succeeds and gives an empty stream; only a file that cannot be
  // found makes the load fail.
  EXPECT_TRUE(skipAll.LoadFile(path.c_str(), 50));
  EXPECT_EQ(skipAll.GetSize(), 0u);
  ByteStream missing(0);
  EXPECT_FALSE(missing.LoadFile(dir.File("none").c_str(), 0));

  // Through an installed file layer: the save area wins over the game folder.
  FileReader layer = FileReader_Get();
  layer.saveFileExists = [](const char*) { return true; };
  layer.bundleFileExists = [](const char*) { return true; };
  layer.readSaveFile = [](const char*, uint32_t* size) {
    auto* block = static_cast<uint8_t*>(MemAlloc(4, __FILE__, __LINE__, false));
    std::memcpy(block, "SAVE", 4);
    *size = 4;
    return block;
  };
  // The return type is spelled out because `return nullptr` alone would make the lambda return
  // `nullptr_t` instead of a byte pointer.
  layer.readBundleFile = [](const char*, uint32_t*) -> uint8_t* {
    ADD_FAILURE() << "the game folder was read although the save area has the file";
    return nullptr;
  };
  FileReader_Install(&layer);
  ByteStream fromSave(0);
  // No file of this name is needed, as the layer claims every name exists. Skipping one byte of
  // "SAVE" leaves "AVE", so the skip applies to save files too.
  EXPECT_TRUE(fromSave.LoadFile("anything", 1));
  // The layer is process-wide and was installed from a local variable, so it is removed before the
  // test ends. The check above is an `EXPECT`, which lets this line run even when the load fails.
  FileReader_Install(nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(fromSave.GetData()), fromSave.GetSize()), "AVE");
}

}  // namespace
