// PNG files written here pass pngcheck and read back equal in python3-pil;
// BMP images read back equal in python3-pil.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/mem_alloc.h"
#include "graphics/bitmap32.h"
#include "graphics/image_decode.h"
#include "graphics/image_write.h"
#include "render/render_hooks.h"
#include "test_util.h"
#include "../support/oracle.h"

using gtest_util::ConsoleCapture;
using gtest_util::ReadFile;
using gtest_util::Shell;
using gtest_util::TempDir;

namespace {

// Plain global because the resolver is handed over as a bare function with no context argument;
// SetUp fills it before any save asks for a path.
std::string s_saveRoot;

// The stand-in for the file layer: names map below the test's folder; names
// with ".." are refused.
bool ResolveIntoTestFolder(char* buffer, size_t size, const char* name) {
  // Refuses ".." anywhere in the name, so "a..b" is turned down as well as "../x"; the buffer
  // stays unwritten in that case.
  if (std::strstr(name, "..") != nullptr) return false;
  std::snprintf(buffer, size, "%s/%s", s_saveRoot.c_str(), name);
  return true;
}

// Repeatable bytes that differ between neighbours and wrap at 256: the first six are 0, 37, 74,
// 111, 148, 186. Byte 3 of each pixel varies too, so a writer that forces alpha to 255 is caught.
std::vector<uint8_t> Pattern(int width, int height) {
  std::vector<uint8_t> px(static_cast<size_t>(width) * height * 4);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 37 + i / 5);
  return px;
}

// RGBA bytes of a file as python3-pil reads them.
std::string PilRGBA(const std::string& path) {
  std::string out;
  // Converting to RGBA gives four bytes a pixel, top row first, even for a BMP without alpha. The
  // exit status is not looked at here; a failed read shows up as a mismatch in the caller.
  Shell("/usr/bin/python3 -c \"import sys; from PIL import Image; "
        "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert('RGBA').tobytes())\" '" + path + "'",
        &out);
  return out;
}

class ImageWriters : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PROGRAM("pngcheck", "pngcheck");
    REQUIRE_PYTHON_MODULE("PIL", "python3-pil");
    s_saveRoot = m_dir.Path();
    GR_SetSavePathResolver(ResolveIntoTestFolder);
  }
  // The resolver outlives a single test, so it is taken out again before another test can save
  // through this one's folder.
  void TearDown() override { GR_SetSavePathResolver(nullptr); }
  TempDir m_dir;
};

TEST_F(ImageWriters, SavedPngPassesPngcheckAndReadsBackEqual) {
  // The width is part of the file name, so the three sizes do not overwrite each other.
  for (const auto& size : {std::pair{1, 1}, std::pair{7, 3}, std::pair{64, 33}}) {
    SCOPED_TRACE(size.first);
    const std::vector<uint8_t> px = Pattern(size.first, size.second);
    const std::string name = "shot" + std::to_string(size.first) + ".png";
    ASSERT_TRUE(GR_SavePNG(name.c_str(), px.data(), size.first, size.second));
    EXPECT_EQ(Shell("pngcheck -q '" + m_dir.File(name) + "'"), 0);
    EXPECT_EQ(PilRGBA(m_dir.File(name)), std::string(px.begin(), px.end()));
  }
}

TEST_F(ImageWriters, SaveCreatesMissingFoldersInsideTheSaveArea) {
  const std::vector<uint8_t> px = Pattern(4, 4);
  ASSERT_TRUE(GR_SavePNG("a/b/c/deep.png", px.data(), 4, 4));
  EXPECT_EQ(PilRGBA(m_dir.File("a/b/c/deep.png")), std::string(px.begin(), px.end()));
}

TEST_F(ImageWriters, RefusedNameFailsSilentlyAndWritesNothing) {
  const std::vector<uint8_t> px = Pattern(2, 2);
  ConsoleCapture console;
  EXPECT_FALSE(GR_SavePNG("../escape.png", px.data(), 2, 2));
  // The resolver's refusal must print nothing, unlike the header failure in the next test, which
  // has an exact message.
  EXPECT_EQ(console.Text(), "");
  EXPECT_TRUE(gtest_util::ListFolder(m_dir.Path()).empty());
  // Without a resolver there is no place to save to, so even a harmless name is refused.
  GR_SetSavePathResolver(nullptr);
  EXPECT_FALSE(GR_SavePNG("fine.png", px.data(), 2, 2));
  EXPECT_TRUE(gtest_util::ListFolder(m_dir.Path()).empty());
}

TEST_F(ImageWriters, FailedSaveKeepsTheOlderFileAndLeavesNoTemporary) {
  // A save that fails half way used to leave a truncated file over a good one.
  const std::vector<uint8_t> px = Pattern(5, 5);
  ASSERT_TRUE(GR_SavePNG("keep.png", px.data(), 5, 5));
  const std::vector<uint8_t> before = ReadFile(m_dir.File("keep.png"));
  ConsoleCapture console;
  // Width 0 makes the save fail at the header, after a good keep.png is already in place.
  EXPECT_FALSE(GR_SavePNG("keep.png", px.data(), 0, 5));
  EXPECT_EQ(console.Text(), "[write_png_file] Error during writing header\n");
  EXPECT_EQ(ReadFile(m_dir.File("keep.png")), before);
  // Comparing the whole listing means a leftover temporary fails the test whatever its name is.
  EXPECT_EQ(gtest_util::ListFolder(m_dir.Path()), std::vector<std::string>{"keep.png"});
}

TEST_F(ImageWriters, WritePngFileStoresRedAsRedFromTheBgraWords) {
  // The image's words are 0xAARRGGBB; the file used to get blue and red swapped.
  CBitmap32 image(3, 2, 0x0000FF);  // engine colour: pure red
  image.Pixels()[1] = 0x80102030u;  // alpha 0x80, red 0x10, green 0x20, blue 0x30
  const std::string path = m_dir.File("bitmap.png");
  ASSERT_TRUE(write_png_file(&image, path.c_str()));
  EXPECT_EQ(Shell("pngcheck -q '" + path + "'"), 0);
  const std::string rgba = PilRGBA(path);
  // Stops the test on a short read, since the next check takes the first 8 bytes, two pixels, by
  // iterator.
  ASSERT_EQ(rgba.size(), 3u * 2 * 4);
  EXPECT_EQ(std::vector<uint8_t>(rgba.begin(), rgba.begin() + 8),
            (std::vector<uint8_t>{255, 0, 0, 255, 0x10, 0x20, 0x30, 0x80}));
  ConsoleCapture console;
  EXPECT_FALSE(write_png_file(&image, m_dir.File("no/such/folder/x.png").c_str()));
  EXPECT_EQ(console.Text(), "[write_png_file] File " + m_dir.File("no/such/folder/x.png") +
                                " could not be opened for writing\n");
}

TEST_F(ImageWriters, BmpRowsArePaddedAndBottomUp) {
  for (const int width : {1, 3, 4, 5}) {
    SCOPED_TRACE(width);
    const int height = 3;
    const std::vector<uint8_t> px = Pattern(width, height);
    uint32_t size = 0;
    uint8_t* bmp = GR_EncodeBMP(px.data(), width, height, &size, 4);
    ASSERT_NE(bmp, nullptr);
    // Rounds three bytes a pixel up to a multiple of 4: width 3 gives (9 + 3) / 4 * 4 = 12. Widths
    // 1, 3, 4 and 5 leave 1, 3, 0 and 1 bytes of padding.
    const uint32_t row = (width * 3 + 3) / 4 * 4;
    EXPECT_EQ(size, 54 + row * height);
    const std::string path = m_dir.File("image.bmp");
    gtest_util::WriteFile(path, std::vector<uint8_t>(bmp, bmp + size));
    // The encoder's buffer belongs to the caller and goes back through MemFree, once its bytes are
    // copied into the file.
    MemFree(bmp);
    // The file holds bytes 0, 1, 2 of each pixel as blue, green, red.
    const std::string rgba = PilRGBA(path);
    ASSERT_EQ(rgba.size(), px.size());
    // The same index serves both sides because PIL returns the top row first, so rows stored in
    // the wrong order would differ. Alpha is left out, as three bytes a pixel cannot carry it.
    for (size_t i = 0; i < px.size(); i += 4) {
      ASSERT_EQ(static_cast<uint8_t>(rgba[i]), px[i + 2]) << i / 4;
      ASSERT_EQ(static_cast<uint8_t>(rgba[i + 1]), px[i + 1]) << i / 4;
      ASSERT_EQ(static_cast<uint8_t>(rgba[i + 2]), px[i]) << i / 4;
    }
  }
}

TEST(ImageWritersBmp, ThreeWideRowsAreTwelveBytesAndBadArgumentsGiveNull) {
  const std::vector<uint8_t> px = Pattern(3, 2);
  uint32_t size = 0;
  uint8_t* bmp = GR_EncodeBMP(px.data(), 3, 2, &size, 4);
  ASSERT_NE(bmp, nullptr);
  EXPECT_EQ(size, 54u + 12 * 2);
  // Three pixels fill bytes 0 to 8 of the row, so 9 to 11 are the padding.
  EXPECT_EQ(bmp[54 + 9], 0);  // padding
  EXPECT_EQ(bmp[54 + 10], 0);
  EXPECT_EQ(bmp[54 + 11], 0);
  MemFree(bmp);
  EXPECT_EQ(GR_EncodeBMP(px.data(), -1, 2, &size, 4), nullptr);
  // A refused call also resets the size, which still held 78 from the good call.
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(GR_EncodeBMP(px.data(), 3, 2, &size, 2), nullptr);
  // The pixels would need 3 * 2^40 bytes, more than the 32-bit size can hold. The refusal has to
  // come before any pixel is read, as px holds 24 bytes.
  EXPECT_EQ(GR_EncodeBMP(px.data(), 1 << 20, 1 << 20, &size, 4), nullptr);
}

TEST(RendererImageHooks, TexturePagesDecodeWithTheGlobalScale) {
  // A page written here, read back through the renderer's hooks: full size
  // at scale 1, halved sizes and box-filtered pixels at scale 2.
  TempDir dir;
  CBitmap32 page(4, 2, 0x000000);
  page.Pixels()[0] = 0xFF0000FFu;  // blue
  page.Pixels()[1] = 0xFF000003u;
  // The page is 4 wide, so words 4 and 5 start the second row and form one 2x2 block with words 0
  // and 1.
  page.Pixels()[4] = 0xFF000005u;
  page.Pixels()[5] = 0xFF000007u;
  const std::string path = dir.File("page.png");
  ASSERT_TRUE(write_png_file(&page, path.c_str()));
  const std::vector<uint8_t> png = ReadFile(path);
  const RenderHooks saved = g_RenderHooks;
  GR_InstallRendererImageHooks();
  int w = 0, h = 0;
  ASSERT_TRUE(g_RenderHooks.readPNGSize(png.data(), static_cast<uint32_t>(png.size()), &w, &h));
  EXPECT_EQ(w, 4);
  uint32_t* px = g_RenderHooks.decodePNG(png.data(), static_cast<uint32_t>(png.size()), &w, &h);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(px[0], 0xFFFF0000u);  // RGBA in memory: blue in the third byte
  MemFree(px);
  g_TextureGlobalScale = 2;
  ASSERT_TRUE(g_RenderHooks.readPNGSize(png.data(), static_cast<uint32_t>(png.size()), &w, &h));
  EXPECT_EQ(w, 2);
  EXPECT_EQ(h, 1);
  px = g_RenderHooks.decodePNG(png.data(), static_cast<uint32_t>(png.size()), &w, &h);
  // Set back before the next assertion, which would leave the test early and keep the scale at 2.
  g_TextureGlobalScale = 1;
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(w, 2);
  // The blues of the 2x2 block average to (255 + 3 + 5 + 7) / 4 = 67, so the expected word is
  // 0xFF430000; the alpha of 255 is the same in all four.
  EXPECT_EQ(px[0], 0xFF000000u | ((0xFF + 3 + 5 + 7) / 4) << 16);
  MemFree(px);
  g_RenderHooks = saved;
}

}  // namespace
