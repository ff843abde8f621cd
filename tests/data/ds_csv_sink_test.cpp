// load_csv through the installed grid sink makes a real ds grid.
#include "data/ds_csv_sink.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "base/csv_load.h"
#include "base/file_sandbox.h"
#include "data/ds_containers.h"
#include "data/ds_ids.h"
#include "vm/rvalue.h"

namespace {

std::string cellText(CDS_Grid* grid, int x, int y) {
  const RValue* v = grid->Cell(x, y);
  // Tells a cell without text from one holding an empty text.
  if (v->pRefString == nullptr || v->pRefString->m_text == nullptr) return "<none>";
  return v->pRefString->m_text;
}

TEST(DsCsvSinkTest, LoadedFileBecomesAGridOfStrings) {
  char folder[] = "/tmp/ds_csv_sinkXXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  std::string dir = folder;
  {
    std::ofstream out(dir + "/table.csv", std::ios::binary);
    out << "a,\"b,c\"\r\n1,2\n3\n";
  }
  // The save folder and the game path both point into the temporary folder, so the load finds
  // table.csv there.
  setenv("XDG_DATA_HOME", (dir + "/save").c_str(), 1);
  LoadSave_SetProjectName("CsvSinkTest");
  LoadSave_SetGameFilePath((dir + "/game.win").c_str());
  // The sink must be installed before CSV_Load, which needs it to turn the rows into a grid.
  Ds_InstallCsvGridSink();
  int id = CSV_Load("table.csv");
  ASSERT_GE(id, 0);
  CDS_Grid* grid = DsGrid_Lookup(id);
  ASSERT_NE(grid, nullptr);
  // The widest row sets the width: the last row has one cell, and the comma inside the quotes does
  // not split b,c.
  EXPECT_EQ(grid->Width(), 2);
  EXPECT_EQ(grid->Height(), 3);
  EXPECT_EQ(cellText(grid, 0, 0), "a");
  EXPECT_EQ(cellText(grid, 1, 0), "b,c");
  EXPECT_EQ(cellText(grid, 1, 1), "2");
  EXPECT_EQ(cellText(grid, 0, 2), "3");
  // A second file takes the next free grid id.
  int second = CSV_Load("table.csv");
  EXPECT_GT(second, id);
  EXPECT_EQ(CSV_Load("missing.csv"), -1);
  Ds_FreeAll();
  CSV_SetGridSink(nullptr);
  LoadSave_SetGameFilePath(nullptr);
  LoadSave_SetProjectName("");
  // rmdir removes a folder only when it is empty, so the file goes first.
  unlink((dir + "/table.csv").c_str());
  rmdir(folder);
}

}  // namespace
