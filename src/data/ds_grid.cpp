// Grids: width x height tagged values, cell (x, y) at x + y * width.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <cstring>
#include <vector>

#include "base/console.h"
#include "base/mem_alloc.h"
#include "base/random.h"
#include "data/ds_builtins.h"
#include "data/ds_compare.h"
#include "data/ds_containers.h"
#include "vm/arg_readers.h"
#include "vm/error.h"
#include "vm/value_text.h"

namespace {

// Inclusive ranges of columns and rows a walk visits; empty when lo > hi.
struct Range {
  int32_t x0, x1, y0, y1;
};

// Takes the corners in either order and clips them: in a grid 5 wide, columns 7 and 2 become 2 to
// 4, while 8 and 9 become 8 to 4, which is empty.
Range rectRange(const CDS_Grid* g, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  Range r;
  r.x0 = std::max(std::min(x1, x2), 0);
  r.x1 = std::min(std::max(x1, x2), g->Width() - 1);
  r.y0 = std::max(std::min(y1, y2), 0);
  r.y1 = std::min(std::max(y1, y2), g->Height() - 1);
  return r;
}

// The bounding range of a disk; non-finite centres or radii visit nothing.
Range diskRange(const CDS_Grid* g, double cx, double cy, double radius) {
  Range r{0, -1, 0, -1};
  // Rounds outward so no cell of the disk is lost: centre 2.5 with radius 1 gives columns 1 to 4,
  // and inDisk drops 1 and 4.
  double lx = std::max(std::floor(cx - radius), 0.0);
  double hx = std::min(std::ceil(cx + radius), g->Width() - 1.0);
  double ly = std::max(std::floor(cy - radius), 0.0);
  double hy = std::min(std::ceil(cy + radius), g->Height() - 1.0);
  // A NaN bound compares false and so takes the empty range. Past this test the casts are in
  // range.
  if (!(lx <= hx) || !(ly <= hy)) return r;
  r.x0 = static_cast<int32_t>(lx);
  r.x1 = static_cast<int32_t>(hx);
  r.y0 = static_cast<int32_t>(ly);
  r.y1 = static_cast<int32_t>(hy);
  return r;
}

// The rim counts as inside. Radius 1 around (2, 2) takes that cell and its four direct neighbours;
// (3, 3) gives 2 and stays out.
inline bool inDisk(int32_t x, int32_t y, double cx, double cy, double radius) {
  double dx = x - cx;
  double dy = y - cy;
  return dx * dx + dy * dy <= radius * radius;
}

// Calls visit(cell, x, y) column by column; visit returns false to stop.
template <typename F>
void walkRect(CDS_Grid* g, const Range& r, F&& visit) {
  // The column order is visible to callers: it decides which of several matches search reports and
  // which of several equal cells extreme keeps.
  for (int32_t x = r.x0; x <= r.x1; ++x)
    for (int32_t y = r.y0; y <= r.y1; ++y)
      if (!visit(g->Cell(x, y), x, y)) return;
}

template <typename F>
void walkDisk(CDS_Grid* g, double cx, double cy, double radius, F&& visit) {
  Range r = diskRange(g, cx, cy, radius);
  walkRect(g, r, [&](RValue* cell, int32_t x, int32_t y) {
    if (!inDisk(x, y, cx, cy, radius)) return true;
    return visit(cell, x, y);
  });
}

inline bool isString(const RValue* v) { return v->kind == VALUE_STRING; }

double asReal(const RValue* v) { return Arg_GetReal(v, 0); }

// Max (wanted -1: a later cell wins when the candidate is below it) or min
// (wanted 1). Prints `warning` once when strings met numbers while the checked
// accessors are on.
template <typename Walk>
void extreme(RValue* result, int wanted, const char* warning, Walk&& walk) {
  RValue* candidate = nullptr;
  bool mixed = false;
  const bool checked = DsGrid_CheckedAccessors();
  walk([&](RValue* cell, int32_t, int32_t) {
    if (candidate == nullptr) {
      candidate = cell;
      return true;
    }
    if (checked && (isString(candidate) != isString(cell))) mixed = true;
    // An equal cell does not replace the candidate: for a maximum over 3, 7, 7 the first 7 stays.
    if (CompareValues(candidate, cell, DsPrecision) == wanted) candidate = cell;
    return true;
  });
  if (mixed) g_SecondOutputConsole->Output("%s", warning);
  if (candidate != nullptr) RValue_Assign(result, candidate);
}

// Only VALUE_REAL cells enter the sum and the divisor: 2, "a", 4 gives 6 / 2 = 3. Without any, the
// answer is 0.
template <typename Walk>
void mean(RValue* result, Walk&& walk) {
  double sum = 0;
  int64_t count = 0;
  walk([&](RValue* cell, int32_t, int32_t) {
    if (cell->kind == VALUE_REAL) {
      sum += cell->val;
      ++count;
    }
    return true;
  });
  RValue_Release(result);
  RValue_SetReal(result, count > 0 ? sum / static_cast<double>(count) : 0.0);
}

// 0 exists, 1 column, 2 row.
template <typename Walk>
double search(const RValue* value, int what, Walk&& walk) {
  double out = what == 0 ? 0.0 : -1.0;
  walk([&](RValue* cell, int32_t x, int32_t y) {
    if (CompareValues(cell, value, DsPrecision) != 0) return true;
    out = what == 0 ? 1.0 : (what == 1 ? x : y);
    return false;
  });
  return out;
}

void reportBadSize(int64_t width, int64_t height) {
  char text[128];
  std::snprintf(text, sizeof text, "Invalid grid size [%lld,%lld]", static_cast<long long>(width),
                static_cast<long long>(height));
  Error_Report(text, false);
}

// Stable merge sort of row numbers: stays in bounds whatever the comparison
// answers.
template <typename Less>
void mergeSort(std::vector<int32_t>& rows, Less&& less) {
  std::vector<int32_t> tmp(rows.size());
  // Sorted runs are merged in pairs and their width doubles: five rows take passes of 1, 2 and 4,
  // the last merging positions 0 to 3 with position 4.
  for (size_t width = 1; width < rows.size(); width *= 2) {
    for (size_t lo = 0; lo < rows.size(); lo += 2 * width) {
      size_t mid = std::min(lo + width, rows.size());
      size_t hi = std::min(lo + 2 * width, rows.size());
      // The right-hand row goes first only when it is strictly less, so rows with equal keys keep
      // their order.
      size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) tmp[k++] = less(rows[j], rows[i]) ? rows[j++] : rows[i++];
      while (i < mid) tmp[k++] = rows[i++];
      while (j < hi) tmp[k++] = rows[j++];
    }
    rows.swap(tmp);
  }
}

// A bytewise move leaves the array naming the old cell as owner. It is redirected only if from was
// the owner.
inline void fixOwner(RValue* moved, const RValue* from) {
  if (RValue_Kind(moved) == VALUE_ARRAY && moved->pRefArray && moved->pRefArray->m_owner == from)
    moved->pRefArray->m_owner = moved;
}

}  // namespace

// Both signs are tested first, since -2 by -3 would otherwise pass as 6 cells. Zero is allowed.
bool DsGrid_SizeAllowed(int64_t width, int64_t height) {
  return width >= 0 && height >= 0 && width * height <= DS_GRID_MAX_CELLS;
}

void DsGrid_SetCell(CDS_Grid* grid, int32_t x, int32_t y, const RValue* value) {
  RValue_Assign(grid->Cell(x, y), value);
}

// Op 1 sets, 2 adds, 3 multiplies; other codes change nothing. Adding two strings joins them,
// adding across a string and a number replaces the cell, and multiplying with a string on either
// side leaves the cell as it was.
void DsGrid_ApplyOp(int op, RValue* cell, const RValue* value) {
  switch (op) {
    case 1:
      RValue_Assign(cell, value);
      return;
    case 2:
      if (isString(cell) && isString(value)) {
        const char* a = RValue_GetText(cell);
        const char* b = RValue_GetText(value);
        // Null texts count as empty. Two texts of 600 bytes make 1200 and are cut to 1023 below.
        std::string joined = std::string(a ? a : "") + (b ? b : "");
        if (joined.size() > 1023) joined.resize(1023);
        RValue_SetString(cell, joined.c_str());
      } else if (isString(cell) || isString(value)) {
        RValue_Assign(cell, value);
      } else {
        double sum = asReal(cell) + asReal(value);
        RValue_Release(cell);
        RValue_SetReal(cell, sum);
      }
      return;
    case 3:
      if (isString(cell) || isString(value)) return;
      {
        double product = asReal(cell) * asReal(value);
        RValue_Release(cell);
        RValue_SetReal(cell, product);
      }
      return;
    default: return;
  }
}

// SetSize reads the old size and storage, so the members must already be zero and null here.
CDS_Grid::CDS_Grid(int32_t width, int32_t height) { SetSize(width, height); }

CDS_Grid::~CDS_Grid() { SetSize(0, 0); }

// Discards the contents, where Resize keeps them. A refused size leaves the grid untouched. Values
// are freed under the old dimensions, before these change.
bool CDS_Grid::SetSize(int32_t width, int32_t height) {
  if (!DsGrid_SizeAllowed(width, height)) {
    reportBadSize(width, height);
    return false;
  }
  const int64_t old = static_cast<int64_t>(m_width) * m_height;
  for (int64_t i = 0; i < old; ++i) RValue_Free(&m_cells[i]);
  if (width != 0 && height != 0) {
    const int64_t cells = static_cast<int64_t>(width) * height;
    DsValues_Grow(&m_cells, cells);
    std::memset(static_cast<void*>(m_cells), 0, sizeof(RValue) * static_cast<size_t>(cells));
  } else {
    MemFree(m_cells);
    m_cells = nullptr;
  }
  m_width = width;
  m_height = height;
  return true;
}

bool CDS_Grid::Resize(int32_t width, int32_t height) {
  // The size is tested before the storage is detached: a refusal by SetSize further down would
  // lose the old cells.
  if (!DsGrid_SizeAllowed(width, height)) {
    reportBadSize(width, height);
    return false;
  }
  RValue* oldCells = m_cells;
  const int32_t oldWidth = m_width;
  const int32_t oldHeight = m_height;
  // Detached like this, the old cells survive SetSize, which finds nothing to free.
  m_cells = nullptr;
  m_width = m_height = 0;
  SetSize(width, height);
  // Values keep their coordinates, not their index: when the width grows from 3 to 5, cell (1, 2)
  // moves from index 7 to 11. Cells beyond the old size stay zeroed.
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      if (x < oldWidth && y < oldHeight) DsGrid_SetCell(this, x, y, &oldCells[x + static_cast<int64_t>(y) * oldWidth]);
  const int64_t old = static_cast<int64_t>(oldWidth) * oldHeight;
  for (int64_t i = 0; i < old; ++i) RValue_Free(&oldCells[i]);
  MemFree(oldCells);
  return true;
}

void CDS_Grid::Clear(const RValue* value) {
  RValue tmp;
  RValue_Copy(&tmp, value);  // value may be one of our cells
  for (int32_t x = 0; x < m_width; ++x)
    for (int32_t y = 0; y < m_height; ++y) DsGrid_SetCell(this, x, y, &tmp);
  RValue_Free(&tmp);
}

// A self-assignment must return early, because SetSize would free the values to be copied.
// Afterwards the widths agree, so equal indexes mean equal coordinates.
void CDS_Grid::Assign(const CDS_Grid* source) {
  if (source == this || source == nullptr) return;
  if (!SetSize(source->m_width, source->m_height)) return;
  const int64_t cells = static_cast<int64_t>(m_width) * m_height;
  for (int64_t i = 0; i < cells; ++i) RValue_Copy(&m_cells[i], &source->m_cells[i]);
}

void CDS_Grid::Shuffle() {
  // Eight rounds per cell, 48 for a 2 by 3 grid. An empty grid gets none, so Random_Int is never
  // called with 0.
  const int64_t swaps = static_cast<int64_t>(m_width) * m_height * 8;
  for (int64_t s = 0; s < swaps; ++s) {
    int32_t x1 = static_cast<int32_t>(Random_Int(m_width));
    int32_t x2 = static_cast<int32_t>(Random_Int(m_width));
    int32_t y1 = static_cast<int32_t>(Random_Int(m_height));
    int32_t y2 = static_cast<int32_t>(Random_Int(m_height));
    if (x1 == x2 && y1 == y2) continue;
    RValue tmp;
    RValue_Copy(&tmp, Cell(x1, y1));
    RValue_Assign(Cell(x1, y1), Cell(x2, y2));
    RValue_Assign(Cell(x2, y2), &tmp);
    RValue_Free(&tmp);
  }
}

// The direction multiplies the comparison: 1 sorts upward, -1 downward, and 0 leaves the order as
// it is, since no row is then less than another.
void CDS_Grid::Sort(int32_t column, int direction) {
  // A negative column would address cells outside the column range.
  if (column < 0 || column >= m_width || m_height < 2) return;
  // Row numbers are sorted while the cells stay put: keys 30, 10, 20 give 1, 2, 0, so new row 0 is
  // old row 1.
  std::vector<int32_t> rows(static_cast<size_t>(m_height));
  for (int32_t i = 0; i < m_height; ++i) rows[static_cast<size_t>(i)] = i;
  mergeSort(rows, [&](int32_t a, int32_t b) {
    return CompareValues(Cell(column, a), Cell(column, b), DsPrecision) * direction < 0;
  });
  const size_t rowBytes = sizeof(RValue) * static_cast<size_t>(m_width);
  // A bytewise snapshot, since row r may already be overwritten when its turn comes. It is not
  // passed to RValue_Free: its values live on in the cells.
  std::vector<RValue> old(static_cast<size_t>(m_width) * static_cast<size_t>(m_height));
  std::memcpy(static_cast<void*>(old.data()), m_cells, rowBytes * static_cast<size_t>(m_height));
  for (int32_t i = 0; i < m_height; ++i) {
    const int32_t r = rows[static_cast<size_t>(i)];
    if (r == i) continue;
    std::memcpy(static_cast<void*>(Cell(0, i)), &old[static_cast<size_t>(r) * static_cast<size_t>(m_width)], rowBytes);
  }
  // Values moved, not copied: array records follow their owners.
  for (int32_t i = 0; i < m_height; ++i) {
    const int32_t r = rows[static_cast<size_t>(i)];
    if (r == i) continue;
    for (int32_t x = 0; x < m_width; ++x) fixOwner(Cell(x, i), Cell(x, r));
  }
}

void CDS_Grid::OpCell(int32_t gridId, int op, int32_t x, int32_t y, const RValue* value) {
  if (!Contains(x, y)) {
    g_SecondOutputConsole->Output("Grid %d, index out of bounds writing [%d,%d] - size is [%d,%d]\n", gridId, x, y,
                                  m_width, m_height);
    return;
  }
  DsGrid_ApplyOp(op, Cell(x, y), value);
}

void CDS_Grid::OpRegion(int op, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value) {
  RValue tmp;
  // value may be one of the cells changed. Adding the first of cells 2 and 5 to both gives 4 and
  // 7; without the copy the second would become 9.
  RValue_Copy(&tmp, value);
  walkRect(this, rectRange(this, x1, y1, x2, y2), [&](RValue* cell, int32_t, int32_t) {
    DsGrid_ApplyOp(op, cell, &tmp);
    return true;
  });
  RValue_Free(&tmp);
}

void CDS_Grid::OpDisk(int op, double cx, double cy, double r, const RValue* value) {
  RValue tmp;
  RValue_Copy(&tmp, value);
  walkDisk(this, cx, cy, r, [&](RValue* cell, int32_t, int32_t) {
    DsGrid_ApplyOp(op, cell, &tmp);
    return true;
  });
  RValue_Free(&tmp);
}

// Applies op from a block of source to this grid, its lowest corner landing at (x, y). Both sides
// are clipped, and source may be this grid.
void CDS_Grid::OpGridRegion(int op, CDS_Grid* source, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x,
                            int32_t y) {
  // 64-bit arithmetic: the corrections below can leave the 32-bit range.
  int64_t sx0 = std::max(std::min(x1, x2), 0);
  int64_t sx1 = std::min(std::max(x1, x2), source->m_width - 1);
  int64_t sy0 = std::max(std::min(y1, y2), 0);
  int64_t sy1 = std::min(std::max(y1, y2), source->m_height - 1);
  int64_t dx = x, dy = y;
  // A negative target skips that many source columns: x = -2 with source columns 1 to 5 starts at
  // column 3 and lands at 0.
  if (dx < 0) {
    sx0 -= dx;
    dx = 0;
  }
  if (dy < 0) {
    sy0 -= dy;
    dy = 0;
  }
  // Trims the far side: in a grid 10 wide, source columns 0 to 5 aimed at column 8 become 0 to 1,
  // landing at 8 and 9.
  if (sx1 - sx0 + dx > m_width - 1) sx1 = m_width - dx - 1 + sx0;
  if (sy1 - sy0 + dy > m_height - 1) sy1 = m_height - dy - 1 + sy0;
  if (sx0 > sx1 || sy0 > sy1) return;
  // A block shifting to higher coordinates within one grid is walked from the far end, so cells
  // are read before they are overwritten. Moving columns 0 to 2 one to the right handles 2, 1, 0.
  const bool xDown = sx0 < dx;
  const bool yDown = sy0 < dy;
  for (int64_t ci = 0; ci <= sx1 - sx0; ++ci) {
    const int64_t i = xDown ? sx1 - ci : sx0 + ci;
    for (int64_t cj = 0; cj <= sy1 - sy0; ++cj) {
      const int64_t j = yDown ? sy1 - cj : sy0 + cj;
      const int64_t tx = dx + i - sx0;
      const int64_t ty = dy + j - sy0;
      if (tx < 0 || tx >= m_width || ty < 0 || ty >= m_height) continue;
      if (i < 0 || i >= source->m_width || j < 0 || j >= source->m_height) continue;
      RValue* from = source->Cell(static_cast<int32_t>(i), static_cast<int32_t>(j));
      RValue* to = Cell(static_cast<int32_t>(tx), static_cast<int32_t>(ty));
      // Setting a cell to itself changes nothing, but adding or multiplying still has to happen,
      // doubling or squaring the number.
      if (from == to && op == 1) continue;
      RValue tmp;
      RValue_Copy(&tmp, from);
      DsGrid_ApplyOp(op, to, &tmp);
      RValue_Free(&tmp);
    }
  }
}

void CDS_Grid::GetMax(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  Range r = rectRange(this, x1, y1, x2, y2);
  extreme(result, -1, "Warning:: ds_grid_get_max called on grid with mix of strings and numerical values\n",
          [&](auto&& visit) { walkRect(this, r, visit); });
}

void CDS_Grid::GetMin(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  Range r = rectRange(this, x1, y1, x2, y2);
  extreme(result, 1, "Warning:: ds_grid_get_min called on grid with mix of strings and numerical values\n",
          [&](auto&& visit) { walkRect(this, r, visit); });
}

void CDS_Grid::GetDiskMax(RValue* result, double cx, double cy, double rad) {
  extreme(result, -1, "Warning:: ds_grid_get_max called on grid with mix of strings and numerical values\n",
          [&](auto&& visit) { walkDisk(this, cx, cy, rad, visit); });
}

void CDS_Grid::GetDiskMin(RValue* result, double cx, double cy, double rad) {
  extreme(result, 1, "Warning:: ds_grid_get_disk_min called on grid with mix of strings and numerical values\n",
          [&](auto&& visit) { walkDisk(this, cx, cy, rad, visit); });
}

void CDS_Grid::GetMean(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  Range r = rectRange(this, x1, y1, x2, y2);
  mean(result, [&](auto&& visit) { walkRect(this, r, visit); });
}

void CDS_Grid::GetDiskMean(RValue* result, double cx, double cy, double rad) {
  mean(result, [&](auto&& visit) { walkDisk(this, cx, cy, rad, visit); });
}

// Reads every cell through asReal, whatever its kind, where GetDiskSum picks only VALUE_REAL
// cells.
void CDS_Grid::GetSum(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  double sum = 0;
  walkRect(this, rectRange(this, x1, y1, x2, y2), [&](RValue* cell, int32_t, int32_t) {
    sum += asReal(cell);
    return true;
  });
  RValue_Release(result);
  RValue_SetReal(result, sum);
}

void CDS_Grid::GetDiskSum(RValue* result, double cx, double cy, double rad) {
  double sum = 0;
  walkDisk(this, cx, cy, rad, [&](RValue* cell, int32_t, int32_t) {
    if (cell->kind == VALUE_REAL) sum += cell->val;
    return true;
  });
  RValue_Release(result);
  RValue_SetReal(result, sum);
}

double CDS_Grid::ValueExists(int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value) {
  Range r = rectRange(this, x1, y1, x2, y2);
  return search(value, 0, [&](auto&& visit) { walkRect(this, r, visit); });
}
double CDS_Grid::ValueX(int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value) {
  Range r = rectRange(this, x1, y1, x2, y2);
  return search(value, 1, [&](auto&& visit) { walkRect(this, r, visit); });
}
// ValueX runs the same walk, so with equal arguments both report one cell: matches at (1, 5) and
// (2, 0) give (1, 5), since column 1 comes first.
double CDS_Grid::ValueY(int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value) {
  Range r = rectRange(this, x1, y1, x2, y2);
  return search(value, 2, [&](auto&& visit) { walkRect(this, r, visit); });
}
double CDS_Grid::ValueDiskExists(double cx, double cy, double rad, const RValue* value) {
  return search(value, 0, [&](auto&& visit) { walkDisk(this, cx, cy, rad, visit); });
}
double CDS_Grid::ValueDiskX(double cx, double cy, double rad, const RValue* value) {
  return search(value, 1, [&](auto&& visit) { walkDisk(this, cx, cy, rad, visit); });
}
double CDS_Grid::ValueDiskY(double cx, double cy, double rad, const RValue* value) {
  return search(value, 2, [&](auto&& visit) { walkDisk(this, cx, cy, rad, visit); });
}
