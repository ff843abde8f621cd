// The CSV reader behind load_csv: whole-file text cut into lines and fields,
// stored as strings into a new grid. The grids belong to the data-structure
// library, above this one; it installs CsvGridSink at start-up.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct CsvGridSink {
  // A new grid of width x height at the lowest free id, or -1.
  int (*create)(int width, int height);
  // Stores a string into cell (x, y); false when it cannot.
  bool (*setString)(int id, int x, int y, const char* text);
  void (*destroy)(int id);
};
// Copied; null removes it (load_csv then gives -1).
void CSV_SetGridSink(const CsvGridSink* sink);
const CsvGridSink& CSV_GetGridSink();

// Splits `length` bytes (no terminating zero needed) into rows of fields.
// Only lines ended by CR, LF or CR LF are rows; the text after the last line
// end is not loaded. Quotes: a quote at a field's start opens a quoted field,
// in which commas are text and a quote before a comma or the line's end
// closes it; a doubled quote gives one quote anywhere; any other quote is dropped.
std::vector<std::vector<std::string>> CSV_Parse(const char* text, uint32_t length);
// The grid id of the file read from the save area when it exists there, else
// from the game folder; -1 when neither has it, it has no line end, or the
// grid cannot be made.
int CSV_Load(const char* name);
