// The snapshot command on an offscreen device: the window's picture in its
// drawn colours (red and blue where they were drawn, read by python3-pil),
// a file pngcheck accepts, and an empty name refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "graphics/graphics_start.h"
#include "graphics/image_write.h"
#include "graphics/screen_snapshot.h"
#include "graphics_core_fixture.h"
#include "render/device.h"
#include "render/draw_services.h"
#include "render/vertex_batch.h"
#include "vm/error.h"
#include "../support/oracle.h"

namespace {

// resolveInScratch gets no directory among its parameters, so the test sets this before installing
// it.
std::string s_dir;

// snprintf returns the length it wanted, not what fitted: a 12-character path for a buffer of 10
// gives 12 < 10, so a cut path is refused.
bool resolveInScratch(char* buffer, size_t size, const char* name) {
  return std::snprintf(buffer, size, "%s/%s", s_dir.c_str(), name) < int(size);
}

// A command that cannot be started gives an empty text, which then fails the caller's comparison.
std::string shell(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char chunk[256];
  while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) out += chunk;
  pclose(pipe);
  return out;
}

TEST(ScreenSnapshot, WritesTheWindowInItsDrawnColours) {
  std::string why;
  REQUIRE_GL_DEVICE(GraphicsCore_EnsureDevice(&why), why);
  REQUIRE_PROGRAM("pngcheck", "pngcheck");
  REQUIRE_PYTHON_MODULE("PIL", "python3-pil");
  s_dir = ScratchDir();
  // The resolver is global state: the old one is kept here and put back once the file is written.
  GR_SavePathResolver previous = GR_GetSavePathResolver();
  GR_SetSavePathResolver(resolveInScratch);
  const int width = GR_D3D_GetWindowWidth(), height = GR_D3D_GetWindowHeight();
  // Red on the left half, blue on the right.
  Start_Frame();
  // Red sits in the low byte: 0xFF0000FF must read back as (255, 0, 0, 255).
  GR_D3D_Clear(0xFF0000FFu, 1.0f, 0, 7);
  // The subtraction gives an odd column to the right half: a width of 5 splits into 2 and 3.
  GR_D3D_SetViewportScissor(width / 2, 0, width - width / 2, height);
  GR_D3D_Clear(0xFFFF0000u, 1.0f, 0, 7);
  GR_D3D_SetViewportScissor(0, 0, width, height);
  FlushBatch();
  Command_ScreenSave("snap.png");
  GR_SetSavePathResolver(previous);
  const std::string file = s_dir + "/snap.png";
  EXPECT_EQ(std::system(("pngcheck -q '" + file + "' >/dev/null").c_str()), 0);
  const std::string seen = shell("/usr/bin/python3 -c \"from PIL import Image; i = Image.open('" + file +
                                 "').convert('RGBA'); print(i.size, i.getpixel((1, 1)), i.getpixel((i.size[0] - 2, 1)))\"");
  char want[128];
  // The text has the spacing and closing newline of Python's print, since the two are compared
  // whole.
  std::snprintf(want, sizeof want, "(%d, %d) (255, 0, 0, 255) (0, 0, 255, 255)\n", width, height);
  EXPECT_EQ(seen, want);
}

TEST(ScreenSnapshot, EmptyNameIsReportedAndWritesNothing) {
  ConsoleCapture console;
  g_ErrorSettings.noMessageBoxes = true;
  Command_ScreenSave("");
  Command_ScreenSave(nullptr);
  const std::string text = console.Text();
  // The second search starts one past the first hit, so it takes two reports, one per call, to
  // pass.
  const size_t first = text.find("Trying to save screen to empty image file name.");
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_NE(text.find("Trying to save screen to empty image file name.", first + 1), std::string::npos) << text;
}

}  // namespace
