// Collision masks and precise tests. Masks are packed by python3-pil in mode
// "1" (the same bit order as the game data) and the tests' answers are
// checked against a brute-force walk that places every solid mask pixel in
// the room and looks for it.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

#include "graphics/sprite.h"
#include "sprite_game.h"
#include "test_util.h"
#include "../support/oracle.h"

using gtest_util::ReadFile;
using gtest_util::Shell;
using gtest_util::TempDir;

namespace {

constexpr int kW = 13;  // not a multiple of 8: rows are padded
constexpr int kH = 9;
constexpr int kMasks = 3;

struct PilMasks {
  std::vector<uint8_t> packed;
  std::vector<std::string> pixels;  // "0"/"1" per pixel, one string per mask
};

class PackedMasks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (Shell("/usr/bin/python3 -c 'import PIL'") != 0) return;
    TempDir dir;
    const std::string script = std::string(QB_SOURCE_DIR) + "/tests/graphics/make_masks.py";
    const std::string out = dir.File("m");
    if (Shell("/usr/bin/python3 '" + script + "' '" + out + "' " + std::to_string(kW) + " " + std::to_string(kH) + " " +
              std::to_string(kMasks) + " 5") != 0) {
      return;
    }
    s_masks.packed = ReadFile(out + ".bin");
    std::ifstream text(out + ".txt");
    for (std::string line; std::getline(text, line);) s_masks.pixels.push_back(line);
  }
  void SetUp() override {
    REQUIRE_PYTHON_MODULE("PIL", "python3-pil");
    ASSERT_EQ(s_masks.pixels.size(), size_t(kMasks)) << "tests/graphics/make_masks.py did not make the masks";
    Sprite_FreeAll();
    gamepack::SpriteAsset s;
    s.name = "spr_mask";
    s.width = kW;
    s.height = kH;
    s.originX = 4;
    s.originY = 2;
    s.frames.assign(kMasks, gamepack::PageEntryFields{0, 0, kW, kH, 0, 0, kW, kH, kW, kH, 0});
    for (const std::string& pixels : s_masks.pixels) {
      std::vector<uint8_t> mask;
      for (char ch : pixels) mask.push_back(ch == '1');
      s.masks.push_back(mask);
    }
    m_game = BuildSpriteGame({s}, false);
    ASSERT_TRUE(Sprite_Load(m_game.View(), m_game.offset, m_game.length, false));
    m_sprite = Sprite_Data(0);
  }
  void TearDown() override { Sprite_FreeAll(); }

  bool MaskPixel(int mask, int i, int j) const {
    return s_masks.pixels[static_cast<size_t>(mask)][static_cast<size_t>(j * kW + i)] == '1';
  }

  // Room pixels covered by the solid pixels of `mask` drawn at (x, y) with
  // integer scales and no rotation: mask pixel i covers room columns
  // x + (i - ox) s .. x + (i - ox + 1) s - 1 for s > 0, and the mirrored
  // columns x + (i - ox + 1) s + 1 .. x + (i - ox) s for s < 0.
  std::set<std::pair<int, int>> Covered(int mask, int x, int y, int sx, int sy) const {
    std::set<std::pair<int, int>> room;
    auto span = [](int i, int o, int s, int* lo, int* hi) {
      if (s > 0) {
        *lo = (i - o) * s;
        *hi = (i - o + 1) * s - 1;
      } else {
        *lo = (i - o + 1) * s + 1;
        *hi = (i - o) * s;
      }
    };
    for (int j = 0; j < kH; ++j) {
      for (int i = 0; i < kW; ++i) {
        if (!MaskPixel(mask, i, j)) continue;
        int x0, x1, y0, y1;
        span(i, m_sprite->originX, sx, &x0, &x1);
        span(j, m_sprite->originY, sy, &y0, &y1);
        for (int py = y0; py <= y1; ++py)
          for (int px = x0; px <= x1; ++px) room.insert({x + px, y + py});
      }
    }
    return room;
  }

  // The drawn extent of the frame in the room (what the instance box is).
  RectI Extent(int x, int y, int sx, int sy) const {
    const int a = x - m_sprite->originX * sx, b = x + (kW - m_sprite->originX) * sx;
    const int c = y - m_sprite->originY * sy, d = y + (kH - m_sprite->originY) * sy;
    return {std::min(a, b), std::min(c, d), std::max(a, b) - 1, std::max(c, d) - 1};
  }

  static PilMasks s_masks;
  SpriteGame m_game;
  CSprite* m_sprite = nullptr;
};

PilMasks PackedMasks::s_masks;

TEST_F(PackedMasks, GamepackPacksAsPilDoes) {
  // The chunk's packed bytes right after the mask count equal PIL's mode "1" bytes.
  const uint32_t record = m_game.Record(0);
  const uint32_t masksAt = record + 60 + 4 * kMasks + 4;
  ASSERT_LE(masksAt + s_masks.packed.size(), m_game.file.size());
  EXPECT_EQ(std::vector<uint8_t>(m_game.file.begin() + masksAt, m_game.file.begin() + masksAt + static_cast<long>(s_masks.packed.size())),
            s_masks.packed);
}

TEST_F(PackedMasks, UnpackedMasksEqualPilPixels) {
  ASSERT_FALSE(m_sprite->masksBuilt);  // unpacked on first use only
  m_sprite->UnpackMasks();
  ASSERT_TRUE(m_sprite->masksBuilt);
  EXPECT_TRUE(m_sprite->maskPerFrame);
  ASSERT_EQ(m_sprite->masks.size(), static_cast<size_t>(kMasks));
  for (int m = 0; m < kMasks; ++m) {
    std::string ours;
    for (uint8_t b : m_sprite->masks[static_cast<size_t>(m)]) ours += b ? '1' : '0';
    EXPECT_EQ(ours, s_masks.pixels[static_cast<size_t>(m)]) << "mask " << m;
  }
}

TEST_F(PackedMasks, RectangleEllipseAndPointMatchABruteForceWalk) {
  const int x = 50, y = 30;
  struct Scale {
    int sx, sy;
  };
  const Scale scales[] = {{1, 1}, {2, 1}, {3, 2}, {-1, 1}, {-2, -3}, {1, -1}};
  uint32_t rng = 12345;
  auto next = [&](int n) {
    rng = rng * 1103515245u + 12345u;
    return static_cast<int>((rng >> 8) % static_cast<uint32_t>(n));
  };
  for (const Scale& sc : scales) {
    for (int frame = -1; frame <= kMasks; ++frame) {
      const int mask = ((frame % kMasks) + kMasks) % kMasks;
      const auto room = Covered(mask, x, y, sc.sx, sc.sy);
      const RectI box = Extent(x, y, sc.sx, sc.sy);
      // Every pixel of the box and a ring round it, as a point.
      for (int py = box.top - 2; py <= box.bottom + 2; ++py) {
        for (int px = box.left - 2; px <= box.right + 2; ++px) {
          const bool expected = room.count({px, py}) != 0;
          ASSERT_EQ(m_sprite->PrecisePoint(frame, box, x, y, static_cast<float>(sc.sx), static_cast<float>(sc.sy),
                                           0.0f, px, py),
                    expected)
              << "point " << px << "," << py << " scale " << sc.sx << "," << sc.sy << " frame " << frame;
        }
      }
      for (int k = 0; k < 60; ++k) {
        const int left = box.left - 4 + next(box.right - box.left + 8);
        const int top = box.top - 4 + next(box.bottom - box.top + 8);
        const RectI rect{left, top, left + next(7), top + next(7)};
        bool inRect = false, inEllipse = false;
        const float cx = static_cast<float>((rect.left + rect.right) / 2);
        const float cy = static_cast<float>((rect.top + rect.bottom) / 2);
        const float rx = static_cast<float>((rect.right - rect.left) / 2);
        const float ry = static_cast<float>((rect.bottom - rect.top) / 2);
        for (int py = std::max(rect.top, box.top); py <= std::min(rect.bottom, box.bottom); ++py) {
          for (int px = std::max(rect.left, box.left); px <= std::min(rect.right, box.right); ++px) {
            if (room.count({px, py}) == 0) continue;
            inRect = true;
            const float dx = (static_cast<float>(px) - cx) / rx;
            const float dy = (static_cast<float>(py) - cy) / ry;
            if (dx * dx + dy * dy <= 1.0f) inEllipse = true;
          }
        }
        SCOPED_TRACE(::testing::Message() << "rect " << rect.left << "," << rect.top << "," << rect.right << ","
                                          << rect.bottom << " scale " << sc.sx << "," << sc.sy << " frame " << frame);
        EXPECT_EQ(m_sprite->PreciseRectangle(frame, box, x, y, static_cast<float>(sc.sx),
                                             static_cast<float>(sc.sy), 0.0f, rect),
                  inRect);
        EXPECT_EQ(m_sprite->PreciseEllipse(frame, box, x, y, static_cast<float>(sc.sx), static_cast<float>(sc.sy),
                                           0.0f, rect),
                  inEllipse);
      }
    }
  }
}

TEST_F(PackedMasks, DiagonalAndAxisLinesMatchABruteForceWalk) {
  const int x = 20, y = 40;
  const auto room = Covered(1, x, y, 1, 1);
  const RectI box = Extent(x, y, 1, 1);
  for (int start = box.left - 6; start <= box.right; start += 1) {
    for (const int dir : {1, -1}) {
      // Slope +-1 from (start, top or bottom) over 10 columns: every point
      // of the walk is a whole pixel.
      const int x1 = start, x2 = start + 10;
      const int y1 = dir > 0 ? box.top - 1 : box.bottom + 1;
      const int y2 = y1 + dir * 10;
      bool expected = false;
      for (int px = std::max(x1, box.left); px <= std::min(box.right, x2); ++px) {
        if (room.count({px, y1 + dir * (px - x1)})) expected = true;
      }
      EXPECT_EQ(m_sprite->PreciseLine(1, box, x, y, 1.0f, 1.0f, 0.0f, x1, y1, x2, y2), expected)
          << "line " << x1 << "," << y1 << " - " << x2 << "," << y2;
    }
  }
  for (int row = box.top - 1; row <= box.bottom + 1; ++row) {
    // A horizontal line is the one-row rectangle.
    const RectI rect{box.left - 3, row, box.right + 3, row};
    EXPECT_EQ(m_sprite->PreciseLine(1, box, x, y, 1.0f, 1.0f, 0.0f, rect.left, row, rect.right, row),
              m_sprite->PreciseRectangle(1, box, x, y, 1.0f, 1.0f, 0.0f, rect))
        << row;
    bool expected = false;
    for (int px = box.left; px <= box.right; ++px) expected |= room.count({px, row}) != 0;
    EXPECT_EQ(m_sprite->PreciseLine(1, box, x, y, 1.0f, 1.0f, 0.0f, rect.left, row, rect.right, row), expected);
  }
}

TEST_F(PackedMasks, SpriteAgainstSpriteMatchesTheOverlapOfBothPlacements) {
  // Second sprite: the same record, read again; each side uses its own frame.
  CSprite* other = m_sprite;
  const struct {
    int x, y, sx, sy, ox2, oy2, sx2, sy2, frame2;
  } cases[] = {
      {10, 10, 1, 1, 12, 11, 1, 1, 1}, {10, 10, 1, 1, 19, 14, 1, 1, 2}, {10, 10, 2, 2, 25, 16, 1, 1, 0},
      {10, 10, 2, 1, 30, 13, 3, 2, 1}, {10, 10, 1, 1, 22, 10, 1, 1, 0}, {10, 10, 3, 3, 12, 12, 2, 2, 2},
  };
  int hits = 0, misses = 0;
  for (const auto& c : cases) {
    for (int shift = -12; shift <= 12; shift += 3) {
      const int ox = c.ox2 + shift;
      const auto a = Covered(0, c.x, c.y, c.sx, c.sy);
      const auto b = Covered(((c.frame2 % kMasks) + kMasks) % kMasks, ox, c.oy2, c.sx2, c.sy2);
      const RectI boxA = Extent(c.x, c.y, c.sx, c.sy);
      const RectI boxB = Extent(ox, c.oy2, c.sx2, c.sy2);
      bool expected = false;
      for (const auto& p : a) {
        const bool inBoth = p.first >= std::max(boxA.left, boxB.left) && p.first <= std::min(boxA.right, boxB.right) &&
                            p.second >= std::max(boxA.top, boxB.top) && p.second <= std::min(boxA.bottom, boxB.bottom);
        if (inBoth && b.count(p)) expected = true;
      }
      (expected ? hits : misses)++;
      EXPECT_EQ(m_sprite->PreciseCollision(0, boxA, c.x, c.y, static_cast<float>(c.sx), static_cast<float>(c.sy), 0.0f,
                                           other, c.frame2, boxB, ox, c.oy2, static_cast<float>(c.sx2),
                                           static_cast<float>(c.sy2), 0.0f),
                expected)
          << "other at " << ox << "," << c.oy2 << " scales " << c.sx << "," << c.sy << " / " << c.sx2 << "," << c.sy2;
    }
  }
  EXPECT_GT(hits, 5);  // the table exercises both answers
  EXPECT_GT(misses, 5);
}

TEST_F(PackedMasks, ScaleZeroFindsNothingAndNoFramesFindNothing) {
  const RectI box{0, 0, 100, 100};
  // x / 0 is infinite: no frame pixel, and no undefined conversion.
  EXPECT_FALSE(m_sprite->PrecisePoint(0, box, 50, 50, 0.0f, 1.0f, 0.0f, 51, 50));
  EXPECT_FALSE(m_sprite->PreciseRectangle(0, box, 50, 50, 0.0f, 0.0f, 0.0f, box));
  EXPECT_FALSE(m_sprite->PreciseEllipse(0, box, 50, 50, 1.0f, 0.0f, 30.0f, box));
  EXPECT_FALSE(m_sprite->PreciseLine(0, box, 50, 50, 0.0f, 1.0f, 0.0f, 0, 0, 100, 37));
  EXPECT_FALSE(m_sprite->PreciseCollision(0, box, 50, 50, 0.0f, 1.0f, 0.0f, m_sprite, 0, box, 50, 50, 1.0f, 1.0f,
                                          0.0f));
  m_sprite->UnpackMasks();
  m_sprite->frameCount = 0;
  EXPECT_FALSE(m_sprite->PrecisePoint(0, box, 50, 50, 1.0f, 1.0f, 0.0f, 50, 50));
}

TEST(SpriteMasks, WithoutMasksTheBoxOverlapStands) {
  CSprite s;
  s.width = 4;
  s.height = 4;
  s.frameCount = 1;
  const RectI box{0, 0, 3, 3};
  EXPECT_TRUE(s.PrecisePoint(0, box, 0, 0, 1, 1, 0, 100, 100));
  EXPECT_TRUE(s.PreciseRectangle(0, box, 0, 0, 1, 1, 0, {50, 50, 60, 60}));
  EXPECT_TRUE(s.PreciseLine(0, box, 0, 0, 1, 1, 0, 0, 0, 9, 4));
  // Against another sprite without masks: solid inside both frames.
  CSprite t;
  t.width = 2;
  t.height = 2;
  t.frameCount = 1;
  EXPECT_TRUE(s.PreciseCollision(0, box, 0, 0, 1, 1, 0, &t, 0, {3, 3, 4, 4}, 3, 3, 1, 1, 0));
  EXPECT_FALSE(s.PreciseCollision(0, box, 0, 0, 1, 1, 0, &t, 0, {3, 3, 4, 4}, 4, 4, 1, 1, 0));
  EXPECT_FALSE(s.PreciseCollision(0, box, 0, 0, 1, 1, 0, nullptr, 0, box, 0, 0, 1, 1, 0));
}

// A sprite whose one mask is a tall single column at x = 1, the origin on it
// half way down.
void MakeTallColumn(CSprite& s, int frames) {
  s.width = 3;
  s.height = 2200;
  s.originX = 1;
  s.originY = 1100;
  s.frameCount = frames;
  s.masks.assign(1, std::vector<uint8_t>(3 * 2200, 0));
  for (int y = 0; y < 2200; ++y) s.masks[0][static_cast<size_t>(y) * 3 + 1] = 1;
  s.masksBuilt = true;
  s.maskPerFrame = false;
}

TEST(SpriteMasks, PointTestSwitchesToTheRotatedFormulaAtOneTenThousandthOfADegree) {
  CSprite s;
  MakeTallColumn(s, 4);
  const RectI box{-10, -1200, 10, 1200};
  // 1000 pixels below the origin a rotation of 0.001 degrees moves the mapped
  // column by -0.017: off the column; 1000 above, by +0.017: still on it.
  // At 0.00005 degrees the unrotated formula holds.
  EXPECT_TRUE(s.PrecisePoint(0, box, 0, 0, 1, 1, 0.00005f, 0, 1000));
  EXPECT_FALSE(s.PrecisePoint(0, box, 0, 0, 1, 1, 0.001f, 0, 1000));
  EXPECT_TRUE(s.PrecisePoint(0, box, 0, 0, 1, 1, 0.001f, 0, -1000));
  // Four frames, one mask: every frame tests against it.
  for (int frame = -5; frame < 8; ++frame) EXPECT_TRUE(s.PrecisePoint(frame, box, 0, 0, 1, 1, 0, 0, 5)) << frame;
}

TEST(SpriteMasks, RotatedQuarterTurnMapsColumnsToRows) {
  // The column through the origin, turned by 90 degrees, lies along the room
  // row through the origin and no longer along the room column.
  CSprite s;
  MakeTallColumn(s, 1);
  const RectI box{-2000, -2000, 2000, 2000};
  EXPECT_TRUE(s.PreciseRectangle(0, box, 0, 0, 1, 1, 90.0f, {100, -1, 100, 1}));
  EXPECT_TRUE(s.PreciseRectangle(0, box, 0, 0, 1, 1, 90.0f, {-100, -1, -100, 1}));
  EXPECT_FALSE(s.PreciseRectangle(0, box, 0, 0, 1, 1, 90.0f, {100, 5, 100, 9}));
  EXPECT_FALSE(s.PreciseRectangle(0, box, 0, 0, 1, 1, 90.0f, {-1, 100, 1, 100}));
  EXPECT_TRUE(s.PreciseRectangle(0, box, 0, 0, 1, 1, 0.0f, {-1, 100, 1, 100}));
}

// A bitmap sprite of `frames` run-time frames of w x h with the given pixels.
std::unique_ptr<CSprite> ImageSprite(int w, int h, const std::vector<std::vector<uint32_t>>& frames) {
  auto s = std::make_unique<CSprite>();
  s->width = w;
  s->height = h;
  s->frameCount = static_cast<int>(frames.size());
  for (const auto& pixels : frames) {
    auto image = std::make_unique<CBitmap32>(w, h, 0);
    std::copy(pixels.begin(), pixels.end(), image->Pixels());
    s->images.push_back(std::move(image));
  }
  return s;
}

std::string MaskText(const CSprite& s, int frame) {
  std::string text;
  for (size_t i = 0; i < s.masks[static_cast<size_t>(frame)].size(); ++i) {
    if (i > 0 && i % static_cast<size_t>(s.width) == 0) text += '/';
    text += s.masks[static_cast<size_t>(frame)][i] ? '#' : '.';
  }
  return text;
}

TEST(SpriteMasks, CollisionMaskShapesAndTolerance) {
  std::vector<uint32_t> faint(10 * 10, 0x00FFFFFFu);
  faint[0] = 0x01FFFFFFu;  // alpha 1
  faint[99] = 0xFF000000u;
  for (uint32_t tolerance : {0u, 255u}) {
    auto s = ImageSprite(10, 10, {faint});
    s->CollisionMask(true, 0, {}, 0, tolerance);
    // alpha x 16777216 is compared with the tolerance: any alpha beats 255.
    EXPECT_EQ(s->masks[0][0], 1) << tolerance;
    EXPECT_EQ(s->masks[0][99], 1);
    EXPECT_EQ(s->bboxLeft, 0);
    EXPECT_EQ(s->bboxRight, 9);
  }
  // Kind 2 over the box 0 .. 9: centre 4, radius 4.5, so the row through the
  // centre reaches x = 0 (4 / 4.5 from it) but not x = 9 (5 / 4.5).
  auto e = ImageSprite(10, 10, {std::vector<uint32_t>(100, 0xFF000000u)});
  e->CollisionMask(true, 1, {}, 2, 0);
  EXPECT_EQ(MaskText(*e, 0).substr(4 * 11, 10), "#########.");
  auto d = ImageSprite(5, 5, {std::vector<uint32_t>(25, 0xFF000000u)});
  d->CollisionMask(true, 1, {}, 3, 0);
  EXPECT_EQ(MaskText(*d, 0), "..#../.###./#####/.###./..#..");
  auto r = ImageSprite(5, 3, {std::vector<uint32_t>(15, 0)});
  r->CollisionMask(true, 2, {1, -4, 3, 1}, 1, 0);  // manual box clamped into the frame
  EXPECT_EQ(r->bboxTop, 0);
  EXPECT_EQ(MaskText(*r, 0), ".###./.###./.....");
}

TEST(SpriteMasks, JoinedMasksAddTheFirstFramesShape) {
  std::vector<uint32_t> left(4, 0), right(4, 0);
  left[0] = 0xFF000000u;
  right[3] = 0xFF000000u;
  auto s = ImageSprite(2, 2, {left, right});
  s->CollisionMask(false, 0, {}, 0, 0);
  EXPECT_EQ(MaskText(*s, 0), "#./..");
  EXPECT_EQ(MaskText(*s, 1), "#./.#");
  s->CollisionMask(true, 0, {}, 0, 0);
  EXPECT_EQ(MaskText(*s, 1), "../.#");
}

TEST(SpriteMasks, AutomaticBoxTrimsOwnedPageEntriesOnce) {
  std::vector<uint32_t> px(6 * 4, 0), none(6 * 4, 0);
  px[1 * 6 + 2] = px[2 * 6 + 4] = 0xFF000000u;
  auto s = ImageSprite(6, 4, {px, none});
  s->CreatePageEntries();
  for (int call = 0; call < 2; ++call) {
    s->CollisionMask(true, 0, {}, 1, 0);
    const TPageEntry& e = s->ownedPageEntries[0];
    EXPECT_EQ(e.sourceX, 2) << call;  // a second call leaves the trim where it is
    EXPECT_EQ(e.sourceY, 1);
    EXPECT_EQ(e.targetX, 2);
    EXPECT_EQ(e.targetWidth, 3);
    EXPECT_EQ(e.sourceHeight, 2);
    EXPECT_EQ(s->ownedPageEntries[1].targetWidth, 1);  // no pixel: 1 x 1 at 0, 0
    EXPECT_EQ(s->bboxLeft, 2);
    EXPECT_EQ(s->bboxBottom, 2);
  }
}

TEST(SpriteMasks, RunLengthMasksStopAtTheFrameAndRefuseBadLengths) {
  CSprite s;
  s.width = 4;
  s.height = 2;
  s.frameCount = 2;
  // Mask 0: 3 solid, 2 empty, then a run of 128 solid that is cut at 8 pixels.
  // Mask 1: 8 empty.
  const uint8_t runs[] = {0x82, 0x01, 0xFF, 0x07};
  const uint32_t lengths[] = {3, 1};
  ASSERT_TRUE(s.BuildMasksFromRuns(runs, sizeof runs, lengths, 2));
  EXPECT_EQ(MaskText(s, 0), "###./.###");
  EXPECT_EQ(MaskText(s, 1), "..../....");
  const uint32_t tooLong[] = {3, 2};
  EXPECT_FALSE(s.BuildMasksFromRuns(runs, sizeof runs, tooLong, 2));
  EXPECT_FALSE(s.masksBuilt);
  s.precise = false;
  EXPECT_TRUE(s.BuildMasksFromRuns(runs, sizeof runs, lengths, 2));
  EXPECT_FALSE(s.masksBuilt);  // not precise: no masks
}

}  // namespace
