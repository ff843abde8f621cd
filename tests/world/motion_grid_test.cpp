// Motion grids: routes on random grids against networkx's shortest paths,
// the fixed 3 x 3 routes, refused grids and searches, rectangles, the copy
// into a ds_grid, the steppers' direction rule and the potential settings.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../support/capture_console.h"
#include "builtin_call.h"
#include "data/ds_builtins.h"
#include "data/ds_containers.h"
#include "data/ds_ids.h"
#include "world/motion_grid.h"
#include "world/path.h"
#include "python_oracle.h"

namespace {

// For each grid: the shortest route length in steps without and with
// diagonals (a diagonal edge only between two free orthogonal cells), -1
// when there is none.
const char* kNetworkxModel = R"PY(
import sys
import networkx as nx
lines = sys.stdin.read().split("\n")
out = []
for line in lines:
    if not line.strip():
        continue
    cols, rows, sh, sv, gh, gv, cells = line.split()
    cols, rows, sh, sv, gh, gv = map(int, (cols, rows, sh, sv, gh, gv))
    free = lambda h, v: 0 <= h < cols and 0 <= v < rows and cells[h * rows + v] == "."
    res = []
    for diag in (False, True):
        g = nx.Graph()
        for h in range(cols):
            for v in range(rows):
                if not free(h, v):
                    continue
                g.add_node((h, v))
                for dh, dv in ((1, 0), (0, 1)):
                    if free(h + dh, v + dv):
                        g.add_edge((h, v), (h + dh, v + dv))
                if diag:
                    for dh, dv in ((1, 1), (1, -1)):
                        if free(h + dh, v + dv) and free(h + dh, v) and free(h, v + dv):
                            g.add_edge((h, v), (h + dh, v + dv))
        try:
            res.append(nx.shortest_path_length(g, (sh, sv), (gh, gv)))
        except (nx.NetworkXNoPath, nx.NodeNotFound):
            res.append(-1)
    out.append("%d %d" % tuple(res))
print("\n".join(out))
)PY";

// The origin is off zero and the cells are wider than tall, so a swapped axis or a forgotten
// offset gives wrong points instead of passing by symmetry.
constexpr int32_t kLeft = 10, kTop = 20, kCellW = 8, kCellH = 6;

// Grids live in one table shared by the whole process. Freeing them after each test lets the next
// start with an empty table, which the tests that expect slot 0 or an unknown id rely on.
class MotionGridTest : public ::testing::Test {
 protected:
  void TearDown() override { MotionGrid_FreeAll(); }

  // Outside a search a cell holds only -1 (blocked) or 0 (free). Any other value is a mark that a
  // search failed to wipe.
  static bool AllCellsSettled(const CGrid* g) {
    for (int32_t k = 0; k < g->Columns() * g->Rows(); ++k)
      if (g->Cells()[k] != -1 && g->Cells()[k] != 0) return false;
    return true;
  }
  // Maps a point back to its cell by truncating division, so it holds only for points inside the
  // grid. With the constants above, x = 30 gives (30 - 10) / 8 = 2.
  static void CellOf(const CGrid* g, const PathPoint& p, int32_t* h, int32_t* v) {
    *h = (int32_t(p.x) - g->Left()) / g->CellWidth();
    *v = (int32_t(p.y) - g->Top()) / g->CellHeight();
  }
};

// The start cell is (sh, sv) and the goal cell (gh, gv). Cell (h, v) is character h * rows + v,
// the same indexing the Python model uses.
struct RandomCase {
  int32_t cols, rows, sh, sv, gh, gv;
  std::string cells;  // column by column, '.' free, '#' blocked
};

// All cases are drawn first and sent to the model in one run; its answers are then read back in
// the same order, so the two loops over the cases must not skip or reorder any.
TEST_F(MotionGridTest, RoutesOnRandomGridsMatchNetworkxShortestPaths) {
  const std::string python = Python_WithModules("networkx");
  ASSERT_FALSE(python.empty()) << "python3 with networkx is missing: install the Debian package python3-networkx";
  // The fixed seed makes every run draw the same cases, so a case number from a failure can be
  // looked at again. Adding or moving a draw changes all the cases after it.
  std::mt19937 rng(46);
  std::vector<RandomCase> cases;
  for (int n = 0; n < 300; ++n) {
    RandomCase c;
    c.cols = 1 + int32_t(rng() % 12);
    c.rows = 1 + int32_t(rng() % 12);
    // Gives 0 to 44 percent blocked cells, from open grids to ones where many pairs have no route.
    const int blockedPercent = int(rng() % 45);
    for (int32_t k = 0; k < c.cols * c.rows; ++k) c.cells += int(rng() % 100) < blockedPercent ? '#' : '.';
    c.sh = int32_t(rng() % uint32_t(c.cols));
    c.sv = int32_t(rng() % uint32_t(c.rows));
    c.gh = int32_t(rng() % uint32_t(c.cols));
    c.gv = int32_t(rng() % uint32_t(c.rows));
    // Start and goal usually free, sometimes left blocked.
    if (rng() % 8 != 0) c.cells[size_t(c.sh * c.rows + c.sv)] = '.';
    // One draw in eight leaves the goal as it fell, possibly blocked. The model has no node for a
    // blocked cell and answers -1, so refused searches are covered too.
    if (rng() % 8 != 0) c.cells[size_t(c.gh * c.rows + c.gv)] = '.';
    cases.push_back(c);
  }
  std::ostringstream input;
  for (const RandomCase& c : cases)
    input << c.cols << " " << c.rows << " " << c.sh << " " << c.sv << " " << c.gh << " " << c.gv << " " << c.cells
          << "\n";
  std::istringstream model(Python_RunModel(python, kNetworkxModel, input.str()));

  const int32_t pathId = Path_Add();
  CPath* path = Path_Get(pathId);
  int found = 0;
  for (size_t n = 0; n < cases.size(); ++n) {
    const RandomCase& c = cases[n];
    // Index 0 is the length without diagonals and index 1 with them, so the loop variable diag
    // below picks the matching answer.
    int shortest[2];
    ASSERT_TRUE(model >> shortest[0] >> shortest[1]) << "the model gave no answer for case " << n;
    SCOPED_TRACE("case " + std::to_string(n) + ": " + std::to_string(c.cols) + "x" + std::to_string(c.rows) + " " +
                 c.cells + " from (" + std::to_string(c.sh) + "," + std::to_string(c.sv) + ") to (" +
                 std::to_string(c.gh) + "," + std::to_string(c.gv) + ")");
    const int32_t id = MotionGrid_Create(kLeft, kTop, c.cols, c.rows, kCellW, kCellH);
    CGrid* g = MotionGrid_Get(id);
    for (int32_t h = 0; h < c.cols; ++h)
      for (int32_t v = 0; v < c.rows; ++v)
        if (c.cells[size_t(h * c.rows + v)] == '#') g->SetCell(h, v, -1);
    // Start and goal somewhere inside their cells, not at the centre.
    const int32_t xs = kLeft + c.sh * kCellW + 1, ys = kTop + c.sv * kCellH + 5;
    // The goal takes the last pixel column and the first pixel row of its cell. For gh = 2, xg =
    // 10 + 16 + 7 = 33, and (33 - 10) / 8 is still 2.
    const int32_t xg = kLeft + c.gh * kCellW + 7, yg = kTop + c.gv * kCellH;
    for (int diag = 0; diag < 2; ++diag) {
      SCOPED_TRACE(diag ? "with diagonals" : "without diagonals");
      path->Clear();
      // Speed 50 tells the marker from route points, which have speed 100.
      path->AddPoint(-5, -5, 50);  // a marker a failed search must leave
      const bool ok = g->FindPath(path, xs, ys, xg, yg, diag != 0);
      // Checked before the result, since failed searches must wipe their marks as well. The second
      // search runs on the same grid and would meet any that stayed.
      EXPECT_TRUE(AllCellsSettled(g)) << "a cell kept its search mark";
      ASSERT_EQ(ok, shortest[diag] >= 0);
      if (!ok) {
        ASSERT_EQ(path->GetPointCount(), 1);
        EXPECT_EQ(path->GetPoint(0).speed, 50) << "a failed search changed the path";
        continue;
      }
      ++found;
      const int32_t points = path->GetPointCount();
      if (diag == 0) {
        // A route of n steps has n + 1 points, so 3 steps give 4. A shared cell counts 0 steps but
        // still yields two points, the exact start and the exact goal.
        EXPECT_EQ(points, shortest[0] == 0 ? 2 : shortest[0] + 1);
      } else {
        // With diagonals the length is only bounded from below; a route longer than the model's
        // passes here as long as each of its steps is legal.
        EXPECT_GE(points - 1, shortest[1]) << "a route shorter than the shortest";
      }
      EXPECT_EQ(path->GetKind(), 0);
      EXPECT_FALSE(path->GetClosed());
      EXPECT_EQ(path->GetPoint(0).x, xs);
      EXPECT_EQ(path->GetPoint(0).y, ys);
      EXPECT_EQ(path->GetPoint(points - 1).x, xg);
      EXPECT_EQ(path->GetPoint(points - 1).y, yg);
      int32_t ph, pv;
      // ph and pv hold the cell of the previous point, so each turn of the loop checks one step
      // between neighbours.
      CellOf(g, path->GetPoint(0), &ph, &pv);
      for (int32_t k = 1; k < points; ++k) {
        const PathPoint p = path->GetPoint(k);
        EXPECT_EQ(p.speed, 100);
        int32_t h, v;
        CellOf(g, p, &h, &v);
        // The last point is the exact goal position, already compared above, so only the points
        // between the ends must be centres. Column 2 has its centre at x = 10 + 16 + 4 = 30.
        if (k < points - 1) {
          EXPECT_EQ(p.x, kLeft + h * kCellW + kCellW / 2) << "point " << k << " is not a cell centre";
          EXPECT_EQ(p.y, kTop + v * kCellH + kCellH / 2);
        }
        ASSERT_EQ(g->GetCell(h, v), 0) << "point " << k << " lies on a blocked cell";
        const int32_t dh = std::abs(h - ph), dv = std::abs(v - pv);
        // This must come before the step check, which would reject a step of length zero.
        if (k == points - 1 && dh == 0 && dv == 0) break;  // start and goal share a cell
        ASSERT_TRUE((dh + dv == 1) || (diag && dh == 1 && dv == 1))
            << "step " << k << " from (" << ph << "," << pv << ") to (" << h << "," << v << ")";
        if (dh == 1 && dv == 1) {
          // A diagonal from (ph, pv) to (h, v) passes between the cells (h, pv) and (ph, v), and
          // both have to be free. The model adds its diagonal edges by the same rule.
          EXPECT_EQ(g->GetCell(h, pv), 0) << "diagonal step " << k << " cuts a blocked corner";
          EXPECT_EQ(g->GetCell(ph, v), 0) << "diagonal step " << k << " cuts a blocked corner";
        }
        ph = h;
        pv = v;
      }
    }
    MotionGrid_Destroy(id);
  }
  // Each case can add two to the count, so the most is 600. Without this floor, a change to the
  // generator could leave the route checks nearly idle and still pass.
  EXPECT_GT(found, 200) << "too few cases found a route to test the routes";
  Path_Delete(pathId);
}

TEST_F(MotionGridTest, ThreeByThreeRoutesPreferTheWalkBackOrder) {
  const int32_t id = MotionGrid_Create(0, 0, 3, 3, 10, 10);
  CGrid* g = MotionGrid_Get(id);
  const int32_t pathId = Path_Add();
  CPath* path = Path_Get(pathId);
  // Searches again with the same path object and returns its points. The exact lists compared
  // below also show that a successful search replaces the old points rather than adding to them.
  auto route = [&](bool diag) {
    EXPECT_TRUE(g->FindPath(path, 2, 3, 27, 28, diag));
    std::vector<std::pair<float, float>> out;
    for (int32_t k = 0; k < path->GetPointCount(); ++k) out.emplace_back(path->GetPoint(k).x, path->GetPoint(k).y);
    return out;
  };
  using Points = std::vector<std::pair<float, float>>;
  // Several routes of four steps exist between these corners, so this pins the choice among
  // equals: cells (0, 0), (0, 1), (0, 2), (1, 2), (2, 2).
  EXPECT_EQ(route(false), (Points{{2, 3}, {5, 15}, {5, 25}, {15, 25}, {27, 28}})) << "down first, then right";
  EXPECT_EQ(route(true), (Points{{2, 3}, {15, 15}, {27, 28}}));
  // A blocked orthogonal cell forbids the diagonal beside it.
  g->SetCell(1, 0, -1);
  // With (1, 0) blocked, the step from (0, 0) to (1, 1) is illegal. The route goes down to (0, 1),
  // diagonally to (1, 2) and right to (2, 2), three steps instead of two.
  EXPECT_EQ(route(true), (Points{{2, 3}, {5, 15}, {15, 25}, {27, 28}}));
  // Start and goal in one cell: just the two points.
  EXPECT_TRUE(g->FindPath(path, 1, 1, 8, 9, true));
  EXPECT_EQ(path->GetPointCount(), 2);
  // Blocked or outside starts and goals, and no path, give false.
  g->SetCell(2, 2, -1);
  EXPECT_FALSE(g->FindPath(path, 2, 3, 27, 28, false)) << "goal on a blocked cell";
  // The grid spans x from 0 to 29, and 30 / 10 is column 3, one past the last.
  EXPECT_FALSE(g->FindPath(path, 2, 3, 30, 5, false)) << "goal one pixel past the right edge";
  // In C++ -1 / 10 is 0, so division alone would place this start in column 0. The refusal has to
  // look at the sign of the offset.
  EXPECT_FALSE(g->FindPath(path, -1, 3, 5, 5, false)) << "start left of the grid";
  // Start and goal are free and connected here, so the missing path alone causes the refusal.
  EXPECT_FALSE(g->FindPath(nullptr, 2, 3, 5, 25, false));
  EXPECT_EQ(path->GetPointCount(), 2) << "a refused search changed the path";
  // A wall between the two: the queue runs dry.
  g->ClearAll();
  // Covers column 1 in all three rows, since 10 / 10 and 19 / 10 are both 1 and 29 / 10 is 2. The
  // clear before it freed (1, 0) and (2, 2), leaving this wall as the only obstacle.
  g->AddRectangle(10, 0, 19, 29);
  EXPECT_FALSE(g->FindPath(path, 2, 3, 27, 28, true));
  EXPECT_TRUE(AllCellsSettled(g));
  Path_Delete(pathId);
}

// The walk back from the goal meets a neighbour one step nearer the start
// across a blocked corner before the cell the search came from: (3, 1) to
// (2, 2) beside the blocked (3, 2). The route takes the legal neighbour.
TEST_F(MotionGridTest, WalkBackNeverCutsABlockedCorner) {
  const int32_t id = MotionGrid_Create(0, 0, 5, 3, 10, 10);
  CGrid* g = MotionGrid_Get(id);
  // Blocks the straight way and the diagonals beside it, so the search has to go round above or
  // below. Both (2, 0) and (2, 2) are then three steps from the start, and only (2, 0) may step on
  // to the goal (3, 1).
  g->SetCell(1, 1, -1);
  g->SetCell(3, 2, -1);
  const int32_t pathId = Path_Add();
  CPath* path = Path_Get(pathId);
  ASSERT_TRUE(g->FindPath(path, 5, 15, 35, 15, true));
  using Points = std::vector<std::pair<float, float>>;
  Points got;
  for (int32_t k = 0; k < path->GetPointCount(); ++k) got.emplace_back(path->GetPoint(k).x, path->GetPoint(k).y);
  EXPECT_EQ(got, (Points{{5, 15}, {5, 5}, {15, 5}, {25, 5}, {35, 15}})) << "not (25, 25) next to the blocked (3, 2)";
  Path_Delete(pathId);
}

TEST_F(MotionGridTest, RectanglesCoverCellsByTruncation) {
  const int32_t id = MotionGrid_Create(100, 50, 4, 3, 10, 10);
  CGrid* g = MotionGrid_Get(id);
  // x from left - cell width + 1 to left - 1 truncates to column 0.
  g->AddRectangle(91, 50, 99, 50);
  // 91 - 100 is -9, and -9 / 10 truncates to 0, so a rectangle that ends left of the grid still
  // blocks its first column.
  EXPECT_EQ(g->GetCell(0, 0), -1);
  EXPECT_EQ(g->GetCell(1, 0), 0);
  // Corners in any order, clipped to the grid.
  g->AddRectangle(1000, 69, 125, 60);
  // Sorted, x runs from 125 to 1000 and y from 60 to 69. (125 - 100) / 10 is column 2, the far end
  // is clipped to column 3, and both y values fall in row 1.
  for (int32_t h = 0; h < 4; ++h) EXPECT_EQ(g->GetCell(h, 1), h >= 2 ? -1 : 0) << h;
  g->ClearRectangle(0, 0, 1000, 1000);
  for (int32_t h = 0; h < 4; ++h)
    for (int32_t v = 0; v < 3; ++v) EXPECT_EQ(g->GetCell(h, v), 0);
  // Wholly outside: nothing.
  g->AddRectangle(0, 0, 80, 40);
  // Here (80 - 100) / 10 is -2 and (40 - 50) / 10 is -1, so both ends stay negative after
  // truncation and no cell is touched.
  EXPECT_EQ(g->GetCell(0, 0), 0);
  // Reading outside the grid gives -1, the value of a blocked cell, so callers cannot tell the two
  // apart by the result.
  EXPECT_EQ(g->GetCell(-1, 0), -1);
  EXPECT_EQ(g->GetCell(4, 0), -1);
}

TEST_F(MotionGridTest, RefusesGridsThatWouldDivideByZeroOrOverflow) {
  CaptureConsole console;
  tagIConsole* saved = g_OutputConsole;
  // The global points at a local object until it is restored below. Use only EXPECT checks in
  // between: a failing ASSERT would return early and leave the pointer dangling.
  g_OutputConsole = &console;
  // 65536 * 65536 is 2 to the 32nd and wraps to 0 in 32 bits. 2 to the 14th times 2 to the 13th is
  // 134217728, which fits an int32_t, so that case needs a limit of its own.
  struct Bad {
    const char* name;
    int32_t columns, rows, cellWidth, cellHeight;
  } const kBad[] = {
      {"no columns", 0, 3, 8, 8},      {"negative rows", 3, -1, 8, 8},   {"cell width 0", 3, 3, 0, 8},
      {"negative cell height", 3, 3, 8, -2}, {"cell count overflows", 65536, 65536, 1, 1},
      {"too many cells", 1 << 14, 1 << 13, 1, 1},
  };
  for (const Bad& b : kBad) {
    SCOPED_TRACE(b.name);
    console.lines.clear();
    EXPECT_EQ(MotionGrid_Create(0, 0, b.columns, b.rows, b.cellWidth, b.cellHeight), -1);
    EXPECT_NE(console.lines.find("mp_grid_create: refused"), std::string::npos) << console.lines;
  }
  g_OutputConsole = saved;
  // Slots: the lowest empty one is reused.
  EXPECT_EQ(MotionGrid_Create(0, 0, 1, 1, 1, 1), 0);
  // The grid before this one got slot 0, so the refused creations used up no slots.
  EXPECT_EQ(MotionGrid_Create(0, 0, 1, 1, 1, 1), 1);
  MotionGrid_Destroy(0);
  EXPECT_EQ(MotionGrid_Create(0, 0, 1, 1, 1, 1), 0);
  EXPECT_EQ(MotionGrid_Get(7), nullptr);
  EXPECT_EQ(MotionGrid_Get(-1), nullptr);
}

TEST_F(MotionGridTest, CopiesIntoADsGridOfTheSameSizeOnly) {
  QuietErrors quiet;
  Ds_RegisterBuiltins();
  MotionGrid_RegisterBuiltins();
  const int32_t id = MotionGrid_Create(0, 0, 3, 2, 4, 4);
  // The one blocked cell sits off the diagonal of a grid that is not square, so a copy with
  // columns and rows swapped would show.
  MotionGrid_Get(id)->SetCell(2, 1, -1);
  const int32_t ds = DsGrid_Create(3, 2);
  const int32_t small = DsGrid_Create(2, 2);
  CallBuiltin("mp_grid_to_ds_grid", {double(id), double(ds)});
  for (int32_t h = 0; h < 3; ++h)
    for (int32_t v = 0; v < 2; ++v) EXPECT_EQ(DsGrid_Lookup(ds)->Cell(h, v)->val, h == 2 && v == 1 ? -1 : 0);
  struct Case {
    const char* name;
    std::vector<double> args;
    const char* message;
  } const kCases[] = {
      {"destination not given", {double(id)}, "Invalid source or destination grid"},
      {"unknown source", {9, double(ds)}, "Invalid source or destination grid"},
      {"sizes differ", {double(id), double(small)}, "Error, grid sizes do not match (mp_grid_to_ds_grid) "},
  };
  CaptureConsole console;
  tagIConsole* saved = g_OutputConsole;
  g_OutputConsole = &console;
  // Each case must print its message. Clearing the captured lines first keeps the text of an
  // earlier case from satisfying a later one.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    console.lines.clear();
    CallBuiltin("mp_grid_to_ds_grid", c.args);
    EXPECT_NE(console.lines.find(c.message), std::string::npos) << console.lines;
  }
  g_OutputConsole = saved;
  for (int32_t v = 0; v < 2; ++v) EXPECT_EQ(DsGrid_Lookup(small)->Cell(0, v)->val, 0);
}

// Screen y grows downwards while angles grow anticlockwise from the right, so the y difference
// counts negated: (10, -10) is up and right, 45 degrees, and (0, 10) is straight down, 270. Two
// equal points give 0.
TEST(MotionSteppers, PointDirectionFollowsTheScreenAxes) {
  struct Case {
    float x, y, want;
  } const kCases[] = {{10, -10, 45}, {0, 10, 270}, {-10, 0, 180}, {0, 0, 0}, {0, -5, 90}, {10, 0, 0}, {-10, 10, 225}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y));
    EXPECT_NEAR(MP_PointDirection(0, 0, c.x, c.y), c.want, 1e-4);
  }
}

TEST(MotionSteppers, PotentialSettingsAreAtLeastOne) {
  // The settings are shared by the whole process, so they are saved here and put back at the end
  // for the tests that follow.
  const PotentialSettings saved = MP_GetPotentialSettings();
  MP_PotentialSettings(0, 0, 0, false);
  PotentialSettings s = MP_GetPotentialSettings();
  EXPECT_EQ(s.maxRotation, 1);
  EXPECT_EQ(s.rotationStep, 1);
  EXPECT_EQ(s.ahead, 1);
  EXPECT_FALSE(s.onSpot);
  // Values of 1 or more pass unchanged, fractions included, as 2.5 shows.
  MP_PotentialSettings(45, 5, 2.5f, true);
  s = MP_GetPotentialSettings();
  EXPECT_EQ(s.maxRotation, 45);
  EXPECT_EQ(s.rotationStep, 5);
  EXPECT_EQ(s.ahead, 2.5f);
  EXPECT_TRUE(s.onSpot);
  MP_PotentialSettings(saved.maxRotation, saved.rotationStep, saved.ahead, saved.onSpot);
}

}  // namespace
