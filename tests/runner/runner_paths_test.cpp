#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "base/mem_alloc.h"
#include "runner/game_header.h"
#include "runner/runner_state.h"
#include "test_console.h"

namespace {

class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/qb_paths_XXXXXX";
    path = mkdtemp(pattern);
  }
  ~TempFolder() { std::system(("rm -rf '" + path + "'").c_str()); }
  void Write(const std::string& name, const std::string& text = "x") const {
    std::ofstream(path + "/" + name) << text;
  }
  bool IsFile(const std::string& name) const {
    struct stat st;
    return stat((path + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(path + "/" + name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string path;
};

TEST(UnflattenTest, MovesAtNamesIntoFoldersOfTheGameFolderOnly) {
  TempFolder dir;
  dir.Write("levels@one@map.txt", "map");
  dir.Write("plain.txt");
  dir.Write(".hidden@file");
  dir.Write("readonly@file");
  chmod((dir.path + "/readonly@file").c_str(), 0444);
  dir.Write("..@escape");
  dir.Write("a@@b");
  dir.Write("@lead");
  dir.Write("trail@");
  dir.Write("a@.@b");
  dir.Write("keep@me", "new");
  mkdir((dir.path + "/keep").c_str(), 0777);
  dir.Write("keep/me", "old");
  symlink("/tmp", (dir.path + "/link").c_str());
  dir.Write("link@x");

  int moved = UnflattenAtFiles(dir.path.c_str());
  EXPECT_EQ(moved, 1);
  EXPECT_EQ(dir.Read("levels/one/map.txt"), "map");
  EXPECT_FALSE(dir.IsFile("levels@one@map.txt"));
  for (const char* kept : {"plain.txt", ".hidden@file", "..@escape", "a@@b", "@lead", "trail@", "a@.@b",
                           "keep@me", "link@x"}) {
    SCOPED_TRACE(kept);
    EXPECT_TRUE(dir.IsFile(kept));
  }
  EXPECT_TRUE(dir.IsFile("readonly@file"));
  EXPECT_EQ(dir.Read("keep/me"), "old");  // never overwritten
  // "link" leads out of the folder: nothing is moved through it.
  EXPECT_FALSE(dir.IsFile("link/x") && dir.Read("link/x") == "x");
}

TEST(SavePrefixTest, ProjectNameBecomesOneSafeFolderName) {
  struct Case {
    const char* name;
    const char* folder;  // null: refused
  };
  const Case cases[] = {
      {"My Game", "My Game"}, {"a/b\\c", "a_b_c"}, {"../x", ".._x"}, {"..", nullptr},
      {".", nullptr},         {"", nullptr},       {"   ", nullptr}, {"caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char out[256];
    bool ok = SavePrefix_SanitizeName(c.name, out, sizeof out);
    EXPECT_EQ(ok, c.folder != nullptr);
    if (ok) {
      EXPECT_STREQ(out, c.folder);
    }
  }
}

TEST(SavePrefixTest, FollowsTheDataOrConfigHomeByTheHeaderFlag) {
  ConsoleCapture console;
  setenv("XDG_DATA_HOME", "/data/home", 1);
  setenv("XDG_CONFIG_HOME", "/config/home", 1);
  auto withProject = [](const char* name, uint32_t flags) {
    MemFree(g_GameHeader.projectName);
    size_t n = std::strlen(name) + 1;
    g_GameHeader.projectName = static_cast<char*>(MemAlloc(uint32_t(n), __FILE__, __LINE__, false));
    std::memcpy(g_GameHeader.projectName, name, n);
    g_GameHeader.flags = flags;
    SavePrefix_Forget();
    return std::string(GetSavePrefix());
  };
  EXPECT_EQ(withProject("Quest", 0), "/data/home/Quest/");
  EXPECT_NE(console.output.lines.find("SavePrePend = /data/home/Quest/\n"), std::string::npos);
  EXPECT_EQ(withProject("Quest", kHeaderAppData), "/config/home/Quest/");
  EXPECT_EQ(withProject("..", 0), "");
  setenv("XDG_DATA_HOME", "relative/ignored", 1);
  setenv("HOME", "/home/player", 1);
  EXPECT_EQ(withProject("Q", 0), "/home/player/.local/share/Q/");
  SavePrefix_Forget();
  MemFree(g_GameHeader.projectName);
  g_GameHeader.projectName = nullptr;
}

TEST(GameFolderTest, FolderOfTheGameFileWithATrailingSlash) {
  const std::pair<const char*, const char*> cases[] = {
      {"/games/x/data.win", "/games/x/"}, {"data.win", "/"}, {"C:\\g\\data.win", "C:\\g/"}};
  for (auto [path, folder] : cases) {
    SCOPED_TRACE(path);
    MemFree(g_GameFilePath);
    size_t n = std::strlen(path) + 1;
    g_GameFilePath = static_cast<char*>(MemAlloc(uint32_t(n), __FILE__, __LINE__, false));
    std::memcpy(g_GameFilePath, path, n);
    GameFolder_Forget();
    EXPECT_STREQ(GetGameFolder(), folder);
  }
  GameFolder_Forget();
  MemFree(g_GameFilePath);
  g_GameFilePath = nullptr;
}

}  // namespace
