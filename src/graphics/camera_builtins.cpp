// The camera and view built-ins. The interpreter does not check argument
// counts against the registered ones; the camera handlers check the actual
// count themselves and show a non-fatal error when it is wrong. Every camera
// handler except camera_get_active, camera_get_default and
// camera_set_default starts from the result -1, which a wrong count or an
// id that no camera has leaves in place.
#include "graphics/camera_builtins.h"

#include <cstdio>

#include "graphics/camera.h"
#include "vm/arg_readers.h"
#include "vm/error.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"
#include "vm/value_convert.h"

// Exposes cameras and views to scripts as built-in functions, which InitCameraFunctions enters in
// the function table. cameraArg serves the handlers that act on one camera: it checks the argument
// count, presets the result and looks up the id in argument 0. Simple setters and getters share
// templates that take their name and method from a table row. The view functions touch no camera
// here; they pass a field number and the view index to the callbacks in g_ViewAccessors and do
// nothing while those are null.
ViewAccessors g_ViewAccessors;

namespace {

// The function table holds plain functions of one signature; the casts to void in the handlers
// mark parameters they do not use.
#define CAMERA_HANDLER(name) void name(RValue* result, CInstance* self, CInstance* other, int argc, RValue* args)

void setReal(RValue* result, double value) {
  // Released first because result may already hold a reference, such as an array, which the number
  // would overwrite.
  RValue_Release(result);
  RValue_SetReal(result, value);
}

// Presets -1; false (after "<name>() - wrong number of arguments") when the
// count differs.
bool countIs(RValue* result, const char* name, int argc, int wanted) {
  // Stored before the test, so a wrong count and a later failed lookup both leave -1.
  setReal(result, -1);
  if (argc == wanted) return true;
  char text[128];
  std::snprintf(text, sizeof text, "%s() - wrong number of arguments", name);
  Error_Show(text, false);
  return false;
}

// The camera of argument 0 after the count check; null leaves the -1.
CCamera* cameraArg(RValue* result, const char* name, int argc, int wanted, const RValue* args) {
  // The count is tested before argument 0 is read, since there may be none. Null means either a
  // wrong count, which has shown an error, or an unknown id, which is silent.
  if (!countIs(result, name, argc, wanted)) return nullptr;
  return CameraManager.Get(Arg_GetInt32(args, 0));
}

CAMERA_HANDLER(F_CameraCreate) {
  (void)self, (void)other, (void)args;
  setReal(result, -1);
  if (argc != 0) return Error_Show("camera_create() - doesn't take any arguments", false);
  // The new camera has identity matrices and an empty rectangle until other calls fill them.
  setReal(result, CameraManager.Create()->GetID());
}

CAMERA_HANDLER(F_CameraCreateView) {
  (void)self, (void)other;
  setReal(result, -1);
  // Four is only the minimum; arguments 4 to 9 are optional and later ones are ignored.
  if (argc < 4) return Error_Show("camera_create_view() - must have at least 4 arguments", false);
  const float x = Arg_GetFloat(args, 0), y = Arg_GetFloat(args, 1);
  const float width = Arg_GetFloat(args, 2), height = Arg_GetFloat(args, 3);
  const float angle = argc > 4 ? Arg_GetFloat(args, 4) : 0.0f;
  // Each default applies on its own: six arguments give a target but leave the speeds at -1, no
  // limit, and the borders at 0.
  const int32_t target = argc > 5 ? Arg_GetInt32(args, 5) : -1;
  const float speedX = argc > 6 ? Arg_GetFloat(args, 6) : -1.0f;
  const float speedY = argc > 7 ? Arg_GetFloat(args, 7) : -1.0f;
  const float borderX = argc > 8 ? Arg_GetFloat(args, 8) : 0.0f;
  const float borderY = argc > 9 ? Arg_GetFloat(args, 9) : 0.0f;
  CCamera* camera = CameraManager.Create();
  // The fields come before the build, which reads size and angle from them. The camera is not
  // marked as view-driven here, so without a target or script Update leaves its matrices alone.
  camera->SetViewX(x);
  camera->SetViewY(y);
  camera->SetViewWidth(width);
  camera->SetViewHeight(height);
  camera->SetViewAngle(angle);
  camera->SetTarget(target);
  camera->SetSpeedX(speedX);
  camera->SetSpeedY(speedY);
  camera->SetBorderX(borderX);
  camera->SetBorderY(borderY);
  // The build methods want the centre, not the corner: x 100 with width 640 gives 420.
  const float cx = x + width * 0.5f, cy = y + height * 0.5f;
  if (camera->IsOrthographic()) {
    camera->Build2DView(cx, cy);
  } else {
    camera->BuildPerspectiveView(cx, cy);
  }
  setReal(result, camera->GetID());
}

CAMERA_HANDLER(F_CameraDestroy) {
  (void)self, (void)other;
  // The result stays -1 after a successful destroy too; an unknown id changes nothing.
  if (!countIs(result, "camera_destroy", argc, 1)) return;
  // Destroy also forgets the active camera when it is the one destroyed.
  CameraManager.Destroy(Arg_GetInt32(args, 0));
}

CAMERA_HANDLER(F_CameraApply) {
  (void)self, (void)other;
  if (CCamera* camera = cameraArg(result, "camera_apply", argc, 1, args)) camera->Apply();
}

CAMERA_HANDLER(F_CameraGetActive) {
  (void)self, (void)other, (void)argc, (void)args;
  const CCamera* camera = CameraManager.GetActive();
  setReal(result, camera != nullptr ? camera->GetID() : -1);
}

CAMERA_HANDLER(F_CameraGetDefault) {
  (void)self, (void)other, (void)argc, (void)args;
  // DefaultCameraId can outlive its camera, so it is looked up on each call and a stale id reads
  // as -1.
  setReal(result, CameraManager.Get(DefaultCameraId) != nullptr ? DefaultCameraId : -1);
}

CAMERA_HANDLER(F_CameraSetDefault) {
  (void)result, (void)self, (void)other;
  if (argc < 1) return;
  const int32_t id = Arg_GetInt32(args, 0);
  // An id without a camera is ignored and the old default stays, so passing -1 does not clear it.
  if (CameraManager.Get(id) != nullptr) DefaultCameraId = id;
}

// The first row of an array of exactly 16 numbers, read as f32.
bool matrixFromArray(const char* name, RValue* value, float* out16) {
  char text[160];
  if (RValue_Kind(value) != VALUE_ARRAY || value->pRefArray == nullptr) {
    std::snprintf(text, sizeof text, "%s() - array invalid (has it been created properly?)", name);
    Error_Report(text, false);
    return false;
  }
  const RefArray* a = value->pRefArray;
  // An array without rows counts as length 0 and fails the next test, so a missing row is not
  // read.
  const int32_t length = a->m_rowCount > 0 ? a->m_rows[0].length : 0;
  if (length != 16) {
    std::snprintf(text, sizeof text, "%s() - must be 16 entries in array", name);
    Error_Report(text, false);
    return false;
  }
  // Reached only with exactly 16 entries, so out16 is either filled whole or left untouched. Entry
  // r * 4 + c is element [r][c].
  for (int i = 0; i < 16; ++i) out16[i] = float(RValue_GetReal(&a->m_rows[0].elements[i]));
  return true;
}

CAMERA_HANDLER(F_CameraSetViewMat) {
  (void)self, (void)other;
  float m[16];
  if (CCamera* camera = cameraArg(result, "camera_set_view_mat", argc, 2, args)) {
    // A hand-set matrix does not mark the camera as view-driven. On a camera without that mark, a
    // target or an update script it therefore stays through Update.
    if (matrixFromArray("camera_set_view_mat", &args[1], m)) camera->SetViewMat(m);
  }
}

CAMERA_HANDLER(F_CameraSetProjMat) {
  (void)self, (void)other;
  float m[16];
  if (CCamera* camera = cameraArg(result, "camera_set_proj_mat", argc, 2, args)) {
    // Entry 11 of the array, element [2][3], decides whether the camera then counts as
    // orthographic: 0 makes it so.
    if (matrixFromArray("camera_set_proj_mat", &args[1], m)) camera->SetProjMat(m);
  }
}

// A new one-row array of the 16 values.
void setMatrixResult(RValue* result, const float* m16) {
  // Drops the preset -1 before the array takes its place. The values are copied in, so a script
  // that changes the array does not change the camera.
  RValue_Release(result);
  result->kind = VALUE_ARRAY;
  result->flags = 0;
  result->pRefArray = RefArray_Create(result);
  // Starts at index 15, so the first write already reaches the last place of the row.
  for (int i = 15; i >= 0; --i) RValue_SetReal(RefArray_GetForWrite(result, i), m16[i]);
}

CAMERA_HANDLER(F_CameraGetViewMat) {
  (void)self, (void)other;
  float m[16];
  if (CCamera* camera = cameraArg(result, "camera_get_view_mat", argc, 1, args)) {
    camera->GetViewMat(m);
    setMatrixResult(result, m);
  }
}

CAMERA_HANDLER(F_CameraGetProjMat) {
  (void)self, (void)other;
  float m[16];
  if (CCamera* camera = cameraArg(result, "camera_get_proj_mat", argc, 1, args)) {
    camera->GetProjMat(m);
    setMatrixResult(result, m);
  }
}

// Setters of one integer (scripts, target) or two floats, and getters of
// one value: one row per built-in.
struct IntSetter {
  const char* name;
  void (CCamera::*set)(int32_t);
};
struct PairSetter {
  const char* name;
  void (CCamera::*setA)(float);
  void (CCamera::*setB)(float);
  // True where the values shape the view itself, so that Update rebuilds the matrices even without
  // a target. Speed and border matter only while following, which rebuilds anyway.
  bool marksView;
};
struct FloatSetter {
  const char* name;
  void (CCamera::*set)(float);
  bool marksView;
};
// Each row sets one of the two pointers. F_Getter tests getFloat and otherwise calls getInt
// untested, so a row must not leave both null.
struct Getter {
  const char* name;
  float (CCamera::*getFloat)() const;
  int32_t (CCamera::*getInt)() const;
};

// InitCameraFunctions picks rows by index; a new row cannot be called until a line for it is added
// there.
constexpr IntSetter kIntSetters[] = {
    {"camera_set_update_script", &CCamera::SetUpdateScript},
    {"camera_set_begin_script", &CCamera::SetBeginScript},
    {"camera_set_end_script", &CCamera::SetEndScript},
    {"camera_set_view_target", &CCamera::SetTarget},
};
constexpr PairSetter kPairSetters[] = {
    {"camera_set_view_pos", &CCamera::SetViewX, &CCamera::SetViewY, true},
    {"camera_set_view_size", &CCamera::SetViewWidth, &CCamera::SetViewHeight, true},
    {"camera_set_view_speed", &CCamera::SetSpeedX, &CCamera::SetSpeedY, false},
    {"camera_set_view_border", &CCamera::SetBorderX, &CCamera::SetBorderY, false},
};
constexpr FloatSetter kAngleSetter = {"camera_set_view_angle", &CCamera::SetViewAngle, true};
constexpr Getter kGetters[] = {
    {"camera_get_update_script", nullptr, &CCamera::GetUpdateScript},
    {"camera_get_begin_script", nullptr, &CCamera::GetBeginScript},
    {"camera_get_end_script", nullptr, &CCamera::GetEndScript},
    {"camera_get_view_x", &CCamera::GetViewX, nullptr},
    {"camera_get_view_y", &CCamera::GetViewY, nullptr},
    {"camera_get_view_width", &CCamera::GetViewWidth, nullptr},
    {"camera_get_view_height", &CCamera::GetViewHeight, nullptr},
    {"camera_get_view_speed_x", &CCamera::GetSpeedX, nullptr},
    {"camera_get_view_speed_y", &CCamera::GetSpeedY, nullptr},
    {"camera_get_view_border_x", &CCamera::GetBorderX, nullptr},
    {"camera_get_view_border_y", &CCamera::GetBorderY, nullptr},
    {"camera_get_view_angle", &CCamera::GetViewAngle, nullptr},
    {"camera_get_view_target", nullptr, &CCamera::GetTarget},
};

// A handler receives no pointer to its row, so the row number is a template argument and each
// number makes a separate function to register.
template <int N>
CAMERA_HANDLER(F_IntSetter) {
  (void)self, (void)other;
  const IntSetter& row = kIntSetters[N];
  // The value is stored unchecked; -1 switches a script off or, for the target, ends following.
  if (CCamera* camera = cameraArg(result, row.name, argc, 2, args)) (camera->*row.set)(Arg_GetInt32(args, 1));
}

template <int N>
CAMERA_HANDLER(F_PairSetter) {
  (void)self, (void)other;
  const PairSetter& row = kPairSetters[N];
  if (CCamera* camera = cameraArg(result, row.name, argc, 3, args)) {
    (camera->*row.setA)(Arg_GetFloat(args, 1));
    (camera->*row.setB)(Arg_GetFloat(args, 2));
    // The setters only store, so a matrix read straight after this call is still the old one. The
    // mark lets the next Update bring the matrices into line.
    if (row.marksView) camera->MarkViewCamera();
  }
}

CAMERA_HANDLER(F_CameraSetViewAngle) {
  (void)self, (void)other;
  if (CCamera* camera = cameraArg(result, kAngleSetter.name, argc, 2, args)) {
    (camera->*kAngleSetter.set)(Arg_GetFloat(args, 1));
    // The angle shapes the up vector of the view matrix, so it needs the same mark as position and
    // size.
    camera->MarkViewCamera();
  }
}

template <int N>
CAMERA_HANDLER(F_Getter) {
  (void)self, (void)other;
  const Getter& row = kGetters[N];
  if (CCamera* camera = cameraArg(result, row.name, argc, 1, args)) {
    // A double holds each int32 and float exactly. The values come from the stored fields, so they
    // do not follow a matrix given to camera_set_view_mat.
    setReal(result, row.getFloat != nullptr ? double((camera->*row.getFloat)()) : double((camera->*row.getInt)()));
  }
}

template <int Field>
CAMERA_HANDLER(F_ViewGet) {
  (void)other;
  // Unlike the camera handlers this reports no error: with too few arguments or no callback
  // installed, result keeps what it held.
  if (argc < 1 || g_ViewAccessors.get == nullptr) return;
  g_ViewAccessors.get(self, Field, Arg_GetInt32(args, 0), result);
}

template <int Field>
CAMERA_HANDLER(F_ViewSet) {
  (void)other;
  if (argc < 2 || g_ViewAccessors.set == nullptr) return;
  // The view index is converted here, but the value goes on as the raw argument, leaving its
  // reading to the callback.
  g_ViewAccessors.set(self, Field, Arg_GetInt32(args, 0), &args[1]);
  setReal(result, 0);
}

}  // namespace

void InitCameraFunctions() {
  Function_Add("camera_create", F_CameraCreate, 0);
  // Registered with its minimum of 4; the handler itself takes the optional arguments after them.
  Function_Add("camera_create_view", F_CameraCreateView, 4);
  Function_Add("camera_destroy", F_CameraDestroy, 1);
  Function_Add("camera_apply", F_CameraApply, 1);
  Function_Add("camera_get_active", F_CameraGetActive, 0);
  Function_Add("camera_get_default", F_CameraGetDefault, 0);
  Function_Add("camera_set_default", F_CameraSetDefault, 1);
  Function_Add("camera_set_view_mat", F_CameraSetViewMat, 2);
  Function_Add("camera_set_proj_mat", F_CameraSetProjMat, 2);
  // The index appears twice and must match, or a name would be bound to another row's method.
  Function_Add(kIntSetters[0].name, F_IntSetter<0>, 2);
  Function_Add(kIntSetters[1].name, F_IntSetter<1>, 2);
  Function_Add(kIntSetters[2].name, F_IntSetter<2>, 2);
  Function_Add(kPairSetters[0].name, F_PairSetter<0>, 3);
  Function_Add(kPairSetters[1].name, F_PairSetter<1>, 3);
  Function_Add(kPairSetters[2].name, F_PairSetter<2>, 3);
  Function_Add(kPairSetters[3].name, F_PairSetter<3>, 3);
  Function_Add(kAngleSetter.name, F_CameraSetViewAngle, 2);
  Function_Add(kIntSetters[3].name, F_IntSetter<3>, 2);
  Function_Add("camera_get_view_mat", F_CameraGetViewMat, 1);
  Function_Add("camera_get_proj_mat", F_CameraGetProjMat, 1);
  Function_Add(kGetters[0].name, F_Getter<0>, 1);
  Function_Add(kGetters[1].name, F_Getter<1>, 1);
  Function_Add(kGetters[2].name, F_Getter<2>, 1);
  Function_Add(kGetters[3].name, F_Getter<3>, 1);
  Function_Add(kGetters[4].name, F_Getter<4>, 1);
  Function_Add(kGetters[5].name, F_Getter<5>, 1);
  Function_Add(kGetters[6].name, F_Getter<6>, 1);
  Function_Add(kGetters[7].name, F_Getter<7>, 1);
  Function_Add(kGetters[8].name, F_Getter<8>, 1);
  Function_Add(kGetters[9].name, F_Getter<9>, 1);
  Function_Add(kGetters[10].name, F_Getter<10>, 1);
  Function_Add(kGetters[11].name, F_Getter<11>, 1);
  Function_Add(kGetters[12].name, F_Getter<12>, 1);
  // The field is fixed by the template argument, so the one script argument is the view index; the
  // setters below add the value as a second.
  Function_Add("view_get_camera", F_ViewGet<VIEW_FIELD_CAMERA>, 1);
  Function_Add("view_get_visible", F_ViewGet<VIEW_FIELD_VISIBLE>, 1);
  Function_Add("view_get_xport", F_ViewGet<VIEW_FIELD_XPORT>, 1);
  Function_Add("view_get_yport", F_ViewGet<VIEW_FIELD_YPORT>, 1);
  Function_Add("view_get_wport", F_ViewGet<VIEW_FIELD_WPORT>, 1);
  Function_Add("view_get_hport", F_ViewGet<VIEW_FIELD_HPORT>, 1);
  Function_Add("view_get_surface_id", F_ViewGet<VIEW_FIELD_SURFACE_ID>, 1);
  Function_Add("view_set_camera", F_ViewSet<VIEW_FIELD_CAMERA>, 2);
  Function_Add("view_set_visible", F_ViewSet<VIEW_FIELD_VISIBLE>, 2);
  Function_Add("view_set_xport", F_ViewSet<VIEW_FIELD_XPORT>, 2);
  Function_Add("view_set_yport", F_ViewSet<VIEW_FIELD_YPORT>, 2);
  Function_Add("view_set_wport", F_ViewSet<VIEW_FIELD_WPORT>, 2);
  Function_Add("view_set_hport", F_ViewSet<VIEW_FIELD_HPORT>, 2);
  Function_Add("view_set_surface_id", F_ViewSet<VIEW_FIELD_SURFACE_ID>, 2);
}
