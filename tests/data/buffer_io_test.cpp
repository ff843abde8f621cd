// Buffer files, Base64, digests, zlib streams and surface pixels, checked
// against md5sum, sha1sum and python3's hashlib, zlib and base64.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/file_reader.h"
#include "base/mem_alloc.h"
#include "buffer_test_support.h"
#include "data/buffer.h"
#include "data/buffer_services.h"
#include "data/buffer_table.h"
#include "../support/oracle.h"

namespace {

class BufferIoTest : public BufferFixture {
 protected:
  // The installed tables outlive a test that returns early on a failed ASSERT, and the fake reader
  // works on a FakeFiles local to its test. Uninstalling both here keeps later code from calling
  // through a dangling g_files.
  void TearDown() override {
    FileReader_Install(nullptr);
    Buffer_InstallSurfaceServices(nullptr);
    BufferFixture::TearDown();
  }
};

// Nothing is checked against m_Size, so from + count must stay inside the buffer's block.
std::string Bytes(const IBuffer& b, int from, int count) { return HexOf(b.m_pData + from, count); }

// A linear congruential generator with a fixed seed, so each run gives the same bytes. Bits 16 to
// 23 are taken because the low bits of such a generator repeat after a few steps. The first step
// gives x = 3554416254, whose byte is 0xDC.
void FillPattern(IBuffer& b) {
  uint32_t x = 12345;
  for (int i = 0; i < b.m_Size; ++i) {
    x = x * 1103515245u + 12345u;
    b.m_pData[i] = static_cast<uint8_t>(x >> 16);
  }
}

// Copies the text and then releases the value, so call it once for each result and read v
// beforehand if anything else is needed. Anything but a string with text comes back as a marker
// that matches no digest.
std::string TextOf(RValue& v) {
  std::string s = RValue_Kind(&v) == VALUE_STRING && v.pRefString->m_text ? v.pRefString->m_text : "<not a string>";
  RValue_Release(&v);
  return s;
}

// The sum programs print the digest, then spaces and the path. Without a space find gives npos and
// the whole string comes back.
std::string FirstWord(const std::string& s) { return s.substr(0, s.find(' ')); }

TEST_F(BufferIoTest, DigestsMatchMd5sumAndSha1sumOfTheSavedFile) {
  REQUIRE_PROGRAM("md5sum", "coreutils");
  REQUIRE_PROGRAM("sha1sum", "coreutils");
  BufferTempDir dir;
  const int id = static_cast<int>(Number(CallBuiltin("buffer_create", {Real(1000), Real(buffer_fixed), Real(1)})));
  ASSERT_NE(Buffer_Get(id), nullptr);
  FillPattern(*Buffer_Get(id));
  // Whole buffer, an inner part, a part that runs 40 bytes past the end, and a negative offset.
  // Saving and digesting get the same arguments, so the test proves that they pick the same bytes,
  // not which bytes those are.
  const struct {
    int offset, size;
  } regions[] = {{0, -1}, {100, 300}, {990, 50}, {-5, 3}};
  for (const auto& r : regions) {
    SCOPED_TRACE(testing::Message() << r.offset << " " << r.size);
    const std::string path = dir.File("region.bin");
    CallBuiltin("buffer_save_ext", {Real(id), Text(path.c_str()), Real(r.offset), Real(r.size)});
    RValue md5 = CallBuiltin("buffer_md5", {Real(id), Real(r.offset), Real(r.size)});
    RValue sha = CallBuiltin("buffer_sha1", {Real(id), Real(r.offset), Real(r.size)});
    EXPECT_EQ(TextOf(md5), FirstWord(Shell("md5sum '" + path + "'")));
    EXPECT_EQ(TextOf(sha), FirstWord(Shell("sha1sum '" + path + "'")));
  }
}

TEST_F(BufferIoTest, WrapBufferDigestsContinueAtTheStart) {
  REQUIRE_PROGRAM("python3", "python3");
  Buffer_Standard b(10, buffer_wrap, 1);
  std::memcpy(b.m_pData, "0123456789", 10);
  RValue md5 = Real(0), sha = Real(0), back = Real(0);
  b.MD5(&md5, 7, 6);      // 789012
  b.SHA1(&sha, 17, 25);   // 7 onwards, two and a half laps
  b.MD5(&back, -3, 6);    // -3 + 10 = 7
  // The 30 byte repeat starts at digit 7 and is cut to 25, the bytes a wrap buffer of 10 gives
  // from 17 % 10 = 7. The MD5 is printed first so that FirstWord can pick it for the negative
  // offset.
  const std::string expected = Python(
      "import hashlib\n"
      "print(hashlib.md5(b'789012').hexdigest(), hashlib.sha1((b'7890123456' * 3)[:25]).hexdigest())\n");
  EXPECT_EQ(TextOf(md5) + " " + TextOf(sha), expected);
  EXPECT_EQ(TextOf(back), FirstWord(expected));
}

TEST_F(BufferIoTest, DigestsOfEmptyBuffersAndRegions) {
  for (int type : {buffer_fixed, buffer_wrap}) {
    SCOPED_TRACE(type);
    Buffer_Standard b(4, type, 1);
    b.Resize(0);
    // Both results start as 7 so that a value left alone can be told from one written. On a buffer
    // of size 0 MD5 writes nothing, while SHA1 still writes the digest of no bytes.
    RValue md5 = Real(7), sha = Real(7);
    b.MD5(&md5, 0, -1);
    b.SHA1(&sha, 0, -1);
    EXPECT_EQ(RValue_Kind(&md5), VALUE_REAL);  // left as it was
    EXPECT_EQ(md5.val, 7);
    EXPECT_EQ(TextOf(sha), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  }
  // Here the buffer has bytes and only the region is empty, and MD5 does write a result: the
  // digest of no bytes.
  Buffer_Standard b(4, buffer_fixed, 1);
  RValue md5 = Real(0);
  b.MD5(&md5, 2, 0);
  EXPECT_EQ(TextOf(md5), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST_F(BufferIoTest, CompressedRegionInflatesInPythonZlib) {
  REQUIRE_PROGRAM("python3", "python3");
  BufferTempDir dir;
  Buffer_Standard b(5000, buffer_fixed, 1);
  // The phrase is 19 characters long, so i % 19 never reaches its terminator. Offset 5 is no
  // multiple of 19, so a region begun at 0 would inflate to visibly shifted text.
  for (int i = 0; i < b.m_Size; ++i) b.m_pData[i] = static_cast<uint8_t>("buffer compression "[i % 19]);
  // Breaks the repeat near the end of the region, which covers bytes 5 to 4004.
  b.m_pData[4000] = 0xFF;
  int32_t length = 0;
  uint8_t* block = b.Compress(5, 4000, &length);
  ASSERT_NE(block, nullptr);
  EXPECT_LT(length, 4000);
  WriteWholeFile(dir.File("z.bin"), std::vector<uint8_t>(block, block + length));
  // Compress hands its block to the caller, who frees it with MemFree once the bytes are written
  // out.
  MemFree(block);
  const std::string inflated =
      Python("import zlib; print(zlib.decompress(open('" + dir.File("z.bin") + "','rb').read()).hex())");
  EXPECT_EQ(inflated, Bytes(b, 5, 4000));

  Buffer_Standard empty(4, buffer_fixed, 1);
  empty.Resize(0);
  EXPECT_EQ(empty.Compress(0, -1, &length), nullptr);
}

TEST_F(BufferIoTest, PythonDeflateOutputDecompressesHere) {
  REQUIRE_PROGRAM("python3", "python3");
  BufferTempDir dir;
  const std::string path = dir.File("deflated.bin");
  // 100 000 bytes from about 300: the output grows by its first capacity many times.
  const std::string expected = Python(
      "import zlib, hashlib\n"
      "data = bytes((i * 7 + i // 1000) % 256 for i in range(100000))\n"
      "open('" + path + "', 'wb').write(zlib.compress(data))\n"
      "print(hashlib.md5(data).hexdigest())\n");
  ASSERT_FALSE(expected.empty());
  Buffer_Standard b;
  ASSERT_TRUE(b.Load(path.c_str(), 0, -1, 0));
  int32_t length = 0;
  uint8_t* out = b.Decompress(&length);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(length, 100000);
  // The last argument makes check the owner of out, so there is no MemFree here. Going through a
  // buffer lets MD5 stand in for comparing 100000 bytes.
  Buffer_Standard check(out, length, buffer_fixed, 1, true);
  RValue md5 = Real(0);
  check.MD5(&md5, 0, -1);
  EXPECT_EQ(TextOf(md5), expected);
}

// The pattern hardly compresses, so the stream may be longer than its 200 bytes of input. packed
// takes over block, while out stays with the test and is freed at the end.
TEST_F(BufferIoTest, CompressThenDecompressGivesTheRegionBack) {
  Buffer_Standard b(300, buffer_fixed, 1);
  FillPattern(b);
  int32_t length = 0;
  uint8_t* block = b.Compress(10, 200, &length);
  ASSERT_NE(block, nullptr);
  Buffer_Standard packed(block, length, buffer_fixed, 1, true);
  int32_t outLength = 0;
  uint8_t* out = packed.Decompress(&outLength);
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(outLength, 200);
  EXPECT_EQ(HexOf(out, 200), Bytes(b, 10, 200));
  MemFree(out);
}

TEST_F(BufferIoTest, BadStreamsGiveNothing) {
  int32_t length = 0;
  Buffer_Standard garbage(16, buffer_fixed, 1);
  // 0x5A 0x5A is no zlib header: the low four bits of the first byte are 10 where deflate needs 8.
  // So inflate reports an error at once instead of running out of input.
  std::memset(garbage.m_pData, 0x5A, 16);
  EXPECT_EQ(garbage.Decompress(&length), nullptr);
  EXPECT_EQ(console.text, "inflate failed with error:{0}\n");
  // Cleared so that the check after the cut stream sees only what that call prints.
  console.text.clear();

  Buffer_Standard b(64, buffer_fixed, 1);
  FillPattern(b);
  uint8_t* block = b.Compress(0, -1, &length);
  ASSERT_NE(block, nullptr);
  // A zlib stream ends in a 4 byte checksum, so dropping 6 bytes also takes 2 bytes of deflate
  // data. Running out of input gives nullptr like a corrupt stream does, but prints nothing.
  Buffer_Standard cut(block, length - 6, buffer_fixed, 1, true);  // the stream's end is missing
  EXPECT_EQ(cut.Decompress(&length), nullptr);
  EXPECT_EQ(console.text, "");

  Buffer_Standard unused(8, buffer_fixed, 1);
  unused.m_UsedSize = 0;
  EXPECT_EQ(unused.Decompress(&length), nullptr);
}

TEST_F(BufferIoTest, Base64MatchesPython) {
  REQUIRE_PROGRAM("python3", "python3");
  Buffer_Standard b(256, buffer_fixed, 1);
  for (int i = 0; i < 256; ++i) b.m_pData[i] = static_cast<uint8_t>(255 - i);
  // A size past the end is cut, 256 - 250 = 6 bytes, and a negative offset counts as 0 with the
  // size kept. The lengths 256, 2, 6 and 1 leave remainders 1, 2, 0 and 1 by 3, so endings with
  // two, one and no padding characters all occur.
  const struct {
    int offset, size;
    int from, count;  // the region python encodes
  } cases[] = {{0, -1, 0, 256}, {1, 2, 1, 2}, {250, 100, 250, 6}, {-4, 1, 0, 1}};
  std::string script = "import base64\ndata = bytes(255 - i for i in range(256))\n";
  std::string ours;
  for (const auto& c : cases) {
    RValue text = Real(0);
    b.Base64Encode(&text, c.offset, c.size);
    ours += TextOf(text) + "\n";
    script += "print(base64.b64encode(data[" + std::to_string(c.from) + ":" + std::to_string(c.from + c.count) +
              "]).decode())\n";
  }
  script += "print(base64.b64encode(bytes(range(7, 207))).decode())\n";
  std::string theirs = Python(script);
  // One python run prints a line for each case and then the text to decode. Everything up to the
  // last newline must equal ours, and the rest is the input for Base64Decode. This relies on
  // Python() returning no final newline.
  const size_t lastLine = theirs.rfind('\n');
  ASSERT_NE(lastLine, std::string::npos);
  EXPECT_EQ(theirs.substr(0, lastLine + 1), ours);
  const std::string encoded = theirs.substr(lastLine + 1);
  Buffer_Standard decoded;
  ASSERT_TRUE(decoded.Base64Decode(encoded.c_str(), 0, -1));
  // The size comes from the text length, padding included: 200 bytes encode to 268 characters, and
  // 268 * 3 / 4 + 4 = 205. Only the first 200 bytes are data, which is why the comparison below
  // stops there.
  EXPECT_EQ(decoded.m_Size, static_cast<int>(encoded.size() * 3 / 4 + 4));
  std::vector<uint8_t> expected;
  for (int i = 7; i < 207; ++i) expected.push_back(static_cast<uint8_t>(i));
  EXPECT_EQ(Bytes(decoded, 0, 200), HexOf(expected.data(), expected.size()));
}

// Four characters give 4 * 3 / 4 + 4 = 7 bytes, three decoded and four zeros. With an explicit
// size of 2 the third decoded byte is dropped and the fixed buffer is filled exactly to its end.
TEST_F(BufferIoTest, Base64DecodeCopiesTheZeroTail) {
  Buffer_Standard b;
  ASSERT_TRUE(b.Base64Decode("QUJD", 0, -1));
  EXPECT_EQ(b.m_Size, 7);
  EXPECT_EQ(Bytes(b, 0, 7), "41424300000000");
  EXPECT_FALSE(b.Base64Decode(nullptr, 0, -1));

  Buffer_Standard fixed(4, buffer_fixed, 1);
  ASSERT_TRUE(fixed.Base64Decode("QUJD", 2, 2));  // two bytes at offset 2
  EXPECT_EQ(Bytes(fixed, 0, 4), "00004142");
}

// A save area and game folder in memory that counts every question.
struct FakeFiles {
  std::map<std::string, std::vector<uint8_t>> save, bundle;
  int calls = 0;
};
// The reader's functions are plain function pointers and cannot capture, so they find their files
// here. It must be set before the first call through kFakeReader.
FakeFiles* g_files = nullptr;

// The spare byte keeps the request above zero for an empty file and is not counted in *size. The
// memcpy is skipped for an empty vector, whose data() may be null.
uint8_t* copyOut(const std::vector<uint8_t>& bytes, uint32_t* size) {
  uint8_t* p = static_cast<uint8_t*>(MemAlloc(static_cast<uint32_t>(bytes.size()) + 1, __FILE__, __LINE__, true));
  if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
  *size = static_cast<uint32_t>(bytes.size());
  return p;
}

// The entries are matched to FileReader's members by position, so their order matters. The read
// functions use at(), which throws for an unknown name, so a load that does not ask for existence
// first fails the test.
const FileReader kFakeReader = {
    [](const char* n) { return ++g_files->calls, g_files->save.count(n) > 0; },
    [](const char* n) { return ++g_files->calls, g_files->bundle.count(n) > 0; },
    [](const char* n, uint32_t* s) { return ++g_files->calls, copyOut(g_files->save.at(n), s); },
    [](const char* n, uint32_t* s) { return ++g_files->calls, copyOut(g_files->bundle.at(n), s); },
    [](const char* n, const void* d, uint32_t l) {
      ++g_files->calls;
      const uint8_t* p = static_cast<const uint8_t*>(d);
      g_files->save[n] = std::vector<uint8_t>(p, p + l);
      return true;
    },
    [](const char*) {},
};

TEST_F(BufferIoTest, LoadAndSaveGoThroughTheFileLayer) {
  FakeFiles files;
  g_files = &files;
  FileReader_Install(&kFakeReader);
  files.bundle["level.bin"] = {1, 2, 3, 4, 5, 6};
  files.save["level.bin"] = {9, 8, 7};  // the save area comes first

  Buffer_Standard web;
  EXPECT_FALSE(web.Load("http://example/level.bin", 0, -1, 0));
  EXPECT_FALSE(web.Load("https://example/level.bin", 0, -1, 0));
  // No question reached the reader, so web addresses are turned down by the name alone.
  EXPECT_EQ(files.calls, 0);

  Buffer_Standard fixed(4, buffer_fixed, 1);
  fixed.Resize(0);
  ASSERT_TRUE(fixed.Load("level.bin", 0, -1, 0));
  EXPECT_EQ(fixed.m_Size, 3);
  EXPECT_EQ(Bytes(fixed, 0, 3), "090807");

  // With the save area empty the same name now comes from the bundle. Three bytes from file offset
  // 2 land at buffer offset 1, and the bytes around them stay zero.
  files.save.clear();
  Buffer_Standard partial(5, buffer_fixed, 1);
  ASSERT_TRUE(partial.Load("level.bin", 2, 3, 1));
  EXPECT_EQ(Bytes(partial, 0, 5), "0003040500");
  Buffer_Standard wrap(4, buffer_wrap, 1);
  ASSERT_TRUE(wrap.Load("level.bin", 0, -1, 2));
  EXPECT_EQ(Bytes(wrap, 0, 4), "03040506");  // 1 2 at 2, 3, then 3 4 5 6 over the whole buffer
  EXPECT_FALSE(wrap.Load("missing.bin", 0, -1, 0));

  Buffer_Standard out(6, buffer_fixed, 1);
  std::memcpy(out.m_pData, "abcdef", 6);
  ASSERT_TRUE(out.Save("tail.bin", 2, -1));
  EXPECT_EQ(files.save["tail.bin"], (std::vector<uint8_t>{'c', 'd', 'e', 'f'}));
  ASSERT_TRUE(out.Save("cut.bin", 4, 100));
  EXPECT_EQ(files.save["cut.bin"], (std::vector<uint8_t>{'e', 'f'}));
  g_files = nullptr;
}

// One 2 x 2 surface (id 3) whose texture hands out and records RGBA pixels.
struct FakeSurface {
  // pixels must hold width * height * 4 = 16 bytes. Change the three together, because the read
  // function sizes its block from w and h but copies all of pixels.
  int width = 2, height = 2;
  std::vector<uint8_t> pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  std::vector<uint8_t> written;
};
// Shared by both surface tests, so each one assigns a new FakeSurface first. Otherwise written
// could still hold an earlier upload.
FakeSurface g_surface;

// Only id 3 exists; other ids get false, -1 or a null texture. The upload function copies the
// pixels into written, so the test can compare them after SetSurface returns.
const BufferSurfaceServices kFakeSurfaces = {
    [](int32_t id) { return id == 3; },
    [](int32_t id) { return id == 3 ? g_surface.width : -1; },
    [](int32_t id) { return id == 3 ? g_surface.height : -1; },
    [](int32_t id) -> void* { return id == 3 ? &g_surface : nullptr; },
    [](void*, int32_t, int32_t, int32_t w, int32_t h) {
      uint32_t* p = static_cast<uint32_t*>(MemAlloc(static_cast<uint32_t>(w * h * 4), __FILE__, __LINE__, true));
      std::memcpy(p, g_surface.pixels.data(), g_surface.pixels.size());
      return p;
    },
    [](const uint32_t* pixels, void*, int32_t, int32_t, int32_t w, int32_t h) {
      const uint8_t* b = reinterpret_cast<const uint8_t*>(pixels);
      g_surface.written.assign(b, b + w * h * 4);
    },
};

TEST_F(BufferIoTest, SurfaceRowsLandWithTheModuloAndMustAllFit) {
  g_surface = FakeSurface{};
  Buffer_InstallSurfaceServices(&kFakeSurfaces);
  // Rows of 8 bytes at 2 and 2 + 8 + 3: the second row ends at 21.
  Buffer_Standard fits(21, buffer_fixed, 1);
  fits.GetSurface(3, 0, 2, 3);
  EXPECT_EQ(Bytes(fits, 0, 21), "00000102030405060708000000090a0b0c0d0e0f10");

  // The first case is one byte short and must not store even its first row. The negative modulo
  // would put rows at 8 and 15, well inside 40 bytes, so it is refused for its sign and not for
  // lack of room.
  const struct {
    const char* name;
    int size, offset, modulo;
  } refused[] = {
      {"rows run past the end", 20, 2, 3},
      {"negative offset", 40, -1, 0},
      {"negative modulo", 40, 8, -1},
      {"no such surface", 40, 0, 0},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    Buffer_Standard b(c.size, buffer_fixed, 1);
    b.GetSurface(std::string(c.name) == "no such surface" ? 4 : 3, 0, c.offset, c.modulo);
    EXPECT_EQ(Bytes(b, 0, c.size), std::string(c.size * 2, '0'));
  }
}

TEST_F(BufferIoTest, SetSurfaceUploadsPackedRowsFromTheOffset) {
  g_surface = FakeSurface{};
  Buffer_InstallSurfaceServices(&kFakeSurfaces);
  Buffer_Standard b(20, buffer_fixed, 1);
  for (int i = 0; i < 20; ++i) b.m_pData[i] = static_cast<uint8_t>(100 + i);
  // Both calls must be refused whole, which the empty written shows. Offset 4 is the last that
  // fits, 4 + 16 = 20, and uploads the bytes 104 to 119.
  b.SetSurface(3, 5);  // 5 + 16 > 20
  b.SetSurface(3, -1);
  EXPECT_TRUE(g_surface.written.empty());
  b.SetSurface(3, 4);
  ASSERT_EQ(g_surface.written.size(), 16u);
  EXPECT_EQ(HexOf(g_surface.written.data(), 16), Bytes(b, 4, 16));
}

}  // namespace
