// Cameras: a view and a projection matrix with the 2D view rectangle they
// were built from, the rules for following an instance, and three optional
// scripts. Every camera lives in CameraManager, addressed by an integer id;
// the array stays in ascending id order, which the lookup relies on.
//
// Matrices are row-major with row vectors (translation in the fourth row),
// 16 floats, element [r][c] at r * 4 + c.
#pragma once
#include <cstdint>

struct CInstance;
class IBuffer;

// Inverts a 4x4 matrix in place by cofactors. When the determinant is
// exactly 0 it returns false and leaves the matrix unchanged.
bool Matrix_Invert(float* m);

// A view record of the room as stored in the game data: 14 words.
struct RoomViewData {
  int32_t visible;
  int32_t viewX, viewY, viewWidth, viewHeight;
  int32_t portX, portY, portWidth, portHeight;
  int32_t borderX, borderY;
  int32_t speedX, speedY;
  int32_t object;
};

// What cameras need of the game world (instances, objects, the current room,
// scripts and the event context). The world installs its implementation at
// start-up; every member of this base class is the "nothing there" answer,
// so a test fake overrides only what it checks.
class ICameraWorld {
 public:
  virtual ~ICameraWorld() = default;
  // The instance with that id (Instance_Find), null for a miss.
  virtual CInstance* InstanceFind(int32_t id) { (void)id; return nullptr; }
  virtual bool ObjectExists(int32_t objectIndex) { (void)objectIndex; return false; }
  // The object's own instances in list order: the first one for a null
  // `previous`, else the one after it; null at the end.
  virtual CInstance* ObjectInstanceAfter(int32_t objectIndex, CInstance* previous) {
    (void)objectIndex; (void)previous;
    return nullptr;
  }
  // Neither marked destroyed nor deactivated.
  virtual bool InstanceIsLive(CInstance* instance) { (void)instance; return false; }
  // Brings the instance's bounding box up to date when it is marked out of
  // date, then gives its position.
  virtual void InstanceFollowPosition(CInstance* instance, float* x, float* y) {
    (void)instance;
    *x = *y = 0;
  }
  // The current room's size; false when there is no room.
  virtual bool RoomSize(int32_t* width, int32_t* height) { (void)width; (void)height; return false; }
  // Runs a script with `self` as self and other (null: the global object of
  // script-object mode) and no arguments; the result is released.
  virtual void RunScript(int32_t scriptId, CInstance* self) { (void)scriptId; (void)self; }
  // The current event object (what event_object reads).
  virtual int32_t GetEventObject() { return m_eventObject; }
  virtual void SetEventObject(int32_t value) { m_eventObject = value; }
  // The dummy instance: position (0, 0), id 0, object index -1, in no list.
  virtual CInstance* CreateDummyInstance() { return nullptr; }
  virtual void DeleteInstance(CInstance* instance) { (void)instance; }

 private:
  int32_t m_eventObject = -1;
};

// Installs the world (null restores the "nothing there" defaults). The
// caller keeps ownership.
void Camera_SetWorld(ICameraWorld* world);
ICameraWorld& Camera_World();

// Following, shared by cameras and legacy room views. The instance a target
// names: 100000 and above an instance id, below it the first instance of
// that object that is neither marked destroyed nor deactivated; null when
// there is none.
CInstance* Camera_FindFollowTarget(int32_t target);
// One axis: an instance at the floored position `at` keeps `border` from the
// edges of a view of `size` now at `old`; then the view stays inside a room
// of `roomSize` (when there is a room; a room smaller than the view gives
// roomSize - size) and moves at most `speed` (negative: no limit).
float Camera_FollowAxis(float old, float at, float border, float size, bool hasRoom, float roomSize, float speed);

class CCamera {
 public:
  CCamera();

  void Apply();
  void Update();
  void Build2DView(float centreX, float centreY);
  void BuildPerspectiveView(float centreX, float centreY);
  // A script may destroy this camera: nothing of the camera is touched
  // after the script has run.
  void RunBeginScript() { RunScript(m_beginScript); }
  void RunEndScript() { RunScript(m_endScript); }
  void RunScript(int32_t scriptId);

  void SetViewMat(const float* m16);
  void SetProjMat(const float* m16);
  void GetProjMat(float* out16) const;
  void GetViewMat(float* out16) const;
  void GetViewProjMat(float* out16) const;
  void GetInverseProjMat(float* out16) const;
  void GetInverseViewMat(float* out16) const;
  void GetInverseViewProj(float* out16) const;

  int32_t GetID() const { return m_id; }
  void SetID(int32_t id) { m_id = id; }
  float GetViewX() const { return m_viewX; }
  float GetViewY() const { return m_viewY; }
  float GetViewWidth() const { return m_viewWidth; }
  float GetViewHeight() const { return m_viewHeight; }
  float GetViewAngle() const { return m_angle; }
  float GetSpeedX() const { return m_speedX; }
  float GetSpeedY() const { return m_speedY; }
  float GetBorderX() const { return m_borderX; }
  float GetBorderY() const { return m_borderY; }
  // Store the field only: no matrix is rebuilt, the view-driven flag stays.
  void SetViewX(float v) { m_viewX = v; }
  void SetViewY(float v) { m_viewY = v; }
  void SetViewWidth(float v) { m_viewWidth = v; }
  void SetViewHeight(float v) { m_viewHeight = v; }
  void SetViewAngle(float v) { m_angle = v; }
  void SetSpeedX(float v) { m_speedX = v; }
  void SetSpeedY(float v) { m_speedY = v; }
  void SetBorderX(float v) { m_borderX = v; }
  void SetBorderY(float v) { m_borderY = v; }
  int32_t GetTarget() const { return m_target; }
  void SetTarget(int32_t v) { m_target = v; }
  int32_t GetBeginScript() const { return m_beginScript; }
  void SetBeginScript(int32_t v) { m_beginScript = v; }
  int32_t GetEndScript() const { return m_endScript; }
  void SetEndScript(int32_t v) { m_endScript = v; }
  int32_t GetUpdateScript() const { return m_updateScript; }
  void SetUpdateScript(int32_t v) { m_updateScript = v; }

  bool Is2D() const { return m_is2D != 0; }
  bool IsViewCamera() const { return m_viewDriven != 0; }
  void MarkViewCamera() { m_viewDriven = 1; }
  // Element [2][3] of the projection is 0.
  bool IsOrthographic() const { return m_projection[11] == 0.0f; }
  void Update2DFlag();
  void GetPosition(float* out3) const;
  // Each a column (rows 0 to 2) of the view matrix divided by its length;
  // a zero column gives (0, 0, 0).
  void GetLookDirection(float* out3) const;
  void GetUpDirection(float* out3) const;
  void GetRightDirection(float* out3) const;

  void Serialise(IBuffer* buffer) const;
  // False when the buffer ends inside the record.
  bool Deserialise(IBuffer* buffer);

 private:
  void recompute();
  void rebuildAtCentre();
  void columnDirection(int column, float* out3) const;

  int32_t m_id;
  float m_projection[16];
  float m_view[16];
  float m_viewProjection[16];
  float m_inverseProjection[16];
  float m_inverseView[16];
  float m_inverseViewProjection[16];
  float m_viewX, m_viewY, m_viewWidth, m_viewHeight;
  float m_speedX, m_speedY;  // largest move per update; negative: no limit
  float m_borderX, m_borderY;
  float m_angle;             // degrees
  int32_t m_target;          // -1 none; 0..99999 object index; 100000 and above instance id
  int32_t m_beginScript, m_endScript, m_updateScript;  // -1 none
  uint8_t m_is2D;
  uint8_t m_viewDriven;
};

class CCameraManager {
 public:
  CCameraManager();
  ~CCameraManager();
  CCameraManager(const CCameraManager&) = delete;
  CCameraManager& operator=(const CCameraManager&) = delete;

  CCamera* Create();
  // Stores id in the camera (the next id when id is -1) and appends it.
  void Add(CCamera* camera, int32_t id);
  CCamera* CreateFromRoomView(const RoomViewData* view);
  CCamera* Clone(int32_t id);
  void Destroy(int32_t id);
  void Clear();
  int FindIndex(int32_t id);
  CCamera* Get(int32_t id);
  CCamera* GetActive() const { return m_active; }
  void SetActive(int32_t id);
  void CreateDummyInstance();
  void FreeDummyInstance();
  // The garbage collector marks it as a root.
  CInstance* GetDummyInstance() const { return m_dummy; }
  int Count() const { return m_count; }
  int32_t NextId() const { return m_nextId; }
  void Serialise(IBuffer* buffer) const;
  // False on a truncated or malformed block; the cameras are then unchanged.
  bool Deserialise(IBuffer* buffer);

 private:
  void append(CCamera* camera);
  void removeAt(int index);

  int32_t m_nextId;
  CCamera* m_active;
  CInstance* m_dummy;
  CCamera** m_cameras;
  int m_capacity;
  int m_count;
  int m_lastFound;
};

extern CCameraManager CameraManager;
extern int32_t DefaultCameraId;

// The room drawing's frame of one view, safe against camera scripts that
// destroy their camera: the camera becomes active, its begin script runs,
// and only when the camera still exists afterwards is it applied (true).
bool Camera_BeginView(int32_t id);
// The end script when the camera still exists, then no active camera.
void Camera_EndView(int32_t id);
