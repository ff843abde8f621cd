// The world's frame phases over games built from gamepack sources: the
// events' bytecode runs in the interpreter and logs through built-ins, so
// the captured console shows which instance ran what, in which order.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gamepack/source.h"
#include "graphics/sprite.h"
#include "vm/arg_readers.h"
#include "vm/code.h"
#include "vm/function_table.h"
#include "vm/interpreter.h"
#include "vm/rvalue.h"
#include "vm/value_text.h"
#include "vm/vm_calls.h"
#include "world/event.h"
#include "world/instance.h"
#include "world/misc_builtins.h"
#include "world/object.h"
#include "world/object_lists.h"
#include "world/room.h"
#include "world/world_phases.h"
#include "world/world_state.h"
#include "world_fixture.h"
#include "../support/oracle.h"

namespace {

int32_t s_request = -1;
class PhaseTest;
PhaseTest* s_test = nullptr;

uint32_t loadU32(const gamepack::Bytes& b, uint32_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Assembly that calls log(text): the console line is "<text> <self id>".
std::string say(const std::string& text) {
  return "    push.s \"" + text + "\"\n    conv.s.v\n    call.i log 1\n    popz.v\n";
}
std::string call0(const std::string& name) { return "    call.i " + name + " 0\n    popz.v\n"; }
std::string call1(const std::string& name, int arg) {
  return "    push.i " + std::to_string(arg) + "\n    conv.i.v\n    call.i " + name + " 1\n    popz.v\n";
}
std::string event(const std::string& what, const std::string& body) { return "event " + what + " {\n" + body + "}\n"; }

const char kHeader[] = "[header]\nbytecode 16\nname \"Phases\"\nrooms 0\n\n";

class PhaseTest : public WorldFixture {
 protected:
  void SetUp() override {
    WorldFixture::SetUp();
    s_test = this;
    s_request = -1;
    std::memcpy(m_savedHandlers, VM_Handlers, sizeof m_savedHandlers);
    m_savedFast = VM_FastHandlers;
    VM_InstallCallHandlers();
    VM_InstallHandlers();
    Function_Clear();
    InitMiscFunctions();
    Function_Add("log", logText, 1);
    Function_Add("spawn", spawnObject, 1);
    Function_Add("destroy", destroySelf, 0);
    Function_Add("goto_room", gotoRoom, 0);
    g_WorldServices.newRoomRequest = [] { return s_request; };
    g_WorldPhaseHooks = WorldPhaseHooks{};
    room = new CRoom;
    room->width = room->height = 100;
    m_lists = WorldRoom{&room->active, &room->deactivated, false};
    g_WorldRoom = &m_lists;
    g_RunRoom = room;
  }
  void TearDown() override {
    // The instances are deleted through the id hash by the base fixture.
    room->active = CInstanceList{};
    room->deactivated = CInstanceList{};
    g_RunRoom = nullptr;
    delete room;
    g_WorldPhaseHooks = WorldPhaseHooks{};
    Sprite_FreeAll();
    Code_FreeEntries();
    Function_Clear();
    std::memcpy(VM_Handlers, m_savedHandlers, sizeof m_savedHandlers);
    VM_FastHandlers = m_savedFast;
    g_VMExecuteCode = nullptr;
    VM_SetStringTable(nullptr, 0, nullptr, 0);
    s_test = nullptr;
    WorldFixture::TearDown();
  }

  // Builds the source and reads its code, sprites and objects as the
  // runner's two passes do; then the per-event lists.
  void LoadSource(const std::string& objects) {
    gamepack::BuildResult built = gamepack::BuildFromSource(kHeader + objects, "phases.gsrc");
    file = built.data;
    Code_ResetGame();
    Code_SetGame(file.data(), uint32_t(file.size()), 16);
    g_WorldSettings.bytecodeVersion = 16;
    const uint8_t* image = file.data();
    const auto size = uint32_t(file.size());
    const auto chunks = gamepack::ListChunks(file);
    for (const auto& c : chunks) {
      if (c.tag == "CODE") {
        ASSERT_TRUE(CODE_SetTable(image + c.Payload(), c.length, image, size));
      } else if (c.tag == "VARI") {
        ASSERT_TRUE(VARI_Load(image + c.Payload(), c.length, image, size));
      }
    }
    for (const auto& c : chunks) {
      const uint8_t* payload = image + c.Payload();
      bool ok = true;
      if (c.tag == "CODE") ok = CODE_Translate(payload, c.length, image, size);
      if (c.tag == "FUNC") ok = FUNC_Load(payload, c.length, image, size);
      if (c.tag == "SPRT") ok = Sprite_Load(GameDataView{image, size}, c.Payload(), c.length, false);
      if (c.tag == "OBJT") ok = Object_Load(payload, c.length, image, size);
      if (c.tag == "STRG") VM_SetStringTable(image, size, payload + 4, loadU32(file, c.Payload()));
      ASSERT_TRUE(ok) << c.tag << ": " << output.lines;
    }
    ObjectLists_Build();
  }
  // An instance of the object in the room, as a room creates one.
  CInstance* Make(int32_t object, float x = 0, float y = 0) {
    auto* i = new CInstance(x, y, m_id++, object, true);
    Instance_AddToIdHash(i->i_id, i);
    room->active.AddByDepth(i);
    return i;
  }
  // The console since the last call.
  std::string Log() {
    std::string text = output.lines;
    output.lines.clear();
    return text;
  }

  static void logText(RValue*, CInstance* self, CInstance*, int argc, RValue* args) {
    CInstance* i = World_AsInstance(self);
    const char* text = argc > 0 ? RValue_GetText(&args[0]) : "";
    g_OutputConsole->Output("%s %d\n", text != nullptr ? text : "?", i != nullptr ? i->i_id : -1);
  }
  static void spawnObject(RValue*, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc > 0) s_test->Make(int32_t(Arg_GetReal(args, 0)));
  }
  static void destroySelf(RValue*, CInstance* self, CInstance*, int, RValue*) {
    if (CInstance* i = World_AsInstance(self)) {
      i->i_marked = 1;
      ++g_PendingDestroyCount;
    }
  }
  static void gotoRoom(RValue*, CInstance*, CInstance*, int, RValue*) { s_request = 3; }

  CRoom* room = nullptr;

 private:
  WorldRoom m_lists;
  int32_t m_id = 100001;
  VMHandler m_savedHandlers[sizeof VM_Handlers / sizeof VM_Handlers[0]];
  decltype(VM_FastHandlers) m_savedFast;
};

// Step events: own instances oldest first per object of the list; an
// instance made in Begin Step runs Step, one made in Step does not; a child
// that inherits Step runs it once.
TEST_F(PhaseTest, StepPhasesSkipInstancesMadeDuringThem) {
  LoadSource("[object obj_a]\n" + event("step 1", say("A begin") + call1("spawn", 1)) +
             event("step 0", say("A step") + call1("spawn", 2)) +
             "[object obj_b]\n" + event("step 0", say("B step")) +
             "[object obj_c]\n" + event("step 0", say("C step")) + event("step 2", say("C end")) +
             "[object obj_kid]\nparent obj_b\n");
  Make(0);       // 100001
  Make(3);       // 100002, inherits B's step
  Run_StepEvents(1);  // makes B 100003
  EXPECT_EQ(Log(), "A begin 100001\n");
  Run_StepEvents(0);  // makes C 100004
  EXPECT_EQ(Log(), "A step 100001\nB step 100003\nB step 100002\n");
  Run_StepEvents(2);
  EXPECT_EQ(Log(), "C end 100004\n");
}

TEST_F(PhaseTest, AlarmsCountDownFireOnceAndZeroNeverFires) {
  LoadSource("[object obj_clock]\n" + event("alarm 0", say("zero")) +
             event("alarm 1", say("one") + "    push.i 2\n    conv.i.v\n    push.i 1\n    conv.i.v\n"
                                           "    call.i alarm_set 2\n    popz.v\n"));
  CInstance* a = Make(0);
  CInstance* b = Make(0);
  a->SetAlarm(1, 3);
  a->SetAlarm(0, 1);
  b->SetAlarm(0, 0);  // kept: a zero alarm becomes -1 and never fires
  std::vector<std::string> frames;
  for (int f = 0; f < 6; ++f) {
    Run_AlarmEvents();
    frames.push_back(Log());
  }
  const std::vector<std::string> expected = {"zero 100001\n", "", "one 100001\n", "", "one 100001\n", ""};
  EXPECT_EQ(frames, expected);
  EXPECT_EQ(a->GetAlarm(0), -1);
  EXPECT_EQ(b->GetAlarm(0), -1);
  EXPECT_EQ(a->GetAlarm(1), 1);
}

// An instance keeps its alarms in a record made by the first alarm set: the
// alarm phase counts down the instances that have one and must not make one
// for those that do not, which read every alarm as -1 still.
TEST_F(PhaseTest, AlarmPhaseCountsDownOnlyInstancesThatSetAnAlarm) {
  LoadSource("[object obj_clock]\n" + event("alarm 3", say("three")));
  CInstance* none = Make(0);
  CInstance* unset = Make(0);
  CInstance* set = Make(0);
  unset->SetAlarm(3, -1);  // the default: nothing to record
  set->SetAlarm(3, 2);
  std::vector<std::string> frames;
  for (int f = 0; f < 3; ++f) {
    Run_AlarmEvents();
    frames.push_back(Log());
  }
  EXPECT_EQ(frames, (std::vector<std::string>{"", "three 100003\n", ""}));
  for (CInstance* i : {none, unset}) {
    EXPECT_EQ(i->AlarmsIfAny(), nullptr) << i->i_id;
    for (int32_t a = 0; a < INSTANCE_ALARM_COUNT; ++a) EXPECT_EQ(i->GetAlarm(a), -1) << i->i_id << " alarm " << a;
  }
  ASSERT_NE(set->AlarmsIfAny(), nullptr);
  EXPECT_EQ(set->GetAlarm(3), -1);
}

TEST_F(PhaseTest, AnimationEndOnEveryWrapOfTheFrameCount) {
  LoadSource("[sprite spr_four]\nsize 8 8\nframe none\nframe none\nframe none\nframe none\n"
             "[object obj_anim]\nsprite spr_four\n" + event("other 7", say("end")) +
             "[object obj_bare]\n" + event("other 7", say("bare")));
  struct Case {
    const char* name;
    float speed;
    int frames;
    std::vector<int> endsAt;  // update numbers (1-based) that run Animation End
    float indexAfter;
  };
  const Case cases[] = {
      {"speed 1, four frames", 1.0f, 8, {4, 8}, 0.0f},
      {"speed 0.5", 0.5f, 8, {8}, 0.0f},
      {"backwards from 0", -1.0f, 5, {1, 5}, 3.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CInstance* i = Make(0);
    i->i_imagespeed = c.speed;
    std::vector<int> ends;
    for (int f = 1; f <= c.frames; ++f) {
      Run_UpdateInstances(nullptr, nullptr);
      if (Log() == "end " + std::to_string(i->i_id) + "\n") ends.push_back(f);
    }
    EXPECT_EQ(ends, c.endsAt);
    EXPECT_FLOAT_EQ(i->i_imageindex, c.indexAfter);
    i->i_marked = 1;  // a destroyed instance animates but gets no event
    Run_UpdateInstances(nullptr, nullptr);
    Run_UpdateInstances(nullptr, nullptr);
    Run_UpdateInstances(nullptr, nullptr);
    Run_UpdateInstances(nullptr, nullptr);
    EXPECT_EQ(Log(), "");
    room->RemoveDeletedInstances();
  }
  // Without a sprite the count is 0: Animation End every step.
  CInstance* bare = Make(1);
  for (int f = 0; f < 3; ++f) {
    Run_UpdateInstances(nullptr, nullptr);
    EXPECT_EQ(Log(), "bare " + std::to_string(bare->i_id) + "\n");
  }
}

TEST_F(PhaseTest, LayerFormatAnimationFollowsTheSpriteSpeed) {
  LoadSource("[sprite spr_four]\nsize 8 8\nframe none\nframe none\nframe none\nframe none\n"
             "[object obj_anim]\nsprite spr_four\n");
  g_WorldSettings.layerFormat = true;
  static double s_fps;
  g_WorldServices.timerGetFps = [] { return s_fps; };
  CSprite* sprite = Sprite_Data(0);
  ASSERT_NE(sprite, nullptr);
  CInstance* i = Make(0);
  i->i_imagespeed = 2;
  sprite->speedType = 1;  // frames per game frame
  sprite->playbackSpeed = 0.75f;
  Run_Animate(i);
  EXPECT_FLOAT_EQ(i->i_imageindex, 1.5f);
  sprite->speedType = 0;  // frames per second
  sprite->playbackSpeed = 15;
  s_fps = 60;
  Run_Animate(i);
  EXPECT_FLOAT_EQ(i->i_imageindex, 2.0f);
  s_fps = 0;  // no rate: no change
  Run_Animate(i);
  EXPECT_FLOAT_EQ(i->i_imageindex, 2.0f);
}

TEST_F(PhaseTest, OutsideRoomOncePerExitBoundaryEveryFrame) {
  LoadSource("[sprite spr_box]\nsize 16 16\nframe none\n"
             "[object obj_dot]\n" + event("other 0", say("out")) + event("other 1", say("edge")) +
             "[object obj_box]\nsprite spr_box\n" + event("other 0", say("box out")) +
             event("other 1", say("box edge")));
  // Boxes come from the collision code; here a 16-pixel box about x, y.
  g_WorldPhaseHooks.computeBoundingBox = [](CInstance* i) {
    i->i_bbox.left = int32_t(i->i_x) - 8;
    i->i_bbox.right = int32_t(i->i_x) + 7;
    i->i_bbox.top = int32_t(i->i_y) - 8;
    i->i_bbox.bottom = int32_t(i->i_y) + 7;
    i->i_bboxDirty = 0;
  };
  CInstance* dot = Make(0, 50, 50);
  CInstance* box = Make(1, 50, 50);
  struct Step {
    float x;
    const char* log;
  };
  const Step steps[] = {
      {50, ""},
      {99, "box edge 100002\n"},
      {100, "box edge 100002\n"},
      {101, "out 100001\nedge 100001\nbox edge 100002\n"},
      {150, "box out 100002\nedge 100001\nbox edge 100002\n"},
      {108, "edge 100001\nbox edge 100002\n"},  // the box is back in
      {50, ""},
      {120, "out 100001\nbox out 100002\nedge 100001\nbox edge 100002\n"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.x);
    dot->SetPosition(s.x, 50);
    box->SetPosition(s.x, 50);
    Run_OtherEvents();
    EXPECT_EQ(Log(), s.log);
  }
}

TEST_F(PhaseTest, ViewBordersOfPlainAndRotatedViews) {
  LoadSource("[object obj_dot]\n" + event("other 40", say("out view 0")) +
             event("other 41", say("out view 1")) + "[sprite spr_box]\nsize 16 16\nframe none\n"
             "[object obj_box]\nsprite spr_box\n" + event("other 50", say("box edge 0")) +
             event("other 41", say("box out 1")) + event("other 51", say("box edge 1")));
  g_WorldPhaseHooks.computeBoundingBox = [](CInstance* i) {
    i->i_bbox = {int32_t(i->i_x) - 8, int32_t(i->i_y) - 8, int32_t(i->i_x) + 7, int32_t(i->i_y) + 7};
    i->i_bboxDirty = 0;
  };
  room->viewsEnabled = true;
  room->views[0] = RoomView{};
  room->views[0].visible = true;
  room->views[0].viewWidth = room->views[0].viewHeight = 50;
  // View 1 shows (0, 0)-(100, 100) turned by 45 degrees: a diamond about
  // (50, 50) reaching 70.7 along each axis.
  room->views[1] = RoomView{};
  room->views[1].visible = true;
  room->views[1].viewWidth = room->views[1].viewHeight = 100;
  room->views[1].angle = 45;
  CInstance* dot = Make(0, 30, 30);
  CInstance* box = Make(1, 40, 40);
  struct Step {
    float dotX, dotY, boxX, boxY;
    const char* log;
  };
  const Step steps[] = {
      {30, 30, 40, 40, ""},
      // Past view 0; the box reaches its right edge.
      {60, 30, 45, 20, "out view 0 100001\nbox edge 0 100002\n"},
      // A corner of the unturned square lies outside the diamond; the box
      // there crosses the diamond's edge.
      {5, 5, 18, 18, "out view 1 100001\nbox edge 1 100002\n"},
      // Wholly outside the diamond but inside its bounding square; past
      // view 0's left edge.
      {30, 30, 4, 4, "box edge 0 100002\nbox out 1 100002\n"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.log);
    dot->SetPosition(s.dotX, s.dotY);
    box->SetPosition(s.boxX, s.boxY);
    Run_OtherEvents();
    EXPECT_EQ(Log(), s.log);
  }
}

// Friction and gravity by the motion rules, against sums worked out by hand
// and a run in python3's double precision.
TEST_F(PhaseTest, MotionAppliesFrictionGravityAndSpeed) {
  LoadSource("[object obj_mover]\n");
  CInstance* slow = Make(0);
  slow->SetSpeed(3);
  slow->i_friction = 0.5f;
  CInstance* fall = Make(0);
  fall->i_gravity = 0.5f;
  const float slowX[] = {2.5f, 4.5f, 6.0f, 7.0f, 7.5f, 7.5f, 7.5f};
  const float fallY[] = {0.5f, 1.5f, 3.0f, 5.0f, 7.5f, 10.5f, 14.0f};
  for (int s = 0; s < 7; ++s) {
    SCOPED_TRACE(s);
    EXPECT_FALSE(Run_Motion(false));
    EXPECT_FLOAT_EQ(slow->i_x, slowX[s]);
    EXPECT_FLOAT_EQ(fall->i_y, fallY[s]);
    EXPECT_NEAR(fall->i_x, 0, 1e-5);
  }
  EXPECT_EQ(slow->i_speed, 0) << "friction stops without reversing";
  EXPECT_FLOAT_EQ(fall->i_direction, 270);

  FILE* py = popen("python3 -c \""
                   "import math\n"
                   "x=y=0.0; h=5*math.cos(math.radians(30)); v=-5*math.sin(math.radians(30))\n"
                   "for n in range(12):\n"
                   "  s=math.hypot(h,v); d=math.atan2(-v,h)\n"
                   "  s=max(s-0.1,0.0); h=s*math.cos(d); v=-s*math.sin(d)\n"
                   "  h+=0.3*math.cos(math.radians(250)); v-=0.3*math.sin(math.radians(250))\n"
                   "  x+=h; y+=v\n"
                   "  print('%.6f %.6f' % (x,y))\n"
                   "\"",
                   "r");
  ASSERT_NE(py, nullptr) << oracle::Missing("python3", "python3");
  CInstance* thrown = Make(0);
  thrown->SetSpeed(5);
  thrown->SetDirection(30);
  thrown->i_friction = 0.1f;
  thrown->i_gravity = 0.3f;
  thrown->i_gravitydir = 250;
  int lines = 0;
  double x, y;
  while (std::fscanf(py, "%lf %lf", &x, &y) == 2) {
    SCOPED_TRACE(lines);
    Run_Motion(false);
    EXPECT_NEAR(thrown->i_x, x, 1e-3);
    EXPECT_NEAR(thrown->i_y, y, 1e-3);
    ++lines;
  }
  ASSERT_TRUE(pclose(py) == 0 && lines > 0) << oracle::Missing("a working python3", "python3");
  EXPECT_EQ(lines, 12);
}

// Paths, physics and End of Path through their hooks; destroyed instances
// still move, and an instance made by End of Path gets no End of Path in
// the phase that made it.
TEST_F(PhaseTest, MotionPathsAndPhysicsThroughHooks) {
  LoadSource("[object obj_walker]\n" + event("other 8", say("path end") + call1("spawn", 0)));
  static int s_steps;
  static int s_physics;
  s_steps = 0;
  s_physics = 0;
  // Every instance reaches a path end: only those made before the phase
  // and not destroyed get the event.
  g_WorldPhaseHooks.pathStep = [](CInstance*) {
    ++s_steps;
    return true;
  };
  CInstance* walker = Make(0);
  walker->i_pathindex = 2;
  CInstance* gone = Make(0);
  gone->SetHSpeed(4);
  gone->i_marked = 1;
  EXPECT_FALSE(Run_Motion(true));
  EXPECT_EQ(Log(), "path end 100001\n");
  EXPECT_EQ(s_steps, 3) << "the instance made by End of Path moves in this phase, without the event";
  EXPECT_FLOAT_EQ(gone->i_x, 4) << "destroyed instances still in the list move";

  g_WorldPhaseHooks.physicsStep = [](CRoom* r, int32_t rate, bool anyPath) {
    s_physics = rate * 10 + (anyPath ? 1 : 0);
    (void)r;
  };
  int world = 0;
  room->physicsWorld = &world;
  room->speed = 45;
  s_steps = 0;
  EXPECT_TRUE(Run_Motion(true));
  EXPECT_EQ(s_physics, 451);
  EXPECT_EQ(s_steps, 0);
  EXPECT_FLOAT_EQ(gone->i_x, 4);
  room->physicsWorld = nullptr;
}

// Pair-list collisions: both events, the solid response that puts both
// back when they still touch after moving again, and no pass for destroyed
// instances.
TEST_F(PhaseTest, CollisionPairsRunEventsAndTheSolidResponse) {
  LoadSource("[object obj_ball]\n" + event("collision obj_wall", say("ball hits wall")) +
             "[object obj_wall]\n" + event("collision obj_ball", say("wall hit")));
  g_WorldPhaseHooks.instanceCollision = [](CInstance* a, CInstance* b) { return std::fabs(a->i_x - b->i_x) < 8; };
  ASSERT_EQ(CollisionPairs_Count(), 1);
  CInstance* ball = Make(0);
  CInstance* wall = Make(1, 10, 0);
  ball->SetHSpeed(5);
  Run_UpdateInstances(nullptr, nullptr);
  Run_Motion(false);  // ball at 5: touching
  Run_CollisionEvents();
  EXPECT_EQ(Log(), "ball hits wall 100001\nwall hit 100002\n");
  EXPECT_FLOAT_EQ(ball->i_x, 5) << "neither is solid: no response";

  wall->i_solid = 1;
  Run_CollisionEvents();
  EXPECT_EQ(Log(), "ball hits wall 100001\nwall hit 100002\n");
  EXPECT_FLOAT_EQ(ball->i_x, 0) << "moved again it still touches, so it goes back";
  EXPECT_FLOAT_EQ(wall->i_x, 10);

  ball->i_marked = 1;
  Run_CollisionEvents();
  EXPECT_EQ(Log(), "");
}

// Time lines through the time-line hooks: moments at 0, 5 and 10.
TEST_F(PhaseTest, TimeLinesRunThePassedMomentsAndLoop) {
  LoadSource("[object obj_timed]\n");
  static std::vector<std::string> s_moments;
  s_moments.clear();
  g_WorldPhaseHooks.timeLineMomentCount = [](int32_t index) { return index == 0 ? 3 : 0; };
  g_WorldPhaseHooks.timeLineMomentTime = [](int32_t, int32_t m) { return m * 5; };
  g_WorldPhaseHooks.timeLinePerformMoment = [](CInstance* self, CInstance*, int32_t, int32_t m) {
    s_moments.push_back(std::to_string(self->i_id) + "@" + std::to_string(m * 5));
  };
  CInstance* forward = Make(0);
  forward->i_timelineindex = 0;
  forward->i_timelinerunning = 1;
  forward->i_timelineloop = 1;
  std::vector<float> positions;
  for (int s = 0; s < 12; ++s) {
    Run_TimeLines();
    positions.push_back(forward->i_timelineposition);
  }
  EXPECT_EQ(s_moments, (std::vector<std::string>{"100001@0", "100001@5", "100001@10", "100001@0"}));
  EXPECT_EQ(positions, (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 1}));

  // Backwards the moments at or below the position and above the next one
  // run, each once.
  s_moments.clear();
  forward->i_timelinerunning = 0;
  CInstance* back = Make(0);
  back->i_timelineindex = 0;
  back->i_timelinerunning = 1;
  back->i_timelinespeed = -1;
  back->i_timelineposition = 10;
  for (int s = 0; s < 11; ++s) Run_TimeLines();
  EXPECT_EQ(s_moments, (std::vector<std::string>{"100002@10", "100002@5", "100002@0"}));
  EXPECT_FLOAT_EQ(back->i_timelineposition, -1);
}

TEST_F(PhaseTest, FlushAppliesActivationObjectAndDepthChanges) {
  LoadSource("[object obj_a]\n" + event("step 0", say("A")) + "[object obj_b]\n" + event("step 0", say("B")));
  CInstance* p = Make(0);
  CInstance* q = Make(0);
  q->i_depth = -5;
  g_DepthChangeQueue.AddUnique(q);
  g_DepthChangeQueue.Add(q);  // twice: re-sorted once
  p->SetObjectIndex(1);
  Run_StepEvents(0);
  // p still walks with A's list until the flush, running its new object's step.
  EXPECT_EQ(Log(), "B 100001\nA 100002\n");
  Run_FlushDeferred();
  EXPECT_EQ(room->active.First(), q);
  EXPECT_EQ(room->active.Count(), 2);
  Run_StepEvents(0);
  EXPECT_EQ(Log(), "A 100002\nB 100001\n");

  q->SetDeactivated(true);
  g_ActivationChangeQueue.Add(q);
  Run_FlushDeferred();
  EXPECT_EQ(room->deactivated.First(), q);
  EXPECT_EQ(g_ActivationChangeQueue.count, 0);
  Run_StepEvents(0);
  EXPECT_EQ(Log(), "B 100001\n");
}

// Destroyed instances stay in the lists, skipped, until the removal pass;
// a pending room change stops step events but not asynchronous ones.
TEST_F(PhaseTest, DestroyedInstancesAndPendingRoomChanges) {
  LoadSource("[object obj_a]\n" + event("step 0", say("step") + call0("destroy") + call0("goto_room")) +
             event("other 62", say("http")));
  CInstance* a = Make(0);
  CInstance* b = Make(0);
  Run_StepEvents(0);
  EXPECT_EQ(Log(), "step 100001\n") << "the request stops the other step events";
  Run_FlushDeferred();
  EXPECT_EQ(room->active.Count(), 2);
  EXPECT_EQ(a->i_marked, 1);
  Run_PerformOtherEventPhase(62);
  EXPECT_EQ(Log(), "http 100002\n");
  room->RemoveDeletedInstances();
  EXPECT_EQ(room->active.Count(), 1);
  EXPECT_EQ(room->active.First(), b);
}

// Kept on purpose: a room change asked for in a Begin Step event skips the
// Begin Step events of the instances after it. One reading of the frame lets
// the phase finish first; the event dispatch rule (while a room change is
// pending only the events of leaving a room run, and a whole-room event walk
// stops) holds instead, because it is the rule every other phase follows and
// what games see in the Step and End Step phases.
TEST_F(PhaseTest, RoomChangeInBeginStepSkipsTheLaterBeginStepEvents) {
  LoadSource("[object obj_a]\n" + event("step 1", say("begin") + call0("goto_room")));
  Make(0);
  Make(0);
  Run_StepEvents(1);
  EXPECT_EQ(Log(), "begin 100001\n") << "the second instance's Begin Step must not run";
}

TEST_F(PhaseTest, LegacyBackgroundsScrollBySpeed) {
  room->backgrounds[0].speedX = 1.5f;
  room->backgrounds[7].speedY = -2;
  Run_ScrollBackgrounds();
  Run_ScrollBackgrounds();
  EXPECT_FLOAT_EQ(room->backgrounds[0].x, 3);
  EXPECT_FLOAT_EQ(room->backgrounds[7].y, -4);
  EXPECT_FLOAT_EQ(room->backgrounds[3].x, 0);
}

}  // namespace
