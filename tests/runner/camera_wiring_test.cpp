// Cameras over the game world: a layer-format room's views get cameras at
// room start (read back through view_get_camera and the camera built-ins),
// cameras follow instances of the real world and keep inside the room, the
// room's cameras go with the room at its end and come back on a revisit,
// and the room creation code's self in script-object mode.
#include <gtest/gtest.h>

#include "../world/world_fixture.h"
#include "gamepack/objects.h"
#include "gamepack/rooms.h"
#include "graphics/camera.h"
#include "graphics/camera_builtins.h"
#include "runner/camera_wiring.h"
#include "runner/runner_services.h"
#include "vm/code.h"
#include "vm/function_table.h"
#include "vm/globals.h"
#include "vm/world_interface.h"
#include "world/instance.h"
#include "world/room.h"
#include "world/views.h"
#include "world/world_state.h"

namespace {

CInstance* s_creationSelf = nullptr;

class CameraWiring : public WorldFixture {
 protected:
  void SetUp() override {
    WorldFixture::SetUp();
    m_savedHooks = g_RoomInstanceHooks;
    g_RoomInstanceHooks = RoomInstanceHooks{};
    Camera_InstallRunnerWiring();
    InitCameraFunctions();
    Views_InstallAccessors();
    Views_SetRoom(Room_ViewRoom());
    Globals_CreateObject(0);
    s_creationSelf = nullptr;
  }
  void TearDown() override {
    Room_FreeAll();
    CameraManager.Clear();
    DefaultCameraId = -1;
    Camera_SetWorld(nullptr);
    Views_SetRoom(nullptr);
    g_RoomInstanceHooks = m_savedHooks;
    Globals_FreeObject();
    Function_Clear();
    WorldFixture::TearDown();
  }

  // Objects and code through the fixture, then the data load's camera
  // reset and the ROOM chunk, as the runner reads them.
  void LoadGame(gamepack::GameBuilder& game, bool layerFormat) {
    ASSERT_TRUE(Load(game));
    g_WorldSettings.layerFormat = layerFormat;
    Views_ResetForGameLoad(layerFormat);
    for (const auto& c : gamepack::ListChunks(file)) {
      if (c.tag != "ROOM") continue;
      ASSERT_TRUE(Room_Load(file.data() + c.Payload(), c.length, file.data(), uint32_t(file.size())))
          << output.lines;
    }
    Room_RuntimeReset();
  }

  double Number(const char* name, std::vector<double> args) {
    RValue r = Call(name, nullptr, std::move(args));
    const double value = r.val;
    RValue_Free(&r);
    return value;
  }

 private:
  RoomInstanceHooks m_savedHooks{};
};

gamepack::RoomAsset NamedRoom(const char* name) {
  gamepack::RoomAsset room;
  room.name = name;
  return room;
}

gamepack::RoomViewAsset View(int32_t x, int32_t y, int32_t width, int32_t height, int32_t borderX,
                             int32_t borderY, int32_t speedX, int32_t speedY) {
  gamepack::RoomViewAsset v;
  v.visible = true;
  v.viewX = x;
  v.viewY = y;
  v.viewWidth = width;
  v.viewHeight = height;
  v.borderX = borderX;
  v.borderY = borderY;
  v.speedX = speedX;
  v.speedY = speedY;
  return v;
}

gamepack::RoomAsset FollowRoom() {
  gamepack::RoomAsset room = NamedRoom("rm_follow");
  room.layerFormat = 2;
  room.viewsEnabled = true;
  // View 0 follows the object, unlimited across and at most 4 down; view 1
  // follows the instance by id with borders that centre it.
  room.views.push_back(View(10, 20, 300, 200, 40, 30, -1, 4));
  room.views.back().objectName = "obj_player";
  room.views.push_back(View(0, 0, 100, 100, 50, 50, -1, -1));
  room.views.back().object = 100001;
  gamepack::RoomInstanceAsset player;
  player.x = 100;
  player.y = 150;
  player.objectName = "obj_player";
  player.id = 100001;
  room.instances.push_back(player);
  return room;
}

TEST_F(CameraWiring, ViewCamerasAreMadeFollowAndGoWithTheRoom) {
  gamepack::GameBuilder game;
  game.Extension<gamepack::Objects>().AddObject(NamedObject("obj_player"));
  auto& rooms = game.Extension<gamepack::Rooms>();
  rooms.AddRoom(FollowRoom());
  gamepack::RoomAsset other = NamedRoom("rm_other");
  other.layerFormat = 2;
  rooms.AddRoom(other);
  LoadGame(game, true);

  Room_Start(0, true);
  ASSERT_NE(g_RunRoom, nullptr);
  EXPECT_NE(CameraManager.GetDummyInstance(), nullptr);
  const int32_t first = int32_t(Number("view_get_camera", {0}));
  const int32_t second = int32_t(Number("view_get_camera", {1}));
  ASSERT_NE(CameraManager.Get(first), nullptr) << "view 0 has camera " << first;
  ASSERT_NE(CameraManager.Get(second), nullptr);
  EXPECT_NE(first, DefaultCameraId);
  EXPECT_NE(first, second);
  for (int v = 2; v < ROOM_VIEW_COUNT; ++v)
    EXPECT_NE(CameraManager.Get(g_RunRoom->views[v].cameraId), nullptr) << "view " << v;
  struct Row {
    const char* name;
    double want;
  };
  const Row rows[] = {{"camera_get_view_x", 10},         {"camera_get_view_y", 20},
                      {"camera_get_view_width", 300},    {"camera_get_view_height", 200},
                      {"camera_get_view_border_x", 40},  {"camera_get_view_border_y", 30},
                      {"camera_get_view_speed_x", -1},   {"camera_get_view_speed_y", 4},
                      {"camera_get_view_target", 0},     {"camera_get_view_angle", 0}};
  for (const Row& r : rows) EXPECT_EQ(Number(r.name, {double(first)}), r.want) << r.name;
  EXPECT_EQ(Number("camera_get_view_target", {double(second)}), 100001);

  // The player moves right and down: view 0 keeps it 40 and 30 from its
  // edges but stops at the room's right edge and moves 4 down; view 1
  // centres it, kept inside the room.
  CInstance* player = Instance_Find(100001);
  ASSERT_NE(player, nullptr);
  player->SetPosition(630.7f, 400.2f);
  CameraManager.Get(first)->Update();
  CameraManager.Get(second)->Update();
  EXPECT_EQ(Number("camera_get_view_x", {double(first)}), 340);
  EXPECT_EQ(Number("camera_get_view_y", {double(first)}), 24);
  EXPECT_EQ(Number("camera_get_view_x", {double(second)}), 540);
  EXPECT_EQ(Number("camera_get_view_y", {double(second)}), 350);
  // A destroyed instance is no longer followed.
  player->i_marked = 1;
  player->SetPosition(0, 0);
  CameraManager.Get(second)->Update();
  EXPECT_EQ(Number("camera_get_view_x", {double(second)}), 540);
  player->i_marked = 0;

  // Leaving the (non-persistent) room destroys its cameras and the dummy
  // instance; the default camera stays.
  const int32_t cameras = CameraManager.Count();
  Room_End(false);
  EXPECT_EQ(CameraManager.Get(first), nullptr);
  EXPECT_EQ(Number("camera_get_view_x", {double(first)}), -1);
  EXPECT_EQ(CameraManager.Get(second), nullptr);
  EXPECT_EQ(CameraManager.Count(), cameras - ROOM_VIEW_COUNT);
  EXPECT_NE(CameraManager.Get(DefaultCameraId), nullptr);
  EXPECT_EQ(CameraManager.GetDummyInstance(), nullptr);

  // Back again after another room: fresh cameras from the views, where the
  // views start.
  Room_Start(1, false);
  Room_End(false);
  Room_Start(0, false);
  const int32_t again = int32_t(Number("view_get_camera", {0}));
  ASSERT_NE(CameraManager.Get(again), nullptr);
  EXPECT_NE(again, first);
  EXPECT_EQ(Number("camera_get_view_x", {double(again)}), 10);
  EXPECT_EQ(Number("camera_get_view_target", {double(again)}), 0);
  Room_End(false);
}

TEST_F(CameraWiring, LegacyRoomsMakeNoCameras) {
  gamepack::GameBuilder game;
  game.Header().major = 1;
  game.Extension<gamepack::Objects>().AddObject(NamedObject("obj_player"));
  gamepack::RoomAsset room = FollowRoom();
  room.layerFormat = 0;
  game.Extension<gamepack::Rooms>().AddRoom(room);
  LoadGame(game, false);
  const int32_t cameras = CameraManager.Count();
  Room_Start(0, true);
  EXPECT_EQ(Number("view_get_camera", {0}), -1);
  EXPECT_EQ(CameraManager.Count(), cameras);
  EXPECT_EQ(CameraManager.GetDummyInstance(), nullptr);
  Room_End(false);
}

TEST_F(CameraWiring, RoomCreationCodeSelf) {
  for (const bool scriptObjects : {true, false}) {
    SCOPED_TRACE(scriptObjects ? "script-object mode" : "instances");
    gamepack::GameBuilder game;
    AddNopCode(game, "rm_code");
    game.Extension<gamepack::Objects>().AddObject(NamedObject("obj_none"));
    gamepack::RoomAsset room = NamedRoom("rm_code_room");
    room.creationCode = "rm_code";
    game.Extension<gamepack::Rooms>().AddRoom(room);
    LoadGame(game, true);
    g_RoomInstanceHooks.scriptObjectMode = scriptObjects;
    ASSERT_NE(Room_Get(0)->creationCode, nullptr);
    Room_Get(0)->creationCode->m_nativeHandler = [](CInstance* self, CInstance*) { s_creationSelf = self; };
    s_creationSelf = nullptr;
    Room_Start(0, true);
    if (scriptObjects) {
      EXPECT_EQ(s_creationSelf, Object_Instance(g_pGlobal));
    } else {
      // A temporary instance of no object at 0,0.
      ASSERT_NE(s_creationSelf, nullptr);
      EXPECT_NE(s_creationSelf, Object_Instance(g_pGlobal));
    }
    Room_End(false);
    Room_FreeAll();
  }
}

TEST(CameraWiringStartUp, RunnerInstallsTheGameWorldForCameras) {
  g_RunnerServices = RunnerServices{};
  Runner_InstallServices();
  EXPECT_EQ(&Camera_World(), Camera_GameWorld());
  EXPECT_NE(g_RoomInstanceHooks.cameraFromView, nullptr);
  // The cameras see the current room's size.
  CRoom room;
  room.width = 123;
  room.height = 45;
  g_RunRoom = &room;
  int32_t w = 0, h = 0;
  EXPECT_TRUE(Camera_World().RoomSize(&w, &h));
  EXPECT_EQ(w, 123);
  EXPECT_EQ(h, 45);
  g_RunRoom = nullptr;
  EXPECT_FALSE(Camera_World().RoomSize(&w, &h));
  Camera_SetWorld(nullptr);
  Function_Clear();
  GameData_ClearChunkReaders();
  g_RunnerServices = RunnerServices{};
}

}  // namespace
