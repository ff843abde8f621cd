// Shared set-up of the graphics-core tests: one offscreen window and device
// per test process made through GR_D3D_Init, test games whose pages come
// from gamepack, a console that records its lines, and ImageMagick checks.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace gamepack {
class GameBuilder;
}

// False (with the reason in *why) when no GL device can be made here.
bool GraphicsCore_EnsureDevice(std::string* why);

// A built game image with its chunk bodies located; the image stays alive
// while the object does and is installed as the game data image.
struct LoadedGame {
  std::vector<uint8_t> image;
  uint8_t* Chunk(const char* tag, uint32_t* length);
  // Installs the image, remembers TPAG and reads TXTR; the readers' results.
  bool Load(bool* tpagOk = nullptr, bool layerFormat = true);
  // Reads the SPRT chunk into the sprite table (textures made later); false
  // without the chunk or when the reader refuses it.
  bool LoadSprites();
};
void BuildGame(gamepack::GameBuilder& game, LoadedGame* out);

// Console lines written while the object lives.
class ConsoleCapture {
 public:
  ConsoleCapture();
  ~ConsoleCapture();
  std::string Text() const;
};

// A scratch folder for image files of one test.
std::string ScratchDir();
// Writes 32-bit pixels (red in the lowest byte) as a PNG file.
void WritePixelsPNG(const std::string& path, int width, int height, const uint32_t* pixels);
// One frame: the screen cleared to black, `draw`, the batch flushed; the
// top-left size x size pixels read back and written to `path` as a PNG.
// False when the read-back failed.
bool DrawFrameToPNG(const std::string& path, int size, const std::function<void()>& draw);
// The "compare -metric AE" count between two images, colour channels only; -1 on failure.
long CompareAE(const std::string& a, const std::string& b);
// Checks an image-loaded event map: its four keys "filename", "id",
// "http_status" and "status" with these values, and nothing else.
void ExpectImageLoadedMap(int32_t map, const char* url, double id, double httpStatus, double status);
// Runs a command; true when it exits 0.
bool RunCommand(const std::string& command);
