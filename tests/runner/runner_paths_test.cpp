/*
 * Builds a throwaway folder of files with '@' in their names, runs UnflattenAtFiles over it once,
 * and checks that one file moves into nested folders while the others stay put. TempFolder creates
 * the folder, reads and writes in it by relative name, and deletes the whole tree when the test's
 * scope ends.
 */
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
  // Two '@' in a row would give an empty path component, and so would one at either end of the
  // name.
  dir.Write("a@@b");
  dir.Write("@lead");
  dir.Write("trail@");
  dir.Write("a@.@b");
  dir.Write("keep@me", "new");
  // The target keep/me already exists, so a move of keep@me would replace "old" with "new".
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

}  // namespace
