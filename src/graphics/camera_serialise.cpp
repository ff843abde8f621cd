// The cameras' block of a saved game: s32 count, then per camera a present
// marker and the record (id, six matrices, nine view values, target and
// scripts, two flags), every value through the buffer's typed write.
#include <algorithm>
#include <cstdint>
#include <initializer_list>

#include "base/mem_alloc.h"
#include "data/buffer.h"
#include "graphics/camera.h"
#include "vm/rvalue.h"
#include "vm/value_convert.h"

namespace {

// Bytes of one present marker and record: 5 + 4 + 2 s32 and 96 + 9 f32.
constexpr int32_t kRecordBytes = (1 + 1 + 4 + 2) * 4 + (96 + 9) * 4;

void put(IBuffer* buffer, int32_t type, double value) {
  RValue v;
  RValue_SetReal(&v, value);
  buffer->Write(type, &v);
}

// False when the buffer ends first.
bool get(IBuffer* buffer, int32_t type, double* value) {
  RValue v;
  RValue_SetReal(&v, 0);
  const int rc = buffer->Read(type, &v);
  // s32 reads give an int32 value, f32 reads a real.
  *value = RValue_GetReal(&v);
  RValue_Free(&v);
  return rc == BUFFER_OK;
}

bool getS32(IBuffer* buffer, int32_t* out) {
  double d;
  if (!get(buffer, buffer_s32, &d)) return false;
  *out = int32_t(d);
  return true;
}

bool getF32(IBuffer* buffer, float* out) {
  double d;
  if (!get(buffer, buffer_f32, &d)) return false;
  *out = float(d);
  return true;
}

bool getFlag(IBuffer* buffer, bool* out) {
  double d;
  if (!get(buffer, buffer_s32, &d)) return false;
  *out = d > 0.5;
  return true;
}

}  // namespace

void CCamera::Serialise(IBuffer* buffer) const {
  put(buffer, buffer_s32, m_id);
  for (const float* m : {m_projection, m_view, m_viewProjection, m_inverseProjection, m_inverseView,
                         m_inverseViewProjection}) {
    for (int i = 0; i < 16; ++i) put(buffer, buffer_f32, m[i]);
  }
  for (float v : {m_viewX, m_viewY, m_viewWidth, m_viewHeight, m_speedX, m_speedY, m_borderX, m_borderY, m_angle}) {
    put(buffer, buffer_f32, v);
  }
  for (int32_t v : {m_target, m_beginScript, m_endScript, m_updateScript}) put(buffer, buffer_s32, v);
  put(buffer, buffer_s32, m_is2D != 0 ? 1 : 0);
  put(buffer, buffer_s32, m_viewDriven != 0 ? 1 : 0);
}

bool CCamera::Deserialise(IBuffer* buffer) {
  if (!getS32(buffer, &m_id)) return false;
  for (float* m : {m_projection, m_view, m_viewProjection, m_inverseProjection, m_inverseView,
                   m_inverseViewProjection}) {
    for (int i = 0; i < 16; ++i) {
      if (!getF32(buffer, &m[i])) return false;
    }
  }
  for (float* v : {&m_viewX, &m_viewY, &m_viewWidth, &m_viewHeight, &m_speedX, &m_speedY, &m_borderX, &m_borderY,
                   &m_angle}) {
    if (!getF32(buffer, v)) return false;
  }
  for (int32_t* v : {&m_target, &m_beginScript, &m_endScript, &m_updateScript}) {
    if (!getS32(buffer, v)) return false;
  }
  bool is2D, viewDriven;
  if (!getFlag(buffer, &is2D) || !getFlag(buffer, &viewDriven)) return false;
  m_is2D = is2D ? 1 : 0;
  m_viewDriven = viewDriven ? 1 : 0;
  return true;
}

void CCameraManager::Serialise(IBuffer* buffer) const {
  put(buffer, buffer_s32, m_count);
  for (int i = 0; i < m_count; ++i) {
    if (m_cameras[i] == nullptr) {
      put(buffer, buffer_s32, 0);
      continue;
    }
    put(buffer, buffer_s32, 1);
    m_cameras[i]->Serialise(buffer);
  }
}

// The whole block is read before anything changes, so a truncated or
// malformed block leaves the running cameras as they were. After a load the
// next id lies above every loaded id and the array is in id order again: a
// later camera_create can neither repeat a loaded id nor hide a camera from
// the ordered lookup.
bool CCameraManager::Deserialise(IBuffer* buffer) {
  int32_t count;
  if (!getS32(buffer, &count) || count < 0) return false;
  // Every entry takes at least its s32 marker.
  if (buffer->m_Type != buffer_wrap && int64_t(count) * 4 > int64_t(buffer->m_Size) - buffer->m_Position) {
    return false;
  }
  CCamera** loaded = static_cast<CCamera**>(QB_ALLOC(uint32_t(sizeof(CCamera*)) * uint32_t(count > 0 ? count : 1)));
  int n = 0;
  bool ok = true;
  for (int32_t i = 0; i < count && ok; ++i) {
    bool present;
    if (!getFlag(buffer, &present)) {
      ok = false;
      break;
    }
    if (!present) continue;
    CCamera* camera = new CCamera();
    loaded[n++] = camera;
    ok = camera->Deserialise(buffer);
  }
  std::stable_sort(loaded, loaded + n, [](const CCamera* a, const CCamera* b) { return a->GetID() < b->GetID(); });
  for (int i = 0; i < n && ok; ++i) {
    // Ids are -1 (none yet) or counted up from 0, and the next id must stay
    // representable.
    if (loaded[i]->GetID() < -1 || loaded[i]->GetID() == INT32_MAX) ok = false;
    // Two cameras of one id would make one of them unreachable.
    if (i > 0 && loaded[i]->GetID() != -1 && loaded[i]->GetID() == loaded[i - 1]->GetID()) ok = false;
  }
  if (!ok) {
    for (int i = 0; i < n; ++i) delete loaded[i];
    MemFree(loaded);
    return false;
  }
  // Destroyed as by Destroy: the active camera goes with them.
  while (m_count > 0) removeAt(m_count - 1);
  int32_t largest = -1;
  for (int i = 0; i < n; ++i) largest = std::max(largest, loaded[i]->GetID());
  if (largest >= m_nextId) m_nextId = largest + 1;
  // Cameras saved without an id take fresh ones, which sort after the rest.
  for (int i = 0; i < n; ++i) {
    if (loaded[i]->GetID() != -1) Add(loaded[i], loaded[i]->GetID());
  }
  for (int i = 0; i < n; ++i) {
    if (loaded[i]->GetID() == -1) Add(loaded[i], -1);
  }
  MemFree(loaded);
  m_lastFound = 0;
  return true;
}
