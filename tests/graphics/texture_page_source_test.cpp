// A texture page painted by the text source's [texture_page] section, with
// a sprite over it, drawn through the graphics core and compared with the
// same rectangles drawn by ImageMagick: the colour words come out in the
// right channels and places.
#include <string>

#include "base/mem_alloc.h"
#include "gamepack/source.h"
#include "graphics/graphics_start.h"
#include "graphics/sprite.h"
#include "graphics/sprite_services.h"
#include "graphics_core_fixture.h"
#include "render/device.h"
#include "render/draw_services.h"
#include "render/vertex_batch.h"
#include "test_util.h"
#include "../support/oracle.h"

namespace {

// A rect line is x, y, width, height and an ARGB colour. The sprite's only frame covers the whole
// 16 x 8 page, so page positions become sprite positions unchanged.
const char* const kSource = R"(
[header]
version 2 0 0 0

[texture_page]
size 16 8
fill 0xFF102030
rect 2 1 5 3 0xFFE08040
rect 10 0 6 8 0xFF00C0FF

[sprite spr_painted]
size 16 8
frame 0 0 16 8 0 0 16 8 16 8 0
)";

TEST(TexturePageSource, PaintedPageDrawsAsItsRectangles) {
  std::string why;
  REQUIRE_GL_DEVICE(GraphicsCore_EnsureDevice(&why), why);
  // Must come before the load and the draw, which go through these graphics services.
  Sprite_InstallGraphicsCore();
  LoadedGame game;
  const auto built = gamepack::BuildFromSource(kSource, "page.gsrc");
  game.image.assign(built.data.begin(), built.data.end());
  ASSERT_TRUE(game.Load());
  uint32_t length = 0;
  uint8_t* sprt = game.Chunk("SPRT", &length);
  ASSERT_NE(sprt, nullptr);
  ASSERT_TRUE(Sprite_Load({game.image.data(), game.image.size()}, uint32_t(sprt - game.image.data()), length, true));

  gtest_util::TempDir dir;
  const std::string got = dir.File("got.png"), want = dir.File("want.png");
  ASSERT_TRUE(DrawFrameToPNG(got, 64, [] { SpriteDrawSimple(Sprite_Data(0), 0, 10, 20); }));
  // ImageMagick rectangles name their last pixel.
  ASSERT_TRUE(RunCommand("convert -size 64x64 xc:black -fill '#102030' -draw 'rectangle 10,20 25,27' "
                         "-fill '#E08040' -draw 'rectangle 12,21 16,23' -fill '#00C0FF' -draw 'rectangle 20,20 25,27' '" +
                         want + "'"));
  EXPECT_EQ(CompareAE(got, want), 0) << got << " against " << want;
  // The sprites are freed while the graphics services are still set; only then are the services
  // taken away.
  Sprite_FreeAll();
  Sprite_SetGraphics(nullptr);
}

TEST(TexturePageSource, BadPagesAreRefusedWithTheirLine) {
  struct Case {
    const char* body;
    const char* message;
  };
  const Case cases[] = {
      {"fill 0xFF000000\n", "needs the page's size first"},
      {"size 4 4\nrect 2 2 3 1 0xFF000000\n", "page.gsrc:3"},
      {"size 0 4\n", "page.gsrc:2"},
      {"", "needs a size"},
      {"size 4 4\ncircle 1 1 1\n", "unknown key 'circle'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    try {
      gamepack::BuildFromSource(std::string("[texture_page]\n") + c.body, "page.gsrc");
      ADD_FAILURE() << "built";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

}  // namespace
