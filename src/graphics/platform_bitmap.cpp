#include "graphics/platform_bitmap.h"

#include <cstddef>

#include "graphics/image_limits.h"

TBitmap* TBitmap_Create() { return new TBitmap(); }

void TBitmap::SetType(int type) {
  if (type != kType24 && type != kType32) return;
  if (type != m_type) m_pixels.clear();
  m_type = type;
}

void TBitmap::SetWidth(int width) {
  if (width != m_width) m_pixels.clear();
  m_width = width;
}

void TBitmap::SetHeight(int height) {
  if (height != m_height) m_pixels.clear();
  m_height = height;
}

bool TBitmap::Allocate() {
  if (!m_pixels.empty()) return true;
  if (!GR_ImageSizeOk(m_width, m_height)) return false;
  m_pixels.assign(static_cast<size_t>(m_width) * m_height * BytesPerPixel(), 0);
  return true;
}

bool TBitmap::Lock(int row, uint8_t** out, int* pitch) {
  if (row < 0 || row >= m_height || !Allocate()) return false;
  *pitch = m_width * BytesPerPixel();
  *out = m_pixels.data() + static_cast<size_t>(row) * *pitch;
  return true;
}

void TBitmap::ConvertTo32() {
  if (m_type != kType24) return;
  if (m_pixels.empty()) {
    m_type = kType32;
    return;
  }
  const size_t count = static_cast<size_t>(m_width) * m_height;
  std::vector<uint8_t> out(count * 4);
  for (size_t i = 0; i < count; ++i) {
    out[i * 4 + 0] = m_pixels[i * 3 + 0];
    out[i * 4 + 1] = m_pixels[i * 3 + 1];
    out[i * 4 + 2] = m_pixels[i * 3 + 2];
    out[i * 4 + 3] = 255;
  }
  m_pixels.swap(out);
  m_type = kType32;
}
