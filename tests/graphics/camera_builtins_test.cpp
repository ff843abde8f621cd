// The camera and view built-ins through the function table: registration,
// results, and the exact error texts of wrong calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/capture_console.h"
#include "base/console.h"
#include "graphics/camera.h"
#include "graphics/camera_builtins.h"
#include "vm/error.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"

namespace {

// Calls camera and view built-ins by name, as a script would, with their output caught in a
// string. The function table, the cameras, the console and the view accessors are global, so SetUp
// and TearDown put each of them back to a known state.
class CameraBuiltinsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Cleared before registering, so the table holds nothing but the camera functions and their
    // ids count up from 0. The registration test depends on both.
    Function_Clear();
    InitCameraFunctions();
    CameraManager.Clear();
    DefaultCameraId = -1;
    m_savedConsole = g_OutputConsole;
    g_OutputConsole = &console;
    // Errors are provoked on purpose here, so they must go to the console as text and not open a
    // dialog that waits for a user.
    g_ErrorSettings.noMessageBoxes = true;
    g_ErrorState.fatalShown = false;
  }
  void TearDown() override {
    // The capturing console is a member of this fixture and dies with it, so the global pointer
    // must go back to the old one first.
    g_OutputConsole = m_savedConsole;
    CameraManager.Clear();
    Function_Clear();
    g_ViewAccessors = ViewAccessors();
  }

  // Calls a built-in with number arguments; the result is a number unless
  // `out` takes it.
  double call(const char* name, std::vector<double> numbers, RValue* out = nullptr) {
    std::vector<RValue> args(numbers.size());
    for (size_t i = 0; i < numbers.size(); ++i) RValue_SetReal(&args[i], numbers[i]);
    return callValues(name, args, out);
  }
  // Looks the handler up by name and calls it directly with the actual number of arguments. The
  // registered count is read but not compared, so wrong counts reach the built-in's own check. The
  // arguments remain the caller's to free.
  double callValues(const char* name, std::vector<RValue>& args, RValue* out = nullptr) {
    int id = -1;
    EXPECT_TRUE(Function_Find(name, &id)) << name;
    const char* registered;
    BuiltinFunction handler;
    int count;
    Function_GetInfo(id, &registered, &handler, &count);
    RValue result;
    // The result starts as the number 0, so a built-in that writes no result is seen as returning
    // 0.
    RValue_SetReal(&result, 0);
    handler(&result, nullptr, nullptr, int(args.size()), args.data());
    // With `out` the result, possibly an array, passes to the caller, who must free it. Without it
    // the result has to be a number and is freed here.
    if (out != nullptr) {
      *out = result;
      return 0;
    }
    EXPECT_EQ(RValue_Kind(&result), VALUE_REAL) << name;
    const double value = result.val;
    RValue_Free(&result);
    return value;
  }
  // A one-row array of n numbers.
  static RValue makeArray(int n) {
    // Starts as a plain number so that the value is well defined before it is turned into an
    // array. The caller frees the returned value.
    RValue a;
    RValue_SetReal(&a, 0);
    a.kind = VALUE_ARRAY;
    a.pRefArray = RefArray_Create(&a);
    // Fills from the last index down, so the first write already asks for the full length n. The
    // added 0.5 makes each element distinct and shows any rounding to whole numbers.
    for (int i = n - 1; i >= 0; --i) RValue_SetReal(RefArray_GetForWrite(&a, i), i + 0.5);
    return a;
  }

  CaptureConsole console;

 private:
  tagIConsole* m_savedConsole = nullptr;
};

// Ids follow the order of registration, so index i must give both the name and the argument count
// at place i. A new function needs an entry in both lists and a new total.
TEST_F(CameraBuiltinsTest, RegistersTheFortySevenNamesInOrder) {
  const char* const kNames[] = {
      "camera_create", "camera_create_view", "camera_destroy", "camera_apply", "camera_get_active",
      "camera_get_default", "camera_set_default", "camera_set_view_mat", "camera_set_proj_mat",
      "camera_set_update_script", "camera_set_begin_script", "camera_set_end_script", "camera_set_view_pos",
      "camera_set_view_size", "camera_set_view_speed", "camera_set_view_border", "camera_set_view_angle",
      "camera_set_view_target", "camera_get_view_mat", "camera_get_proj_mat", "camera_get_update_script",
      "camera_get_begin_script", "camera_get_end_script", "camera_get_view_x", "camera_get_view_y",
      "camera_get_view_width", "camera_get_view_height", "camera_get_view_speed_x", "camera_get_view_speed_y",
      "camera_get_view_border_x", "camera_get_view_border_y", "camera_get_view_angle", "camera_get_view_target",
      "view_get_camera", "view_get_visible", "view_get_xport", "view_get_yport", "view_get_wport",
      "view_get_hport", "view_get_surface_id", "view_set_camera", "view_set_visible", "view_set_xport",
      "view_set_yport", "view_set_wport", "view_set_hport", "view_set_surface_id"};
  const int kCounts[] = {0, 4, 1, 1, 0, 0, 1, 2, 2, 2, 2, 2, 3, 3, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1,
                         1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2};
  ASSERT_EQ(Function_Count(), 47);
  for (int i = 0; i < 47; ++i) {
    const char* name;
    BuiltinFunction handler;
    int count;
    Function_GetInfo(i, &name, &handler, &count);
    EXPECT_STREQ(name, kNames[i]);
    EXPECT_EQ(count, kCounts[i]) << kNames[i];
  }
}

TEST_F(CameraBuiltinsTest, CreateViewDefaultsAndGetters) {
  const double id = call("camera_create_view", {10, 20, 300, 200});
  ASSERT_GE(id, 0);
  struct Expect {
    const char* getter;
    double value;
  };
  // What four arguments leave out: no target, scripts or speed limit values are given, so they
  // read -1, while angle and borders read 0.
  const Expect kDefaults[] = {
      {"camera_get_view_x", 10},          {"camera_get_view_y", 20},         {"camera_get_view_width", 300},
      {"camera_get_view_height", 200},    {"camera_get_view_angle", 0},      {"camera_get_view_target", -1},
      {"camera_get_view_speed_x", -1},    {"camera_get_view_speed_y", -1},   {"camera_get_view_border_x", 0},
      {"camera_get_view_border_y", 0},    {"camera_get_update_script", -1},  {"camera_get_begin_script", -1},
      {"camera_get_end_script", -1},
  };
  for (const Expect& e : kDefaults) EXPECT_EQ(call(e.getter, {id}), e.value) << e.getter;
  // Every argument read, up to ten.
  const double full = call("camera_create_view", {1, 2, 3, 4, 45, 100007, 6, 7, 8, 9, 99});
  const Expect kFull[] = {{"camera_get_view_angle", 45},   {"camera_get_view_target", 100007},
                          {"camera_get_view_speed_x", 6},  {"camera_get_view_speed_y", 7},
                          {"camera_get_view_border_x", 8}, {"camera_get_view_border_y", 9}};
  for (const Expect& e : kFull) EXPECT_EQ(call(e.getter, {full}), e.value) << e.getter;
  // The view is built at the centre of the rectangle.
  float eye[3];
  CameraManager.Get(int32_t(id))->GetPosition(eye);
  // 10 + 300 / 2 = 160 and 20 + 200 / 2 = 120. The tolerance allows for the position passing
  // through float matrices.
  EXPECT_NEAR(eye[0], 160, 0.01f);
  EXPECT_NEAR(eye[1], 120, 0.01f);
  EXPECT_TRUE(console.lines.empty()) << console.lines;
}

TEST_F(CameraBuiltinsTest, SettersStoreValuesAndOnlyViewChangesMarkTheCamera) {
  const double id = call("camera_create", {});
  // These setters give -1 on success too, so the return value proves nothing by itself and the
  // getters below check what was stored.
  EXPECT_EQ(call("camera_set_view_speed", {id, 3, 4}), -1);
  EXPECT_EQ(call("camera_set_view_border", {id, 5, 6}), -1);
  EXPECT_EQ(call("camera_set_view_target", {id, 2}), -1);
  EXPECT_EQ(call("camera_set_update_script", {id, 11}), -1);
  EXPECT_EQ(call("camera_set_begin_script", {id, 12}), -1);
  EXPECT_EQ(call("camera_set_end_script", {id, 13}), -1);
  CCamera* camera = CameraManager.Get(int32_t(id));
  EXPECT_FALSE(camera->IsViewCamera()) << "speed and border do not make a view camera";
  EXPECT_EQ(call("camera_get_view_speed_y", {id}), 4);
  EXPECT_EQ(call("camera_get_view_border_x", {id}), 5);
  EXPECT_EQ(call("camera_get_view_target", {id}), 2);
  EXPECT_EQ(call("camera_get_update_script", {id}), 11);
  EXPECT_EQ(call("camera_get_begin_script", {id}), 12);
  EXPECT_EQ(call("camera_get_end_script", {id}), 13);
  for (const char* marking : {"camera_set_view_pos", "camera_set_view_size", "camera_set_view_angle"}) {
    SCOPED_TRACE(marking);
    // Only the first pass has a camera to destroy under this id. Later passes repeat the call on
    // an id that is gone, which must do no harm.
    CameraManager.Destroy(int32_t(id));
    // Each setter gets a new camera, since a mark left by the one before would make the check
    // below pass for the wrong reason.
    const double fresh = call("camera_create", {});
    std::vector<double> args = {fresh, 7};
    // The angle setter takes the camera and one value, the other two take a pair. One argument too
    // many would be rejected as a wrong count.
    if (std::string(marking) != "camera_set_view_angle") args.push_back(8);
    EXPECT_EQ(call(marking, args), -1);
    EXPECT_TRUE(CameraManager.Get(int32_t(fresh))->IsViewCamera());
    // Stored only: the matrices wait for the next update.
    float m[16];
    CameraManager.Get(int32_t(fresh))->GetViewMat(m);
    // Element 12 is the x translation. It is still 0, as in the identity matrix, although a
    // position or size was just set.
    EXPECT_EQ(m[12], 0.0f);
  }
}

TEST_F(CameraBuiltinsTest, MatricesGoInAndOutAsSixteenNumberArrays) {
  const double id = call("camera_create", {});
  RValue out;
  call("camera_get_view_mat", {id}, &out);
  ASSERT_EQ(RValue_Kind(&out), VALUE_ARRAY);
  ASSERT_EQ(out.pRefArray->m_rowCount, 1);
  ASSERT_EQ(out.pRefArray->m_rows[0].length, 16);
  // Indices 0, 5, 10 and 15 are the diagonal of a 4 x 4 matrix, so a new camera starts with the
  // identity.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out.pRefArray->m_rows[0].elements[i].val, i % 5 == 0 ? 1 : 0) << i;
  RValue_Free(&out);

  std::vector<RValue> args(2);
  RValue_SetReal(&args[0], id);
  args[1] = makeArray(16);
  EXPECT_EQ(callValues("camera_set_proj_mat", args), -1);
  call("camera_get_proj_mat", {id}, &out);
  // The fractions and the rising values show that all 16 elements come back in their places,
  // neither rounded nor transposed.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out.pRefArray->m_rows[0].elements[i].val, i + 0.5) << i;
  RValue_Free(&out);
  RValue_Free(&args[1]);

  // An unknown camera gives the number -1 and not an array, so scripts must check before they
  // index the result.
  EXPECT_EQ(call("camera_get_view_mat", {id + 50}), -1);
}

TEST_F(CameraBuiltinsTest, MalformedMatrixArraysAreReportedAndChangeNothing) {
  const double id = call("camera_create", {});
  struct Case {
    const char* function;
    int length;  // -1: not an array
    const char* text;
  };
  const Case kCases[] = {
      {"camera_set_view_mat", -1, "camera_set_view_mat() - array invalid (has it been created properly?)"},
      {"camera_set_view_mat", 15, "camera_set_view_mat() - must be 16 entries in array"},
      {"camera_set_proj_mat", -1, "camera_set_proj_mat() - array invalid (has it been created properly?)"},
      {"camera_set_proj_mat", 17, "camera_set_proj_mat() - must be 16 entries in array"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    console.lines.clear();
    std::vector<RValue> args(2);
    RValue_SetReal(&args[0], id);
    if (c.length < 0) {
      // A plain number stands in for something that is not an array. The other cases use 15 and 17
      // entries, one on each side of the required 16.
      RValue_SetReal(&args[1], 3);
    } else {
      args[1] = makeArray(c.length);
    }
    EXPECT_EQ(callValues(c.function, args), -1);
    EXPECT_NE(console.lines.find(c.text), std::string::npos) << console.lines;
    RValue_Free(&args[1]);
    float m[16];
    CameraManager.Get(int32_t(id))->GetViewMat(m);
    // Both matrices must still be the identity. Had a rejected array been copied even in part, its
    // first element would put 0.5 here.
    EXPECT_EQ(m[0], 1.0f);
    CameraManager.Get(int32_t(id))->GetProjMat(m);
    EXPECT_EQ(m[0], 1.0f);
  }
}

TEST_F(CameraBuiltinsTest, WrongCountsShowTheirOwnMessages) {
  struct Case {
    const char* function;
    std::vector<double> args;
    const char* text;
  };
  // Each text is written out in full because the wording differs: camera_create takes no
  // arguments, camera_create_view needs at least 4, and the rest share one ending. The argument
  // lists contain both too few and too many.
  const std::vector<Case> kCases = {
      {"camera_create", {1}, "camera_create() - doesn't take any arguments"},
      {"camera_create_view", {1, 2, 3}, "camera_create_view() - must have at least 4 arguments"},
      {"camera_destroy", {}, "camera_destroy() - wrong number of arguments"},
      {"camera_apply", {0, 1}, "camera_apply() - wrong number of arguments"},
      {"camera_set_view_mat", {0}, "camera_set_view_mat() - wrong number of arguments"},
      {"camera_set_proj_mat", {0, 1, 2}, "camera_set_proj_mat() - wrong number of arguments"},
      {"camera_set_update_script", {0}, "camera_set_update_script() - wrong number of arguments"},
      {"camera_set_begin_script", {0}, "camera_set_begin_script() - wrong number of arguments"},
      {"camera_set_end_script", {0}, "camera_set_end_script() - wrong number of arguments"},
      {"camera_set_view_pos", {0, 1}, "camera_set_view_pos() - wrong number of arguments"},
      {"camera_set_view_size", {0, 1}, "camera_set_view_size() - wrong number of arguments"},
      {"camera_set_view_speed", {0, 1}, "camera_set_view_speed() - wrong number of arguments"},
      {"camera_set_view_border", {0, 1}, "camera_set_view_border() - wrong number of arguments"},
      {"camera_set_view_angle", {0}, "camera_set_view_angle() - wrong number of arguments"},
      {"camera_set_view_target", {0}, "camera_set_view_target() - wrong number of arguments"},
      {"camera_get_view_mat", {}, "camera_get_view_mat() - wrong number of arguments"},
      {"camera_get_proj_mat", {}, "camera_get_proj_mat() - wrong number of arguments"},
      {"camera_get_update_script", {}, "camera_get_update_script() - wrong number of arguments"},
      {"camera_get_begin_script", {}, "camera_get_begin_script() - wrong number of arguments"},
      {"camera_get_end_script", {}, "camera_get_end_script() - wrong number of arguments"},
      {"camera_get_view_x", {}, "camera_get_view_x() - wrong number of arguments"},
      {"camera_get_view_y", {0, 0}, "camera_get_view_y() - wrong number of arguments"},
      {"camera_get_view_width", {}, "camera_get_view_width() - wrong number of arguments"},
      {"camera_get_view_height", {}, "camera_get_view_height() - wrong number of arguments"},
      {"camera_get_view_speed_x", {}, "camera_get_view_speed_x() - wrong number of arguments"},
      {"camera_get_view_speed_y", {}, "camera_get_view_speed_y() - wrong number of arguments"},
      {"camera_get_view_border_x", {}, "camera_get_view_border_x() - wrong number of arguments"},
      {"camera_get_view_border_y", {}, "camera_get_view_border_y() - wrong number of arguments"},
      {"camera_get_view_angle", {}, "camera_get_view_angle() - wrong number of arguments"},
      {"camera_get_view_target", {}, "camera_get_view_target() - wrong number of arguments"},
  };
  CameraManager.Create();  // camera 0 exists, so only the count is wrong
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.function);
    console.lines.clear();
    EXPECT_EQ(call(c.function, c.args), -1);
    // Compares the whole console text, so a second message or a missing line end fails as well.
    EXPECT_EQ(console.lines, std::string("ERROR!!! :: ") + c.text + "\n");
  }
  // The table includes camera_create and camera_destroy, so a count of 1 means that the first made
  // no camera and the second did not remove camera 0.
  EXPECT_EQ(CameraManager.Count(), 1) << "a wrong call creates or destroys nothing";
  EXPECT_EQ(CameraManager.Get(0)->GetViewX(), 0);
}

// A missing camera is an ordinary case and not an error: the calls give -1 and print nothing, in
// contrast to wrong argument counts.
TEST_F(CameraBuiltinsTest, MissingCamerasActiveAndDefault) {
  for (const char* getter : {"camera_get_view_x", "camera_get_view_angle", "camera_get_view_target",
                             "camera_get_end_script", "camera_apply", "camera_destroy"}) {
    EXPECT_EQ(call(getter, {5}), -1) << getter;
  }
  EXPECT_EQ(call("camera_set_view_pos", {5, 1, 2}), -1);
  EXPECT_TRUE(console.lines.empty()) << console.lines;

  EXPECT_EQ(call("camera_get_active", {}), -1);
  const double a = call("camera_create", {});
  const double b = call("camera_create", {});
  // Made active directly through the manager, since the built-ins registered here offer a getter
  // for the active camera but no setter.
  CameraManager.SetActive(int32_t(b));
  EXPECT_EQ(call("camera_get_active", {}), b);
  EXPECT_EQ(call("camera_destroy", {b}), -1);
  EXPECT_EQ(call("camera_get_active", {}), -1) << "destroying the active camera leaves none";

  EXPECT_EQ(call("camera_get_default", {}), -1);
  // This setter gives 0 where the other camera setters give -1, and it does so for an unknown id
  // as well. Only the getter tells whether the default changed.
  EXPECT_EQ(call("camera_set_default", {a}), 0);
  EXPECT_EQ(call("camera_get_default", {}), a);
  EXPECT_EQ(call("camera_set_default", {77}), 0);
  EXPECT_EQ(call("camera_get_default", {}), a) << "an unknown id keeps the old default";
  CameraManager.Destroy(int32_t(a));
  // Destroying the default camera also clears the default, so its id is not left behind for a
  // camera that is gone.
  EXPECT_EQ(call("camera_get_default", {}), -1);
}

// The view built-ins hand (view, value) to the installed accessors.
struct Recorded {
  // The -1 values cannot come from a real call, so they show when a setter never reached its
  // accessor.
  int field = -1, index = -1;
  double value = 0;
};
// Lives outside the test because the accessor lambdas capture nothing and can reach only static
// data.
Recorded s_recorded;

TEST_F(CameraBuiltinsTest, ViewFunctionsCallTheViewAccessors) {
  EXPECT_EQ(call("view_get_xport", {2}), 0) << "no accessors: the default result";
  g_ViewAccessors.get = [](CInstance*, int field, int index, RValue* out) {
    // Packs both inputs into one number, so a wrong field or view shows in the result: field 2 of
    // view 3 gives 203.
    RValue_SetReal(out, field * 100 + index);
  };
  g_ViewAccessors.set = [](CInstance*, int field, int index, const RValue* value) {
    s_recorded = {field, index, value->val};
  };
  const char* const kGetters[] = {"view_get_camera", "view_get_visible", "view_get_xport", "view_get_yport",
                                  "view_get_wport", "view_get_hport", "view_get_surface_id"};
  const char* const kSetters[] = {"view_set_camera", "view_set_visible", "view_set_xport", "view_set_yport",
                                  "view_set_wport", "view_set_hport", "view_set_surface_id"};
  // Uses the field number as index into both name lists, so they must keep the order of the view
  // field constants, with one name for each field.
  for (int field = 0; field < VIEW_FIELD_COUNT; ++field) {
    EXPECT_EQ(call(kGetters[field], {3}), field * 100 + 3) << kGetters[field];
    // View setters give 0, not the -1 of most camera setters. The value 9.5 must arrive unrounded,
    // since any conversion is left to the accessor.
    EXPECT_EQ(call(kSetters[field], {4, 9.5}), 0) << kSetters[field];
    EXPECT_EQ(s_recorded.field, field);
    EXPECT_EQ(s_recorded.index, 4);
    EXPECT_EQ(s_recorded.value, 9.5);
  }
}

}  // namespace
