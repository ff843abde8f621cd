/*
 * Loads a comma-separated file into a grid of strings. CSV_Load reads the bytes, CSV_Parse cuts
 * them at line ends, splitLine cuts each line into fields, and the cells then go one by one to the
 * functions in s_sink. A sink has to be set before loading; without one the result is -1.
 */
#include "base/csv_load.h"

#include "base/file_sandbox.h"
#include "base/mem_alloc.h"

namespace {

CsvGridSink s_sink = {nullptr, nullptr, nullptr};

std::vector<std::string> splitLine(const char* line, uint32_t length) {
  std::vector<std::string> fields;
  std::string field;
  bool quoted = false;
  bool fieldStart = true;
  for (uint32_t i = 0; i < length; ++i) {
    char c = line[i];
    if (c == '"') {
      if (fieldStart && !quoted) {
        quoted = true;
        fieldStart = false;
        continue;
      }
      bool atEnd = i + 1 == length;
      // Tested before the doubled quote: in "a""b" the third quote is followed by another, so it
      // adds one quote, and the last closes the field.
      if (quoted && (atEnd || line[i + 1] == ',')) {
        quoted = false;
        continue;
      }
      if (!atEnd && line[i + 1] == '"') {
        field += '"';
        ++i;
      }
      // A lone quote elsewhere is dropped.
      fieldStart = false;
      continue;
    }
    if (c == ',' && !quoted) {
      fields.push_back(field);
      field.clear();
      fieldStart = true;
      continue;
    }
    field += c;
    fieldStart = false;
  }
  // No comma follows the last field, so an empty line still gives one empty field and the width is
  // at least 1.
  fields.push_back(field);
  return fields;
}

}  // namespace

void CSV_SetGridSink(const CsvGridSink* sink) { s_sink = sink != nullptr ? *sink : CsvGridSink{nullptr, nullptr, nullptr}; }
const CsvGridSink& CSV_GetGridSink() { return s_sink; }

std::vector<std::vector<std::string>> CSV_Parse(const char* text, uint32_t length) {
  std::vector<std::vector<std::string>> rows;
  uint32_t start = 0;
  for (uint32_t i = 0; i < length; ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    rows.push_back(splitLine(text + start, i - start));
    // Without this skip the LF of a CR LF pair would add an empty row.
    if (text[i] == '\r' && i + 1 < length && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  return rows;
}

int CSV_Load(const char* name) {
  uint32_t size = 0;
  uint8_t* data = LoadSave_ReadSaveOrBundleFile(name, &size);
  if (data == nullptr) return -1;
  std::vector<std::vector<std::string>> rows = CSV_Parse(reinterpret_cast<const char*>(data), size);
  MemFree(data);
  if (rows.empty() || s_sink.create == nullptr) return -1;
  // The first row sets the width; further fields in longer rows are left out.
  const int width = static_cast<int>(rows[0].size());
  const int height = static_cast<int>(rows.size());
  int id = s_sink.create(width, height);
  if (id < 0) return -1;
  for (int y = 0; y < height; ++y) {
    const std::vector<std::string>& row = rows[static_cast<size_t>(y)];
    for (int x = 0; x < width && x < static_cast<int>(row.size()); ++x) {
      if (!s_sink.setString(id, x, y, row[static_cast<size_t>(x)].c_str())) {
        s_sink.destroy(id);
        return -1;
      }
    }
  }
  return id;
}
