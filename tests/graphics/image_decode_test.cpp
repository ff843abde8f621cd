// Decoding checked against ImageMagick and python3-pil on a corpus those
// tools write at test time (make_image_corpus.py).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/mem_alloc.h"
#include "graphics/image_decode.h"
#include "test_util.h"
#include "../support/oracle.h"

using gtest_util::ConsoleCapture;
using gtest_util::ReadFile;
using gtest_util::Shell;
using gtest_util::TempDir;

namespace {

// Four bytes per pixel, rows packed without padding. The sizes start at -1, so a reference that
// could not be measured does not match a decoded image.
struct Pixels {
  int width = -1;
  int height = -1;
  std::vector<uint8_t> bytes;
};

class ImageCorpus : public ::testing::Test {
 protected:
  // The corpus is made once per build tree and script text: written to a
  // fresh folder, then renamed into place, so parallel test processes either
  // make it or find it whole.
  static void SetUpTestSuite() {
    // Without the tools s_ready stays false; SetUp checks for them by name before it asserts on
    // s_ready.
    if (!gtest_util::HaveTool("convert") || Shell("/usr/bin/python3 -c 'import PIL'") != 0) return;
    const std::string script = std::string(QB_SOURCE_DIR) + "/tests/graphics/make_image_corpus.py";
    const std::vector<uint8_t> text = ReadFile(script);
    // Hashing the script's text puts an edited script's corpus in a new folder, so files from the
    // old script are not reused.
    const size_t key = std::hash<std::string>()(std::string(text.begin(), text.end()));
    s_path = std::string(QB_BINARY_DIR) + "/graphics_corpus_" + std::to_string(key);
    if (gtest_util::FileExists(s_path + "/done")) {
      s_ready = true;
      return;
    }
    TempDir fresh;
    // The && chain creates "done" only after the script has succeeded, so a folder holding it is
    // complete.
    if (Shell("/usr/bin/python3 '" + script + "' '" + fresh.Path() + "' && touch '" + fresh.Path() + "/done'") != 0) {
      return;
    }
    std::rename(fresh.Path().c_str(), s_path.c_str());  // losing the race leaves the winner's copy
    // Looking for the marker instead of testing rename's result covers both outcomes of the race.
    s_ready = gtest_util::FileExists(s_path + "/done");
  }
  void SetUp() override {
    REQUIRE_PROGRAM("convert", "imagemagick");
    REQUIRE_PYTHON_MODULE("PIL", "python3-pil");
    ASSERT_TRUE(s_ready) << "tests/graphics/make_image_corpus.py did not make the corpus";
  }

  static std::string File(const std::string& name) { return s_path + "/" + name; }
  static std::vector<uint8_t> Bytes(const std::string& name) { return ReadFile(File(name)); }

  // ImageMagick's RGBA of the first image; a GIF's is flattened onto its
  // page (the logical screen) over transparent black.
  static Pixels Reference(const std::string& name) {
    Pixels p;
    std::string size;
    // "[0]" selects the first image, which matters for an animated GIF.
    Shell("identify -format '%W %H\\n' '" + File(name) + "[0]'", &size);
    if (sscanf(size.c_str(), "%d %d", &p.width, &p.height) != 2) return p;
    std::string raw;
    const bool gif = name.size() > 4 && name.compare(name.size() - 4, 4, ".gif") == 0;
    // With -depth 8 convert writes one byte per channel, so 16-bit files also come out as four
    // bytes per pixel.
    Shell("convert '" + File(name) + "[0]' " + (gif ? "-background none -flatten " : "") +
              "-depth 8 rgba:- 2>/dev/null",
          &raw);
    p.bytes.assign(raw.begin(), raw.end());
    return p;
  }

  // python3-pil's RGBA (used for JPEG).
  static Pixels PilReference(const std::string& name) {
    Pixels p;
    std::string raw;
    // The size line goes through the text layer and the pixels through the buffer beneath it;
    // without the flush between them the pixels could come out ahead of the size.
    Shell("/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]).convert('RGBA'); "
        "sys.stdout.write('%d %d\\n' % im.size); sys.stdout.flush(); sys.stdout.buffer.write(im.tobytes())\" '" +
            File(name) + "'",
        &raw);
    // The first newline ends the size line, and later newline bytes are pixel data. For "48 32"
    // the newline is at offset 5 and the pixels start at 6.
    const size_t eol = raw.find('\n');
    if (eol == std::string::npos || sscanf(raw.c_str(), "%d %d", &p.width, &p.height) != 2) return p;
    p.bytes.assign(raw.begin() + static_cast<long>(eol) + 1, raw.end());
    return p;
  }

  static std::string s_path;
  static bool s_ready;
};

std::string ImageCorpus::s_path;
bool ImageCorpus::s_ready = false;

// Takes a decoder's result; the sizes are read after the call has set them.
Pixels Take(uint8_t* data, const int& width, const int& height) {
  // Takes ownership of the decoder's buffer: the pixels are copied and the buffer freed, so the
  // caller must not use it again. A null result leaves the bytes empty and keeps the sizes the
  // decoder set.
  Pixels p;
  p.width = width;
  p.height = height;
  if (data != nullptr) p.bytes.assign(data, data + static_cast<size_t>(width) * height * 4);
  MemFree(data);
  return p;
}

// Compares RGBA pixels; `bgr` reads ours as blue, green, red, alpha. Colour
// is compared only where the reference is not fully transparent.
void ExpectSame(const Pixels& ours, const Pixels& ref, bool bgr, int tolerance) {
  // The loop indexes both arrays by the reference's length, so the sizes must agree first. A
  // failed ASSERT leaves only this function; the calling test goes on to its next file.
  ASSERT_EQ(ours.width, ref.width);
  ASSERT_EQ(ours.height, ref.height);
  ASSERT_EQ(ours.bytes.size(), ref.bytes.size());
  int reported = 0;
  for (size_t i = 0; i < ref.bytes.size(); i += 4) {
    // With bgr set, an opaque pixel of red 255, green 128, blue 0 is stored by us as 0, 128, 255,
    // 255, so red is taken from offset 2 and blue from offset 0.
    const uint8_t r = ours.bytes[i + (bgr ? 2 : 0)], g = ours.bytes[i + 1], b = ours.bytes[i + (bgr ? 0 : 2)];
    const uint8_t a = ours.bytes[i + 3];
    const bool opaqueRef = ref.bytes[i + 3] != 0;
    const bool same = std::abs(a - ref.bytes[i + 3]) <= tolerance &&
                      (!opaqueRef || (std::abs(r - ref.bytes[i]) <= tolerance &&
                                      std::abs(g - ref.bytes[i + 1]) <= tolerance &&
                                      std::abs(b - ref.bytes[i + 2]) <= tolerance));
    // Only the first five mismatches are printed, which keeps a wholly wrong image from flooding
    // the log; one is enough to fail the test.
    if (!same && reported++ < 5) {
      ADD_FAILURE() << "pixel " << i / 4 << ": ours " << +r << "," << +g << "," << +b << "," << +a << " reference "
                    << +ref.bytes[i] << "," << +ref.bytes[i + 1] << "," << +ref.bytes[i + 2] << ","
                    << +ref.bytes[i + 3];
    }
  }
}

TEST_F(ImageCorpus, PngOfEveryColourTypeAndDepthMatchesImageMagick) {
  struct Case {
    const char* name;
    // For the sample 0x12FF dropping the low byte gives 0x12 while rounding gives 0x13, a
    // difference of 1.
    int tolerance;  // 16-bit samples: libpng drops the low byte, ImageMagick rounds
  };
  const Case cases[] = {{"rgba.png", 0},   {"rgb.png", 0},          {"grey.png", 0},    {"grey_alpha.png", 0},
                        {"palette.png", 0}, {"palette_trns.png", 0}, {"grey1.png", 0},   {"grey2.png", 0},
                        {"grey4.png", 0},   {"rgb16.png", 1},        {"rgba16.png", 0},  {"grey16.png", 1},
                        {"interlaced.png", 0}, {"big.png", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> data = Bytes(c.name);
    int w = 0, h = 0;
    Pixels ours = Take(GR_DecodePNG(data.data(), data.size(), &w, &h, false), w, h);
    ExpectSame(ours, Reference(c.name), false, c.tolerance);
  }
}

TEST_F(ImageCorpus, ColourKeyOfRgbPngIsNotTransparency) {
  // Only palette images take their transparency chunk; RGB and grey images
  // get an opaque alpha channel whatever their chunk says.
  const std::vector<uint8_t> data = Bytes("rgb_trns.png");
  int w = 0, h = 0;
  Pixels ours = Take(GR_DecodePNG(data.data(), data.size(), &w, &h, false), w, h);
  Pixels ref = Reference("rgb_trns.png");
  ASSERT_EQ(ref.bytes.size(), 5u * 4 * 4);
  // Pixel (1,1) of the 5-wide image starts at byte (1 * 5 + 1) * 4 = 24, so its alpha is byte 27.
  // This proves the file really has a colour key that the decoder could have applied.
  EXPECT_EQ(ref.bytes[(1 * 5 + 1) * 4 + 3], 0);  // ImageMagick honours the key
  // Opaque alpha is what our decoder should give, and it also makes ExpectSame compare the colour
  // of the keyed pixels, which it would skip at alpha 0.
  for (size_t i = 3; i < ref.bytes.size(); i += 4) ref.bytes[i] = 255;
  ExpectSame(ours, ref, false, 0);
  EXPECT_EQ(ours.bytes[(1 * 5 + 1) * 4 + 0], 10);
}

TEST_F(ImageCorpus, EachPngDecodeReturnsItsOwnImage) {
  // A second decode before the first is freed used to hand back the first image.
  const std::vector<uint8_t> a = Bytes("rgb.png");
  const std::vector<uint8_t> b = Bytes("grey.png");
  int wa = 0, ha = 0, wb = 0, hb = 0;
  uint8_t* first = GR_DecodePNG(a.data(), a.size(), &wa, &ha, false);
  uint8_t* second = GR_DecodePNG(b.data(), b.size(), &wb, &hb, false);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  // The second image is compared and freed while the first is still held, so the first must
  // survive both the later decode and that free.
  ExpectSame(Take(second, wb, hb), Reference("grey.png"), false, 0);
  ExpectSame(Take(first, wa, ha), Reference("rgb.png"), false, 0);
}

TEST_F(ImageCorpus, BadPngGivesNoImageAndMinusOneSizes) {
  struct Case {
    const char* name;
    const char* log;
  };
  const Case cases[] = {
      {"truncated.png", "ReadPNG :: a PNG error occured"},
      {"huge.png", "ReadPNG :: a PNG error occured"},
      {"wide.png", "ReadPNG :: a PNG error occured"},
      {"colour.jpg", "Not a PNGReadPNG :: a PNG error occured"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> data = Bytes(c.name);
    ConsoleCapture console;
    int w = 0, h = 0;
    EXPECT_EQ(GR_DecodePNG(data.data(), data.size(), &w, &h, false), nullptr);
    EXPECT_EQ(w, -1);
    EXPECT_EQ(h, -1);
    // The text is checked before the header-only call below, so nothing that call prints can enter
    // the comparison. The last case shows two messages run together, as neither ends in a newline.
    EXPECT_EQ(console.Text(), c.log);
    // At most 8 bytes are passed, which is just the PNG signature; the width and height come after
    // it, so there is no size to report.
    EXPECT_FALSE(GR_DecodeTexturePage(data.data(), std::min<size_t>(data.size(), 8), &w, &h, false));
  }
}

TEST_F(ImageCorpus, PngIntoCallerBufferRefusesABufferTooSmall) {
  const std::vector<uint8_t> data = Bytes("rgba.png");
  // The image is 13 x 7, so it needs exactly 364 bytes: 363 must be refused and 364 accepted.
  std::vector<uint8_t> buffer(13 * 7 * 4);
  int w = 0, h = 0;
  ConsoleCapture console;
  EXPECT_FALSE(GR_DecodePNGInto(data.data(), data.size(), &w, &h, buffer.data(), buffer.size() - 1, false));
  EXPECT_EQ(w, -1);
  ASSERT_TRUE(GR_DecodePNGInto(data.data(), data.size(), &w, &h, buffer.data(), buffer.size(), false));
  Pixels ours;
  ours.width = w;
  ours.height = h;
  ours.bytes = buffer;
  ExpectSame(ours, Reference("rgba.png"), false, 0);
}

TEST_F(ImageCorpus, GifDecodesOntoTheScreenCanvasAsImageMagickFlattensIt) {
  for (const char* name : {"trans.gif", "opaque.gif", "sub.gif", "interlaced.gif", "anim.gif"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> data = Bytes(name);
    int w = 0, h = 0;
    // The GIF decoder's pixels are in blue, green, red, alpha order, hence bgr is true here but
    // false for PNG and JPEG.
    ExpectSame(Take(GR_DecodeGIF(data.data(), data.size(), &w, &h), w, h), Reference(name), true, 0);
  }
}

TEST_F(ImageCorpus, GifWithoutGlobalMapOrWithIndexesPastTheMap) {
  for (const char* name : {"local_map.gif", "short_map.gif"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> data = Bytes(name);
    int w = 0, h = 0;
    uint8_t* px = GR_DecodeGIF(data.data(), data.size(), &w, &h);
    ASSERT_NE(px, nullptr);
    // The corpus carries the expected bytes for these two files, already in the decoder's own
    // channel order, so they are compared directly without ImageMagick.
    const std::vector<uint8_t> expected = Bytes(std::string(name) + ".expect");
    ASSERT_EQ(static_cast<size_t>(w) * h * 4, expected.size());
    EXPECT_EQ(std::vector<uint8_t>(px, px + expected.size()), expected);
    MemFree(px);
  }
}

TEST_F(ImageCorpus, GifTransparencyBitClearMeansNoTransparentPixel) {
  std::vector<uint8_t> data = Bytes("trans.gif");
  // Find the graphic control block (21 F9 04 flags ...) and clear its bit 0.
  bool cleared = false;
  for (size_t i = 0; i + 3 < data.size(); ++i) {
    if (data[i] == 0x21 && data[i + 1] == 0xF9 && data[i + 2] == 4) {
      // Only bit 0 is cleared; the disposal bits and the transparent index stay. A flags byte of
      // 0x09 becomes 0x08, and the index that is still stored must then be ignored.
      data[i + 3] &= 0xFE;
      cleared = true;
      break;
    }
  }
  ASSERT_TRUE(cleared);
  int w = 0, h = 0;
  Pixels ours = Take(GR_DecodeGIF(data.data(), data.size(), &w, &h), w, h);
  ASSERT_EQ(ours.bytes.size(), 11u * 6 * 4);
  for (size_t i = 3; i < ours.bytes.size(); i += 4) ASSERT_EQ(ours.bytes[i], 255) << "pixel " << i / 4;
}

TEST_F(ImageCorpus, JpegMatchesPil) {
  for (const char* name : {"colour.jpg", "grey.jpg", "progressive.jpg"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> data = Bytes(name);
    int w = 0, h = 0;
    // JPEG has no alpha, and PIL's conversion to RGBA fills in 255, so this also requires opaque
    // alpha from our decoder.
    ExpectSame(Take(GR_DecodeJPEG(data.data(), data.size(), &w, &h), w, h), PilReference(name), false, 0);
  }
}

TEST_F(ImageCorpus, BadGifAndJpegGiveNoImage) {
  // The GIF is read whole: one without its trailer is refused too.
  for (const char* name : {"truncated.gif", "no_trailer.gif", "not.jpg", "rgba.png"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> data = Bytes(name);
    int w = 0, h = 0;
    EXPECT_EQ(GR_DecodeGIF(data.data(), data.size(), &w, &h), nullptr);
    EXPECT_EQ(GR_DecodeJPEG(data.data(), data.size(), &w, &h), nullptr);
  }
}

TEST_F(ImageCorpus, CutJpegEndsAtTheDataInsteadOfReadingPastIt) {
  // The source ends the stream with an end-of-image marker: the rows that
  // were present decode, the rest is filled, and nothing reads past the data.
  const std::vector<uint8_t> whole = Bytes("colour.jpg");
  const std::vector<uint8_t> cut = Bytes("truncated.jpg");
  // The copy is sized to the data alone, which lets a memory checker notice a read just past its
  // end.
  std::vector<uint8_t> exact(cut.begin(), cut.end());
  int w = 0, h = 0;
  uint8_t* px = GR_DecodeJPEG(exact.data(), exact.size(), &w, &h);
  ASSERT_NE(px, nullptr);
  // The size comes from the JPEG header, so the cut image still reports its full 48 x 32.
  EXPECT_EQ(w, 48);
  EXPECT_EQ(h, 32);
  MemFree(px);
  // The shortest cut keeps only the two-byte start marker. No result is required of these cuts,
  // only that the decoder returns.
  for (size_t n : {size_t{2}, size_t{20}, whole.size() / 8}) {
    SCOPED_TRACE(n);
    std::vector<uint8_t> head(whole.begin(), whole.begin() + static_cast<long>(n));
    MemFree(GR_DecodeJPEG(head.data(), head.size(), &w, &h));
  }
}

TEST(ImageScale, TexturePageIsHalvedOnceForScaleTwo) {
  // 1024 x 1024 page: decoded and halved to 512 x 512, and the header alone
  // reports 512 x 512 as well.
  TempDir dir;
  REQUIRE_PROGRAM("convert", "imagemagick");
  ASSERT_EQ(Shell("convert -size 1024x1024 plasma:fractal -seed 7 PNG32:'" + dir.File("page.png") + "'"), 0);
  const std::vector<uint8_t> data = ReadFile(dir.File("page.png"));
  g_TextureGlobalScale = 2;
  int w = 0, h = 0;
  uint8_t* px = GR_DecodePNG(data.data(), data.size(), &w, &h, true);
  int pw = 0, ph = 0;
  EXPECT_TRUE(GR_DecodeTexturePage(data.data(), data.size(), &pw, &ph, true));
  int fw = 0, fh = 0;
  // The scale is still 2 here, but the last argument is false, so this decode stays at 1024 x 1024
  // and can serve as the source for the means below.
  uint8_t* full = GR_DecodePNG(data.data(), data.size(), &fw, &fh, false);
  // The scale is a global, so it is put back before the first ASSERT; an ASSERT that fails leaves
  // the test and would pass the scale on to later tests.
  g_TextureGlobalScale = 1;
  ASSERT_NE(px, nullptr);
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(w, 512);
  EXPECT_EQ(h, 512);
  EXPECT_EQ(pw, 512);
  EXPECT_EQ(ph, 512);
  // Each pixel is the truncated mean of its 2 x 2 source block.
  for (int y : {0, 17, 511}) {
    for (int x : {0, 300, 511}) {
      for (int c = 0; c < 4; ++c) {
        auto at = [&](int sx, int sy) { return full[(static_cast<size_t>(sy) * 1024 + sx) * 4 + c]; };
        // Integer division drops the remainder: 10, 11, 11 and 11 add up to 43 and give 10. At x =
        // 511 the block covers columns 1022 and 1023, the last ones of the source.
        const int mean = (at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1)) / 4;
        ASSERT_EQ(px[(static_cast<size_t>(y) * 512 + x) * 4 + c], mean) << x << "," << y << " channel " << c;
      }
    }
  }
  MemFree(px);
  MemFree(full);
}

TEST(ImageScale, ASideBelowTwoStopsTheHalving) {
  TempDir dir;
  REQUIRE_PROGRAM("convert", "imagemagick");
  ASSERT_EQ(Shell("convert -size 1x300 gradient: PNG32:'" + dir.File("thin.png") + "'"), 0);
  const std::vector<uint8_t> data = ReadFile(dir.File("thin.png"));
  // Halving a width of 1 would give 0, so the image must stay whole: the height of 300 is not
  // halved on its own either.
  g_TextureGlobalScale = 4;
  int w = 0, h = 0;
  uint8_t* px = GR_DecodePNG(data.data(), data.size(), &w, &h, true);
  g_TextureGlobalScale = 1;
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(w, 1);
  EXPECT_EQ(h, 300);
  MemFree(px);
}

}  // namespace

namespace {

// Seeded byte damage: flipped bytes, cut ends, spliced runs. Under the
// sanitizers every decoder must refuse or decode without touching memory
// outside its input and output.
std::vector<uint8_t> Damage(const std::vector<uint8_t>& data, uint32_t seed) {
  std::vector<uint8_t> out = data;
  // The + 1 starts seed 0 at state 1; a xorshift generator at 0 would return 0 for ever. From 1
  // the first value is 270369, which is divisible by 3, so seed 0 flips bits.
  uint32_t state = seed * 2654435761u + 1;
  auto next = [&]() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  if (out.empty()) return out;
  switch (next() % 3) {
    case 0:
      // Makes one to four flips: the limit is drawn again on each pass, is at least 1 and never
      // exceeds 4. Two flips may hit the same bit and cancel out.
      for (int i = 0; i < 1 + static_cast<int>(next() % 4); ++i) out[next() % out.size()] ^= static_cast<uint8_t>(1u << (next() % 8));
      break;
    case 1:
      // The new length is 0 to size - 1, so the result is always shorter and can be empty.
      out.resize(next() % out.size());
      break;
    default: {
      const size_t at = next() % out.size();
      const size_t from = next() % out.size();
      // The later of the two offsets limits the run, so both ranges stay inside: with 100 bytes,
      // at 90 and from 40, at most 10 bytes are copied. Reading from the untouched input means
      // overlapping ranges do no harm.
      const size_t n = std::min(out.size() - std::max(at, from), static_cast<size_t>(next() % 64));
      std::copy(data.begin() + static_cast<long>(from), data.begin() + static_cast<long>(from + n), out.begin() + static_cast<long>(at));
      break;
    }
  }
  return out;
}

TEST_F(ImageCorpus, DamagedFilesDecodeOrFailCleanly) {
  // Collects the decoders' error lines, which would otherwise fill the test output.
  ConsoleCapture quiet;
  for (const char* name : {"rgba.png", "palette_trns.png", "interlaced.png", "grey2.png", "trans.gif",
                           "interlaced.gif", "sub.gif", "colour.jpg", "progressive.jpg"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> data = Bytes(name);
    // The seeds are fixed, so a failing file and seed can be repeated. Nine files with 150 seeds
    // give 1350 damaged inputs, and each goes through every decoder whatever its format.
    for (uint32_t seed = 0; seed < 150; ++seed) {
      const std::vector<uint8_t> bad = Damage(data, seed);
      int w = 0, h = 0;
      uint8_t* px = GR_DecodePNG(bad.data(), bad.size(), &w, &h, false);
      if (px != nullptr) {
        // A damaged file may still decode, but an image that is returned must have real sizes.
        ASSERT_TRUE(w > 0 && h > 0);
      }
      MemFree(px);
      MemFree(GR_DecodeGIF(bad.data(), bad.size(), &w, &h));
      MemFree(GR_DecodeJPEG(bad.data(), bad.size(), &w, &h));
      GR_DecodeTexturePage(bad.data(), bad.size(), &w, &h, false);
    }
  }
}

}  // namespace
