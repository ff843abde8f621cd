// Motion grids: cells of a room rectangle marked free (0) or blocked (-1),
// a breadth-first search from a start cell to a goal cell written into a
// path, and the table of grids by id (the mp_grid_* built-ins). Also the
// straight-line and potential-field steppers (motion_steppers.cpp) that step
// an instance toward a goal around obstacles.
//
// Invariant: outside a search every cell holds -1 or 0; during one a visited
// cell holds its step distance from the start plus one. Main thread only.
#pragma once
#include <cstdint>

class CPath;
struct CInstance;

class CGrid {
 public:
  // Sizes were checked by MotionGrid_Create: positive, cell count in range.
  CGrid(int32_t left, int32_t top, int32_t columns, int32_t rows, int32_t cellWidth, int32_t cellHeight);
  virtual ~CGrid();
  CGrid(const CGrid&) = delete;
  CGrid& operator=(const CGrid&) = delete;

  void ClearAll();
  void SetCell(int32_t h, int32_t v, int32_t value);  // nothing out of range
  // Corners in any order; the covered cells get `value` (-1 or 0).
  void FillRectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t value);
  void AddRectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2) { FillRectangle(x1, y1, x2, y2, -1); }
  void ClearRectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2) { FillRectangle(x1, y1, x2, y2, 0); }
  void AddInstance(CInstance* instance, bool precise);
  int32_t GetCell(int32_t h, int32_t v) const;  // -1 out of range
  // True when a route was found; it is then written into `path` (cleared,
  // straight, open): start, centres of the cells between, goal. On false the
  // path is untouched.
  bool FindPath(CPath* path, int32_t xstart, int32_t ystart, int32_t xgoal, int32_t ygoal, bool allowDiagonal);
  void Draw() const;

  int32_t Left() const { return m_left; }
  int32_t Top() const { return m_top; }
  int32_t Columns() const { return m_columns; }
  int32_t Rows() const { return m_rows; }
  int32_t CellWidth() const { return m_cellWidth; }
  int32_t CellHeight() const { return m_cellHeight; }
  const int32_t* Cells() const { return m_cells; }

 private:
  int32_t& at(int32_t h, int32_t v) { return m_cells[v + h * m_rows]; }
  bool inside(int32_t h, int32_t v) const { return h >= 0 && h < m_columns && v >= 0 && v < m_rows; }
  // The covered column (or row) range of [a, b]; false when empty.
  bool coveredRange(int32_t a, int32_t b, int32_t origin, int32_t size, int32_t count, int32_t* first,
                    int32_t* last) const;
  void buildRoute(CPath* path, int32_t goalCell, int32_t xstart, int32_t ystart, int32_t xgoal, int32_t ygoal,
                  bool allowDiagonal);

  int32_t m_left, m_top;
  int32_t m_cellWidth, m_cellHeight;
  int32_t m_columns, m_rows;
  int32_t* m_cells;  // column by column: cell (h, v) at v + h * rows
  int32_t m_cellCount;
};

// The largest number of cells a grid may have.
constexpr int64_t MOTION_GRID_MAX_CELLS = int64_t(1) << 26;

// A new grid (all cells free) in the lowest empty slot; -1 with a console
// line when a size is 0 or less or the cell count is too large.
int32_t MotionGrid_Create(int32_t left, int32_t top, int32_t columns, int32_t rows, int32_t cellWidth,
                          int32_t cellHeight);
void MotionGrid_Destroy(int32_t id);
void MotionGrid_FreeAll();
CGrid* MotionGrid_Get(int32_t id);  // null for an invalid id
// Copies the cells into the ds_grid as reals; a report (not fatal) for an
// invalid id or a size mismatch.
void MotionGrid_ToDsGrid(int32_t id, int32_t dsGrid);
// The mp_grid_*, mp_linear_* and mp_potential_* rows.
void MotionGrid_RegisterBuiltins();

// ---- The steppers (motion_steppers.cpp) ----

// The direction in degrees from (x1, y1) to (x2, y2), y growing downward.
float MP_PointDirection(float x1, float y1, float x2, float y2);
// object -3: any instance (all: every one, else only solid ones); else the
// object or instance to avoid.
bool MP_LinearStep(CInstance* instance, float xgoal, float ygoal, float stepSize, int32_t object, bool checkAll);
bool MP_LinearPath(CInstance* instance, CPath* path, float xgoal, float ygoal, float stepSize, int32_t object,
                   bool checkAll);
bool MP_PotentialStep(CInstance* instance, float xgoal, float ygoal, float stepSize, int32_t object, bool checkAll);
bool MP_PotentialPath(CInstance* instance, CPath* path, float xgoal, float ygoal, float stepSize, float factor,
                      int32_t object, bool checkAll);
// Each number is stored as max(1, value).
void MP_PotentialSettings(float maxRotation, float rotationStep, float ahead, bool onSpot);
struct PotentialSettings {
  float maxRotation, rotationStep, ahead;
  bool onSpot;
};
PotentialSettings MP_GetPotentialSettings();
