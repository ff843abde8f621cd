/*
 * Checks the two-dimensional grid both directly, through CDS_Grid, and through the ds_grid_
 * built-ins that DsCall and DsNum run by name. Many tests fill a small grid, run one operation and
 * compare all of it as text from cells, so a stray write shows up as well as a missing one.
 * Messages gather in second.text until a test clears it, while Errors keeps counting reports of
 * one text through the test, so the order of calls and clears matters. The choice between checked
 * and unchecked accessors is global, and a test that turns checking off turns it back on.
 */
#include <cmath>
#include <string>
#include <vector>

#include "base/random.h"
#include "data/ds_builtins.h"
#include "data/ds_containers.h"
#include "data/ds_ids.h"
#include "ds_test_support.h"

namespace {

using DsGridTest = DsTest;

// The cells as numbers, row by row ("s" for a string cell).
std::string cells(CDS_Grid& g) {
  std::string out;
  for (int32_t y = 0; y < g.Height(); ++y) {
    for (int32_t x = 0; x < g.Width(); ++x) {
      const RValue* c = g.Cell(x, y);
      // A number is cut to int, so 1.5 would print as 1 and fractions can't be told apart in this
      // text.
      out += RValue_Kind(c) == VALUE_STRING ? std::string(c->pRefString->m_text) : std::to_string(static_cast<int>(c->val));
      out += x + 1 < g.Width() ? " " : "";
    }
    out += "\n";
  }
  return out;
}

void fillIndexes(CDS_Grid& g) {
  for (int32_t y = 0; y < g.Height(); ++y)
    for (int32_t x = 0; x < g.Width(); ++x) {
      // The column goes in the units and the row in the tens: cell (3, 2) holds 23. A copied cell
      // thus shows where it came from, as long as the grid is at most 10 wide.
      Val v(x + 10 * y);
      DsGrid_SetCell(&g, x, y, &v.v);
    }
}

TEST_F(DsGridTest, NewGridHoldsZerosRowByRow) {
  CDS_Grid g(3, 2);
  EXPECT_EQ(cells(g), "0 0 0\n0 0 0\n");
  // Cells lie row by row, so (2, 1) in a grid 3 wide is at 1 * 3 + 2 = 5.
  EXPECT_EQ(g.Cell(2, 1), g.Cells() + 5);
}

TEST_F(DsGridTest, AddAndMultiplyFollowTheKinds) {
  CDS_Grid g(2, 2);
  Val a("a"), b("b"), three(3.0), two(2.0);
  DsGrid_SetCell(&g, 0, 0, &a.v);
  // The operation codes, as the results in these tests show them: 1 sets, 2 adds, 3 multiplies.
  // Adding a string to a string joins them.
  DsGrid_ApplyOp(2, g.Cell(0, 0), &b.v);
  EXPECT_EQ(cells(g), "ab 0\n0 0\n");
  DsGrid_ApplyOp(2, g.Cell(1, 0), &a.v);  // number cell with a string: set
  DsGrid_ApplyOp(2, g.Cell(0, 0), &three.v);  // string cell with a number: set
  EXPECT_EQ(cells(g), "3 a\n0 0\n");
  DsGrid_ApplyOp(3, g.Cell(0, 0), &two.v);
  DsGrid_ApplyOp(3, g.Cell(1, 0), &two.v);  // a string: nothing
  EXPECT_EQ(cells(g), "6 a\n0 0\n");
  std::string longText(1000, 'x');
  Val big(longText.c_str());
  DsGrid_SetCell(&g, 0, 1, &big.v);
  // Joining 1000 and 1000 characters would give 2000, but the text is expected to stop at 1023.
  DsGrid_ApplyOp(2, g.Cell(0, 1), &big.v);
  EXPECT_EQ(g.Cell(0, 1)->pRefString->m_size, 1023u);
  // The leading 4 is the id named in the message, and column 2 is one past the end of a grid 2
  // wide. The exact match below also requires that no earlier operation wrote a message.
  g.OpCell(4, 2, 2, 0, &two.v);
  EXPECT_EQ(second.text, "Grid 4, index out of bounds writing [2,0] - size is [2,2]\n");
}

TEST_F(DsGridTest, RegionsAndDisksClipAndVisitTheRightCells) {
  CDS_Grid g(8, 8);
  Val one(1.0);
  g.OpRegion(1, 5, 5, 2, 2, &one.v);  // corners in either order
  int set = 0;
  // A set cell inside the square counts 1 and one outside it counts 100, so the total is 16 (4 x
  // 4, both corners included) only if nothing else was touched.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) set += g.Cell(x, y)->val == 1 ? ((x >= 2 && x <= 5 && y >= 2 && y <= 5) ? 1 : 100) : 0;
  EXPECT_EQ(set, 16);
  CDS_Grid c(3, 3);
  // Clipping x from -5..100 to 0..2 and y from -5..0 to 0 leaves just the top row.
  c.OpRegion(1, -5, -5, 100, 0, &one.v);
  EXPECT_EQ(cells(c), "1 1 1\n0 0 0\n0 0 0\n");

  // A cell is in the disk when its whole-number position is at most r from the centre. Radius 0 at
  // (1.5, 1.5) meets no cell, while radius 1.5 at (0, 0) takes in (1, 1), at about 1.41, but not
  // (2, 0), at 2. A NaN radius or an infinite centre selects nothing.
  struct DiskCase {
    double cx, cy, r;
    const char* expected;
  } disks[] = {
      {1.5, 1.5, 0.0, "0 0 0\n0 0 0\n0 0 0\n"},
      {1.0, 1.0, 0.0, "0 0 0\n0 1 0\n0 0 0\n"},
      {1.0, 1.0, 1.0, "0 1 0\n1 1 1\n0 1 0\n"},
      {0.0, 0.0, 1.5, "1 1 0\n1 1 0\n0 0 0\n"},
      {1.0, 1.0, NAN, "0 0 0\n0 0 0\n0 0 0\n"},
      {INFINITY, 1.0, 2.0, "0 0 0\n0 0 0\n0 0 0\n"},
  };
  for (const DiskCase& d : disks) {
    SCOPED_TRACE(d.expected);
    CDS_Grid k(3, 3);
    k.OpDisk(1, d.cx, d.cy, d.r, &one.v);
    EXPECT_EQ(cells(k), d.expected);
  }
}

TEST_F(DsGridTest, GridRegionsMoveWithinOneGridAndClipAtTheEdges) {
  CDS_Grid g(4, 2);
  fillIndexes(g);
  // Source and destination overlap. Copying in place from left to right would read cells already
  // overwritten and smear the 0 along the row; the expected row 0 0 1 2 needs the old values.
  g.OpGridRegion(1, &g, 0, 0, 2, 1, 1, 0);  // one column to the right
  EXPECT_EQ(cells(g), "0 0 1 2\n10 10 11 12\n");
  CDS_Grid h(4, 3);
  fillIndexes(h);
  // Here the destination lies before the source, so a copy that simply runs backwards, which would
  // serve the previous case, would overwrite cells it still has to read.
  h.OpGridRegion(1, &h, 1, 1, 3, 2, 0, 0);  // up and to the left
  EXPECT_EQ(cells(h), "11 12 13 3\n21 22 23 13\n20 21 22 23\n");

  CDS_Grid src(1, 2);
  Val seven(7.0);
  src.Clear(&seven.v);
  CDS_Grid dst(10, 5);
  // The source is 1 wide and the destination 10, so each needs its own row length to find a cell.
  // Using one for both would put the second 7 somewhere other than (8, 1).
  dst.OpGridRegion(1, &src, 0, 0, 0, 1, 8, 0);
  int changed = 0;
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 10; ++x) changed += dst.Cell(x, y)->val == 7;
  EXPECT_EQ(changed, 2);
  EXPECT_EQ(dst.Cell(8, 0)->val, 7);
  EXPECT_EQ(dst.Cell(8, 1)->val, 7);
  // Past the destination's edges, and from a negative position.
  CDS_Grid big(5, 5);
  fillIndexes(big);
  CDS_Grid small(3, 3);
  // Of the 25 source cells, four land inside: (0, 0) to (1, 1) of big, holding 0, 1, 10 and 11,
  // are added at (1, 1) to (2, 2).
  small.OpGridRegion(2, &big, 0, 0, 4, 4, 1, 1);
  EXPECT_EQ(cells(small), "0 0 0\n0 0 1\n0 10 11\n");
  CDS_Grid neg(3, 3);
  // A destination of (-2, -1) skips two source columns and one row, so cell (0, 0) receives source
  // (2, 1), which is 12.
  neg.OpGridRegion(1, &big, 0, 0, 4, 4, -2, -1);
  EXPECT_EQ(cells(neg), "12 13 14\n22 23 24\n32 33 34\n");
  // At these extremes, adding even 1 to the y position no longer fits in 32 bits, so the clipping
  // must not rely on such a sum.
  neg.OpGridRegion(1, &big, 0, 0, 4, 4, INT32_MIN, INT32_MAX);  // nothing in range
  EXPECT_EQ(cells(neg), "12 13 14\n22 23 24\n32 33 34\n");
}

TEST_F(DsGridTest, StatisticsAndSearches) {
  CDS_Grid g(3, 1);
  Val one(1.0), a("a"), two(2.0);
  DsGrid_SetCell(&g, 0, 0, &one.v);
  DsGrid_SetCell(&g, 1, 0, &a.v);
  DsGrid_SetCell(&g, 2, 0, &two.v);
  Val r;
  // A string ranks above the numbers, so it is the maximum of 1, "a" and 2, and the mix is
  // reported.
  g.GetMax(&r.v, 0, 0, 2, 0);
  EXPECT_EQ(r.Str(), "a");
  EXPECT_EQ(second.text, "Warning:: ds_grid_get_max called on grid with mix of strings and numerical values\n");
  second.text.clear();
  g.GetMin(&r.v, 0, 0, 2, 0);
  EXPECT_EQ(r.Num(), 1);
  // The string is left out of both the sum and the count: (1 + 2) / 2 = 1.5.
  g.GetMean(&r.v, 0, 0, 2, 0);
  EXPECT_EQ(r.Num(), 1.5);
  g.GetDiskMean(&r.v, 1, 0, 0.5);
  EXPECT_EQ(r.Num(), 0);  // no plain number in the disk
  g.GetDiskSum(&r.v, 1, 0, 1);
  EXPECT_EQ(r.Num(), 3);
  second.text.clear();
  g.GetDiskMin(&r.v, 1, 0, 1);
  // The disk form must name itself in the warning. Neither function name contains the other, so
  // the two searches can't both match one name.
  EXPECT_EQ(second.text.find("ds_grid_get_min"), std::string::npos);
  EXPECT_NE(second.text.find("ds_grid_get_disk_min"), std::string::npos);
  second.text.clear();
  DsGrid_SelectAccessors(false);
  g.GetMax(&r.v, 0, 0, 2, 0);
  EXPECT_EQ(second.text, "");  // the warning only with the checked accessors
  DsGrid_SelectAccessors(true);
  Val untouched(-5.0);
  g.GetMax(&untouched.v, 5, 5, 6, 6);  // nothing visited: the result stays
  EXPECT_EQ(untouched.Num(), -5);

  EXPECT_EQ(g.ValueExists(0, 0, 2, 0, &a.v), 1);
  EXPECT_EQ(g.ValueX(0, 0, 2, 0, &two.v), 2);
  EXPECT_EQ(g.ValueY(0, 0, 2, 0, &two.v), 0);
  // Columns 0 to 1 leave out the 2 stored at x = 2, and a failed search gives -1.
  EXPECT_EQ(g.ValueX(0, 0, 1, 0, &two.v), -1);
  EXPECT_EQ(g.ValueDiskExists(0, 0, 0.5, &two.v), 0);
  EXPECT_EQ(g.ValueDiskX(2, 0, 0.5, &two.v), 2);

  CDS_Grid eq(2, 1);
  // The two values differ by 1e-9, which the comparison treats as equal. The exact check on the
  // result tells which of them was returned.
  Val three(3.0), threePrime(3.0 + 1e-9);
  DsGrid_SetCell(&eq, 0, 0, &three.v);
  DsGrid_SetCell(&eq, 1, 0, &threePrime.v);
  eq.GetMax(&r.v, 0, 0, 1, 0);
  EXPECT_EQ(r.Num(), 3.0);  // the first visited of equal cells
}

TEST_F(DsGridTest, ResizeKeepsWhatFitsAndRefusesBadSizes) {
  CDS_Grid g(4, 4);
  fillIndexes(g);
  // Columns 2 and 3 are dropped and the new rows 4 and 5 start as zeros.
  EXPECT_TRUE(g.Resize(2, 6));
  EXPECT_EQ(cells(g), "0 1\n10 11\n20 21\n30 31\n0 0\n0 0\n");
  // Besides negative sizes, these include products that overflow: 65536 * 65536 is 2^32, which
  // becomes 0 in 32 bits, and INT32_MIN squared is positive although both sides are negative.
  const struct {
    int32_t w, h;
  } bad[] = {{-1, 3}, {3, -1}, {INT32_MAX, 2}, {65536, 65536}, {INT32_MIN, INT32_MIN}};
  for (const auto& b : bad) {
    SCOPED_TRACE(std::to_string(b.w) + " x " + std::to_string(b.h));
    // A refused size must leave the grid as it was. Resize and SetSize each report it, so five
    // sizes give the 10 messages counted below.
    EXPECT_FALSE(g.Resize(b.w, b.h));
    EXPECT_FALSE(g.SetSize(b.w, b.h));
    EXPECT_EQ(g.Width(), 2);
    EXPECT_EQ(g.Height(), 6);
    EXPECT_EQ(g.Cell(1, 3)->val, 31);
  }
  EXPECT_EQ(Errors("Invalid grid size"), 10);
  // Creation with a bad size still hands out an id. The grid behind it has width 0, so even (0, 0)
  // is out of bounds.
  double id = DsNum("ds_grid_create", {-3.0, 4.0});
  EXPECT_EQ(DsNum("ds_grid_width", {id}), 0);
  DsCall("ds_grid_set", {id, 0.0, 0.0, 1.0});
  EXPECT_NE(second.text.find("index out of bounds writing"), std::string::npos);
}

TEST_F(DsGridTest, SortOrdersRowsByAColumn) {
  CDS_Grid g(2, 5);
  const double keys[] = {3, 1, 4, 1.5, 2};
  for (int y = 0; y < 5; ++y) {
    // Column 1 remembers the row each key started in, which shows that whole rows move with their
    // key.
    Val k(keys[y]), tag(y);
    DsGrid_SetCell(&g, 0, y, &k.v);
    DsGrid_SetCell(&g, 1, y, &tag.v);
  }
  g.Sort(0, 1);
  std::vector<double> order;
  for (int y = 0; y < 5; ++y) order.push_back(g.Cell(1, y)->val);
  EXPECT_EQ(order, (std::vector<double>{1, 3, 4, 0, 2}));
  g.Sort(0, -1);
  order.clear();
  for (int y = 0; y < 5; ++y) order.push_back(g.Cell(1, y)->val);
  EXPECT_EQ(order, (std::vector<double>{2, 0, 4, 3, 1}));
  std::string before = cells(g);
  // Columns 2 and -1 don't exist in a grid 2 wide, so the rows stay as they are.
  g.Sort(2, 1);
  g.Sort(-1, 1);
  EXPECT_EQ(cells(g), before);

  // Values that never compare equal or ordered keep the sort in bounds.
  CDS_Grid odd(1, 64);
  for (int y = 0; y < 64; ++y) {
    Val v = y % 2 ? Val("s") : Val::Undefined();
    DsGrid_SetCell(&odd, 0, y, &v.v);
  }
  odd.Sort(0, 1);
  int strings = 0;
  // Half of the 64 rows hold a string. The count would change if the sort lost one kind of row or
  // duplicated the other.
  for (int y = 0; y < 64; ++y) strings += odd.Cell(0, y)->kind == VALUE_STRING;
  EXPECT_EQ(strings, 32);
}

TEST_F(DsGridTest, ShuffleDrawsFourNumbersPerSwap) {
  CDS_Grid one(1, 1);
  Val v("only");
  DsGrid_SetCell(&one, 0, 0, &v.v);
  Random_Seed(7);
  one.Shuffle();
  // The next number after the shuffle shows how many were drawn: it must equal the one that
  // follows 32 plain draws from the same seed, which is 8 swaps of four draws for a single cell.
  uint32_t after = Random_Next();
  Random_Seed(7);
  for (int i = 0; i < 32; ++i) Random_Next();
  EXPECT_EQ(after, Random_Next());
  // One reference belongs to v and one to the cell; swapping the cell with itself must not change
  // the count.
  EXPECT_EQ(v.v.pRefString->m_refCount, 2);
  CDS_Grid g(3, 3);
  fillIndexes(g);
  g.Shuffle();
  double sum = 0;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) sum += g.Cell(x, y)->val;
  // A shuffle only moves values, so their sum stays 99.
  EXPECT_EQ(sum, 0 + 1 + 2 + 10 + 11 + 12 + 20 + 21 + 22);
}

TEST_F(DsGridTest, CheckedAndUncheckedAccessors) {
  double g = DsNum("ds_grid_create", {5.0, 5.0});
  Val r = DsCall("ds_grid_get", {g, 5.0, 0.0});
  EXPECT_EQ(r.Kind(), static_cast<uint32_t>(VALUE_UNDEFINED));
  EXPECT_EQ(second.text, "Grid 0, index out of bounds reading [5,0] - size is [5,5]\n");
  second.text.clear();
  DsCall("ds_grid_set", {g, -1.0, 0.0, 7.0});
  EXPECT_EQ(second.text, "Grid 0, index out of bounds writing [-1,0] - size is [5,5]\n");
  DsCall("ds_grid_set", {g, 1.0, 1.0, 7.0});
  // The post form returns the value that was there before, 7, and the pre form below returns the
  // one just stored.
  EXPECT_EQ(DsNum("ds_grid_set_post", {g, 1.0, 1.0, 8.0}), 7);
  EXPECT_EQ(DsNum("ds_grid_get", {g, 1.0, 1.0}), 8);
  EXPECT_EQ(DsNum("ds_grid_set_pre", {g, 1.0, 1.0, 9.0}), 9);
  DsCall("ds_grid_get", {9.0, 0.0, 0.0});
  EXPECT_EQ(Errors("Data structure with index does not exist."), 1);

  // Without checking, bad positions and ids still read as undefined and store nothing, but no
  // message is written and the error count stays at 1.
  DsGrid_SelectAccessors(false);
  second.text.clear();
  EXPECT_EQ(DsNum("ds_grid_get", {g, 1.0, 1.0}), 9);
  EXPECT_EQ(DsCall("ds_grid_get", {g, 50.0, 1.0}).Kind(), static_cast<uint32_t>(VALUE_UNDEFINED));
  EXPECT_EQ(DsCall("ds_grid_get", {99.0, 0.0, 0.0}).Kind(), static_cast<uint32_t>(VALUE_UNDEFINED));
  DsCall("ds_grid_set", {g, 5.0, 0.0, 1.0});
  DsCall("ds_grid_set", {99.0, 0.0, 0.0, 1.0});
  DsCall("ds_grid_set", {g, 2.0, 2.0, 4.0});
  EXPECT_EQ(second.text, "");
  EXPECT_EQ(Errors("Data structure with index does not exist."), 1);
  DsGrid_SelectAccessors(true);
  EXPECT_EQ(DsNum("ds_grid_get", {g, 2.0, 2.0}), 4);
  DsCall("ds_grid_get", {g, 5.0, 5.0});
  EXPECT_NE(second.text.find("reading [5,5]"), std::string::npos);
}

TEST_F(DsGridTest, BuiltinFamilies) {
  double g = DsNum("ds_grid_create", {4.0, 4.0});
  DsCall("ds_grid_set_region", {g, 0.0, 0.0, 1.0, 1.0, 2.0});
  // Row 0 becomes 10 10 0 0 and row 1 stays 2 2 0 0. With the 1 added at (3, 3), the sum is 25.
  DsCall("ds_grid_multiply_region", {g, 0.0, 0.0, 3.0, 0.0, 5.0});
  DsCall("ds_grid_add_disk", {g, 3.0, 3.0, 0.0, 1.0});
  EXPECT_EQ(DsNum("ds_grid_get_sum", {g, 0.0, 0.0, 3.0, 3.0}), 10 + 10 + 2 + 2 + 1);
  EXPECT_EQ(DsNum("ds_grid_get_max", {g, 0.0, 0.0, 3.0, 3.0}), 10);
  EXPECT_EQ(DsNum("ds_grid_get_disk_max", {g, 3.0, 3.0, 0.0}), 1);
  EXPECT_EQ(DsNum("ds_grid_value_x", {g, 0.0, 0.0, 3.0, 3.0, 1.0}), 3);
  EXPECT_EQ(DsNum("ds_grid_value_disk_y", {g, 3.0, 3.0, 1.0, 1.0}), 3);
  double h = DsNum("ds_grid_create", {2.0, 2.0});
  // Cells (0, 0) to (1, 1) of g are added to zeros: 10 + 10 + 2 + 2 = 24.
  DsCall("ds_grid_add_grid_region", {h, g, 0.0, 0.0, 1.0, 1.0, 0.0, 0.0});
  EXPECT_EQ(DsNum("ds_grid_get_sum", {h, 0.0, 0.0, 1.0, 1.0}), 24);
  DsCall("ds_grid_set_grid_region", {g, g, 0.0, 0.0, 1.0, 1.0, 2.0, 2.0});  // its own source
  EXPECT_EQ(DsNum("ds_grid_get", {g, 2.0, 2.0}), 10);
  DsCall("ds_grid_add", {g, 9.0, 9.0, 1.0});
  EXPECT_NE(second.text.find("Grid 0, index out of bounds writing [9,9] - size is [4,4]"), std::string::npos);
  // The destination comes first: h takes the size and cells of g, so shrinking g afterwards leaves
  // h whole.
  DsCall("ds_grid_copy", {h, g});
  EXPECT_EQ(DsNum("ds_grid_width", {h}), 4);
  DsCall("ds_grid_resize", {g, 1.0, 1.0});
  EXPECT_EQ(DsNum("ds_grid_get", {g, 0.0, 0.0}), 10);
  // Column 0 of h holds 10, 2, 0, 0. With a last argument of 0 the largest comes first; ascending
  // order would put a 0 on top.
  DsCall("ds_grid_sort", {h, 0.0, 0.0});
  EXPECT_EQ(DsNum("ds_grid_get", {h, 0.0, 0.0}), 10);
  DsCall("ds_grid_destroy", {h});
  DsCall("ds_grid_destroy", {h});
  EXPECT_EQ(Errors("Data structure with index does not exist."), 1);
  // The built-in refuses a zero dimension with its own message and keeps the old size.
  DsCall("ds_grid_resize", {g, 0.0, 3.0});
  EXPECT_EQ(Errors("Error: Can not resize a grid with a dimension of <=0"), 1);
  EXPECT_EQ(DsNum("ds_grid_width", {g}), 1);
}

}  // namespace
