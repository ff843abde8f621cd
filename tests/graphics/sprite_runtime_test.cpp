// Run-time sprites on the offscreen device: strips and image files that
// ImageMagick writes, checked against python3-pil's decoding; game-data
// sprites duplicated by reading their pages back; assignment, merging,
// alpha from another sprite, deletion, replacement and URL completions.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/file_sandbox.h"
#include "data/ds_containers.h"
#include "data/ds_ids.h"
#include "gamepack/game_builder.h"
#include "gamepack/sprites.h"
#include "gamepack/texture_pages.h"
#include "graphics/bitmap32.h"
#include "graphics/image_decode.h"
#include "graphics/page_entry.h"
#include "graphics/platform_bitmap.h"
#include "graphics/sprite.h"
#include "graphics/sprite_runtime.h"
#include "graphics/sprite_services.h"
#include "graphics/sprite_world_hooks.h"
#include "graphics_core_fixture.h"
#include "test_util.h"
#include "vm/arg_readers.h"
#include "vm/rvalue.h"
#include "../support/oracle.h"

namespace {

// RGBA bytes of a file as python3-pil decodes it (optionally resized by
// nearest neighbour to w x h first).
std::vector<uint8_t> pilRGBA(const std::string& path, const std::string& dir, int w = 0, int h = 0) {
  // Every call writes the same pil.raw in `dir` and reads it straight back, so a result holds only
  // until the next call; the returned vector is the copy to keep. The paths reach Python as
  // sys.argv[1] and sys.argv[2], not as part of the script text.
  const std::string out = dir + "/pil.raw";
  // The resize text is spliced in after convert('RGBA') and before tobytes(), so it works on RGBA
  // pixels and never on palette indices. With w at 0 the text is empty and h is ignored.
  const std::string resize = w > 0 ? ".resize((" + std::to_string(w) + ", " + std::to_string(h) + "), Image.NEAREST)" : "";
  const std::string command = "/usr/bin/python3 -c \"import sys; from PIL import Image; "
                              "open(sys.argv[2], 'wb').write(Image.open(sys.argv[1]).convert('RGBA')" +
                              resize + ".tobytes())\" '" + path + "' '" + out + "'";
  // An empty vector stands for a failed command. Callers therefore assert the exact byte count
  // first, such as 12 x 7 x 4 = 336, before they compare any pixels.
  if (!RunCommand(command)) return {};
  return gtest_util::ReadFile(out);
}

// A bitmap word 0xAARRGGBB as RGBA bytes.
std::vector<uint8_t> imageRGBA(const CBitmap32& image) {
  std::vector<uint8_t> out;
  const size_t n = size_t(image.GetWidth()) * size_t(image.GetHeight());
  for (size_t i = 0; i < n; ++i) {
    const uint32_t p = image.Pixels()[i];
    // The word is taken apart from red down to blue, with alpha last: 0x80FF0000 becomes the bytes
    // FF 00 00 80. Rows are read as one unbroken run of width x height words, with no padding
    // between them.
    out.insert(out.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p), uint8_t(p >> 24)});
  }
  return out;
}

// The columns [x, x + w) of an RGBA image `width` wide.
std::vector<uint8_t> columns(const std::vector<uint8_t>& rgba, int width, int height, int x, int w) {
  std::vector<uint8_t> out;
  for (int y = 0; y < height; ++y) {
    // Offsets are counted in pixels and then multiplied by 4 bytes. For width 100, x = 50 and w =
    // 25, row 1 starts at byte (100 + 50) x 4 = 600 and gives 100 bytes. Nothing is clamped, so
    // the caller must keep x + w within the width.
    const auto row = rgba.begin() + (ptrdiff_t(y) * width + x) * 4;
    out.insert(out.end(), row, row + ptrdiff_t(w) * 4);
  }
  return out;
}

// Channels differing by more than `tolerance`.
int differences(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int tolerance = 0) {
  // Sizes that differ give -1, which fails an expectation of 0 and keeps the loop from reading
  // past the shorter vector. Two empty vectors would count as equal, which is why tests check the
  // size of the expected bytes beforehand.
  if (a.size() != b.size()) return -1;
  int bad = 0;
  // Adds 1 for each byte out of tolerance, so one wrong pixel can count up to four times. The
  // bound is inclusive: with a tolerance of 2, a difference of 2 passes and 3 counts.
  for (size_t i = 0; i < a.size(); ++i) bad += std::abs(int(a[i]) - int(b[i])) > tolerance;
  return bad;
}

// Gives each test an emptied sprite table and a temporary directory that is also the save prefix.
// Convert writes files there by full path, and the sprite functions are then given the bare file
// name. The sprite table, graphics services, prefix and hooks are global state, so whatever a test
// sets must be undone before the next one.
class RuntimeSprites : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    REQUIRE_GL_DEVICE(GraphicsCore_EnsureDevice(&why), why);
    REQUIRE_PROGRAM("convert", "imagemagick");
    REQUIRE_PYTHON_MODULE("PIL", "python3-pil");
    Sprite_InstallGraphicsCore();
    // Sprites are reached by index through a table shared by the whole process, so anything left
    // in it would disturb the indices and counts that the tests compare.
    Sprite_FreeAll();
    LoadSave_SetSavePrefix(dir_.Path().c_str());
  }
  void TearDown() override {
    // The sprites go first, while the graphics services through which they got their textures are
    // still installed. Detaching the services comes after that.
    Sprite_FreeAll();
    Sprite_SetGraphics(nullptr);
    LoadSave_SetSavePrefix(nullptr);
    // The hook installed by the delete and replace test writes through a pointer to a vector local
    // to that test. Left in place, a later sprite change would write to a destroyed vector.
    g_SpriteInvalidateInstanceBounds = nullptr;
  }
  std::string File(const std::string& name) const { return dir_.File(name); }
  // A failed ASSERT returns from this helper only, and the calling test runs on. The checks on
  // sizes and indices that follow in the tests are what stop them from using a file that was not
  // written.
  void Convert(const std::string& args) { ASSERT_TRUE(RunCommand("convert " + args)) << args; }
  // Precise, smooth and preload are off and the origin is (0, 0), so a test using this shorthand
  // varies only the file, the frame count and background removal. Tests of the other settings call
  // Sprite_Add directly.
  int32_t Add(const char* file, int frames, bool transparent = false) {
    return Sprite_Add(file, frames, false, transparent, false, false, 0, 0);
  }

  gtest_util::TempDir dir_;
};

TEST_F(RuntimeSprites, StripsCutIntoFramesOfTheDecodedImage) {
  // The gradient runs down a 20 x 100 image, and the quarter turn makes it run along a 100 x 20
  // strip. Neighbouring columns then differ in colour, so a frame cut even one column off shows up
  // in the comparison.
  Convert("-size 20x100 'gradient:#FF2000-#0040FF' -rotate 90 -alpha off '" + File("strip.png") + "'");
  const std::vector<uint8_t> want = pilRGBA(File("strip.png"), dir_.Path());
  ASSERT_EQ(want.size(), 100u * 20u * 4u);
  struct Case {
    int frames, count, width;
  };
  // Frame count 0 is one frame; 3 frames of 33 drop the last column.
  for (const Case& c : {Case{4, 4, 25}, Case{0, 1, 100}, Case{3, 3, 33}}) {
    SCOPED_TRACE(c.frames);
    const int32_t index = Add("strip.png", c.frames);
    ASSERT_GE(index, 0);
    const CSprite* s = Sprite_Data(index);
    EXPECT_STREQ(Sprite_GetName(index), ("__newsprite" + std::to_string(index)).c_str());
    EXPECT_EQ(Sprite_Find(Sprite_GetName(index)), index);
    EXPECT_EQ(s->index, index);
    ASSERT_EQ(s->frameCount, c.count);
    EXPECT_EQ(s->width, c.width);
    EXPECT_EQ(s->height, 20);
    ASSERT_EQ(s->images.size(), size_t(c.count));
    EXPECT_TRUE(s->ownsPageEntries);
    for (int f = 0; f < c.count; ++f) {
      SCOPED_TRACE(f);
      ASSERT_EQ(s->images[size_t(f)]->GetWidth(), c.width);
      // Frame f starts at column f x width. With 3 frames the width is 100 / 3 = 33, so the frames
      // start at columns 0, 33 and 66, and column 99 belongs to none of them.
      EXPECT_EQ(differences(imageRGBA(*s->images[size_t(f)]), columns(want, 100, 20, f * c.width, c.width)), 0);
      EXPECT_GE(s->textures[size_t(f)], 0);
      EXPECT_EQ(s->ownedPageEntries[size_t(f)].targetWidth, c.width);
    }
  }
  // More frames than columns: refused, and the slot is given back.
  const int count = Sprite_Count();
  // Capture starts only now, so the message searched for below can come only from the refused add.
  // With 101 frames the integer division 100 / 101 would leave each frame 0 columns wide.
  ConsoleCapture console;
  EXPECT_EQ(Add("strip.png", 101), -1);
  EXPECT_EQ(Sprite_Count(), count);
  EXPECT_NE(console.Text().find("101 frames do not fit a strip 100 pixels wide"), std::string::npos);
}

TEST_F(RuntimeSprites, PngJpegAndGifFilesDecodeAsPilDecodesThem) {
  struct Case {
    const char* file;
    // Largest difference allowed per channel. JPEG decoders may round the inverse transform and
    // the colour conversion differently, so that case gets 2 levels; PNG and GIF decode to exact
    // values and get 0.
    int tolerance;
  };
  // A PNG named ".JSON" is no skeleton: it loads as an image.
  for (const Case& c : {Case{"g.png", 0}, Case{"g.gif", 0}, Case{"g.jpg", 2}, Case{"g.JSON", 0}}) {
    SCOPED_TRACE(c.file);
    // The "png:" prefix makes ImageMagick write PNG data whatever the extension says, so the
    // file's name and its content disagree on purpose.
    const std::string format = std::string(c.file) == "g.JSON" ? "png:" : "";
    Convert("-size 12x7 'gradient:#FF2000-#0040FF' -alpha off '" + format + File(c.file) + "'");
    const std::vector<uint8_t> want = pilRGBA(File(c.file), dir_.Path());
    ASSERT_EQ(want.size(), 12u * 7u * 4u);
    const int32_t index = Add(c.file, 1);
    ASSERT_GE(index, 0);
    const CSprite* s = Sprite_Data(index);
    ASSERT_EQ(s->images.size(), 1u);
    EXPECT_EQ(s->width, 12);
    EXPECT_EQ(differences(imageRGBA(*s->images[0]), want, c.tolerance), 0);
  }
}

TEST_F(RuntimeSprites, FailedAddsGiveTheirSlotBack) {
  gtest_util::WriteFile(File("junk.png"), {'h', 'e', 'l', 'l', 'o'});
  const int count = Sprite_Count();
  EXPECT_EQ(Add("absent.png", 1), -1);
  EXPECT_EQ(Add(nullptr, 1), -1);
  EXPECT_EQ(Add("junk.png", 1), -1) << "data that is no image is tried as PNG and fails";
  EXPECT_EQ(Sprite_AddAlpha("absent.png", 1, false, false, 0, 0), -1);
  EXPECT_EQ(Sprite_AddAlpha("junk.png", 1, false, false, 0, 0), -1);
  EXPECT_EQ(Sprite_Count(), count);
  // Slots are numbered from 0, so `count` is the index each failed add would have used, and this
  // is the name it would have registered. A name left behind would point to a slot that no longer
  // holds that sprite.
  EXPECT_EQ(Sprite_Find(("__newsprite" + std::to_string(count)).c_str()), -1) << "no name left in the map";
  Convert("-size 4x4 'xc:#102030' '" + File("ok.png") + "'");
  EXPECT_EQ(Add("ok.png", 1), count) << "the next add takes the slot given back";
}

TEST_F(RuntimeSprites, AlphaFormsKeepAlphaAndTransparentRemovesTheBottomLeftColour) {
  // Half-transparent red with an opaque green pixel at the bottom left.
  Convert("-size 4x4 'xc:rgba(255,0,0,0.5)' -fill '#00FF00' -draw 'point 0,3' '" + File("a.png") + "'");
  const std::vector<uint8_t> want = pilRGBA(File("a.png"), dir_.Path());
  const int32_t alpha = Sprite_AddAlpha("a.png", 1, true, false, 1, 2);
  ASSERT_GE(alpha, 0);
  const CSprite* s = Sprite_Data(alpha);
  EXPECT_EQ(differences(imageRGBA(*s->images[0]), want), 0);
  EXPECT_EQ(s->originX, 1);
  EXPECT_EQ(s->originY, 2);
  const int32_t kept = Add("a.png", 1, false);
  EXPECT_EQ(differences(imageRGBA(*Sprite_Data(kept)->images[0]), want), 0) << "not transparent: alpha kept";
  const int32_t removed = Add("a.png", 1, true);
  // In a 4 x 4 image the bottom-left pixel (0, 3) is word 3 x 4 + 0 = 12. Word 0 is the
  // half-transparent red: background removal does not keep its alpha but raises it to 255, unlike
  // the plain add above.
  const uint32_t* p = Sprite_Data(removed)->images[0]->Pixels();
  EXPECT_EQ(p[12] >> 24, 0u) << "the bottom-left colour removed";
  EXPECT_EQ(p[0] >> 24, 255u) << "everything else opaque";
}

TEST_F(RuntimeSprites, PreciseMasksOfTransparentStripsAreTheirNonBackgroundPixels) {
  // Two 6 x 5 frames on a white background (its bottom-left colour).
  Convert("-size 12x5 xc:white -fill '#FF0000' -draw 'rectangle 1,1 3,2' -draw 'point 4,4' -fill '#0000FF' "
          "-draw 'rectangle 7,0 11,0' -draw 'point 6,3' '" + File("m.png") + "'");
  // The strip is 12 pixels wide, so each frame gets 6 columns. Frame 0 has a 3 x 2 red block and a
  // point at (4, 4); frame 1 has blue at columns 1 to 5 of row 0 and a point at (0, 3).
  const int32_t index = Sprite_Add("m.png", 2, true, true, false, false, 0, 0);
  ASSERT_GE(index, 0);
  const CSprite* s = Sprite_Data(index);
  ASSERT_EQ(s->masks.size(), 2u);
  // The walk: every pixel whose colour differs from the bottom-left one.
  const std::string out = dir_.File("mask.raw");
  ASSERT_TRUE(RunCommand("/usr/bin/python3 -c \"import sys; from PIL import Image\n"
                         "im = Image.open(sys.argv[1]).convert('RGB'); bg = im.getpixel((0, im.height - 1))\n"
                         "open(sys.argv[2], 'wb').write(bytes(int(im.getpixel((f * 6 + x, y)) != bg) "
                         "for f in range(2) for y in range(im.height) for x in range(6)))\" '" +
                         File("m.png") + "' '" + out + "'"));
  // The script writes one 0 or 1 byte per pixel, frame by frame and row by row, which is also the
  // layout of `masks`. Bytes 0 to 29 are frame 0 and bytes 30 to 59 are frame 1.
  const std::vector<uint8_t> want = gtest_util::ReadFile(out);
  ASSERT_EQ(want.size(), 2u * 6u * 5u);
  for (size_t f = 0; f < 2; ++f) {
    SCOPED_TRACE(f);
    EXPECT_EQ(s->masks[f], std::vector<uint8_t>(want.begin() + ptrdiff_t(f) * 30, want.begin() + ptrdiff_t(f + 1) * 30));
  }
  // The box spans both frames' solid pixels.
  EXPECT_EQ(s->bboxLeft, 0);
  EXPECT_EQ(s->bboxTop, 0);
  EXPECT_EQ(s->bboxRight, 5);
  EXPECT_EQ(s->bboxBottom, 4);
}

// A page of four 4 x 4 quadrants (red, green / blue, yellow) read by
// sprites whose entries draw it at twice, once and half its page size, and
// one whose entry has an empty source side.
class GameDataSprites : public RuntimeSprites {
 protected:
  void SetUp() override {
    RuntimeSprites::SetUp();
    // A fatal failure in the base SetUp ends only that function. Without this check the game would
    // be built and loaded after the setup it depends on had failed.
    if (HasFatalFailure()) return;
    gamepack::GameBuilder game;
    std::vector<uint8_t> rgba(8 * 8 * 4);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        const uint32_t p = Quadrant(x, y);
        // The word's low byte is copied first on a little-endian machine, which puts red first and
        // gives the RGBA byte order that the page expects.
        std::memcpy(&rgba[size_t(y * 8 + x) * 4], &p, 4);
      }
    game.Extension<gamepack::TexturePages>().AddPngPage(8, 8, rgba);
    auto add = [&](const char* name, int size, gamepack::PageEntryFields e) {
      gamepack::SpriteAsset s;
      s.name = name;
      s.width = s.height = size;
      s.frames.push_back(e);
      game.Extension<gamepack::Sprites>().Add(s);
    };
    // The tests address these sprites by number, in the order they are added: spr_double is 0,
    // spr_plain 1, spr_larger 2, spr_flat 3 and spr_holed 4. New sprites must go at the end. The
    // entries list the source rectangle, then the target rectangle, then the bounding size.
    add("spr_double", 16, {0, 0, 8, 8, 0, 0, 16, 16, 16, 16, 0});
    add("spr_plain", 8, {0, 0, 8, 8, 0, 0, 8, 8, 8, 8, 0});
    add("spr_larger", 4, {0, 0, 8, 8, 0, 0, 4, 4, 4, 4, 0});
    add("spr_flat", 8, {0, 0, 0, 8, 0, 0, 8, 8, 8, 8, 0});
    gamepack::SpriteAsset holed;
    holed.name = "spr_holed";
    holed.width = holed.height = 8;
    // The second frame has no page entry at all, which differs from spr_flat, whose entry exists
    // but is 0 wide. Duplication treats the two cases differently.
    holed.frames = {gamepack::PageEntryFields{0, 0, 8, 8, 0, 0, 8, 8, 8, 8, 0}, std::nullopt};
    // A mask packed in the game data: solid everywhere.
    holed.masks = {std::vector<uint8_t>(64, 1), std::vector<uint8_t>(64, 1)};
    game.Extension<gamepack::Sprites>().Add(holed);
    BuildGame(game, &game_);
    ASSERT_TRUE(game_.Load());
    ASSERT_TRUE(game_.LoadSprites());
  }
  // Red in the lowest byte.
  static uint32_t Quadrant(int x, int y) {
    static const uint32_t colours[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFF00FFFFu};
    // Integer division picks the quadrant: (5, 1) gives 0 x 2 + 1 = 1, green, and (1, 6) gives 1 x
    // 2 + 0 = 2, blue.
    return colours[(y / 4) * 2 + x / 4];
  }
  // The same as a bitmap word (blue in the lowest byte).
  static uint32_t QuadrantWord(int x, int y) {
    uint32_t p = Quadrant(x, y);
    // Swaps the lowest and third bytes of this one word in place, so red goes from 0xFF0000FF to
    // 0xFFFF0000. Green and alpha stay where they are.
    GR_SwapRedBlue(&p, 1);
    return p;
  }

  // Kept as a member so that the loaded game outlives the test body and TearDown. Sprites that
  // still use its page entries are freed before it is destroyed.
  LoadedGame game_;
};

TEST_F(GameDataSprites, DuplicationReadsThePageBackAtItsStoredSize) {
  const int32_t copy = Sprite_Duplicate(0);
  ASSERT_GE(copy, 0);
  const CSprite* s = Sprite_Data(copy);
  ASSERT_EQ(s->images.size(), 1u);
  // The entry draws 8 source pixels over a bounding size of 16, a scale of 2, so the image is read
  // back at 16 / 2 = 8 pixels. The copy's own page entry then carries the doubling, as the target
  // sizes below show.
  ASSERT_EQ(s->images[0]->GetWidth(), 8) << "the read-back image is the page's size";
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(s->images[0]->Pixels()[y * 8 + x], QuadrantWord(x, y)) << x << "," << y;
  ASSERT_TRUE(s->ownsPageEntries);
  EXPECT_TRUE(s->pageEntryOffsets.empty());
  const TPageEntry& e = s->ownedPageEntries[0];
  EXPECT_EQ(e.targetWidth, 16) << "twice the read-back size";
  EXPECT_EQ(e.targetHeight, 16);
  EXPECT_EQ(e.boundingWidth, 16);
  EXPECT_EQ(e.boundingHeight, 16);
  EXPECT_EQ(s->width, 16);
  EXPECT_GE(s->textures[0], 0);
  EXPECT_STREQ(s->name, Sprite_GetName(copy));

  // Drawn at the full size: each quadrant 8 x 8.
  const std::string dir = dir_.Path();
  // The expected picture is built at 8 x 8 and enlarged with -sample, which repeats pixels without
  // blending. Any smoothing at the quadrant edges in the drawn copy would therefore count as a
  // difference.
  ASSERT_TRUE(DrawFrameToPNG(dir + "/dup.png", 16, [&] { SpriteDraw(Sprite_Data(copy), 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1); }));
  Convert("-size 8x8 'xc:#FF0000' -fill '#00FF00' -draw 'rectangle 4,0 7,3' -fill '#0000FF' -draw 'rectangle 0,4 3,7' "
          "-fill '#FFFF00' -draw 'rectangle 4,4 7,7' -sample 200% '" + dir + "/dup_want.png'");
  EXPECT_EQ(CompareAE(dir + "/dup.png", dir + "/dup_want.png"), 0);
}

TEST_F(GameDataSprites, DuplicationEdgesOfThePageScale) {
  // Stored larger than drawn: the scale is 1, not 0.
  const int32_t larger = Sprite_Duplicate(2);
  ASSERT_GE(larger, 0);
  const CSprite* s = Sprite_Data(larger);
  ASSERT_EQ(s->images.size(), 1u);
  // Here the division is 4 / 8, which is 0 in whole numbers. Raised to 1, it leaves the bounding
  // size of 4 as the image size. Word 5 of a 4-wide image is pixel (1, 1), inside the red
  // quadrant.
  EXPECT_EQ(s->images[0]->GetWidth(), 4) << "the bounding size";
  EXPECT_EQ(s->images[0]->Pixels()[5], QuadrantWord(1, 1));
  EXPECT_EQ(s->ownedPageEntries[0].targetWidth, 4);
  // An empty source side: nothing to read back, no copy.
  const int count = Sprite_Count();
  EXPECT_EQ(Sprite_Duplicate(3), -1);
  EXPECT_EQ(Sprite_Count(), count);
  EXPECT_EQ(Sprite_Duplicate(99), -1);
  // A frame without a page entry: the copy shares the game data's entries.
  const int32_t holed = Sprite_Duplicate(4);
  ASSERT_GE(holed, 0);
  EXPECT_EQ(Sprite_Data(holed)->frameCount, 2);
  EXPECT_TRUE(Sprite_Data(holed)->images.empty());
  EXPECT_TRUE(Sprite_Data(holed)->HasGameDataPageEntries());
}

TEST_F(GameDataSprites, ReplacingAGameDataSpriteDropsItsPackedMasks) {
  CSprite* s = Sprite_Data(4);
  // The masks stay packed until they are asked for. Unpacking them first proves that the sprite
  // really has two to lose when it is replaced.
  s->UnpackMasks();
  ASSERT_EQ(s->masks.size(), 2u) << "the game data's masks";
  Convert("-size 8x8 xc:white -fill black -draw 'point 3,3' '" + File("r.png") + "'");
  ASSERT_TRUE(Sprite_Replace(4, "r.png", 1, true, true, false, false, 0, 0));
  ASSERT_EQ(s->masks.size(), 1u);
  // The packed masks have 64 solid pixels each, so a count of 1 can come only from the new file:
  // its white background is removed and the black point at (3, 3) stays.
  EXPECT_EQ(std::count(s->masks[0].begin(), s->masks[0].end(), 1), 1) << "the new image's one solid pixel";
  // Opaque frames build no masks; the old packed ones must not come back.
  ASSERT_TRUE(Sprite_Replace(4, "r.png", 1, true, false, false, false, 0, 0));
  // This call is the real test. Had the replacement only cleared `masks` and kept the packed data,
  // unpacking would fill in two solid masks again.
  s->UnpackMasks();
  EXPECT_TRUE(s->masks.empty());
}

TEST_F(GameDataSprites, AssignSharesGameDataEntriesAndCopiesRunTimeImages) {
  const int32_t target = Sprite_Create();
  ASSERT_TRUE(Sprite_Assign(target, 1));
  CSprite* shared = Sprite_Data(target);
  EXPECT_TRUE(shared->images.empty());
  EXPECT_TRUE(shared->HasGameDataPageEntries());
  EXPECT_EQ(shared->PageEntry(0), Sprite_Data(1)->PageEntry(0)) << "the same page entry";
  EXPECT_EQ(shared->width, 8);
  EXPECT_STREQ(Sprite_GetName(target), ("__newsprite" + std::to_string(target)).c_str());

  // Sprite 1 has only game-data entries, so its duplicate is used as a source with run-time
  // images. That takes Sprite_Assign down its other path, where images, page entries and textures
  // are made anew for the target.
  const int32_t copy = Sprite_Duplicate(1);
  const int32_t second = Sprite_Create();
  ASSERT_TRUE(Sprite_Assign(second, copy));
  const CSprite* s = Sprite_Data(second);
  ASSERT_EQ(s->images.size(), 1u);
  EXPECT_NE(s->images[0].get(), Sprite_Data(copy)->images[0].get()) << "its own image";
  EXPECT_EQ(std::memcmp(s->images[0]->Pixels(), Sprite_Data(copy)->images[0]->Pixels(), 8 * 8 * 4), 0);
  EXPECT_TRUE(s->ownsPageEntries);
  EXPECT_NE(s->textures[0], Sprite_Data(copy)->textures[0]);

  // Valid indices end at Sprite_Count() - 1, so the count itself is the first one outside the
  // table. The checks after it need their order: `second` must be emptied before it can serve as
  // an empty source, and then as an empty target.
  EXPECT_FALSE(Sprite_Assign(Sprite_Count(), 1)) << "a target outside the table";
  ASSERT_TRUE(Sprite_Delete(second));
  EXPECT_FALSE(Sprite_Assign(target, second)) << "from an empty slot";
  EXPECT_TRUE(Sprite_Assign(second, copy)) << "an empty target gets a new sprite";
  EXPECT_TRUE(Sprite_Exists(second));
}

TEST_F(GameDataSprites, MergeResizesByNearestNeighbourAndRefusesGameDataSprites) {
  Convert("-size 4x4 'xc:#FF0000' -fill '#0000FF' -draw 'point 1,2' -draw 'point 3,0' '" + File("m.png") + "'");
  // Doubling turns the blue point (1, 2) into the block from (2, 4) to (3, 5), and (3, 0) into the
  // block from (6, 0) to (7, 1). The points are not symmetric, so swapped axes or a flipped image
  // would not match.
  const std::vector<uint8_t> want = pilRGBA(File("m.png"), dir_.Path(), 8, 8);
  ASSERT_EQ(want.size(), 8u * 8u * 4u);
  const int32_t small = Add("m.png", 1);
  const int32_t target = Sprite_Duplicate(1);
  CSprite* t = Sprite_Data(target);
  t->Merge(*Sprite_Data(small));
  ASSERT_EQ(t->frameCount, 2);
  ASSERT_EQ(t->images.size(), 2u);
  EXPECT_EQ(differences(imageRGBA(*t->images[1]), want), 0) << "2x nearest neighbour";
  EXPECT_EQ(t->textures.size(), 2u);
  EXPECT_GE(t->textures[1], 0);
  EXPECT_EQ(t->ownedPageEntries.size(), 2u);

  // Either side without images: nothing changes.
  t->Merge(*Sprite_Data(1));
  EXPECT_EQ(t->frameCount, 2);
  CSprite* gameData = Sprite_Data(1);
  gameData->Merge(*t);
  EXPECT_EQ(gameData->frameCount, 1);
  EXPECT_TRUE(gameData->images.empty());

  // An empty sprite takes the other's size.
  const int32_t empty = Sprite_Create();
  Sprite_Data(empty)->Merge(*Sprite_Data(small));
  EXPECT_EQ(Sprite_Data(empty)->frameCount, 1);
  EXPECT_EQ(Sprite_Data(empty)->width, 4);
}

TEST_F(GameDataSprites, AlphaFromAnotherSpriteIsTheSmallerOfAlphaAndTheMeanOfRedGreenBlue) {
  Convert("-size 6x5 'gradient:rgba(255,0,0,0.8)-rgba(0,0,255,0.2)' '" + File("dst.png") + "'");
  Convert("-size 4x7 'gradient:#C08040-#104080' -fill '#FFFFFF' -draw 'point 2,1' '" + File("src.png") + "'");
  const int32_t target = Sprite_AddAlpha("dst.png", 1, false, false, 0, 0);
  const int32_t source = Add("src.png", 1);
  ASSERT_GE(target, 0);
  ASSERT_GE(source, 0);
  // Only the shared 4 x 5 area changes; columns 4 and 5 keep their alpha. Both sides of the
  // minimum occur: in the top row alpha is about 204 and the source mean (192 + 128 + 64) / 3 =
  // 128 wins, while in row 4 alpha is about 51 and stays. The white point has a mean of 255 and so
  // lowers nothing.
  Sprite_Data(target)->SetAlphaFromSprite(*Sprite_Data(source));
  // The rule worked out in python3 from PIL's decoding of both files.
  const std::string out = dir_.File("want.raw");
  ASSERT_TRUE(RunCommand("/usr/bin/python3 -c \"import sys; from PIL import Image\n"
                         "d = Image.open(sys.argv[1]).convert('RGBA'); s = Image.open(sys.argv[2]).convert('RGBA')\n"
                         "px = d.load(); sp = s.load()\n"
                         "for y in range(min(d.height, s.height)):\n"
                         "  for x in range(min(d.width, s.width)):\n"
                         "    r, g, b, a = px[x, y]; o = sp[x, y]\n"
                         "    px[x, y] = (r, g, b, min(a, (o[0] + o[1] + o[2]) // 3))\n"
                         "open(sys.argv[3], 'wb').write(d.tobytes())\" '" +
                         File("dst.png") + "' '" + File("src.png") + "' '" + out + "'"));
  const std::vector<uint8_t> want = gtest_util::ReadFile(out);
  const CSprite* t = Sprite_Data(target);
  EXPECT_EQ(differences(imageRGBA(*t->images[0]), want), 0);
  EXPECT_GE(t->textures[0], 0);

  // Game-data sprites on either side are refused and nothing changes.
  const std::vector<uint8_t> before = imageRGBA(*t->images[0]);
  Sprite_Data(target)->SetAlphaFromSprite(*Sprite_Data(1));
  EXPECT_EQ(imageRGBA(*t->images[0]), before);
  Sprite_Data(1)->SetAlphaFromSprite(*Sprite_Data(source));
  EXPECT_TRUE(Sprite_Data(1)->images.empty());
}

TEST_F(GameDataSprites, BitmapsMakeAndAddFramesButNotToGameDataSprites) {
  std::vector<uint32_t> words(6 * 3, 0xFF336699u);
  // The test owns both the loader and the bitmap it hands out. Locals are destroyed in reverse
  // order, so the bitmap goes before its loader, and the loader before the pixel words it was made
  // from.
  std::unique_ptr<BitmapLoader> loader(BitmapLoader_Create(words.data(), 6, 3));
  std::unique_ptr<TBitmap> bitmap(loader->Image(0));
  const int32_t index = Sprite_Create();
  // Copied into a string because the sprite is rebuilt below, and a pointer taken now might not
  // outlive that.
  const std::string name = Sprite_GetName(index);
  CSprite* s = Sprite_Data(index);
  s->CreateFromBitmap(bitmap.get(), true, false, false, true, 2, 1, true);
  EXPECT_EQ(s->frameCount, 1);
  EXPECT_EQ(s->width, 6);
  EXPECT_EQ(s->originX, 2);
  EXPECT_STREQ(s->name, name.c_str()) << "the name kept";
  // A second frame of another size is resized to the sprite's.
  std::vector<uint32_t> other(2 * 2, 0xFF00FF00u);
  std::unique_ptr<BitmapLoader> otherLoader(BitmapLoader_Create(other.data(), 2, 2));
  std::unique_ptr<TBitmap> small(otherLoader->Image(0));
  s->AddFromBitmap(small.get(), false, false, true);
  ASSERT_EQ(s->frameCount, 2);
  EXPECT_EQ(s->images[1]->GetWidth(), 6);
  // Word 17 is the last of the 6 x 3 = 18 pixels, at (5, 2), so the resized frame is filled to its
  // far corner.
  EXPECT_EQ(s->images[1]->Pixels()[17], 0xFF00FF00u);
  EXPECT_EQ(s->ownedPageEntries.size(), 2u);
  // A game-data sprite keeps no images to add to.
  Sprite_Data(1)->AddFromBitmap(small.get(), false, false, true);
  EXPECT_EQ(Sprite_Data(1)->frameCount, 1);
  EXPECT_TRUE(Sprite_Data(1)->images.empty());
}

TEST_F(RuntimeSprites, DeleteReplaceAndTheirIndices) {
  Convert("-size 4x4 'xc:#102030' '" + File("a.png") + "'");
  Convert("-size 6x2 'xc:#405060' '" + File("b.png") + "'");
  std::vector<int32_t> invalidated;
  // The hook is a lambda without captures, so it cannot hold a reference to the local vector. It
  // reaches the vector through this static pointer, which is set again on each run.
  static std::vector<int32_t>* s_seen;
  s_seen = &invalidated;
  g_SpriteInvalidateInstanceBounds = [](int32_t sprite) { s_seen->push_back(sprite); };
  const int32_t a = Add("a.png", 1);
  ASSERT_GE(a, 0);
  ASSERT_TRUE(Sprite_Replace(a, "b.png", 2, false, false, false, false, 0, 0));
  EXPECT_EQ(Sprite_Data(a)->width, 3);
  EXPECT_EQ(Sprite_Data(a)->frameCount, 2);
  EXPECT_EQ(invalidated, std::vector<int32_t>{a}) << "its instances get a new box";
  EXPECT_FALSE(Sprite_Replace(a, "none.png", 1, false, false, false, false, 0, 0));
  EXPECT_FALSE(Sprite_Replace(Sprite_Count(), "b.png", 1, false, false, false, false, 0, 0));
  EXPECT_TRUE(Sprite_ReplaceAlpha(a, "a.png", 1, false, false, 0, 0));
  EXPECT_EQ(Sprite_Data(a)->width, 4);

  const int count = Sprite_Count();
  // The name must be copied before the delete, since it is looked up twice afterwards: once to
  // show that it is gone, and once to show that a sprite made in the same slot gets the same name
  // again.
  const std::string name = Sprite_GetName(a);
  EXPECT_TRUE(Sprite_Delete(a));
  EXPECT_FALSE(Sprite_Delete(a));
  EXPECT_FALSE(Sprite_Exists(a));
  EXPECT_EQ(Sprite_Count(), count) << "the slot stays";
  EXPECT_EQ(Sprite_Find(name.c_str()), -1);
  EXPECT_STREQ(Sprite_GetName(a), "<undefined>");
  // Replacing into the emptied slot makes a sprite there again.
  ASSERT_TRUE(Sprite_Replace(a, "b.png", 1, false, false, false, false, 0, 0));
  EXPECT_EQ(Sprite_Find(name.c_str()), a);
}

TEST_F(RuntimeSprites, UrlAddsStartARequestAndLeaveTheSpriteEmptyAndUnnamed) {
  static std::vector<std::pair<std::string, SpriteURLRequest>> s_started;
  s_started.clear();
  g_SpriteUrlHooks.startGet = [](const char* url, SpriteURLRequest* request) {
    // The starter is handed the request and frees it here, so the copy has to be made first. The
    // checks below read only that copy.
    s_started.emplace_back(url, *request);
    Sprite_URLFree(request);
    return true;
  };
  const int32_t index = Sprite_Add("https://127.0.0.1/a.png", 3, true, false, true, true, 4, 5);
  // Cleared before the first ASSERT, which could otherwise leave the test with the hook still
  // installed. The replacement by URL at the end also relies on there being no starter.
  g_SpriteUrlHooks.startGet = nullptr;
  ASSERT_GE(index, 0);
  ASSERT_EQ(s_started.size(), 1u);
  EXPECT_EQ(s_started[0].first, "https://127.0.0.1/a.png");
  const SpriteURLRequest& r = s_started[0].second;
  EXPECT_EQ(r.index, index);
  EXPECT_EQ(r.frames, 3);
  EXPECT_EQ(r.xOrigin, 4);
  EXPECT_EQ(r.yOrigin, 5);
  EXPECT_EQ(r.flags, SpriteURLRequest::kPrecise | SpriteURLRequest::kSmooth | SpriteURLRequest::kPreload);
  const CSprite* s = Sprite_Data(index);
  EXPECT_EQ(s->frameCount, 0);
  EXPECT_EQ(s->name, nullptr) << "named by the completion";
  EXPECT_EQ(Sprite_Find(Sprite_GetName(index)), index) << "but found by name at once";
  // Replacing by URL answers false at once and starts nothing without a starter.
  EXPECT_FALSE(Sprite_Replace(index, "http://127.0.0.1/b.png", 1, false, false, false, false, 0, 0));
  EXPECT_EQ(s_started.size(), 1u);
}

TEST_F(RuntimeSprites, PixelsFromMemoryKeepTheirAlpha) {
  // Two pixels in one row, cut into two frames of one pixel each. The bytes FF 00 00 80 become the
  // word 0x80FF0000, so red and blue change places while the half alpha is kept.
  const uint8_t rgba[] = {0xFF, 0x00, 0x00, 0x80, 0x00, 0x00, 0xFF, 0xFF};  // red at half alpha, blue
  const int32_t index = Sprite_AddFromPixels(rgba, 2, 1, 2, false, false, 0, 0);
  ASSERT_GE(index, 0);
  const CSprite* s = Sprite_Data(index);
  ASSERT_EQ(s->frameCount, 2);
  EXPECT_EQ(s->images[0]->Pixels()[0], 0x80FF0000u);
  EXPECT_EQ(s->images[1]->Pixels()[0], 0xFF0000FFu);
  EXPECT_EQ(Sprite_AddFromPixels(nullptr, 2, 1, 1, false, false, 0, 0), -1);
}

TEST_F(RuntimeSprites, UrlCompletionsFillTheSpriteOnlyOnStatus200WithImageData) {
  Convert("-size 8x3 'xc:#804020' '" + File("u.png") + "'");
  const std::vector<uint8_t> png = gtest_util::ReadFile(File("u.png"));
  const std::vector<uint8_t> text = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
  struct Case {
    const char* name;
    int32_t status;
    const std::vector<uint8_t>* body;
    // The status expected in the map, separate from the HTTP status. It is -1 only when no data
    // came; a 404 with a body and a body that cannot be decoded both give 0, so 0 alone does not
    // mean that the sprite was filled.
    double wantStatus;
    int frames;
    bool decodeLine;
  };
  const std::vector<uint8_t> none;
  for (const Case& c : {Case{"404 with a body", 404, &png, 0, 0, false}, Case{"no data", 200, &none, -1, 0, false},
                        Case{"200 with non-image data", 200, &text, 0, 0, true},
                        Case{"200 with a PNG", 200, &png, 0, 2, false}}) {
    SCOPED_TRACE(c.name);
    const int32_t index = Sprite_Create();
    SpriteURLRequest request;
    request.index = index;
    request.frames = 2;
    request.xOrigin = 3;
    request.flags = SpriteURLRequest::kPrecise;
    int32_t map = -1;
    ConsoleCapture console;
    // An empty body is passed as a null pointer, because data() on an empty vector need not be
    // null. For the PNG, 8 columns in 2 frames make each frame 4 wide.
    EXPECT_EQ(Sprite_URLLoaded("http://127.0.0.1/u.png", request, c.status, c.body->empty() ? nullptr : c.body->data(),
                               int32_t(c.body->size()), &map),
              60);
    ExpectImageLoadedMap(map, "http://127.0.0.1/u.png", index, c.status, c.wantStatus);
    const CSprite* s = Sprite_Data(index);
    EXPECT_EQ(s->frameCount, c.frames);
    if (c.frames > 0) {
      EXPECT_EQ(s->width, 4);
      EXPECT_EQ(s->originX, 3);
      EXPECT_EQ(s->images[1]->Pixels()[0], 0xFF804020u);
    }
    // Comparing the two truth values checks both directions: the line must appear for the
    // non-image body and must be absent in the other cases, the 404 among them.
    EXPECT_EQ(console.Text().find("Failed to decode data in Sprite_Add http://127.0.0.1/u.png") != std::string::npos,
              c.decodeLine)
        << console.Text();
    // The completion leaves the map to its caller, so each case destroys its own.
    DsMap_Destroy(map);
  }
  // A slot emptied before the completion: only the map is made.
  const int32_t gone = Sprite_Create();
  ASSERT_TRUE(Sprite_Delete(gone));
  SpriteURLRequest request;
  request.index = gone;
  int32_t map = -1;
  EXPECT_EQ(Sprite_URLLoaded("http://127.0.0.1/u.png", request, 200, png.data(), int32_t(png.size()), &map), 60);
  EXPECT_FALSE(Sprite_Exists(gone));
  DsMap_Destroy(map);
}

}  // namespace
