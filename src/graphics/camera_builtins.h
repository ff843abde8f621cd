// The camera_* built-ins and the view_get_* / view_set_* built-ins, all
// registered by InitCameraFunctions before the game file is read.
#pragma once
#include <cstdint>

struct CInstance;
struct RValue;

void InitCameraFunctions();

// The room view fields the view_* built-ins reach, in the function form of
// the view_* built-in variables.
enum ViewField : int {
  VIEW_FIELD_CAMERA,
  VIEW_FIELD_VISIBLE,
  VIEW_FIELD_XPORT,
  VIEW_FIELD_YPORT,
  VIEW_FIELD_WPORT,
  VIEW_FIELD_HPORT,
  VIEW_FIELD_SURFACE_ID,
  VIEW_FIELD_COUNT
};

// The view rows' accessors (self, view index, value) that the game world
// installs: an index outside 0..7 is taken as 0. Until they are installed
// the getters leave their result alone and the setters do nothing.
struct ViewAccessors {
  void (*get)(CInstance* self, int field, int index, RValue* out) = nullptr;
  void (*set)(CInstance* self, int field, int index, const RValue* value) = nullptr;
};
extern ViewAccessors g_ViewAccessors;
