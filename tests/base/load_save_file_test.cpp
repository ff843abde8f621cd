/*
 * Checks file handles that hold their content in memory and put written data into the save folder
 * when closed. The tests open a handle by mode or over a memory block, move and read it, write
 * through it, close it, and then compare the file on disk. The game folder serves as a second
 * source for opening, but its files must never change. Tables cover the modes, seeking, line ends
 * and number parsing.
 */
#include "base/load_save_file.h"

#include <gtest/gtest.h>

#include <string>

#include "sandbox_env.h"

namespace {

using LoadSaveFileTest = SandboxTest;

// Reads byte by byte until a read delivers nothing, which leaves the position at the end; a caller
// that writes next has to seek back first.
std::string readAll(LoadSaveFile* f) {
  std::string out;
  char c;
  while (LoadSaveFOpen_Read(&c, 1, 1, f) == 1) out += c;
  return out;
}

TEST_F(LoadSaveFileTest, ModeTable) {
  struct Case {
    const char* mode;
    bool existing;         // save-area file "abc" present before the open
    bool opens;
    uint32_t position;     // right after the open
    std::string readBack;  // bytes from the position
    std::string afterClose;  // file content after writing "Z" and closing; "-" none
  };
  const Case cases[] = {
      {"r", false, false, 0, "", "-"},
      {"rb", true, true, 0, "abc", "abc"},
      {"r+", false, true, 0, "", "Z"},
      {"rw", true, true, 0, "abc", "Zbc"},
      {"w", true, true, 0, "", "Z"},
      {"wb+", false, true, 0, "", "Z"},
      {"a", true, true, 3, "", "abcZ"},
      {"a+", false, true, 0, "", "Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // This removes the save folder itself, so rows that start without a file also show that the
    // folder is created again when needed.
    std::filesystem::remove_all(save);
    if (c.existing) writeFile(save + "f.txt", "abc");
    LoadSaveFile* f = LoadSaveFOpen_Open("f.txt", c.mode);
    ASSERT_EQ(f != nullptr, c.opens);
    if (f == nullptr) {
      // A failed open must not leave an empty file behind.
      EXPECT_FALSE(exists(save + "f.txt"));
      continue;
    }
    EXPECT_EQ(LoadSaveFOpen_Tell(f), c.position);
    EXPECT_EQ(readAll(f), c.readBack);
    // Undoes the move made by readAll. The "Z" then replaces the first byte for "rw" (Zbc), but
    // lands at 3 for "a" (abcZ).
    LoadSaveFOpen_Seek(f, c.position, 0);
    if (f->writable) {
      EXPECT_EQ(LoadSaveFOpen_Write("Z", 1, 1, f), 1u);
    }
    LoadSaveFOpen_Close(f);
    if (c.afterClose != "-") {
      EXPECT_EQ(readFile(save + "f.txt"), c.afterClose);
    }
  }
}

// Appending starts from the game folder's copy, yet the result goes to the save folder and the
// original stays as it was.
TEST_F(LoadSaveFileTest, GameFolderFileIsWrittenIntoTheSaveArea) {
  writeFile(game + "notes.txt", "game copy");
  LoadSaveFile* f = LoadSaveFOpen_Open("notes.txt", "a");
  ASSERT_NE(f, nullptr);
  LoadSaveFOpen_WriteText(f, "+more");
  LoadSaveFOpen_Close(f);
  EXPECT_EQ(readFile(game + "notes.txt"), "game copy");
  EXPECT_EQ(readFile(save + "notes.txt"), "game copy+more");
  // Reading modes try the game folder first.
  writeFile(game + "both.txt", "from game");
  writeFile(save + "both.txt", "from save");
  f = LoadSaveFOpen_Open("both.txt", "r");
  EXPECT_EQ(readAll(f), "from game");
  LoadSaveFOpen_Close(f);
}

// In text mode the handle starts at 3, behind the three mark bytes, but they remain part of the
// content and are written back. Binary mode starts at 0 and shows them.
TEST_F(LoadSaveFileTest, TextModeSkipsAndKeepsTheByteOrderMark) {
  writeFile(save + "bom.txt", "\xEF\xBB\xBFhi");
  LoadSaveFile* f = LoadSaveFOpen_Open("bom.txt", "rt+");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(LoadSaveFOpen_Tell(f), 3u);
  EXPECT_EQ(LoadSaveFOpen_GetC(f), 'h');
  LoadSaveFOpen_Seek(f, 0, 2);
  LoadSaveFOpen_WriteText(f, "!");
  LoadSaveFOpen_Close(f);
  EXPECT_EQ(readFile(save + "bom.txt"), "\xEF\xBB\xBFhi!");
  f = LoadSaveFOpen_Open("bom.txt", "rb");
  EXPECT_EQ(LoadSaveFOpen_Tell(f), 0u);
  LoadSaveFOpen_Close(f);
}

// Closing without a single write must still empty an old file, and must create a new one along
// with its missing folder.
TEST_F(LoadSaveFileTest, EmptyWritableHandleMakesAnEmptyFile) {
  writeFile(save + "old.bin", "old content");
  LoadSaveFOpen_Close(LoadSaveFOpen_Open("old.bin", "w"));
  EXPECT_TRUE(exists(save + "old.bin"));
  EXPECT_EQ(readFile(save + "old.bin"), "");
  LoadSaveFOpen_Close(LoadSaveFOpen_Open("new/empty.bin", "wb"));
  EXPECT_TRUE(exists(save + "new/empty.bin"));
}

TEST_F(LoadSaveFileTest, ByteAccessAtAndPastTheEnd) {
  LoadSaveFile* f = LoadSaveFOpen_OpenMemory("0123456789", 10);
  struct SeekCase {
    int64_t offset;
    int origin;
    uint32_t position;
  };
  // The rows run in order on one handle, so those with origin 1 build on the row before. Origin 2
  // counts back from the end: 3 gives 10 - 3 = 7, while 20 stops at 0 and -5 at 10. From the
  // start, 15 may lie past the end, and the unknown origin 7 leaves the position alone.
  const SeekCase seeks[] = {{3, 2, 7}, {20, 2, 0}, {-5, 2, 10}, {4, 0, 4}, {-4, 0, 0},
                            {6, 1, 6}, {-9, 1, 0}, {15, 0, 15}, {2, 7, 15}};
  for (const SeekCase& s : seeks) {
    SCOPED_TRACE(testing::Message() << s.offset << " origin " << s.origin);
    EXPECT_EQ(LoadSaveFOpen_Seek(f, s.offset, s.origin), s.position);
  }
  LoadSaveFOpen_Seek(f, 9, 0);
  EXPECT_FALSE(LoadSaveFOpen_EOF(f));
  EXPECT_EQ(LoadSaveFOpen_GetC(f), '9');
  // The end is reported as soon as the position equals the size, before any read has failed. A
  // further GetC returns 0xFF and still moves on, from 10 to 11.
  EXPECT_TRUE(LoadSaveFOpen_EOF(f));
  EXPECT_EQ(LoadSaveFOpen_GetC(f), 0xFF);
  EXPECT_EQ(LoadSaveFOpen_Tell(f), 11u);
  EXPECT_TRUE(LoadSaveFOpen_EOF(f));
  EXPECT_TRUE(LoadSaveFOpen_EOL(f));
  char out[4];
  EXPECT_EQ(LoadSaveFOpen_Read(out, 1, 4, f), 0u);
  LoadSaveFOpen_Close(f);

  // A write past the end leaves a zero gap.
  f = LoadSaveFOpen_Open("gap.bin", "w");
  LoadSaveFOpen_Seek(f, 10, 0);
  LoadSaveFOpen_Write("\x7F", 1, 1, f);
  EXPECT_EQ(LoadSaveFOpen_Size(f), 11u);
  LoadSaveFOpen_Close(f);
  // The zeros are built by count because a plain literal would end at its first zero byte.
  EXPECT_EQ(readFile(save + "gap.bin"), std::string(10, '\0') + "\x7F");
}

// The returned count includes the added carriage returns: "a\nb\r\nc" has 6 bytes and gives 7.
// Existing pairs and a lone carriage return stay unchanged.
TEST_F(LoadSaveFileTest, WriteTextTurnsLoneLineFeedsIntoPairs) {
  const struct {
    const char* text;
    std::string written;
  } cases[] = {
      {"a\nb\r\nc", "a\r\nb\r\nc"}, {"\nx", "\r\nx"}, {"\r\n\n", "\r\n\r\n"}, {"", ""}, {"\r", "\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    LoadSaveFile* f = LoadSaveFOpen_Open("t.txt", "w");
    EXPECT_EQ(LoadSaveFOpen_WriteText(f, c.text), c.written.size());
    LoadSaveFOpen_Close(f);
    EXPECT_EQ(readFile(save + "t.txt"), c.written);
  }
}

// Leading blanks move the position but are not counted: "  12.5e1xyz" consumes 6 and stops at 8.
// An exponent without digits is left unread, so "1e" stops at 1, and text without a number stays
// at 0.
TEST_F(LoadSaveFileTest, ReadNumberStopsWhereTheNumberEnds) {
  const struct {
    std::string text;
    int consumed;
    double value;
    uint32_t position;
  } cases[] = {
      {"  12.5e1xyz", 6, 125.0, 8}, {"\t\n-3", 2, -3.0, 4}, {"abc", 0, 0.0, 0}, {"   ", 0, 0.0, 3},
      {"", 0, 0.0, 0},              {"0x10 ", 4, 16.0, 4},  {"1e", 1, 1.0, 1},  {".5.5", 2, 0.5, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The block has no terminating zero: ASan catches any read past it.
    LoadSaveFile* f = LoadSaveFOpen_OpenMemory(c.text.data(), static_cast<uint32_t>(c.text.size()));
    // Starting from -1 shows that a failed parse stores 0 and does not leave the variable
    // untouched.
    double value = -1;
    EXPECT_EQ(LoadSaveFOpen_ReadNumber(f, &value), c.consumed);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(LoadSaveFOpen_Tell(f), c.position);
    LoadSaveFOpen_Close(f);
  }
}

}  // namespace
