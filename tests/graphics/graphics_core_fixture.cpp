/*
 * Gives the graphics tests a device, game images built in memory, console recording, and pixel
 * checks through files on disk. The device is tried once per process and shared afterwards, with a
 * gtest listener putting its state back after each test. A built image passes from BuildGame to
 * LoadedGame, whose Chunk finds the tagged blocks that Load and LoadSprites hand to the readers.
 * DrawFrameToPNG needs the device to exist first, and the files it writes can go to CompareAE.
 */
#include "graphics_core_fixture.h"

#include <SDL.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "base/console.h"
#include "data/ds_containers.h"
#include "data/ds_ids.h"
#include "vm/arg_readers.h"
#include "vm/rvalue.h"
#include "gamepack/game_builder.h"
#include "gamepack/texture_pages.h"
#include "graphics/gpu_state.h"
#include "graphics/graphics_start.h"
#include "graphics/graphics_start_hooks.h"
#include "graphics/sprite.h"
#include "graphics/texture_page.h"
#include "graphics/image_decode.h"
#include "render/device.h"
#include "render/draw_services.h"
#include "render/vertex_batch.h"
#include "base/mem_alloc.h"
#include "../support/capture_console.h"

namespace {

// Every ConsoleCapture shares this recorder and s_saved, so only one may live at a time: a nested
// one would clear the outer text and overwrite s_saved with the recorder itself.
CaptureConsole s_recorder;
tagIConsole* s_saved = nullptr;

// The device lives for the whole test process, so a test that moves the view
// or projection, or changes a render or sampler state, would change what every
// later test draws. After each test the matrices and view area the device
// started with are put back and the draw state is reset as the device's
// start-up resets it.
class DeviceStateRestorer : public ::testing::EmptyTestEventListener {
 public:
  // Reads the starting state, so it must be built after GR_D3D_Init has succeeded and before a
  // test draws.
  DeviceStateRestorer() {
    for (int slot : kSlots) GR_D3D_GetMatrix(slot, matrices_[slot]);
    GR_GetViewArea(&view_[0], &view_[1], &view_[2], &view_[3], &view_[4]);
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    for (int slot : kSlots) GR_D3D_SetMatrix(slot, matrices_[slot]);
    GR_SetViewArea(view_[0], view_[1], view_[2], view_[3], view_[4]);
    GPUState::Reset();
    GR_ResetDrawState();
  }

 private:
  // The slot constants also index matrices_ directly, so each has to stay within 0 to 2.
  static constexpr int kSlots[] = {MATRIX_VIEW, MATRIX_PROJECTION, MATRIX_WORLD};
  float matrices_[3][16];
  float view_[5];
};

}  // namespace

bool GraphicsCore_EnsureDevice(std::string* why) {
  static bool tried = false, ok = false;
  static std::string error;
  if (!tried) {
    tried = true;
    // SDL picks its video driver during initialisation, so the variable has to be set first.
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    GR_InstallRendererImageHooks();
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
      error = std::string("SDL video with the offscreen driver: ") + SDL_GetError();
    } else if (SDL_Window* window = GR_Window_Create("graphics tests", 64, 64, 0)) {
      ok = GR_D3D_Init(window, 64, 64, 0);
      if (!ok) error = "GR_D3D_Init failed on the offscreen driver";
      // gtest takes ownership of the appended listener, and the test now running is already
      // followed by a restore.
      if (ok) ::testing::UnitTest::GetInstance()->listeners().Append(new DeviceStateRestorer);
    } else {
      error = std::string("offscreen window: ") + SDL_GetError();
    }
  }
  if (why != nullptr) *why = error;
  return ok;
}

void BuildGame(gamepack::GameBuilder& game, LoadedGame* out) {
  const gamepack::Bytes bytes = game.Build();
  out->image.assign(bytes.begin(), bytes.end());
}

uint8_t* LoadedGame::Chunk(const char* tag, uint32_t* length) {
  // The first 8 bytes are the outer header; each chunk then has a 4-byte tag, a 4-byte size and
  // its body. A chunk at 8 with size 20 puts the next header at 8 + 8 + 20 = 36.
  size_t at = 8;
  while (at + 8 <= image.size()) {
    uint32_t size;
    std::memcpy(&size, image.data() + at + 4, 4);
    if (std::memcmp(image.data() + at, tag, 4) == 0) {
      *length = size;
      return image.data() + at + 8;
    }
    at += 8 + size;
  }
  *length = 0;
  return nullptr;
}

bool LoadedGame::Load(bool* tpagOk, bool layerFormat) {
  g_GraphicsHooks.layerFormat = layerFormat;
  GR_SetGameDataImage(image.data(), image.size());
  uint32_t length = 0;
  // Without a TPAG chunk *tpagOk keeps the caller's value.
  if (uint8_t* tpag = Chunk("TPAG", &length)) {
    const bool ok = TPAG_Remember(tpag, length);
    if (tpagOk != nullptr) *tpagOk = ok;
  }
  uint8_t* txtr = Chunk("TXTR", &length);
  return txtr != nullptr && TXTR_Load(txtr, length);
}

bool LoadedGame::LoadSprites() {
  uint32_t length = 0;
  const uint8_t* sprt = Chunk("SPRT", &length);
  return sprt != nullptr && Sprite_Load({image.data(), image.size()}, uint32_t(sprt - image.data()), length, true);
}

ConsoleCapture::ConsoleCapture() {
  s_recorder.lines.clear();
  s_saved = g_OutputConsole;
  g_OutputConsole = &s_recorder;
}
ConsoleCapture::~ConsoleCapture() { g_OutputConsole = s_saved; }
std::string ConsoleCapture::Text() const { return s_recorder.lines; }

std::string ScratchDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp != nullptr ? tmp : "/tmp") + "/qb_graphics_XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) return "/tmp";
  return dir;
}

void WritePixelsPNG(const std::string& path, int width, int height, const uint32_t* pixels) {
  std::vector<uint8_t> rgba(size_t(width) * height * 4);
  // On a little-endian machine the copy gives R, G, B, A bytes: 0xFF0000FF becomes FF 00 00 FF,
  // opaque red.
  std::memcpy(rgba.data(), pixels, rgba.size());
  const gamepack::Bytes png = gamepack::EncodePNG(uint32_t(width), uint32_t(height), rgba);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
}

bool DrawFrameToPNG(const std::string& path, int size, const std::function<void()>& draw) {
  Start_Frame();
  GR_D3D_Clear(0xFF000000u, 1.0f, 0, 7);
  draw();
  // Batched drawing must reach the screen before the read-back, and the read-back comes before
  // End_Frame. The frame is ended even when no pixels came back.
  FlushBatch();
  uint32_t* pixels = GR_D3D_ReadScreen(0, 0, 0, 0, size, size);
  End_Frame(false);
  if (pixels == nullptr) return false;
  WritePixelsPNG(path, size, size, pixels);
  MemFree(pixels);
  return true;
}

bool RunCommand(const std::string& command) { return std::system(command.c_str()) == 0; }

long CompareAE(const std::string& a, const std::string& b) {
  // compare prints its count on stderr, hence 2>&1, and exits non-zero when images differ, so the
  // exit status is not used.
  const std::string command = "compare -metric AE -alpha off '" + a + "' '" + b + "' null: 2>&1";
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return -1;
  char text[256] = {};
  const size_t n = std::fread(text, 1, sizeof(text) - 1, p);
  pclose(p);
  if (n == 0) return -1;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  return end == text ? -1 : value;
}

void ExpectImageLoadedMap(int32_t map, const char* url, double id, double httpStatus, double status) {
  CDS_Map* m = DsMap_Get(map);
  ASSERT_NE(m, nullptr);
  // Four entries plus the four keys found below prove there are no others.
  EXPECT_EQ(m->Size(), 4);
  auto entry = [&](const char* key) {
    RValue k;
    RValue_InitString(&k, key);
    const DsMapEntry* e = m->Find(&k);
    RValue_Free(&k);
    return e;
  };
  const DsMapEntry* file = entry("filename");
  ASSERT_NE(file, nullptr);
  EXPECT_STREQ(Arg_GetString(&file->value, 0), url);
  for (const auto& [key, want] : {std::pair<const char*, double>{"id", id}, {"http_status", httpStatus},
                                  {"status", status}}) {
    const DsMapEntry* e = entry(key);
    ASSERT_NE(e, nullptr) << key;
    EXPECT_EQ(e->value.val, want) << key;
  }
}
