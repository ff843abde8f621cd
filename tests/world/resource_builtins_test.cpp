// The sprite rows of the resource built-ins over the real sprite table: the
// settings each create, add and replace row hands the run-time sprite
// services per argument count (a recording double stands in for them),
// saved frames and strips against python3-pil and pngcheck, and the
// instance boxes a sprite change marks.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../support/oracle.h"
#include "gamepack/source.h"
#include "graphics/bitmap32.h"
#include "graphics/image_write.h"
#include "graphics/platform_bitmap.h"
#include "graphics/sprite.h"
#include "graphics/surface.h"
#include "graphics_core_fixture.h"
#include "test_util.h"
#include "world/instance.h"
#include "world/resource_builtins.h"
#include "world_fixture.h"

namespace {

// What the services were last handed, as one line per call.
std::vector<std::string> s_calls;

// Declared apart from its definition because GCC takes no attribute after the parameter list of a
// definition. The numbers count parameters from 1: the format string is the first, the checked
// values start at the second.
void record(const char* format, ...) __attribute__((format(printf, 1, 2)));
void record(const char* format, ...) {
  // vsnprintf stops at this size and still terminates the text, so a longer call line would be
  // recorded cut to 255 characters.
  char line[256];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  s_calls.push_back(line);
}

// The id the double answers for a new sprite. It differs from the loaded sprites 0 and 1 and from
// -1, so a row that returns it has passed on the service's answer. It also appears in the "fill 7"
// lines, which shows that the created id reaches the next service.
constexpr int32_t kNewSprite = 7;

// The lambdas capture nothing and reach the file-wide s_calls through record(). The struct is
// value-initialized first, so a service without a lambda here keeps its empty default. Bools widen
// to int in the variable arguments and print as 0 or 1.
ResourceServices RecordingServices() {
  ResourceServices s{};
  s.spriteAdd = [](const char* file, int32_t frames, bool precise, bool transparent, bool smooth, bool preload,
                   int32_t x, int32_t y) {
    record("add %s %d precise %d transparent %d smooth %d preload %d origin %d %d", file, frames, precise,
           transparent, smooth, preload, x, y);
    return kNewSprite;
  };
  s.spriteReplace = [](int32_t sprite, const char* file, int32_t frames, bool precise, bool transparent, bool smooth,
                       bool preload, int32_t x, int32_t y) {
    record("replace %d %s %d precise %d transparent %d smooth %d preload %d origin %d %d", sprite, file, frames,
           precise, transparent, smooth, preload, x, y);
    return true;
  };
  s.spriteAddAlpha = [](const char* file, int32_t frames, bool precise, bool preload, int32_t x, int32_t y) {
    record("add alpha %s %d precise %d preload %d origin %d %d", file, frames, precise, preload, x, y);
    return kNewSprite;
  };
  s.spriteCreate = [] {
    record("create");
    return kNewSprite;
  };
  s.spriteCreateFromBitmap = [](int32_t sprite, TBitmap* bitmap, bool precise, bool transparent, bool smooth,
                                bool preload, int32_t x, int32_t y, bool keepAlpha) {
    // The bitmap is recorded by its size, not its pixels: a grab of 4 by 2 shows up as "4x2".
    record("fill %d %dx%d precise %d transparent %d smooth %d preload %d origin %d %d alpha %d", sprite,
           bitmap->GetWidth(), bitmap->GetHeight(), precise, transparent, smooth, preload, x, y, keepAlpha);
  };
  s.spriteAddFromBitmap = [](int32_t sprite, TBitmap* bitmap, bool removeBackground, bool smooth, bool keepAlpha) {
    record("append %d %dx%d remove %d smooth %d alpha %d", sprite, bitmap->GetWidth(), bitmap->GetHeight(),
           removeBackground, smooth, keepAlpha);
  };
  return s;
}

// An argument list: numbers, with texts where given.
struct Arg {
  // When text is set this number is overwritten, so {0, "a.png"} is a string argument and {2} a
  // plain number.
  double number;
  const char* text = nullptr;
};

// Looks the row up by name and calls its handler directly. The handler gets the number of
// arguments given here; the registered count is read but not applied, which lets a test call one
// row in its short and its long form.
RValue CallRow(const char* name, const std::vector<Arg>& in) {
  // The spare element keeps args.data() pointing at real storage when the list is empty.
  std::vector<RValue> args(in.size() + 1);
  for (size_t i = 0; i < in.size(); ++i) {
    RValue_SetReal(&args[i], in[i].number);
    if (in[i].text != nullptr) RValue_SetString(&args[i], in[i].text);
  }
  RValue result;
  // A handler that leaves its result alone therefore reads as 0.
  RValue_SetReal(&result, 0);
  int id = -1;
  EXPECT_TRUE(Function_Find(name, &id)) << name;
  const char* rowName = nullptr;
  BuiltinFunction handler = nullptr;
  int count = 0;
  Function_GetInfo(id, &rowName, &handler, &count);
  // A failed EXPECT_TRUE does not leave the function, so an unknown name can get this far; the
  // null check then skips the call.
  if (handler != nullptr) handler(&result, nullptr, nullptr, int(in.size()), args.data());
  // Freed after the handler has run, since it reads the strings through this array.
  for (RValue& a : args) RValue_Free(&a);
  return result;
}

// Builds one sprite section of a game source text. The box holds the last pixel inside the sprite,
// so a size of 3 x 2 gives "bbox 0 0 2 1". Frames are written as "frame none", and the kind lines
// appear just for a kind other than 0.
std::string SpriteSource(const std::string& name, int width, int height, int frames, int kind = 0) {
  std::ostringstream o;
  o << "[sprite " << name << "]\nsize " << width << " " << height << "\nbbox 0 0 " << width - 1 << " "
    << height - 1 << "\n";
  if (kind != 0) o << "kind " << kind << "\nu32 7\n";
  for (int f = 0; f < frames; ++f) o << "frame none\n";
  return o.str();
}

// Swaps the global services for the recording double around each test and registers the rows for
// format 800. A test that needs another format calls Register again, and one that needs sprites
// calls LoadSprites itself.
class ResourceSprites : public WorldFixture {
 protected:
  void SetUp() override {
    WorldFixture::SetUp();
    m_saved = g_ResourceServices;
    g_ResourceServices = RecordingServices();
    s_calls.clear();
    Register(800);
  }
  void TearDown() override {
    g_ResourceServices = m_saved;
    // Some tests install a resolver that points into their temporary folder, which is gone by now.
    GR_SetSavePathResolver(nullptr);
    Sprite_FreeAll();
    Function_Clear();
    WorldFixture::TearDown();
  }
  static void Register(int dataFormat) {
    // Clearing first leaves the table with the rows of one data format, so a lookup by name cannot
    // find a row of the previous registration.
    Function_Clear();
    InitResourceFunctions(dataFormat, true);
  }
  // Sprites 0 (3 x 2, three frames) and 1 (a vector sprite) from the game data.
  void LoadSprites() {
    // The order of the sections gives the ids: spr_strip becomes 0 and spr_vector 1.
    const std::string source = "[header]\nbytecode 16\nname \"Sprites\"\n\n" + SpriteSource("spr_strip", 3, 2, 3) +
                               SpriteSource("spr_vector", 4, 4, 0, 1);
    gamepack::BuildResult built = gamepack::BuildFromSource(source, "sprites.gsrc");
    // Kept in a fixture member because the view handed to Sprite_Load points into these bytes, and
    // the local build result ends with this function.
    file = built.data;
    for (const gamepack::ChunkInfo& c : gamepack::ListChunks(file)) {
      if (c.tag == "SPRT") {
        ASSERT_TRUE(Sprite_Load(GameDataView{file.data(), file.size()}, c.Payload(), c.length, false));
      }
    }
    ASSERT_NE(Sprite_Data(0), nullptr);
  }

 private:
  ResourceServices m_saved{};
};

TEST_F(ResourceSprites, FileRowsPassTheSettingsOfTheirArgumentCount) {
  // The older registration holds sprite_add_alpha; the handlers read the
  // actual count in both.
  Register(700);
  LoadSprites();
  // The short forms differ in what they fill in: six arguments to sprite_add leave precise and
  // preload off, while seven to sprite_replace turn both on. The long forms give precise,
  // transparent, smooth and preload in that order before the origin. A wrong count (five to
  // sprite_replace) or a missing sprite (42) answers -1 without reaching the service.
  const struct {
    const char* row;
    std::vector<Arg> args;
    double result;
    const char* call;  // null: the service is not called
  } kCases[] = {
      {"sprite_add", {{0, "a.png"}, {2}, {1}, {1}, {3}, {4}}, kNewSprite,
       "add a.png 2 precise 0 transparent 1 smooth 1 preload 0 origin 3 4"},
      {"sprite_add", {{0, "a.png"}, {2}, {1}, {0}, {1}, {1}, {3}, {4}}, kNewSprite,
       "add a.png 2 precise 1 transparent 0 smooth 1 preload 1 origin 3 4"},
      // Settings are integers: only 1 and above is on.
      {"sprite_add", {{0, "a.png"}, {1}, {-1}, {0.9}, {2}, {0}, {0}, {0}}, kNewSprite,
       "add a.png 1 precise 0 transparent 0 smooth 1 preload 0 origin 0 0"},
      {"sprite_replace", {{0}, {0, "b.png"}, {1}, {0}, {1}, {5}, {6}}, 1,
       "replace 0 b.png 1 precise 1 transparent 0 smooth 1 preload 1 origin 5 6"},
      {"sprite_replace", {{0}, {0, "b.png"}, {1}, {0}, {1}, {1}, {0}, {5}, {6}}, 1,
       "replace 0 b.png 1 precise 0 transparent 1 smooth 1 preload 0 origin 5 6"},
      {"sprite_replace", {{0}, {0, "b.png"}, {1}, {0}, {1}}, -1, nullptr},
      {"sprite_replace", {{42}, {0, "b.png"}, {1}, {0}, {1}, {5}, {6}}, -1, nullptr},
      {"sprite_add_alpha", {{0, "c.png"}, {3}, {1}, {0}, {1}, {2}}, kNewSprite,
       "add alpha c.png 3 precise 1 preload 0 origin 1 2"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.row << " with " << c.args.size() << " arguments");
    s_calls.clear();
    RValue result = CallRow(c.row, c.args);
    EXPECT_EQ(result.val, c.result);
    // The whole list is compared, so a second, unexpected call fails as well as a missing one.
    EXPECT_EQ(s_calls, c.call != nullptr ? std::vector<std::string>{c.call} : std::vector<std::string>{});
  }
}

// The duplicate comes before the delete, while sprite 0 still exists, so its -1 comes from the
// missing service and not from a missing sprite.
TEST_F(ResourceSprites, EmptyServicesAnswerAsAMissingSprite) {
  LoadSprites();
  g_ResourceServices = ResourceServices{};
  EXPECT_EQ(CallRow("sprite_add", {{0, "a.png"}, {1}, {0}, {0}, {0}, {0}}).val, -1);
  EXPECT_EQ(CallRow("sprite_create_from_screen", {{0}, {0}, {4}, {4}, {0}, {0}, {0}, {0}}).val, -1);
  EXPECT_EQ(CallRow("sprite_duplicate", {{0}}).val, -1);
  EXPECT_EQ(CallRow("sprite_delete", {{0}}).val, 0);
  EXPECT_EQ(CallRow("sprite_delete", {{9}}).val, -1);
}

TEST_F(ResourceSprites, GrabbedPixelsGoWithTheSettingsOfTheArgumentCount) {
  std::string why;
  REQUIRE_GL_DEVICE(GraphicsCore_EnsureDevice(&why), why);
  LoadSprites();
  const int32_t surface = GR_Surface_Create(8, 8, -1);
  ASSERT_GE(surface, 0);
  // The cases are brace-initialized, where turning a non-constant int32_t into a double is a
  // narrowing error, so the handle is converted once here.
  const double s = surface;
  // In the eight-argument screen form and the nine-argument surface form, alpha is expected as the
  // opposite of transparent, and the append rows pair it with remove in the same way. The two
  // longer create forms expect other pairings: transparent 0 with alpha 0, and transparent 1 with
  // alpha 1.
  const struct {
    int dataFormat;
    const char* row;
    std::vector<Arg> args;
    // In call order: a create row first asks for an empty sprite and then fills the id it got.
    std::vector<std::string> calls;
  } kCases[] = {
      {800, "sprite_create_from_screen", {{0}, {0}, {4}, {2}, {0}, {1}, {1}, {2}},
       {"create", "fill 7 4x2 precise 1 transparent 0 smooth 1 preload 1 origin 1 2 alpha 1"}},
      {800, "sprite_create_from_screen", {{0}, {0}, {4}, {2}, {1}, {0}, {0}, {0}, {1}, {2}},
       {"create", "fill 7 4x2 precise 1 transparent 0 smooth 0 preload 0 origin 1 2 alpha 0"}},
      {800, "sprite_create_from_surface", {{s}, {0}, {0}, {3}, {3}, {1}, {1}, {4}, {5}},
       {"create", "fill 7 3x3 precise 1 transparent 1 smooth 1 preload 0 origin 4 5 alpha 0"}},
      {800, "sprite_create_from_surface", {{s}, {0}, {0}, {3}, {3}, {0}, {1}, {0}, {1}, {4}, {5}},
       {"create", "fill 7 3x3 precise 0 transparent 1 smooth 0 preload 1 origin 4 5 alpha 1"}},
      {800, "sprite_add_from_screen", {{0}, {0}, {0}, {2}, {2}, {1}, {1}},
       {"append 0 2x2 remove 1 smooth 1 alpha 0"}},
      {800, "sprite_add_from_surface", {{0}, {s}, {0}, {0}, {2}, {2}, {0}, {1}},
       {"append 0 2x2 remove 0 smooth 1 alpha 1"}},
      // Older games register these rows without the two settings: calls
      // passing only the registered arguments read them as off.
      {700, "sprite_add_from_screen", {{0}, {0}, {0}, {2}, {2}}, {"append 0 2x2 remove 0 smooth 0 alpha 1"}},
      {700, "sprite_add_from_surface", {{0}, {s}, {0}, {0}, {2}, {2}}, {"append 0 2x2 remove 0 smooth 0 alpha 1"}},
      // A vector sprite takes no frames; a missing sprite nothing.
      {800, "sprite_add_from_screen", {{1}, {0}, {0}, {2}, {2}, {1}, {1}}, {}},
      {800, "sprite_add_from_surface", {{9}, {s}, {0}, {0}, {2}, {2}, {0}, {1}}, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.row << " with " << c.args.size() << " arguments, format " << c.dataFormat);
    Register(c.dataFormat);
    s_calls.clear();
    CallRow(c.row, c.args);
    EXPECT_EQ(s_calls, c.calls);
  }
  GR_Surface_Free(surface, true);
}

// python3-pil's reading of a PNG file as "w h" and then RGBA bytes in hex.
std::string PilPixels(const std::string& path) {
  std::string out;
  // Converting to RGBA gives four bytes per pixel whatever mode the file has, so a 3 x 2 image
  // prints 48 hex digits. print ends the line, hence the "\n" in the expected texts.
  gtest_util::Shell("/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]).convert("
                    "'RGBA'); print(im.size[0], im.size[1], im.tobytes().hex())\" '" + path + "'",
                    &out);
  return out;
}

// File-wide because the resolver receives just a buffer and a name. It has to be set before a row
// saves.
std::string s_saveRoot;

// A name with ".." in it is refused; "strip.png" resolves to that file directly below s_saveRoot.
// snprintf cuts a path that does not fit the buffer.
bool ResolveIntoTestFolder(char* buffer, size_t size, const char* name) {
  if (std::strstr(name, "..") != nullptr) return false;
  std::snprintf(buffer, size, "%s/%s", s_saveRoot.c_str(), name);
  return true;
}

// Frame f's pixel (x, y): distinct red, green and blue per pixel, alpha per frame.
uint8_t Channel(int f, int x, int y, int c) {
  // Frame 1 at (2, 1) gives red 40 + 14 + 1 = 55, green 90 + 50 + 2 = 142, blue 200 - 60 - 1 = 139
  // and alpha 155. Frames 0 to 2 have alpha 255, 155 and 55; a frame 3 would go below zero and
  // wrap in the cast.
  const int v[4] = {40 * f + x * 7 + 1, 90 + y * 50 + x, 200 - 60 * f - y, c == 3 ? 255 - 100 * f : 0};
  return uint8_t(v[c]);
}

// Gives the sprite one bitmap per frame in memory, which the loaded "frame none" frames lack and
// the save rows read. The current frameCount, width and height set the sizes, so they must be
// right before the call.
void KeepFrames(CSprite* s) {
  s->images.clear();
  for (int f = 0; f < s->frameCount; ++f) {
    auto image = std::make_unique<CBitmap32>(s->width, s->height, 0);
    uint32_t* px = image->GetData().second;
    for (int y = 0; y < s->height; ++y) {
      for (int x = 0; x < s->width; ++x) {
        // Words hold blue, green, red, alpha from the lowest byte up.
        px[y * s->width + x] = uint32_t(Channel(f, x, y, 2)) | uint32_t(Channel(f, x, y, 1)) << 8 |
                               uint32_t(Channel(f, x, y, 0)) << 16 | uint32_t(Channel(f, x, y, 3)) << 24;
      }
    }
    s->images.push_back(std::move(image));
  }
}

// Lower-case digits with the high half first, as Python's bytes.hex() writes them: 155 becomes
// "9b".
std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

TEST_F(ResourceSprites, SavedFramesAndStripsHoldTheFramesPixels) {
  REQUIRE_PROGRAM("pngcheck", "pngcheck");
  REQUIRE_PYTHON_MODULE("PIL", "python3-pil");
  gtest_util::TempDir dir;
  s_saveRoot = dir.Path();
  GR_SetSavePathResolver(ResolveIntoTestFolder);
  LoadSprites();
  CSprite* s = Sprite_Data(0);
  KeepFrames(s);

  CallRow("sprite_save", {{0}, {1}, {0, "frame1.png"}});
  CallRow("sprite_save_strip", {{0}, {0, "strip.png"}});
  std::vector<uint8_t> frame, strip;
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      for (int c = 0; c < 4; ++c) frame.push_back(Channel(1, x, y, c));
    }
    // The strip holds the three frames side by side, so column 7 is column 1 of frame 2.
    for (int x = 0; x < 9; ++x) {
      for (int c = 0; c < 4; ++c) strip.push_back(Channel(x / 3, x % 3, y, c));
    }
  }
  for (const char* name : {"frame1.png", "strip.png"}) {
    EXPECT_EQ(gtest_util::Shell("pngcheck -q '" + dir.File(name) + "'"), 0) << name;
  }
  EXPECT_EQ(PilPixels(dir.File("frame1.png")), "3 2 " + Hex(frame) + "\n");
  EXPECT_EQ(PilPixels(dir.File("strip.png")), "9 2 " + Hex(strip) + "\n");
}

TEST_F(ResourceSprites, StripsThatCannotBeMadeWriteNoFile) {
  gtest_util::TempDir dir;
  s_saveRoot = dir.Path();
  GR_SetSavePathResolver(ResolveIntoTestFolder);
  LoadSprites();
  CSprite* s = Sprite_Data(0);
  // The frames have no bitmaps in these cases, so "is too large" also shows that the size is
  // checked before the frames are looked at. 0x40000000 frames of width 8 make 2 to the power 33,
  // which is 0 when cut to 32 bits; 4 frames of 16384 make a strip 65536 wide.
  const struct {
    const char* name;
    int frames, width;
    bool keepFrames;
    const char* line;
  } kCases[] = {
      {"game-data frames keep no bitmap", 3, 3, false, "sprite_save_strip() failed - Missing bitmap data\n"},
      {"frames x width overflows 32 bits", 0x40000000, 8, false, "is too large"},
      {"a strip wider than the image limit", 4, 16384, false, "is too large"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    output.lines.clear();
    s->frameCount = c.frames;
    s->width = c.width;
    CallRow("sprite_save_strip", {{0}, {0, "bad.png"}});
    EXPECT_NE(output.lines.find(c.line), std::string::npos) << output.lines;
    EXPECT_EQ(std::fopen(dir.File("bad.png").c_str(), "rb"), nullptr);
  }
  // The sprite has its loaded values again before TearDown frees it.
  s->frameCount = 3;
  s->width = 3;
}

TEST_F(ResourceSprites, BoxChangesMarkTheSpritesInstancesInEveryMode) {
  LoadSprites();
  CInstance* shows = Spawn(-1);
  CInstance* other = Spawn(-1);
  shows->i_spriteindex = 0;
  other->i_spriteindex = 1;
  const CSprite* s = Sprite_Data(0);
  // The sprite_set_bbox case relies on this: outside mode 2 the row marks the instances but stores
  // no box.
  ASSERT_NE(s->bboxMode, 2);
  const struct {
    const char* row;
    std::vector<Arg> args;
  } kCases[] = {
      {"sprite_set_bbox", {{0}, {1}, {1}, {2}, {1}}},
      {"sprite_set_offset", {{0}, {1}, {1}}},
      {"sprite_set_bbox_mode", {{0}, {1}}},
      {"sprite_set_precise", {{0}, {0}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.row);
    // Both flags are cleared for each row, so a mark left by the previous one cannot pass for a
    // new one.
    shows->i_bboxDirty = other->i_bboxDirty = 0;
    const int32_t right = s->bboxRight;
    CallRow(c.row, c.args);
    EXPECT_EQ(shows->i_bboxDirty, 1);
    EXPECT_EQ(other->i_bboxDirty, 0);
    if (std::strcmp(c.row, "sprite_set_bbox") == 0) {
      EXPECT_EQ(s->bboxRight, right) << "stored outside mode 2";
    }
  }
}

TEST_F(ResourceSprites, VectorSpritesAreRefusedWhereBitmapsAreNeeded) {
  LoadSprites();
  CSprite* v = Sprite_Data(1);
  ASSERT_EQ(v->kind, kSpriteVector);
  v->precise = true;
  CallRow("sprite_set_precise", {{1}, {1}});
  EXPECT_NE(output.lines.find("can't set precise collision on vector sprite"), std::string::npos) << output.lines;
  EXPECT_TRUE(v->precise);
  // Turning precise off is accepted for a vector sprite; the refusal above concerns turning it on.
  CallRow("sprite_set_precise", {{1}, {0}});
  EXPECT_FALSE(v->precise);
  // The refusal answers 0, unlike the -1 that sprite_duplicate gives when its service is missing.
  EXPECT_EQ(CallRow("sprite_duplicate", {{1}}).val, 0);
  EXPECT_NE(output.lines.find("sprite_duplicate: not supported for vector sprites"), std::string::npos);
  output.lines.clear();
  CallRow("sprite_assign", {{0}, {1}});
  EXPECT_NE(output.lines.find("sprite_assign: not supported for vector sprites - source sprite is a vector sprite"),
            std::string::npos)
      << output.lines;
}

}  // namespace
