// Cameras: matrices, following, view area and the camera list.
#include "graphics/camera.h"

#include <cmath>
#include <cstring>

#include "base/matrix.h"
#include "base/mem_alloc.h"
#include "graphics/graphics_start.h"
#include "render/draw_services.h"
#include "vm/object_base.h"

// Turns view rectangles into matrices, moves the rectangles after instances, and hands the result
// to the renderer. Setters store fields; the Build methods read size and angle from them and go
// through SetViewMat and SetProjMat, which refresh inverses, products and the 2D flag. Update
// changes the rectangle and rebuilds, while Apply works from the matrices alone. The manager owns
// the cameras in an array sorted by id; hold ids across scripts, because a script can delete the
// camera behind a pointer.
CCameraManager CameraManager;
int32_t DefaultCameraId = -1;

namespace {

ICameraWorld s_noWorld;
ICameraWorld* s_world = &s_noWorld;

// Minus pi / 180, so a camera angle of 90 becomes -1.5708 radians and its up vector (sin, cos)
// becomes (-1, 0).
constexpr float kMinusDegToRad = -0.017453292f;
constexpr float kFar = 32000.0f;
constexpr int32_t kInstanceIdBase = 100000;

// Cofactor expansion over 2x2 sub-determinants of the top and bottom halves.
bool invert(const float* m, float* out) {
  // m is still read while out is being filled, so the two must not overlap; Matrix_Invert
  // therefore passes a local array.
  const float s0 = m[0] * m[5] - m[4] * m[1];
  const float s1 = m[0] * m[6] - m[4] * m[2];
  const float s2 = m[0] * m[7] - m[4] * m[3];
  const float s3 = m[1] * m[6] - m[5] * m[2];
  const float s4 = m[1] * m[7] - m[5] * m[3];
  const float s5 = m[2] * m[7] - m[6] * m[3];
  const float c5 = m[10] * m[15] - m[14] * m[11];
  const float c4 = m[9] * m[15] - m[13] * m[11];
  const float c3 = m[9] * m[14] - m[13] * m[10];
  const float c2 = m[8] * m[15] - m[12] * m[11];
  const float c1 = m[8] * m[14] - m[12] * m[10];
  const float c0 = m[8] * m[13] - m[12] * m[9];
  const float det = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
  if (det == 0.0f) return false;
  const float inv = 1.0f / det;
  out[0] = (m[5] * c5 - m[6] * c4 + m[7] * c3) * inv;
  out[1] = (-m[1] * c5 + m[2] * c4 - m[3] * c3) * inv;
  out[2] = (m[13] * s5 - m[14] * s4 + m[15] * s3) * inv;
  out[3] = (-m[9] * s5 + m[10] * s4 - m[11] * s3) * inv;
  out[4] = (-m[4] * c5 + m[6] * c2 - m[7] * c1) * inv;
  out[5] = (m[0] * c5 - m[2] * c2 + m[3] * c1) * inv;
  out[6] = (-m[12] * s5 + m[14] * s2 - m[15] * s1) * inv;
  out[7] = (m[8] * s5 - m[10] * s2 + m[11] * s1) * inv;
  out[8] = (m[4] * c4 - m[5] * c2 + m[7] * c0) * inv;
  out[9] = (-m[0] * c4 + m[1] * c2 - m[3] * c0) * inv;
  out[10] = (m[12] * s4 - m[13] * s2 + m[15] * s0) * inv;
  out[11] = (-m[8] * s4 + m[9] * s2 - m[11] * s0) * inv;
  out[12] = (-m[4] * c3 + m[5] * c1 - m[6] * c0) * inv;
  out[13] = (m[0] * c3 - m[1] * c1 + m[2] * c0) * inv;
  out[14] = (-m[12] * s3 + m[13] * s1 - m[14] * s0) * inv;
  out[15] = (m[8] * s3 - m[9] * s1 + m[10] * s0) * inv;
  return true;
}

// Row vector (x, y, z, 1) times m, x and y of the image (no division by w).
void transformXY(const float* m, float x, float y, float z, float* ox, float* oy) {
  *ox = x * m[0] + y * m[4] + z * m[8] + m[12];
  *oy = x * m[1] + y * m[5] + z * m[9] + m[13];
}

float distance(float ax, float ay, float bx, float by) {
  const float dx = bx - ax, dy = by - ay;
  const float squared = dx * dx + dy * dy;
  return squared > 0.0f ? std::sqrt(squared) : 0.0f;
}

}  // namespace

// One axis of following (steps 6, 8 and 9 of the update): the instance at
// floored position `at` keeps `border` from the edges of a view of `size` at
// `old`, inside a room of `roomSize` (when there is a room), moving at most
// `speed` (negative: no limit).
float Camera_FollowAxis(float old, float at, float border, float size, bool hasRoom, float roomSize, float speed) {
  float pos;
  // Borders that meet or overlap leave no free zone, so the instance is centred: size 300 with
  // border 200 gives at - 150.
  if (2.0f * border >= size) {
    pos = at - size * 0.5f;
  } else if (old > at - border) {
    pos = at - border;
  } else if (at + border > old + size) {
    // With old 0, size 640, border 100 and at 600, the far border reaches 700, so pos becomes 700
    // - 640 = 60.
    pos = at + border - size;
  } else {
    pos = old;
  }
  if (hasRoom) {
    if (pos < 0.0f) pos = 0.0f;
    // Tested after the left edge, so it wins in a room smaller than the view: room 500 and size
    // 640 give -140.
    if (pos + size > roomSize) pos = roomSize - size;
  }
  // The limit comes last, so it also slows the return into the room. From old 0, pos 60 at speed 8
  // becomes 8; speed 0 holds the view still.
  if (speed >= 0.0f) {
    if (old > pos && old - pos > speed) pos = old - speed;
    if (pos > old && pos - old > speed) pos = old + speed;
  }
  return pos;
}

// The instance a target names: an instance id, or the first live instance
// of an object; null when there is none.
CInstance* Camera_FindFollowTarget(int32_t target) {
  ICameraWorld& world = Camera_World();
  if (target >= kInstanceIdBase) {
    CInstance* instance = world.InstanceFind(target);
    return instance != nullptr && world.InstanceIsLive(instance) ? instance : nullptr;
  }
  if (!world.ObjectExists(target)) return nullptr;
  for (CInstance* i = world.ObjectInstanceAfter(target, nullptr); i != nullptr;
       i = world.ObjectInstanceAfter(target, i)) {
    if (world.InstanceIsLive(i)) return i;
  }
  return nullptr;
}

void Camera_SetWorld(ICameraWorld* world) { s_world = world != nullptr ? world : &s_noWorld; }
ICameraWorld& Camera_World() { return *s_world; }

bool Matrix_Invert(float* m) {
  float out[16];
  if (!invert(m, out)) return false;
  std::memcpy(m, out, sizeof(out));
  return true;
}

// The identity projection makes a new camera orthographic. The combined matrices stay zero until
// the first SetViewMat or SetProjMat. Speeds of 0 hold a following view still until they are set.
CCamera::CCamera()
    : m_id(-1),
      m_viewX(0), m_viewY(0), m_viewWidth(0), m_viewHeight(0),
      m_speedX(0), m_speedY(0), m_borderX(0), m_borderY(0), m_angle(0),
      m_target(-1), m_beginScript(-1), m_endScript(-1), m_updateScript(-1),
      m_is2D(1), m_viewDriven(0) {
  Matrix_SetIdentity(m_projection);
  Matrix_SetIdentity(m_view);
  Matrix_SetIdentity(m_inverseProjection);
  Matrix_SetIdentity(m_inverseView);
  std::memset(m_viewProjection, 0, sizeof(m_viewProjection));
  std::memset(m_inverseViewProjection, 0, sizeof(m_inverseViewProjection));
}

void CCamera::recompute() {
  Matrix_Multiply(m_viewProjection, m_view, m_projection);
  std::memcpy(m_inverseViewProjection, m_viewProjection, sizeof(m_viewProjection));
  Matrix_Invert(m_inverseViewProjection);
  Update2DFlag();
}

// The rectangle fields are not derived from the matrix. A matrix set directly lasts until Update
// rebuilds from the rectangle. If it is singular, the inverse field holds the matrix itself.
void CCamera::SetViewMat(const float* m16) {
  std::memcpy(m_view, m16, sizeof(m_view));
  std::memcpy(m_inverseView, m16, sizeof(m_inverseView));
  Matrix_Invert(m_inverseView);
  recompute();
}

void CCamera::SetProjMat(const float* m16) {
  std::memcpy(m_projection, m16, sizeof(m_projection));
  std::memcpy(m_inverseProjection, m16, sizeof(m_inverseProjection));
  Matrix_Invert(m_inverseProjection);
  recompute();
}

void CCamera::Update2DFlag() {
  const float* p = m_projection;
  // [2][3], [1][0], [2][0], [0][1], [2][1], [0][2], [1][2] of the projection;
  // [0][2], [1][2] of the view.
  const bool flat = p[11] == 0 && p[4] == 0 && p[8] == 0 && p[1] == 0 && p[9] == 0 && p[2] == 0 && p[6] == 0;
  // Set when depth does not affect x, y or w in the projection and x and y do not affect depth.
  // Rotation about z stays 2D. The tests are exact, so a tiny rounding remainder clears the flag.
  m_is2D = flat && m_view[2] == 0 && m_view[6] == 0 ? 1 : 0;
}

void CCamera::GetProjMat(float* out16) const { std::memcpy(out16, m_projection, sizeof(m_projection)); }
void CCamera::GetViewMat(float* out16) const { std::memcpy(out16, m_view, sizeof(m_view)); }
void CCamera::GetViewProjMat(float* out16) const { std::memcpy(out16, m_viewProjection, sizeof(m_viewProjection)); }
void CCamera::GetInverseProjMat(float* out16) const {
  std::memcpy(out16, m_inverseProjection, sizeof(m_inverseProjection));
}
void CCamera::GetInverseViewMat(float* out16) const { std::memcpy(out16, m_inverseView, sizeof(m_inverseView)); }
void CCamera::GetInverseViewProj(float* out16) const {
  std::memcpy(out16, m_inverseViewProjection, sizeof(m_inverseViewProjection));
}

void CCamera::GetPosition(float* out3) const {
  out3[0] = m_inverseView[12];
  out3[1] = m_inverseView[13];
  out3[2] = m_inverseView[14];
}

// With row vectors the camera's axes stand in the view matrix's columns. Dividing by the length
// gives a unit vector even when the matrix is scaled.
void CCamera::columnDirection(int column, float* out3) const {
  const float x = m_view[column], y = m_view[4 + column], z = m_view[8 + column];
  const float length = std::sqrt(x * x + y * y + z * z);
  if (length == 0.0f) {
    out3[0] = out3[1] = out3[2] = 0.0f;
    return;
  }
  out3[0] = x / length;
  out3[1] = y / length;
  out3[2] = z / length;
}

void CCamera::GetLookDirection(float* out3) const { columnDirection(2, out3); }
void CCamera::GetUpDirection(float* out3) const { columnDirection(1, out3); }
void CCamera::GetRightDirection(float* out3) const { columnDirection(0, out3); }

// Width, height and angle come from the fields, which must be set first; the centre passed in does
// not change the rectangle. With the eye at z = -16000 and a far distance of 32000, depth reaches
// to z = 16000.
void CCamera::Build2DView(float centreX, float centreY) {
  const float a = m_angle * kMinusDegToRad;
  const Vector3 eye{centreX, centreY, -16000.0f}, target{centreX, centreY, 0.0f};
  const Vector3 up{std::sin(a), std::cos(a), 0.0f};
  float view[16], projection[16];
  Matrix_LookAt(view, &eye, &target, &up);
  Matrix_Ortho(projection, m_viewWidth, m_viewHeight, 1.0f, kFar);
  SetViewMat(view);
  SetProjMat(projection);
}

void CCamera::BuildPerspectiveView(float centreX, float centreY) {
  const float a = m_angle * kMinusDegToRad;
  const Vector3 eye{centreX, centreY, -m_viewWidth}, target{centreX, centreY, 0.0f};
  const Vector3 up{std::sin(a), std::cos(a), 0.0f};
  float view[16], projection[16];
  Matrix_LookAt(view, &eye, &target, &up);
  // At the eye's distance the view covers width x height with y down.
  Matrix_Perspective(projection, 1.0f, -(m_viewHeight / m_viewWidth), 1.0f, kFar);
  SetViewMat(view);
  SetProjMat(projection);
}

// Keeps the current kind of projection but replaces a hand-set matrix with the standard one of
// that kind.
void CCamera::rebuildAtCentre() {
  const float cx = m_viewX + m_viewWidth * 0.5f, cy = m_viewY + m_viewHeight * 0.5f;
  if (IsOrthographic()) {
    Build2DView(cx, cy);
  } else {
    BuildPerspectiveView(cx, cy);
  }
}

void CCamera::Update() {
  // A script replaces following and rebuilding altogether. The return also keeps this method off a
  // camera that the script destroyed.
  if (m_updateScript != -1) {
    RunScript(m_updateScript);
    return;
  }
  if (m_target < 0) {
    // Without a target only a view-driven camera is rebuilt, so matrices set directly on other
    // cameras survive the update.
    if (m_viewDriven != 0) rebuildAtCentre();
    return;
  }
  CInstance* instance = Camera_FindFollowTarget(m_target);
  if (instance == nullptr) return;
  float x = 0, y = 0;
  Camera_World().InstanceFollowPosition(instance, &x, &y);
  int32_t roomWidth = 0, roomHeight = 0;
  const bool hasRoom = Camera_World().RoomSize(&roomWidth, &roomHeight);
  // Flooring turns 100.7 into 100 and -0.5 into -1, so movement within one pixel does not shift
  // the view.
  m_viewX = Camera_FollowAxis(m_viewX, std::floor(x), m_borderX, m_viewWidth, hasRoom, float(roomWidth), m_speedX);
  m_viewY = Camera_FollowAxis(m_viewY, std::floor(y), m_borderY, m_viewHeight, hasRoom, float(roomHeight), m_speedY);
  rebuildAtCentre();
}

void CCamera::Apply() {
  float x, y, width, height, angleDeg = 0.0f;
  if (!IsOrthographic()) {
    // A perspective view gets the whole room as its area, or 1 x 1 without a room; the sizes are
    // set again because a failed call may have changed them.
    int32_t roomWidth = 1, roomHeight = 1;
    if (!Camera_World().RoomSize(&roomWidth, &roomHeight)) roomWidth = roomHeight = 1;
    x = y = 0.0f;
    width = float(roomWidth);
    height = float(roomHeight);
  } else {
    const float* m = m_inverseViewProjection;
    float lx, ly, rx, ry, bx, by, tx, ty;
    // Maps the middles of the clip-space edges back into the world. Distances between opposite
    // middles give the size even when the view is rotated.
    transformXY(m, -1, 0, 0, &lx, &ly);
    transformXY(m, 1, 0, 0, &rx, &ry);
    transformXY(m, 0, -1, 0, &bx, &by);
    transformXY(m, 0, 1, 0, &tx, &ty);
    width = distance(lx, ly, rx, ry);
    height = distance(bx, by, tx, ty);
    float eye[3];
    GetPosition(eye);
    x = eye[0] - width * 0.5f;
    y = eye[1] - height * 0.5f;
    // A zero height has no direction: angle 0. Rounding can carry the
    // cosine just past +-1, where acos has no value.
    if (height > 0.0f) {
      const float ux = (tx - bx) / height;
      float uy = (ty - by) / height;
      if (uy > 1.0f) uy = 1.0f;
      if (uy < -1.0f) uy = -1.0f;
      // acos covers only 0 to pi, so the sign of ux picks the other half turn: an up vector of
      // (-0.5, 0.866) gives 30 degrees, which becomes 330.
      float radians = std::acos(uy);
      if (ux < 0.0f) radians = 6.2831855f - radians;
      angleDeg = radians / 6.2831855f * 360.0f;
    }
  }
  GR_SetViewArea(x, y, width, height, angleDeg);
  float flip[16], projection[16];
  // The flip negates the projection's y column in a local copy, so the stored matrix, its inverse
  // and the getters keep the unflipped form.
  Matrix_SetIdentity(flip);
  flip[5] = -1.0f;
  Matrix_Multiply(projection, m_projection, flip);
  GR_D3D_SetMatrix(MATRIX_VIEW, m_view);
  GR_D3D_SetMatrix(MATRIX_PROJECTION, projection);
}

void CCamera::RunScript(int32_t scriptId) {
  if (scriptId == -1) return;
  ICameraWorld& world = Camera_World();
  // The script may destroy this camera: everything needed afterwards is
  // taken now.
  const int32_t saved = world.GetEventObject();
  // The script reads this camera's id as the event object; restoring the saved value gives a
  // surrounding event its own back.
  world.SetEventObject(m_id);
  if (g_ScriptObjectMode) {
    world.RunScript(scriptId, nullptr);
  } else if (CInstance* dummy = CameraManager.GetDummyInstance()) {
    world.RunScript(scriptId, dummy);
  }
  world.SetEventObject(saved);
}

CCameraManager::CCameraManager()
    : m_nextId(0), m_active(nullptr), m_dummy(nullptr), m_cameras(nullptr), m_capacity(1), m_count(0),
      m_lastFound(0) {}

CCameraManager::~CCameraManager() {
  Clear();
  MemFree(m_cameras);
}

void CCameraManager::append(CCamera* camera) {
  // Capacity goes 1, 2, 4, 8. The camera is put at the end whatever its id, so callers must append
  // in ascending order.
  if (m_cameras == nullptr || m_count >= m_capacity) {
    if (m_cameras != nullptr) m_capacity *= 2;
    m_cameras = static_cast<CCamera**>(QB_REALLOC(m_cameras, uint32_t(sizeof(CCamera*) * size_t(m_capacity))));
  }
  m_cameras[m_count++] = camera;
}

// Shifting keeps the ids ascending. m_lastFound may go stale here, which FindIndex covers by
// checking the slot's id before using it.
void CCameraManager::removeAt(int index) {
  CCamera* camera = m_cameras[index];
  if (camera == m_active) m_active = nullptr;
  for (int i = index; i + 1 < m_count; ++i) m_cameras[i] = m_cameras[i + 1];
  --m_count;
  delete camera;
}

CCamera* CCameraManager::Create() {
  CCamera* camera = new CCamera();
  camera->SetID(m_nextId++);
  append(camera);
  return camera;
}

// From here the manager deletes the camera. An explicit id is not checked for duplicates and does
// not move m_nextId.
void CCameraManager::Add(CCamera* camera, int32_t id) {
  if (camera == nullptr) return;
  camera->SetID(id == -1 ? m_nextId++ : id);
  append(camera);
}

CCamera* CCameraManager::CreateFromRoomView(const RoomViewData* view) {
  if (view == nullptr) return nullptr;
  CCamera* camera = Create();
  camera->SetViewX(float(view->viewX));
  camera->SetViewY(float(view->viewY));
  camera->SetViewWidth(float(view->viewWidth));
  camera->SetViewHeight(float(view->viewHeight));
  camera->SetBorderX(float(view->borderX));
  camera->SetBorderY(float(view->borderY));
  camera->SetSpeedX(float(view->speedX));
  camera->SetSpeedY(float(view->speedY));
  camera->SetTarget(view->object);
  camera->SetViewAngle(0.0f);
  // Build2DView reads size and angle from the fields, so it comes after the setters.
  camera->Build2DView(camera->GetViewX() + camera->GetViewWidth() * 0.5f,
                      camera->GetViewY() + camera->GetViewHeight() * 0.5f);
  return camera;
}

CCamera* CCameraManager::Clone(int32_t id) {
  CCamera* source = Get(id);
  if (source == nullptr) return nullptr;
  CCamera* camera = Create();
  camera->SetViewX(source->GetViewX());
  camera->SetViewY(source->GetViewY());
  camera->SetViewWidth(source->GetViewWidth());
  camera->SetViewHeight(source->GetViewHeight());
  camera->SetViewAngle(source->GetViewAngle());
  camera->SetSpeedX(source->GetSpeedX());
  camera->SetSpeedY(source->GetSpeedY());
  camera->SetBorderX(source->GetBorderX());
  camera->SetBorderY(source->GetBorderY());
  camera->SetTarget(source->GetTarget());
  camera->SetBeginScript(source->GetBeginScript());
  camera->SetEndScript(source->GetEndScript());
  camera->SetUpdateScript(source->GetUpdateScript());
  // Passing the matrices through the setters rebuilds the inverses, the products and the 2D flag.
  // The view-driven flag is not carried over.
  float m[16];
  source->GetViewMat(m);
  camera->SetViewMat(m);
  source->GetProjMat(m);
  camera->SetProjMat(m);
  return camera;
}

void CCameraManager::Destroy(int32_t id) {
  const int index = FindIndex(id);
  if (index >= 0) removeAt(index);
}

void CCameraManager::Clear() {
  for (int i = 0; i < m_count; ++i) delete m_cameras[i];
  m_count = 0;
  m_nextId = 0;
  m_active = nullptr;
  m_lastFound = 0;
  // Forgets the dummy without deleting it; FreeDummyInstance does that and must come first if the
  // instance is to be deleted.
  m_dummy = nullptr;
}

int CCameraManager::FindIndex(int32_t id) {
  if (m_lastFound < m_count && m_cameras[m_lastFound] != nullptr && m_cameras[m_lastFound]->GetID() == id) {
    return m_lastFound;
  }
  for (int i = 0; i < m_count; ++i) {
    const CCamera* camera = m_cameras[i];
    if (camera == nullptr) continue;
    if (camera->GetID() == id) {
      m_lastFound = i;
      return i;
    }
    // The ids ascend, so a larger one ends the search: among 0, 2 and 5, looking for 3 stops at 5.
    if (camera->GetID() > id) break;
  }
  return -1;
}

CCamera* CCameraManager::Get(int32_t id) {
  const int index = FindIndex(id);
  return index >= 0 ? m_cameras[index] : nullptr;
}

void CCameraManager::SetActive(int32_t id) {
  // -1 clears the active camera, while an id that no camera has leaves the previous one active.
  if (id == -1) m_active = nullptr;
  if (CCamera* camera = Get(id)) m_active = camera;
}

void CCameraManager::CreateDummyInstance() {
  if (m_dummy == nullptr) m_dummy = Camera_World().CreateDummyInstance();
}

void CCameraManager::FreeDummyInstance() {
  if (m_dummy == nullptr) return;
  Camera_World().DeleteInstance(m_dummy);
  m_dummy = nullptr;
}

bool Camera_BeginView(int32_t id) {
  CameraManager.SetActive(id);
  CCamera* camera = CameraManager.Get(id);
  if (camera == nullptr) return false;
  camera->RunBeginScript();
  camera = CameraManager.Get(id);
  if (camera == nullptr) return false;
  camera->Apply();
  return true;
}

void Camera_EndView(int32_t id) {
  if (CCamera* camera = CameraManager.Get(id)) camera->RunEndScript();
  CameraManager.SetActive(-1);
}
