// The text form of d3d models: "100", the item count, then one line per item
// with its kind and ten values, in a file or as buffer strings.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/file_sandbox.h"
#include "base/mem_alloc.h"
#include "data/buffer.h"
#include "data/buffer_table.h"
#include "graphics/d3d_model.h"

namespace {

constexpr const char* kFormatLine = "100";

// Integers (colours, the closed flag, steps) are written as numbers, so that
// they read back as the same integers. Older texts wrote the flag and the
// steps as bit patterns, which load as 0 (steps are clamped when drawn).
double valueText(const ModelItem& item, int i) {
  return Model_ValueIsInteger(item.kind, i) ? double(item.values[i].i) : double(item.values[i].f);
}

std::string itemLine(const ModelItem& item, const char* valueFormat) {
  char text[512];
  int used = std::snprintf(text, sizeof text, "%d", item.kind);
  for (int i = 0; i < 10; ++i) {
    used += std::snprintf(text + used, sizeof text - size_t(used), valueFormat, valueText(item, i));
    if (used >= int(sizeof text) - 1) break;  // only a huge value gets here; the line is cut, not overrun
  }
  return std::string(text, size_t(std::min(used, int(sizeof text) - 1))) + "\n";
}

// Lines of the text: bytes 0, '\r' and '\n' before a line are skipped; a
// line runs to the next of them or to the data's end.
class LineReader {
 public:
  LineReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  bool Next(std::string* line) {
    while (m_pos < m_size && (m_data[m_pos] == 0 || m_data[m_pos] == '\r' || m_data[m_pos] == '\n')) ++m_pos;
    if (m_pos >= m_size) return false;
    const size_t start = m_pos;
    while (m_pos < m_size && m_data[m_pos] != 0 && m_data[m_pos] != '\r' && m_data[m_pos] != '\n') ++m_pos;
    line->assign(reinterpret_cast<const char*>(m_data + start), m_pos - start);
    return true;
  }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_pos = 0;
};

// A number read back into an integer slot, truncated; values outside the
// 32-bit range (or NaN) become 0 rather than an undefined conversion.
int32_t toInteger(float value) {
  if (!(std::fabs(value) < 2147483520.0f)) return 0;
  return int32_t(value);
}

}  // namespace

bool C3DModel::LoadFromText(const uint8_t* data, size_t size) {
  Clear();
  LineReader reader(data, size);
  std::string line;
  if (!reader.Next(&line) || line != kFormatLine) return false;
  long count = 0;
  if (reader.Next(&line)) count = std::strtol(line.c_str(), nullptr, 10);
  // The count the text claims is only read as far as lines are there.
  int kind = 0;
  float values[10] = {};
  for (long i = 0; i < count && reader.Next(&line); ++i) {
    std::sscanf(line.c_str(), "%d %f %f %f %f %f %f %f %f %f %f", &kind, &values[0], &values[1], &values[2],
                &values[3], &values[4], &values[5], &values[6], &values[7], &values[8], &values[9]);
    ModelValue item[10];
    for (int j = 0; j < 10; ++j) {
      if (Model_ValueIsInteger(kind, j)) {
        item[j].i = toInteger(values[j]);
      } else {
        item[j].f = values[j];
      }
    }
    AddItem(kind, item);
  }
  return true;
}

bool C3DModel::LoadFromFile(const char* path) {
  uint32_t size = 0;
  uint8_t* data = LoadSave_ReadWholeFile(path, &size);
  if (data == nullptr) {
    Clear();
    return false;
  }
  const bool ok = LoadFromText(data, size);
  MemFree(data);
  return ok;
}

bool C3DModel::LoadFromBuffer(int32_t buffer) {
  const IBuffer* b = Buffer_Get(buffer);
  if (b == nullptr || b->m_pData == nullptr || b->m_Size <= 0) {
    Clear();
    return false;
  }
  return LoadFromText(b->m_pData, size_t(b->m_Size));
}

bool C3DModel::SaveToFile(const char* path) const {
  FILE* file = LoadSave_fopen(path, "w");
  if (file == nullptr) return false;
  std::fprintf(file, "%s\n%d\n", kFormatLine, int(m_items.size()));
  for (const ModelItem& item : m_items) std::fputs(itemLine(item, " %10.4f").c_str(), file);
  std::fclose(file);
  return true;
}

bool C3DModel::SaveToBuffer(int32_t buffer) const {
  IBuffer* b = Buffer_Get(buffer);
  if (b == nullptr) return false;
  b->WriteText((std::string(kFormatLine) + "\n").c_str());
  b->WriteText((std::to_string(m_items.size()) + "\n").c_str());
  for (const ModelItem& item : m_items) b->WriteText(itemLine(item, " %.4f").c_str());
  b->Seek(buffer_seek_start, 0);
  return true;
}
