// A surface sampled by a draw that may still be rasterising, then drawn into
// or cleared: every later read of its texels (a read-back, a whole copy into
// another surface, an owed copy into the screen target) sees that write, not
// the texels the sampling draw read. Each case is its own process under ctest,
// so the driver's threads start cold as they do in a game.
#include <vector>

#include "render/device.h"
#include "render/draw_services.h"
#include "render/render_internal.h"
#include "render/texture.h"
#include "render/vertex_batch.h"
#include "render_fixture.h"

namespace {

enum class Write { Draw, Clear };
enum class Reader { ReadBack, CopyIntoSurface, CopyToScreen };

struct ReadCase {
  const char* name;
  Write write;
  Reader reader;
  // The renderer waits for the GPU (reading another sampled texture) after
  // the surface is bound and before most of the draws that sample it.
  bool acrossWait = false;
};

constexpr uint32_t kBackground = 0xFF102030u, kDrawn = 0xFFFF00FFu, kCleared = 0xFF445566u;
constexpr int kBigSide = 1024;
constexpr int kRounds = 4;

class ReadBackTest : public RenderTest, public ::testing::WithParamInterface<ReadCase> {
 protected:
  void TearDown() override {
    FlushBatch();
    for (Texture* t : {m_surface, m_copy, m_big})
      if (t != nullptr) GR_D3D_FreeTexture(t);
    RenderTest::TearDown();
  }

  // Draws into `target` with the viewport over its whole `side`.
  void Into(Texture* target, int side, void (ReadBackTest::*draw)()) {
    GR_D3D_PushRenderTarget();
    GR_D3D_SetRenderTarget(0, target);
    GR_D3D_SetViewportScissor(0, 0, side, side);
    (this->*draw)();
    FlushBatch();
    GR_D3D_PopRenderTarget();
    GR_D3D_SetViewportScissor(0, 0, kSize, kSize);
  }

  // The writes a round makes (public: the test body names them).
 public:
  void ClearToBackground() { GR_D3D_Clear(kBackground, 1.0f, 0, 1); }
  // Long enough to rasterise that it is still running when the next write and read come.
  void SampleSurfaceManyTimes() {
    for (int i = 0; i < 8; ++i) Quad(m_surface, 0, 0, kSize, kSize, 0xFFFFFFFFu);
  }
  void SampleSurfaceAcrossAWait() {
    Quad(m_copy, 0, 0, kSize, kSize, 0xFFFFFFFFu);
    Quad(m_surface, 0, 0, kSize, kSize, 0xFFFFFFFFu);
    FlushBatch();
    (void)Read(m_copy, 0, 0, 1, 1);
    SampleSurfaceManyTimes();
  }
  void DrawBar() { Quad(nullptr, 0, 30, 50, 40, kDrawn); }
  void ClearWhole() { GR_D3D_Clear(kCleared, 1.0f, 0, 1); }
  void CopySurface() { Quad(m_surface, 0, 0, kSize, kSize, 0xFFFFFFFFu); }

 protected:

  // What the surface holds after the write, by the write's own definition.
  static std::vector<uint32_t> Expected(Write write) {
    std::vector<uint32_t> out(size_t(kSize) * kSize, write == Write::Clear ? kCleared : kBackground);
    if (write == Write::Draw)
      for (int y = 30; y < 40; ++y)
        for (int x = 0; x < 50; ++x) out[size_t(y) * kSize + x] = kDrawn;
    return out;
  }

  std::vector<uint32_t> ReadAfterWrite(const ReadCase& c) {
    switch (c.reader) {
      case Reader::ReadBack:
        return Read(m_surface, 0, 0, kSize, kSize);
      case Reader::CopyIntoSurface:
        Into(m_copy, kSize, &ReadBackTest::CopySurface);
        return Read(m_copy, 0, 0, kSize, kSize);
      case Reader::CopyToScreen:
        GR_D3D_Clear(0xFF000000u, 1.0f, 0, 1);
        CopySurface();
        FlushBatch();
        return ReadScreen();
    }
    return {};
  }

  Texture* m_surface = nullptr;
  Texture* m_copy = nullptr;
  Texture* m_big = nullptr;
};

TEST_P(ReadBackTest, ReadsSeeTheWriteAfterTheSurfaceWasSampled) {
  const ReadCase& c = GetParam();
  m_surface = GR_D3D_CreateTexture(kSize, kSize, 1, TEXC_RENDER_TARGET, 6);
  m_copy = GR_D3D_CreateTexture(kSize, kSize, 1, TEXC_RENDER_TARGET, 6);
  m_big = GR_D3D_CreateTexture(kBigSide, kBigSide, 1, TEXC_RENDER_TARGET, 6);
  const std::vector<uint32_t> expected = Expected(c.write);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    Into(m_surface, kSize, &ReadBackTest::ClearToBackground);
    Into(m_big, kBigSide, c.acrossWait ? &ReadBackTest::SampleSurfaceAcrossAWait : &ReadBackTest::SampleSurfaceManyTimes);
    Into(m_surface, kSize, c.write == Write::Draw ? &ReadBackTest::DrawBar : &ReadBackTest::ClearWhole);
    const std::vector<uint32_t> seen = ReadAfterWrite(c);
    ASSERT_EQ(seen.size(), expected.size());
    size_t differing = 0, first = 0;
    for (size_t p = 0; p < seen.size(); ++p) {
      if (seen[p] == expected[p]) continue;
      if (differing++ == 0) first = p;
    }
    ASSERT_EQ(differing, 0u) << differing << " texels differ, the first at (" << first % kSize << ", "
                             << first / kSize << "): expected 0x" << std::hex << expected[first] << ", read 0x"
                             << seen[first];
  }
}

INSTANTIATE_TEST_SUITE_P(
    AfterSampling, ReadBackTest,
    ::testing::Values(ReadCase{"DrawThenReadBack", Write::Draw, Reader::ReadBack},
                      ReadCase{"ClearThenReadBack", Write::Clear, Reader::ReadBack},
                      ReadCase{"DrawThenReadBackAcrossAWait", Write::Draw, Reader::ReadBack, true},
                      ReadCase{"ClearThenReadBackAcrossAWait", Write::Clear, Reader::ReadBack, true},
                      ReadCase{"DrawThenCopyIntoSurface", Write::Draw, Reader::CopyIntoSurface},
                      ReadCase{"ClearThenCopyIntoSurface", Write::Clear, Reader::CopyIntoSurface},
                      ReadCase{"DrawThenCopyToScreen", Write::Draw, Reader::CopyToScreen},
                      ReadCase{"ClearThenCopyToScreen", Write::Clear, Reader::CopyToScreen}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

}  // namespace
