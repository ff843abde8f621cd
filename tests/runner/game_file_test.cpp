/*
 * Builds small game files in memory and checks how the runner walks, prescans and loads them:
 * chunk order, broken lengths, dispatch to readers, and tables that must fit their chunk. Load
 * puts a copy of an image into g_GameData and runs the load pass; tests then look at its result,
 * at the errors in the captured output and at the progress lines in the startup log. What a load
 * leaves behind is global, so the fixture frees it after each test. The last test writes real
 * files to follow an options.ini from a launching game to the one it launched.
 */
#include "runner/game_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include <string>
#include <vector>

#include "base/mem_alloc.h"
#include "runner/game_header.h"
#include "runner/game_options.h"
#include "runner/languages.h"
#include "runner/runner_services.h"
#include "runner/runner_state.h"
#include "runner/runner_text.h"
#include "test_bytes.h"
#include "test_console.h"

namespace {

// A header payload of version 14 with one room and no names.
Bytes Header14(uint32_t rooms = 1) {
  Bytes h;
  // The fixed part is 1 + 1 + 2 + 124 = 128 bytes. The word at offset 124 is its last and
  // overwrites zeros, and the room count follows at 128.
  h.u8(0).u8(14).zeros(2).zeros(124);
  h.put32(124, 6502);
  h.u32(rooms);
  for (uint32_t i = 0; i < rooms; ++i) h.u32(i);
  return h;
}

// Loads an image through the load pass as start-up does.
bool Load(const std::vector<uint8_t>& image) {
  GameData_Free();
  // g_GameData keeps the image after this call, when the caller's vector may be gone, so it gets a
  // copy of its own.
  auto* copy = static_cast<uint8_t*>(MemAlloc(uint32_t(image.size()), __FILE__, __LINE__, false));
  std::memcpy(copy, image.data(), image.size());
  g_GameData.image = copy;
  g_GameData.imageSize = uint32_t(image.size());
  return LoadGameData();
}

// What a walk reported; entries with the same index in both vectors belong to the same chunk.
struct Visit {
  std::vector<std::string> tags;
  std::vector<uint32_t> lengths;
};

// Returns true so that the walk goes on to the next chunk.
bool Record(const GameChunk& c, void* user) {
  auto* v = static_cast<Visit*>(user);
  // Four characters and the terminating NUL.
  char tag[5];
  ChunkTag_Text(c.tag, tag);
  v->tags.push_back(tag);
  v->lengths.push_back(c.length);
  return true;
}

class GameFileTest : public ::testing::Test {
 protected:
  void TearDown() override {
    GameData_Free();
    GameHeader_Free();
    GameOptions_Free();
    Language_Free();
    // Installed readers are global too; CountSprt would otherwise still be called in later tests.
    GameData_ClearChunkReaders();
  }
  ConsoleCapture console;
};

TEST_F(GameFileTest, WalksChunksInFileOrder) {
  auto image = Container({{"GEN8", Bytes().u32(1)}, {"SPRT", Bytes()}, {"ROOM", Bytes().u32(7).u32(8)}});
  Visit v;
  uint32_t bad = 0;
  EXPECT_EQ(GameFile_Walk(image.data(), uint32_t(image.size()), Record, &v, &bad), ContainerCheck::kOk);
  EXPECT_EQ(v.tags, (std::vector<std::string>{"GEN8", "SPRT", "ROOM"}));
  // Lengths count the payload without the chunk's header: one word is 4, two words are 8.
  EXPECT_EQ(v.lengths, (std::vector<uint32_t>{4, 0, 8}));
}

TEST_F(GameFileTest, RejectsBrokenContainers) {
  // 32 bytes: a container header of 8, then two chunks of 8 + 4. GEN8 therefore starts at 8 and
  // ROOM at 20, the offsets expected below.
  auto good = Container({{"GEN8", Bytes().u32(1)}, {"ROOM", Bytes().u32(7)}});
  struct Case {
    const char* name;
    std::vector<uint8_t> image;
    ContainerCheck check;
    uint32_t badOffset;
  };
  std::vector<Case> cases;
  cases.push_back({"short", std::vector<uint8_t>(good.begin(), good.begin() + 6), ContainerCheck::kTooShort, 0});
  auto longer = good;
  // Byte 4 is the lowest of the container length, which now says 25 where 24 bytes follow.
  longer[4] += 1;
  cases.push_back({"container length too big", longer, ContainerCheck::kLengthMismatch, 0});
  auto truncated = std::vector<uint8_t>(good.begin(), good.end() - 2);
  // The container length is corrected to 22 so that its own check passes and the fault shows in
  // ROOM, which needs 32 bytes and finds 30.
  truncated[4] = uint8_t(truncated.size() - 8);
  cases.push_back({"last payload cut", truncated, ContainerCheck::kChunkOutside, 20});
  // The container header, the whole of GEN8 and five of the eight header bytes of ROOM.
  auto headerCut = std::vector<uint8_t>(good.begin(), good.begin() + 8 + 12 + 5);
  headerCut[4] = uint8_t(headerCut.size() - 8);
  cases.push_back({"chunk header cut", headerCut, ContainerCheck::kChunkOutside, 20});
  auto huge = good;
  // Bytes 12 to 15 hold the GEN8 length with the lowest first, so changing the last turns 4 into
  // 0xFF000004.
  huge[12 + 3] = 0xFF;  // GEN8 claims about 4 GiB
  cases.push_back({"length past the end", huge, ContainerCheck::kChunkOutside, 8});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Visit v;
    uint32_t bad = 0;
    EXPECT_EQ(GameFile_Walk(c.image.data(), uint32_t(c.image.size()), Record, &v, &bad), c.check);
    EXPECT_EQ(bad, c.badOffset);
  }
}

TEST_F(GameFileTest, UnknownTagFailsTheLoadAndTheWalkGoesOn) {
  auto image = Container({{"GEN8", Header14()}, {"ABCD", Bytes().u32(1)}, {"LANG", Bytes().u32(0).u32(0).u32(0)}});
  EXPECT_FALSE(Load(image));
  // The number is the tag read as a little-endian word: ABCD is 0x44434241, or 1145258561.
  EXPECT_NE(console.output.lines.find("unknown Chunk ABCD:1145258561\n"), std::string::npos)
      << console.output.lines;
  // LANG comes after the unknown chunk, so its line shows that the walk did not stop there; 12 is
  // its three words.
  EXPECT_NE(console.startup.lines.find("Process Chunk: LANG   12\n"), std::string::npos);
}

int s_sprtCalls;
// Accepts a payload of exactly one word, so the same reader serves for the load that passes and,
// with two words, for the one that fails.
bool CountSprt(const GameChunk& c) {
  ++s_sprtCalls;
  return c.length == 4;
}

TEST_F(GameFileTest, DispatchesToInstalledReadersAndSkipsTheRest) {
  s_sprtCalls = 0;
  GameData_SetChunkReader("SPRT", CountSprt);
  // Known tags without a reader, the skipped ones and a zero-length chunk
  // of an unknown tag all pass.
  auto image = Container({{"GEN8", Header14()},
                          {"SPRT", Bytes().u32(5)},
                          {"SPRT", Bytes()},
                          {"OBJT", Bytes().u32(0)},
                          {"HELP", Bytes().u32(9)},
                          {"ZZZZ", Bytes()}});
  EXPECT_TRUE(Load(image));
  EXPECT_EQ(s_sprtCalls, 1);  // the empty SPRT is passed over
  EXPECT_NE(console.startup.lines.find("Process Chunk: SPRT   0\n"), std::string::npos);
  EXPECT_NE(console.startup.lines.find("Process Chunk: ZZZZ   0\n"), std::string::npos);

  // A reader that refuses its payload fails the load, naming the chunk.
  auto bad = Container({{"GEN8", Header14()}, {"SPRT", Bytes().u32(5).u32(6)}});
  EXPECT_FALSE(Load(bad));
  EXPECT_NE(console.output.lines.find("chunk SPRT at offset"), std::string::npos) << console.output.lines;
}

TEST_F(GameFileTest, LoadFailsOnContainerMismatchInsteadOfReadingNothing) {
  auto image = Container({{"GEN8", Header14()}});
  // Flipping the lowest bit puts the length off by one.
  image[4] ^= 1;
  EXPECT_FALSE(Load(image));
  EXPECT_NE(console.output.lines.find("does not match the file size"), std::string::npos);
  EXPECT_FALSE(PrescanGameData(image.data(), uint32_t(image.size())));
}

TEST_F(GameFileTest, PrescanKeepsTablesAndBoundsTheirCounts) {
  auto image = Container({{"STRG", Bytes().u32(2).u32(100).u32(200)},
                          {"CODE", Bytes().u32(0)},
                          {"VARI", Bytes().u32(3).u32(4).u32(0)}});
  EXPECT_TRUE(PrescanGameData(image.data(), uint32_t(image.size())));
  EXPECT_EQ(g_GameData.stringCount, 2u);
  EXPECT_EQ(g_GameData.codeCount, 0u);
  // A CODE chunk that counts no entries is still noted as present, which a count of 0 alone would
  // not show.
  EXPECT_TRUE(g_GameData.hasCode);
  EXPECT_EQ(g_GameData.variWords, 3u);
  // The table points into the caller's image, past the container header, the chunk header and the
  // count, so the image must outlive it.
  EXPECT_EQ(g_GameData.stringsTable, image.data() + 8 + 8 + 4);

  // The chunk has room for one entry but claims 1000; believing it would let later reads run past
  // the chunk.
  auto lying = Container({{"STRG", Bytes().u32(1000).u32(100)}});
  EXPECT_FALSE(PrescanGameData(lying.data(), uint32_t(lying.size())));
  EXPECT_NE(console.output.lines.find("STRG counts more entries"), std::string::npos);
}

TEST_F(GameFileTest, GlobalInitListIsKeptWithinItsChunk) {
  auto image = Container({{"GEN8", Header14()}, {"GLOB", Bytes().u32(2).u32(7).u32(9)}});
  EXPECT_TRUE(Load(image));
  ASSERT_EQ(g_GameData.globalInitCount, 2u);
  // The list is indexed by byte, so index 4 is the lowest byte of the second entry.
  EXPECT_EQ(g_GameData.globalInitCodes[4], 9);
  // Three entries need 12 bytes after the count, and the chunk holds 4.
  auto lying = Container({{"GEN8", Header14()}, {"GLOB", Bytes().u32(3).u32(7)}});
  EXPECT_FALSE(Load(lying));
}

TEST_F(GameFileTest, ImageTextsStayInsideTheImage) {
  Bytes b;
  // "abc" with its NUL fills offsets 8 to 11 and "xyz" 12 to 14, which makes the size 15.
  b.raw("FORM").u32(0).text("abc").raw("xyz");  // "xyz" has no NUL before the end
  GameChunk c{b.data.data(), uint32_t(b.size()), b.data.data() + 8, 0, 0};
  EXPECT_STREQ(Chunk_ImageText(c, 8), "abc");
  // Offset 0 gives null although the bytes there, FORM and a zero word, would make a readable
  // text.
  EXPECT_EQ(Chunk_ImageText(c, 0), nullptr);
  EXPECT_EQ(Chunk_ImageText(c, 12), nullptr);
  EXPECT_EQ(Chunk_ImageText(c, uint32_t(b.size())), nullptr);
  EXPECT_EQ(Chunk_ImageText(c, 0xFFFFFFFF), nullptr);
}

}  // namespace

namespace {

// A failed ASSERT returns from this helper only: the failure is recorded, but the calling test
// goes on.
void writeFile(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

}  // namespace

// options.ini of the launching game stays in force for a game it launched
// (whose folder has none); the next pass that is no game change drops it.
TEST_F(GameFileTest, ALaunchedGameKeepsItsParentsOptionsIni) {
  // mkdtemp writes the chosen name over the X characters, so this has to be a writable array.
  char folder[] = "/tmp/qb_options_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string root = folder;
  ASSERT_EQ(mkdir((root + "/parent").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((root + "/child").c_str(), 0700), 0);
  writeFile(root + "/parent/options.ini", "[DEFAULT]\ndebugIP=10.9.8.7\n");
  writeFile(root + "/parent/a.win", "FORM");
  writeFile(root + "/child/b.win", "FORM");
  IOptionsIni* (*savedOpen)(const char*) = g_RunnerServices.iniOpen;
  g_RunnerServices.iniOpen = OptionsIni_Open;
  const bool savedPending = g_GameChangePending;
  // The cases build on each other: the second finds the options only because the first read them.
  // The third loads the same file as the second and differs just in gameChange, so the flag alone
  // decides whether they are kept.
  struct Case {
    const char* name;
    std::string game;
    bool gameChange;
    bool debugIpRead;
  } cases[] = {
      {"the parent reads its own", root + "/parent/a.win", false, true},
      {"a launched game keeps the parent's", root + "/child/b.win", true, true},
      {"a new pass starts without", root + "/child/b.win", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    console.output.lines.clear();
    GameData_Free();
    g_GameChangePending = c.gameChange;
    MemFree(g_GameFilePath);
    g_GameFilePath = Runner_CopyText(c.game.c_str());
    // The game files hold four bytes, less than a container header; the test looks only at the
    // options line printed on the way.
    RunnerLoadGame();
    EXPECT_EQ(console.output.lines.find("debugIP=10.9.8.7 Port=0\n") != std::string::npos, c.debugIpRead)
        << console.output.lines;
  }
  g_GameChangePending = savedPending;
  g_RunnerServices.iniOpen = savedOpen;
  // The options can outlast a pass by design, so they are released here on their own.
  GameData_FreeOptionsIni();
  MemFree(g_GameFilePath);
  g_GameFilePath = nullptr;
  std::system(("rm -rf '" + root + "'").c_str());
}
