// Motion grids and their table; the breadth-first search shares one queue.
#include "world/motion_grid.h"

#include <algorithm>
#include <vector>

#include "base/console.h"
#include "data/ds_containers.h"
#include "data/ds_ids.h"
#include "vm/error.h"
#include "vm/rvalue.h"
#include "world/action_services.h"
#include "world/instance.h"
#include "world/path.h"

namespace {

// A ring buffer of cell indices whose capacity is a power of two. It is full
// when advancing the write index would meet the read index; it then doubles,
// moving the waiting cells to the start of the new storage. It only grows
// and is kept between searches.
class CellQueue {
 public:
  // Resets the indices only; the storage stays for the next search.
  void Clear() { m_read = m_write = m_count = 0; }
  bool Empty() const { return m_count == 0; }
  void Push(int32_t cell) {
    // The first size must be a power of two, because the indices wrap by masking with size - 1.
    if (m_cells.empty()) m_cells.resize(4096);
    const size_t mask = m_cells.size() - 1;
    // One slot always stays unused, so that equal indices can only mean an empty queue: 4096 slots
    // hold 4095 cells before growing.
    if (((m_write + 1) & mask) == m_read) grow();
    m_cells[m_write] = cell;
    // The size is read afresh because grow may have doubled it, which leaves mask out of date.
    m_write = (m_write + 1) & (m_cells.size() - 1);
    ++m_count;
  }
  // The queue must not be empty; FindPath tests Empty before each call.
  int32_t Pop() {
    const int32_t cell = m_cells[m_read];
    m_read = (m_read + 1) & (m_cells.size() - 1);
    --m_count;
    return cell;
  }

 private:
  // Copies in waiting order, not slot order. With 4096 slots and m_read at 4000, slots 4000 to
  // 4095 land at 0 to 95 and old slot 0 follows at 96.
  void grow() {
    std::vector<int32_t> bigger(m_cells.size() * 2);
    const size_t mask = m_cells.size() - 1;
    for (size_t k = 0; k < m_count; ++k) bigger[k] = m_cells[(m_read + k) & mask];
    m_cells.swap(bigger);
    m_read = 0;
    m_write = m_count;
  }

  std::vector<int32_t> m_cells;
  size_t m_read = 0, m_write = 0, m_count = 0;
};

// Shared by all grids, so two searches must not overlap. A search that stops at its goal leaves
// cells waiting, which is why FindPath clears the queue first.
CellQueue s_queue;
// The index is the grid's id. The table owns the grids, and a null entry is a free slot.
std::vector<CGrid*> s_grids;

// Truncating toward zero, as the cell arithmetic is specified; 64-bit so a
// coordinate far outside cannot overflow the subtraction.
int64_t cellOf(int64_t coordinate, int32_t origin, int32_t size) { return (coordinate - origin) / size; }

}  // namespace

// Expects positive sizes and a cell count that fits 32 bits, which MotionGrid_Create checks
// beforehand. Cells start at 0, meaning free, and are stored column by column: with 10 rows, cell
// (2, 3) is at index 3 + 2 * 10 = 23.
CGrid::CGrid(int32_t left, int32_t top, int32_t columns, int32_t rows, int32_t cellWidth, int32_t cellHeight)
    : m_left(left),
      m_top(top),
      m_cellWidth(cellWidth),
      m_cellHeight(cellHeight),
      m_columns(columns),
      m_rows(rows),
      m_cells(new int32_t[size_t(columns) * size_t(rows)]()),
      m_cellCount(columns * rows) {}

CGrid::~CGrid() { delete[] m_cells; }

// Frees blocked cells too, unlike the cleanup at the end of FindPath.
void CGrid::ClearAll() { std::fill(m_cells, m_cells + m_cellCount, 0); }

// Cells outside the grid are ignored. The search takes 0 as free and negative as blocked; positive
// values are its distance marks, and it resets them to 0 when it ends.
void CGrid::SetCell(int32_t h, int32_t v, int32_t value) {
  if (inside(h, v)) at(h, v) = value;
}

// Outside the grid reads as -1, the same value that blocked cells get from AddInstance.
int32_t CGrid::GetCell(int32_t h, int32_t v) const { return inside(h, v) ? m_cells[v + h * m_rows] : -1; }

// Turns two coordinates, in either order, into an inclusive cell range clipped to the grid. With
// origin 0, size 32 and 10 cells, 100 and 40 give cells 1 to 3. Truncation counts a coordinate
// less than one cell before the origin as cell 0. Returns false, with the outputs unset, when
// nothing is covered.
bool CGrid::coveredRange(int32_t a, int32_t b, int32_t origin, int32_t size, int32_t count, int32_t* first,
                         int32_t* last) const {
  const int64_t lo = std::max<int64_t>(0, cellOf(std::min(a, b), origin, size));
  const int64_t hi = std::min<int64_t>(count - 1, cellOf(std::max(a, b), origin, size));
  if (lo > hi) return false;
  *first = int32_t(lo);
  *last = int32_t(hi);
  return true;
}

void CGrid::FillRectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t value) {
  int32_t h1, h2, v1, v2;
  if (!coveredRange(x1, x2, m_left, m_cellWidth, m_columns, &h1, &h2)) return;
  if (!coveredRange(y1, y2, m_top, m_cellHeight, m_rows, &v1, &v2)) return;
  for (int32_t h = h1; h <= h2; ++h)
    for (int32_t v = v1; v <= v2; ++v) at(h, v) = value;
}

void CGrid::AddInstance(CInstance* instance, bool precise) {
  // The box may be stale after the instance changed, and the covered cells are taken from it.
  if (instance->i_bboxDirty) instance->ComputeBoundingBox(true);
  int32_t h1, h2, v1, v2;
  if (!coveredRange(instance->i_bbox.left, instance->i_bbox.right, m_left, m_cellWidth, m_columns, &h1, &h2)) return;
  if (!coveredRange(instance->i_bbox.top, instance->i_bbox.bottom, m_top, m_cellHeight, m_rows, &v1, &v2)) return;
  for (int32_t h = h1; h <= h2; ++h) {
    for (int32_t v = v1; v <= v2; ++v) {
      if (!precise) {
        at(h, v) = -1;
        continue;
      }
      // A blocked cell stays blocked whatever the collision test says, so the test is skipped.
      if (at(h, v) < 0) continue;
      const float x = float(int64_t(m_left) + int64_t(h) * m_cellWidth);
      const float y = float(int64_t(m_top) + int64_t(v) * m_cellHeight);
      // The far edges are inclusive, hence the - 1: a 32 pixel cell starting at 64 is tested from
      // 64 to 95.
      if (instance->CollisionRectangle(x, y, x + float(m_cellWidth - 1), y + float(m_cellHeight - 1), true))
        at(h, v) = -1;
    }
  }
}

// Breadth-first search that writes each reached cell's distance into the grid itself, then has
// buildRoute follow those marks back. On failure the path is left untouched.
bool CGrid::FindPath(CPath* path, int32_t xstart, int32_t ystart, int32_t xgoal, int32_t ygoal, bool allowDiagonal) {
  if (path == nullptr) return false;
  s_queue.Clear();
  auto cellAt = [this](int32_t x, int32_t y, int32_t* index) {
    // Must come before the division: truncation would place a point just left of or above the grid
    // in its first column or row.
    if (x < m_left || y < m_top) return false;
    const int64_t h = cellOf(x, m_left, m_cellWidth), v = cellOf(y, m_top, m_cellHeight);
    if (h >= m_columns || v >= m_rows) return false;
    *index = int32_t(v + h * m_rows);
    return m_cells[*index] >= 0;
  };
  int32_t start, goal;
  if (!cellAt(xstart, ystart, &start) || !cellAt(xgoal, ygoal, &goal)) return false;

  // Distances start at 1 because 0 marks a cell as free and unvisited.
  m_cells[start] = 1;
  s_queue.Push(start);
  bool found = false;
  while (!s_queue.Empty()) {
    const int32_t cell = s_queue.Pop();
    // Cells leave the queue in order of distance, so the goal is reached by the fewest steps.
    if (cell == goal) {
      found = true;
      break;
    }
    const int32_t h = cell / m_rows, v = cell % m_rows;
    const int32_t next = m_cells[cell] + 1;
    // Judged before this cell's marks: the diagonals need both orthogonal
    // cells free and unvisited at this moment.
    auto openAt = [this](int32_t hh, int32_t vv) { return inside(hh, vv) && at(hh, vv) == 0; };
    const bool left = openAt(h - 1, v), right = openAt(h + 1, v), up = openAt(h, v - 1), down = openAt(h, v + 1);
    auto mark = [this, next](int32_t hh, int32_t vv) {
      at(hh, vv) = next;
      s_queue.Push(vv + hh * m_rows);
    };
    if (left) mark(h - 1, v);
    if (right) mark(h + 1, v);
    if (up) mark(h, v - 1);
    if (down) mark(h, v + 1);
    // A diagonal step costs 1 like a straight one, so with diagonals the route has the fewest
    // steps, not necessarily the shortest length.
    if (allowDiagonal) {
      if (down && left && openAt(h - 1, v + 1)) mark(h - 1, v + 1);
      if (up && left && openAt(h - 1, v - 1)) mark(h - 1, v - 1);
      if (down && right && openAt(h + 1, v + 1)) mark(h + 1, v + 1);
      if (up && right && openAt(h + 1, v - 1)) mark(h + 1, v - 1);
    }
  }
  // Has to run before the marks are wiped, since it reads them.
  if (found) buildRoute(path, goal, xstart, ystart, xgoal, ygoal, allowDiagonal);
  // Only the positive marks go; blocked cells are negative and survive for the next search.
  for (int32_t k = 0; k < m_cellCount; ++k)
    if (m_cells[k] > 0) m_cells[k] = 0;
  return found;
}

// Walks from the goal to the start, each time to a neighbour whose mark is one lower, and reverses
// the points at the end. The ends use the exact coordinates given, the cells between them their
// centres.
void CGrid::buildRoute(CPath* path, int32_t goalCell, int32_t xstart, int32_t ystart, int32_t xgoal, int32_t ygoal,
                       bool allowDiagonal) {
  path->Clear();
  path->SetKind(0);
  path->SetClosed(false);
  path->AddPoint(float(xgoal), float(ygoal), 100);
  int32_t h = goalCell / m_rows, v = goalCell % m_rows;
  struct Step {
    int32_t dh, dv;
  };
  // The straight steps come first, so they win ties and stepCount can cut off the diagonals; the k
  // >= 4 test below relies on this order.
  static constexpr Step kSteps[] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, 1}, {1, 1}, {-1, -1}, {1, -1}};
  const int32_t stepCount = allowDiagonal ? 8 : 4;
  // When start and goal share a cell its mark is 1, the loop is skipped and the path has just the
  // two end points.
  while (at(h, v) > 1) {
    const int32_t want = at(h, v) - 1;
    bool moved = false;
    for (int32_t k = 0; k < stepCount && !moved; ++k) {
      const int32_t nh = h + kSteps[k].dh, nv = v + kSteps[k].dv;
      if (!inside(nh, nv) || at(nh, nv) != want) continue;
      // A diagonal step back is taken only between two unblocked orthogonal
      // cells, as the search took it: a neighbour of the same distance
      // across a blocked corner was reached another way.
      if (k >= 4 && (at(nh, v) < 0 || at(h, nv) < 0)) continue;
      h = nh;
      v = nv;
      moved = true;
    }
    if (!moved) break;  // cannot happen: every visited cell has a parent
    // The start cell's centre is left out because the exact start point is added after the loop.
    if (at(h, v) == 1) break;
    const int64_t cx = int64_t(m_left) + int64_t(h) * m_cellWidth + m_cellWidth / 2;
    const int64_t cy = int64_t(m_top) + int64_t(v) * m_cellHeight + m_cellHeight / 2;
    path->AddPoint(float(cx), float(cy), 100);
  }
  path->AddPoint(float(xstart), float(ystart), 100);
  path->Reverse();
}

void CGrid::Draw() const {
  if (g_ActionServices.drawRectangleColour == nullptr) return;
  for (int32_t h = 0; h < m_columns; ++h) {
    for (int32_t v = 0; v < m_rows; ++v) {
      const uint32_t colour = m_cells[v + h * m_rows] < 0 ? 0x0000FF : 0x008000;
      const float x = float(int64_t(m_left) + int64_t(h) * m_cellWidth);
      const float y = float(int64_t(m_top) + int64_t(v) * m_cellHeight);
      g_ActionServices.drawRectangleColour(x, y, x + float(m_cellWidth), y + float(m_cellHeight), colour, colour,
                                           colour, colour, false);
    }
  }
}

// ---- The table ----

int32_t MotionGrid_Create(int32_t left, int32_t top, int32_t columns, int32_t rows, int32_t cellWidth,
                          int32_t cellHeight) {
  // The cell arithmetic divides by the cell size and indexes columns x rows
  // cells: such grids are refused rather than made.
  if (columns <= 0 || rows <= 0 || cellWidth <= 0 || cellHeight <= 0 ||
      int64_t(columns) * rows > MOTION_GRID_MAX_CELLS) {
    g_OutputConsole->Output("mp_grid_create: refused a grid of %d x %d cells of %d x %d pixels\n", columns, rows,
                            cellWidth, cellHeight);
    return -1;
  }
  CGrid* grid = new CGrid(left, top, columns, rows, cellWidth, cellHeight);
  // The lowest free slot is reused, so the id of a destroyed grid can later name a new one.
  for (size_t k = 0; k < s_grids.size(); ++k) {
    if (s_grids[k] == nullptr) {
      s_grids[k] = grid;
      return int32_t(k);
    }
  }
  s_grids.push_back(grid);
  return int32_t(s_grids.size() - 1);
}

// Returns null for an id out of range and for a destroyed grid alike.
CGrid* MotionGrid_Get(int32_t id) {
  return id >= 0 && size_t(id) < s_grids.size() ? s_grids[size_t(id)] : nullptr;
}

void MotionGrid_Destroy(int32_t id) {
  CGrid* grid = MotionGrid_Get(id);
  if (grid == nullptr) return;
  delete grid;
  // The slot is emptied, not erased, so the ids of the other grids do not shift.
  s_grids[size_t(id)] = nullptr;
}

// Deleting the null entries is harmless. Ids start again from 0 afterwards.
void MotionGrid_FreeAll() {
  for (CGrid* grid : s_grids) delete grid;
  s_grids.clear();
  s_grids.shrink_to_fit();
}

void MotionGrid_ToDsGrid(int32_t id, int32_t dsGrid) {
  const CGrid* grid = MotionGrid_Get(id);
  CDS_Grid* target = DsGrid_Lookup(dsGrid);
  if (grid == nullptr || target == nullptr) {
    Error_Report("Invalid source or destination grid", false);
    return;
  }
  // Both dimensions must match exactly; nothing is copied otherwise.
  if (target->Width() != grid->Columns() || target->Height() != grid->Rows()) {
    Error_Report("Error, grid sizes do not match (mp_grid_to_ds_grid) ", false);
    return;
  }
  RValue value;
  for (int32_t h = 0; h < grid->Columns(); ++h) {
    for (int32_t v = 0; v < grid->Rows(); ++v) {
      RValue_SetReal(&value, grid->GetCell(h, v));
      DsGrid_SetCell(target, h, v, &value);
    }
  }
}
