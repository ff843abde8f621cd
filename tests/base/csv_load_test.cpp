#include "base/csv_load.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "sandbox_env.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

// python3's csv reader on the same bytes, rows as lines of fields joined by
// the byte 0x1F; only the lines we load (those ended by a line end).
Rows pythonRows(const std::string& dir, const std::string& text) {
  std::string path = dir + "/input.csv";
  SandboxTest::writeFileStatic(path, text);
  std::string command =
      "python3 -c 'import csv,sys\n"
      "t = open(sys.argv[1], newline=\"\").read()\n"
      "for r in csv.reader(t.splitlines(True)):\n"
      "  sys.stdout.write(\"\\x1f\".join(r if r else [\"\"]) + \"\\x1e\")' " +
      path;
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buffer[512];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  Rows rows;
  std::vector<std::string> row;
  std::string field;
  for (char c : out) {
    if (c == '\x1f' || c == '\x1e') {
      row.push_back(field);
      field.clear();
      if (c == '\x1e') {
        rows.push_back(row);
        row.clear();
      }
    } else {
      field += c;
    }
  }
  // Text after the last line end is not loaded.
  if (!text.empty() && text.back() != '\n' && text.back() != '\r' && !rows.empty()) rows.pop_back();
  return rows;
}

class CsvTest : public SandboxTest {};

TEST_F(CsvTest, ParsesLikePythonCsv) {
  const std::string texts[] = {
      "a,b,c\n1,2,3\n",
      "name,\"x, y\"\r\n1,\"say \"\"hi\"\"\"\r\n",
      "a,b\r\rc,d\n\n",
      ",,\n,\n",
      "\"\",\"q\"\"\",plain\n",
      "one\ntwo,three\nunterminated",
      "\xC3\xA9,\xE2\x82\xAC\n",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(CSV_Parse(text.data(), static_cast<uint32_t>(text.size())), pythonRows(root, text));
  }
}

TEST_F(CsvTest, ParserStaysInsideItsBlock) {
  // A block without a terminating zero, cut in the middle of a quoted field.
  std::vector<char> block = {'a', ',', '"', 'b', '\n', '"', 'x'};
  Rows rows = CSV_Parse(block.data(), static_cast<uint32_t>(block.size()));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(CSV_Parse(block.data(), 0).empty());
}

// A stand-in for the grids of the data-structure library.
struct FakeGrids {
  static inline std::map<int, std::map<std::pair<int, int>, std::string>> cells;
  static inline std::map<int, std::pair<int, int>> sizes;
  static inline int failAfter = -1;
  static int create(int w, int h) {
    int id = static_cast<int>(sizes.size());
    sizes[id] = {w, h};
    return id;
  }
  static bool set(int id, int x, int y, const char* text) {
    if (failAfter == 0) return false;
    if (failAfter > 0) --failAfter;
    cells[id][{x, y}] = text;
    return true;
  }
  static void destroy(int id) {
    sizes.erase(id);
    cells.erase(id);
  }
};

TEST_F(CsvTest, LoadsIntoAGrid) {
  const CsvGridSink sink = {FakeGrids::create, FakeGrids::set, FakeGrids::destroy};
  CSV_SetGridSink(&sink);
  writeFile(game + "t.csv", "a,b\n1,\"x,y\",extra\nlast");
  int id = CSV_Load("t.csv");
  ASSERT_GE(id, 0);
  EXPECT_EQ(FakeGrids::sizes[id], std::make_pair(2, 2));
  EXPECT_EQ(FakeGrids::cells[id][std::make_pair(1, 1)], "x,y");
  EXPECT_EQ(FakeGrids::cells[id].size(), 4u);  // the extra field is dropped

  // The save area's copy wins over the game folder's.
  writeFile(save + "t.csv", "saved\n");
  id = CSV_Load("t.csv");
  EXPECT_EQ(FakeGrids::sizes[id], std::make_pair(1, 1));
  EXPECT_EQ(FakeGrids::cells[id][std::make_pair(0, 0)], "saved");

  writeFile(game + "single.csv", "no line end");
  EXPECT_EQ(CSV_Load("single.csv"), -1);
  EXPECT_EQ(CSV_Load("missing.csv"), -1);
  EXPECT_EQ(CSV_Load("../t.csv"), -1);

  size_t before = FakeGrids::sizes.size();
  FakeGrids::failAfter = 0;
  EXPECT_EQ(CSV_Load("t.csv"), -1);
  EXPECT_EQ(FakeGrids::sizes.size(), before);  // the half-filled grid is gone
  FakeGrids::failAfter = -1;
  CSV_SetGridSink(nullptr);
  EXPECT_EQ(CSV_Load("t.csv"), -1);
}

}  // namespace
