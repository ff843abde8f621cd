// The instance variable rows: their names, order and read-only rows, and
// their setters' conversions and side effects through game code run by the
// interpreter on real instances.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "game_code_fixture.h"
#include "vm/builtin_variables.h"
#include "vm/globals.h"
#include "vm/variables.h"
#include "vm/world_interface.h"
#include "world/instance.h"
#include "world/instance_variables.h"
#include "world/object.h"

namespace {

const char* const kRowNames[] = {
    "x", "y", "xprevious", "yprevious", "xstart", "ystart", "hspeed", "vspeed", "direction", "speed", "friction",
    "gravity", "gravity_direction", "object_index", "id", "alarm", "solid", "visible", "persistent", "depth",
    "bbox_left", "bbox_right", "bbox_top", "bbox_bottom", "sprite_index", "image_index", "image_single",
    "image_number", "sprite_width", "sprite_height", "sprite_xoffset", "sprite_yoffset", "image_xscale",
    "image_yscale", "image_angle", "image_alpha", "image_blend", "image_speed", "mask_index", "path_index",
    "path_position", "path_positionprevious", "path_speed", "path_scale", "path_orientation", "path_endaction",
    "timeline_index", "timeline_position", "timeline_speed", "timeline_running", "timeline_loop", "async_load",
    "event_data", "iap_data", "phy_rotation", "phy_position_x", "phy_position_y", "phy_angular_velocity",
    "phy_linear_velocity_x", "phy_linear_velocity_y", "phy_speed_x", "phy_speed_y", "phy_angular_damping",
    "phy_linear_damping", "phy_bullet", "phy_fixed_rotation", "phy_active", "phy_mass", "phy_inertia", "phy_com_x",
    "phy_com_y", "phy_speed", "phy_dynamic", "phy_kinematic", "phy_sleeping", "phy_position_xprevious",
    "phy_position_yprevious", "phy_collision_points", "phy_collision_x", "phy_collision_y", "phy_col_normal_x",
    "phy_col_normal_y", "display_aa", "delta_time", "webgl_enabled", "layer"};

const char* const kReadOnly[] = {
    "object_index", "id", "bbox_left", "bbox_right", "bbox_top", "bbox_bottom", "image_number", "sprite_width",
    "sprite_height", "sprite_xoffset", "sprite_yoffset", "path_index", "async_load", "event_data", "iap_data",
    "phy_mass", "phy_inertia", "phy_com_x", "phy_com_y", "phy_speed", "phy_dynamic", "phy_kinematic",
    "phy_sleeping", "phy_position_xprevious", "phy_position_yprevious", "phy_collision_points", "phy_collision_x",
    "phy_collision_y", "phy_col_normal_x", "phy_col_normal_y", "display_aa", "delta_time", "webgl_enabled"};

// Every row name declared as a built-in, so that code names reach the rows.
std::string declareRows() {
  std::string s = "[variables]\nbuiltin";
  for (const char* n : kRowNames) s += std::string(" ") + n;
  return s + "\n[object obj_a]\n";
}

using InstanceRowsTest = GameCodeFixture;

TEST_F(InstanceRowsTest, RowsInTheirOrderWithTheReadOnlyRowsUnsettable) {
  ASSERT_EQ(BuiltinVariable_Count(), BUILTIN_VARIABLE_INSTANCE_ROWS);
  EXPECT_EQ(BuiltinVariable_GlobalBoundary(), BUILTIN_VARIABLE_INSTANCE_ROWS);
  ASSERT_EQ(std::size(kRowNames), size_t(BUILTIN_VARIABLE_INSTANCE_ROWS));
  for (int32_t id = 0; id < BUILTIN_VARIABLE_INSTANCE_ROWS; ++id) {
    SCOPED_TRACE(kRowNames[id]);
    EXPECT_STREQ(BuiltinVariable_GetName(id), kRowNames[id]);
    EXPECT_EQ(BuiltinVariable_Find(kRowNames[id]), id);
    bool readOnly = false;
    for (const char* r : kReadOnly) readOnly = readOnly || std::string(r) == kRowNames[id];
    EXPECT_EQ(BuiltinVariable_Row(id)->canSet, readOnly ? 0 : 1);
  }
}

// One assignment in game code, then a row read back.
struct SetterCase {
  const char* what;
  const char* assign;      // assembly that pops into a row
  const char* read;        // the row read afterwards
  int readIndex;           // its array index (INT32_MIN: none)
  double expected;
};

TEST_F(InstanceRowsTest, SettersConvertAndCoupleAsGameCodeSeesThem) {
  const SetterCase cases[] = {
      {"alarm ties to even down", "push.d 2.5\n push_i 3\n pop.v.d self.alarm[]", "alarm", 3, 2},
      {"alarm ties to even up", "push.d 3.5\n push_i 3\n pop.v.d self.alarm[]", "alarm", 3, 4},
      {"alarm index 12 is alarm 0", "push.d 5\n push_i 12\n pop.v.d self.alarm[]", "alarm", 0, 5},
      {"alarm without index is alarm 0", "push.d 6\n pop.v.d self.alarm", "alarm", 0, 6},
      {"alarm read at -1 is alarm 0", "push.d 7\n push_i 0\n pop.v.d self.alarm[]", "alarm", -1, 7},
      {"visible -1 shows", "push.d 0\n pop.v.d self.visible\n push.d -1\n pop.v.d self.visible", "visible", INT32_MIN, 1},
      {"visible 0.5 hides", "push.d 0.5\n pop.v.d self.visible", "visible", INT32_MIN, 0},
      {"visible 0.6 shows", "push.d 0\n pop.v.d self.visible\n push.d 0.6\n pop.v.d self.visible", "visible",
       INT32_MIN, 1},
      {"timeline_running 0.5 stops", "push.d 0.5\n pop.v.d self.timeline_running", "timeline_running", INT32_MIN, 0},
      {"timeline_running 1.5 runs", "push.d 1.5\n pop.v.d self.timeline_running", "timeline_running", INT32_MIN, 1},
      {"image_single -1 runs the animation", "push.d 0\n pop.v.d self.image_speed\n push.d -1\n pop.v.d self.image_single",
       "image_speed", INT32_MIN, 1},
      {"image_single 3 stops at frame 3", "push.d 3\n pop.v.d self.image_single", "image_index", INT32_MIN, 3},
      {"image_single reads -1 while animating", "push.d 0.2\n pop.v.d self.image_speed", "image_single", INT32_MIN, -1},
      {"layer truncates", "push.d 2.9\n pop.v.d self.layer", "layer", INT32_MIN, -1},
      {"x narrows to single precision", "push.d 16777217\n pop.v.d self.x", "x", INT32_MIN, 16777216},
      {"image_blend keeps the unsigned bits", "push.d -1\n pop.v.d self.image_blend", "image_blend", INT32_MIN,
       4294967295.0},
      {"mask_index rounds", "push.d 2.5\n pop.v.d self.mask_index", "mask_index", INT32_MIN, 2},
      {"path_position clamps", "push.d 2\n pop.v.d self.path_position", "path_position", INT32_MIN, 1},
      {"path_endaction rounds the single value", "push.d 16777217\n pop.v.d self.path_endaction", "path_endaction",
       INT32_MIN, 16777216},
      {"speed then direction gives vspeed", "push.d 2\n pop.v.d self.speed\n push.d 90\n pop.v.d self.direction",
       "vspeed", INT32_MIN, -2},
      {"hspeed and vspeed give speed", "push.d 3\n pop.v.d self.hspeed\n push.d 4\n pop.v.d self.vspeed", "speed",
       INT32_MIN, 5},
      {"vspeed alone points down", "push.d 4\n pop.v.d self.vspeed", "direction", INT32_MIN, 270},
      {"direction wraps", "push.d -90\n pop.v.d self.direction", "direction", INT32_MIN, 270},
      {"infinite direction is 0", "push.d 45\n pop.v.d self.direction\n push.d inf\n pop.v.d self.direction",
       "direction", INT32_MIN, 0},
      {"huge direction wraps", "push.d 3600000090\n pop.v.d self.direction", "direction", INT32_MIN,
       double(std::fmod(3600000090.0f, 360.0f))},
      {"gravity_direction is not wrapped", "push.d 720\n pop.v.d self.gravity_direction", "gravity_direction",
       INT32_MIN, 720},
  };
  std::string source = declareRows();
  int n = 0;
  for (const SetterCase& c : cases) source += "[code c" + std::to_string(n++) + "]\n " + c.assign + "\n";
  LoadGame(source);
  int index = 0;
  for (const SetterCase& c : cases) {
    SCOPED_TRACE(c.what);
    CInstance* i = Spawn(0);
    RunCode(index++, i);
    EXPECT_EQ(Builtin(i, c.read, c.readIndex), c.expected);
    EXPECT_EQ(output.lines, "");
    output.lines.clear();
  }
  CInstance* last = Spawn(0);
  RunCode(13, last);  // layer 2.9: stored truncated, on no layer (the room has none)
  EXPECT_EQ(last->i_layerId, 2);
}

TEST_F(InstanceRowsTest, DepthQueuesOnceAndTheSameDepthDoesNothing) {
  LoadGame(declareRows() + "[code same]\n push.d 0\n pop.v.d self.depth\n"
                           "[code twice]\n push.d 5\n pop.v.d self.depth\n push.d 7\n pop.v.d self.depth\n");
  CInstance* i = Spawn(0);
  g_DepthChangeQueue.Clear();
  RunCode(0, i);
  EXPECT_EQ(g_DepthChangeQueue.count, 0);
  RunCode(1, i);
  EXPECT_EQ(g_DepthChangeQueue.count, 1);
  EXPECT_EQ(i->i_depth, 7.0f);
  g_DepthChangeQueue.Clear();
}

TEST_F(InstanceRowsTest, FailedAccessesReportInsteadOfCrashing) {
  struct Case {
    const char* what;
    const char* code;
    const char* text;  // part of the error the game reports
  };
  const Case cases[] = {
      {"read-only row", "push.d 3\n pop.v.d self.id", "read only variable"},
      {"physics read without a body", "push.v self.phy_rotation\n popz.v", "obj_a.phy_rotation(54"},
      {"physics write in a room without physics", "push.d 3\n pop.v.d self.phy_position_x",
       "Can not set any physics properties as physics has not been in this room."},
      {"physics write without a body", "push.d 3\n pop.v.d self.phy_rotation",
       "Can not set the physics property for object \"obj_a\", as physics have not been enabled for this object."},
  };
  std::string source = declareRows();
  int n = 0;
  for (const Case& c : cases) source += "[code c" + std::to_string(n++) + "]\n " + c.code + "\n";
  source += "[code on_global]\n push.d 4\n pop.v.d self.x\n";
  LoadGame(source);
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    output.lines.clear();
    Error_ClearFatalShown();
    RunCode(index++, Spawn(0));
    EXPECT_NE(output.lines.find(c.text), std::string::npos) << output.lines;
  }
  // The global object running code as self is not an instance: the write
  // fails with the interpreter's error and touches nothing.
  output.lines.clear();
  Error_ClearFatalShown();
  RunCode(index, Object_Instance(g_pGlobal));
  EXPECT_NE(output.lines.find("x"), std::string::npos) << output.lines;
}

TEST_F(InstanceRowsTest, DesignatorsReachRealInstances) {
  LoadGame(declareRows() +
           "[object obj_b]\n"
           "[code c]\n"
           " push.d 11\n pop.v.d self.x\n"
           " push.d 22\n pop.v.d other.y\n"
           " push.d 33\n pop.v.d 100003.x\n"          // by instance id
           " push.d 44\n pop.v.d 1.hspeed\n"          // every instance of obj_b
           " push_i 0\n pushenv done\nbody:\n push.d 5\n pop.v.d self.speed\ndone:\n popenv body\n"
           " push.v 100004.hspeed\n pop.v.v global.seen\n");
  CInstance* a = Spawn(0);  // 100001
  CInstance* o = Spawn(0);  // 100002
  CInstance* c = Spawn(0);  // 100003
  CInstance* b = Spawn(1);  // 100004
  RunCode(0, a, o);
  EXPECT_EQ(output.lines, "");
  EXPECT_EQ(a->i_x, 11);
  EXPECT_EQ(o->i_y, 22);
  EXPECT_EQ(c->i_x, 33);
  EXPECT_EQ(b->i_hspeed, 44);
  for (CInstance* i : {a, o, c}) EXPECT_EQ(i->i_speed, 5);  // with (obj_a)
  EXPECT_EQ(b->i_speed, 44);
  RValue seen;
  RValue_InitUnset(&seen);
  ASSERT_TRUE(Variable_GetValueDirect(Object_Instance(g_pGlobal), Variable_FindByName("seen", 0), INT32_MIN, &seen));
  EXPECT_EQ(Number(seen), 44);
}

// A with-block gathers only instances that are neither marked destroyed
// nor deactivated, over an object and over all: each combination of the two
// flags, on both objects, with one instance of each kind at either end of
// the lists.
TEST_F(InstanceRowsTest, WithBlocksSkipDestroyedAndDeactivatedInstances) {
  LoadGame(declareRows() +
           "[object obj_b]\n"
           "[code c]\n"
           " push_i 0\n pushenv d0\nb0:\n push.d 5\n pop.v.d self.speed\nd0:\n popenv b0\n"
           " push_i -3\n pushenv d1\nb1:\n push.d 7\n pop.v.d self.friction\nd1:\n popenv b1\n");
  struct Flags {
    int objectIndex;
    bool marked, deactivated;
  };
  const Flags flags[] = {{0, true, false}, {0, false, false}, {0, false, true}, {1, true, true},
                         {0, true, true},  {1, false, false}, {1, false, true}, {0, false, false}, {0, true, false}};
  std::vector<CInstance*> instances;
  for (const Flags& f : flags) instances.push_back(Spawn(f.objectIndex));
  for (size_t n = 0; n < instances.size(); ++n) {
    instances[n]->i_marked = flags[n].marked;
    instances[n]->i_deactivated = flags[n].deactivated;
  }
  RunCode(0, instances[1], instances[1]);
  EXPECT_EQ(output.lines, "");
  for (size_t n = 0; n < instances.size(); ++n) {
    SCOPED_TRACE(n);
    const bool live = !flags[n].marked && !flags[n].deactivated;
    EXPECT_EQ(instances[n]->i_speed, live && flags[n].objectIndex == 0 ? 5 : 0);
    EXPECT_EQ(instances[n]->i_friction, live ? 7 : 0);
  }
}

}  // namespace

// The rows that describe a float field (BuiltinVariableFloatField) are read
// and written by the interpreter's row forms in place: every such row,
// through self and other, with numbers that narrow, overflow, are NaN, -0 or
// wrap, and with values the forms leave to the accessors (a bool, a text,
// undefined) and records that are not instances, must leave what the
// accessors leave when the rows carry no description.
TEST_F(InstanceRowsTest, FloatFieldFormsLeaveWhatTheAccessorsLeave) {
  std::vector<int32_t> rows;
  for (int32_t id = 0; id < BuiltinVariable_Count(); ++id) {
    if (BuiltinVariable_Row(id)->floatField.field != nullptr) rows.push_back(id);
  }
  // x, y, the speeds, depth and the image rows at least: every plain
  // float row of the table.
  ASSERT_GE(rows.size(), size_t(27));
  const char* const numbers[] = {"0.1", "-0", "16777217", "1e300", "-1e300", "nan", "inf", "3600000090", "-90", "2.5"};
  const char* const others[] = {"push.b true\n conv.b.v", "push.s \"7\"\n conv.s.v", "push.i 3\n conv.i.v"};
  struct Case {
    std::string what, code;
    bool onGlobal;  // run with the global object as self and other
  };
  std::vector<Case> cases;
  for (int32_t id : rows) {
    const std::string name = BuiltinVariable_GetName(id);
    for (const char* designator : {"self", "other"}) {
      const std::string d = designator;
      for (const char* n : numbers) {
        cases.push_back({name + " " + d + " " + n,
                         std::string("push.d ") + n + "\n conv.d.v\n pop.v.v " + d + "." + name + "\n push.v " + d +
                             "." + name + "\n pop.v.v global.seen\n",
                         false});
      }
      for (const char* o : others) {
        cases.push_back({name + " " + d + " " + o,
                         std::string(o) + "\n pop.v.v " + d + "." + name + "\n push.v " + d + "." + name +
                             "\n pop.v.v global.seen\n",
                         false});
      }
    }
    cases.push_back({name + " read on the global object",
                     "push.v self." + name + "\n pop.v.v global.seen\n", true});
    cases.push_back({name + " written on the global object",
                     "push.d 4\n conv.d.v\n pop.v.v self." + name + "\n", true});
  }
  std::string source = declareRows();
  for (size_t n = 0; n < cases.size(); ++n) source += "[code c" + std::to_string(n) + "]\n " + cases[n].code;
  LoadGame(source);
  const int32_t seenId = Variable_FindByName("seen", 0);
  ASSERT_GE(seenId, 0);

  // What one run leaves: the console, the value read back, and every
  // float row and the box's dirty mark of self and other, bit for bit.
  struct Outcome {
    std::string console, seen;
    std::vector<uint64_t> fields;
  };
  const auto bits = [](double d) {
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
  };
  const auto run = [&](int index, const Case& c) {
    output.lines.clear();
    Error_ClearFatalShown();
    RValue unset;
    RValue_InitUnset(&unset);
    Variable_SetValueDirect(Object_Instance(g_pGlobal), seenId, INT32_MIN, &unset);
    CInstance* self = c.onGlobal ? Object_Instance(g_pGlobal) : Spawn(0);
    CInstance* other = c.onGlobal ? self : Spawn(0);
    for (CInstance* i : {self, other}) {
      if (!c.onGlobal) i->i_bboxDirty = 0;
    }
    RunCode(index, self, other);
    Outcome o;
    o.console = output.lines;
    RValue seen;
    RValue_InitUnset(&seen);
    Variable_GetValueDirect(Object_Instance(g_pGlobal), seenId, INT32_MIN, &seen);
    o.seen = std::to_string(RValue_Kind(&seen)) + ":" + std::to_string(bits(Number(seen)));
    RValue_Free(&seen);
    if (!c.onGlobal) {
      for (CInstance* i : {self, other}) {
        for (int32_t id : rows) o.fields.push_back(bits(Builtin(i, BuiltinVariable_GetName(id))));
        for (const char* n : {"speed", "direction", "hspeed", "vspeed"}) o.fields.push_back(bits(Builtin(i, n)));
        o.fields.push_back(i->i_bboxDirty);
      }
    }
    return o;
  };
  std::vector<BuiltinVariableFloatField> saved;
  for (int32_t id : rows) saved.push_back(BuiltinVariable_Row(id)->floatField);
  for (size_t n = 0; n < cases.size(); ++n) {
    SCOPED_TRACE(cases[n].what);
    const Outcome fast = run(int(n), cases[n]);
    for (int32_t id : rows) BuiltinVariable_SetFloatField(id, BuiltinVariableFloatField{});
    const Outcome accessors = run(int(n), cases[n]);
    for (size_t r = 0; r < rows.size(); ++r) BuiltinVariable_SetFloatField(rows[r], saved[r]);
    EXPECT_EQ(fast.console, accessors.console);
    EXPECT_EQ(fast.seen, accessors.seen);
    EXPECT_EQ(fast.fields, accessors.fields);
  }
}

// The row forms learn where a described row's field lies from the first
// record its accessor gives a field for, and read and write it there for
// the records of that type that follow: every such row, written and read
// through self and other on two instances, then with the global object as
// other and then as self, one pair after the other with what was learned
// kept, must leave what the accessors leave (the console, the values read,
// every float row of both instances).
TEST_F(InstanceRowsTest, FloatFieldFormsAskTheAccessorsForRecordsOfAnotherType) {
  std::vector<int32_t> rows;
  for (int32_t id = 0; id < BuiltinVariable_Count(); ++id) {
    if (BuiltinVariable_Row(id)->floatField.field != nullptr) rows.push_back(id);
  }
  ASSERT_GE(rows.size(), size_t(27));
  std::string source = declareRows();
  for (size_t n = 0; n < rows.size(); ++n) {
    const std::string name = BuiltinVariable_GetName(rows[n]);
    source += "[code c" + std::to_string(n) + "]\n push.v self." + name + "\n push.d 2.5\n add.d.v\n pop.v.v self." +
              name + "\n push.v self." + name + "\n pop.v.v global.seen\n push.v other." + name +
              "\n pop.v.v global.seen\n push.d 7\n conv.d.v\n pop.v.v other." + name + "\n";
  }
  LoadGame(source);
  const int32_t seenId = Variable_FindByName("seen", 0);
  ASSERT_GE(seenId, 0);
  CInstance* global = Object_Instance(g_pGlobal);
  const auto bits = [](double d) {
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return std::to_string(b);
  };
  // Every pair of every row in turn on two new instances: the console, each
  // value read back and the float rows of both instances after each run.
  const auto runAll = [&] {
    CInstance* a = Spawn(0);
    CInstance* b = Spawn(0);
    const std::pair<CInstance*, CInstance*> pairs[] = {{a, b}, {a, global}, {global, b}, {b, a}};
    std::string out;
    for (size_t n = 0; n < rows.size(); ++n) {
      for (const auto& [self, other] : pairs) {
        output.lines.clear();
        Error_ClearFatalShown();
        RunCode(int(n), self, other);
        RValue seen;
        RValue_InitUnset(&seen);
        Variable_GetValueDirect(global, seenId, INT32_MIN, &seen);
        out += std::string(BuiltinVariable_GetName(rows[n])) + ": " + output.lines + " seen " +
               std::to_string(RValue_Kind(&seen)) + ":" + bits(Number(seen));
        RValue_Free(&seen);
        for (CInstance* i : {a, b}) {
          for (int32_t id : rows) out += " " + bits(Builtin(i, BuiltinVariable_GetName(id)));
        }
        out += "\n";
      }
    }
    return out;
  };
  std::vector<BuiltinVariableFloatField> saved;
  for (int32_t id : rows) saved.push_back(BuiltinVariable_Row(id)->floatField);
  const std::string fast = runAll();
  for (int32_t id : rows) BuiltinVariable_SetFloatField(id, BuiltinVariableFloatField{});
  const std::string accessors = runAll();
  for (size_t r = 0; r < rows.size(); ++r) BuiltinVariable_SetFloatField(rows[r], saved[r]);
  EXPECT_EQ(fast, accessors);
}
