/*
 * Runs each test against the real object, code and instance tables while the process-wide services
 * around them are swapped out. SetUp saves the consoles and error settings and installs captured
 * ones, and TearDown empties the tables and puts the saved ones back. In between, a test loads a
 * game, may swap event code for the recorder, spawns instances and reads the runs from s_runs. The
 * loaded tables are built from the bytes in file, so file must stay unchanged while they are in
 * use.
 */
#include "world_fixture.h"

#include <ostream>

#include "gamepack/form_writer.h"
#include "gamepack/objects.h"
#include "vm/code.h"
#include "vm/function_table.h"
#include "world/event.h"
#include "world/instance.h"
#include "world/object.h"
#include "world/object_lists.h"
#include "world/room.h"
#include "world/world_state.h"

std::vector<EventRun> WorldFixture::s_runs;

namespace {

// Lets the room request hook, which captures nothing, reach the test that is running.
WorldFixture* s_fixture = nullptr;
CInstanceList s_active, s_deactivated;
// Holds the addresses of the two lists, so SetUp empties them by assignment and this record stays
// valid.
WorldRoom s_room{&s_active, &s_deactivated, false};

// Reads the event context while the event runs, since that is when it describes this event. A self
// that is not an instance is recorded as -1.
void record(CInstance* self, CInstance*) {
  CInstance* i = World_AsInstance(self);
  WorldFixture::s_runs.push_back(
      {g_EventContext.objectIndex, g_EventContext.eventType, g_EventContext.eventNumber, i ? i->i_id : -1});
}

}  // namespace

gamepack::ObjectAsset NamedObject(const std::string& name, const char* parent) {
  gamepack::ObjectAsset a;
  a.name = name;
  if (parent != nullptr) a.parentName = parent;
  return a;
}

std::ostream& operator<<(std::ostream& os, const EventRun& r) {
  return os << "{object " << r.object << ", type " << r.type << ", number " << r.number << ", self " << r.selfId
            << "}";
}

void WorldFixture::SetUp() {
  s_fixture = this;
  s_runs.clear();
  m_savedOutput = g_OutputConsole;
  m_savedStartup = g_StartupConsole;
  m_savedServices = g_ErrorServices;
  m_savedSettings = g_ErrorSettings;
  g_OutputConsole = &output;
  g_StartupConsole = &startup;
  // Does nothing, so a fatal error returns to the test, which can then check what was reported.
  g_ErrorServices.exitProcess = [](int) {};
  g_ErrorServices.setRoomRequest = [](int r) { s_fixture->roomRequests.push_back(r); };
  g_ErrorServices.postQuit = [] {};
  g_ErrorServices.endGame = [] {};
  g_ErrorServices.clearInput = [] {};
  g_ErrorServices.beforeDialog = [] {};
  g_ErrorSettings.dialogsEnabled = false;
  g_ErrorSettings.noMessageBoxes = true;
  Event_InstallErrorNames();
  Error_ClearFatalShown();
  g_ErrorState.runtimeError = false;
  g_EventContext = EventContext{0, 0, -1, 0, nullptr, 0};
  g_WorldSettings = WorldSettings{};
  g_WorldServices = WorldServices{};
  // Just empties the list. The instances are owned through the id hash and were deleted by the
  // previous TearDown.
  s_active = CInstanceList{};
  s_deactivated = CInstanceList{};
  s_room.persistent = false;
  g_WorldRoom = &s_room;
  Object_InitTable();
  Code_ResetGame();
}

void WorldFixture::TearDown() {
  // Instances go first, while the objects they were made from still exist.
  Instance_DeleteAll();
  Object_FreeAll();
  ObjectLists_Free();
  Code_ResetGame();
  g_WorldRoom = nullptr;
  g_OutputConsole = m_savedOutput;
  g_StartupConsole = m_savedStartup;
  g_ErrorServices = m_savedServices;
  g_ErrorSettings = m_savedSettings;
  Error_ClearFatalShown();
  Error_Free();
  s_fixture = nullptr;
}

void WorldFixture::AddNopCode(gamepack::GameBuilder& game, const std::string& name) {
  // A branch to its own end: no effect, but a real code entry that an event can refer to and
  // RecordEvents can hook.
  game.AddCode(name, "b end\nend:");
}

void WorldFixture::InstallBodyHooks() {
  g_RoomInstanceHooks.physicsBodyRecreate = [](CRoom* room, CInstance* i) { i->RecreatePhysicsBody(room); };
  g_RoomInstanceHooks.physicsBodyRelease = Instance_ReleasePhysicsBody;
}

bool WorldFixture::Load(gamepack::GameBuilder& game) {
  file = game.Build();
  // Kept so that Reload can read the same bytes again without the builder.
  m_version = game.Header().bytecodeVersion;
  return Reload();
}

bool WorldFixture::Reload() {
  Object_InitTable();
  const int version = m_version;
  g_WorldSettings.bytecodeVersion = version;
  Code_SetGame(file.data(), uint32_t(file.size()), version);
  bool ok = true;
  uint32_t objtAt = 0, objtLength = 0;
  for (const auto& c : gamepack::ListChunks(file)) {
    const uint8_t* payload = file.data() + c.Payload();
    if (c.tag == "CODE") ok = ok && CODE_SetTable(payload, c.length, file.data(), uint32_t(file.size()));
    if (c.tag == "OBJT") {
      // The object chunk is only noted here and read after the loop, so the code table is in place
      // whichever chunk comes first.
      objtAt = c.Payload();
      objtLength = c.length;
    }
  }
  // Offset 0 can stand for a missing chunk because the file's own header lies there.
  if (!ok || objtAt == 0) return false;
  return Object_Load(file.data() + objtAt, objtLength, file.data(), uint32_t(file.size()));
}

bool WorldFixture::LoadRawObjects(const gamepack::Bytes& payload, int bytecodeVersion) {
  gamepack::ByteWriter w;
  w.Text("FORM");
  // The FORM length counts the inner tag and length too. A payload of 20 bytes gives 28 here and a
  // file of 36 bytes.
  w.U32(uint32_t(8 + payload.size()));
  w.Text("OBJT");
  w.U32(uint32_t(payload.size()));
  w.Append(payload);
  file = w.Data();
  g_WorldSettings.bytecodeVersion = bytecodeVersion;
  return Object_Load(file.data() + 16, uint32_t(payload.size()), file.data(), uint32_t(file.size()));
}

void WorldFixture::RecordEvents(void (*handler)(CInstance*, CInstance*)) {
  for (int32_t i = 0; i < Object_Count(); ++i) {
    CObject* o = ObjectIndex_Find(i);
    if (o == nullptr) continue;
    for (auto& row : o->m_events) {
      for (int32_t n = 0; n < row.count; ++n) {
        // Empty slots and events without code are passed over, so they leave no trace in the
        // recorded runs.
        if (row.events[n] != nullptr && row.events[n]->m_code != nullptr) {
          row.events[n]->m_code->m_nativeHandler = handler ? handler : record;
        }
      }
    }
  }
}

CInstance* WorldFixture::Spawn(int objectIndex, float x, float y) {
  // Ids count up through the whole test, and a Reload does not restart them. The instance is freed
  // by TearDown through the id hash, so the caller must not delete it.
  auto* i = new CInstance(x, y, m_nextId++, objectIndex, true);
  Instance_AddToIdHash(i->i_id, i);
  s_active.AddByDepth(i);
  return i;
}

BuiltinFunction WorldFixture::Builtin(const char* name) {
  int id = -1;
  EXPECT_TRUE(Function_Find(name, &id)) << name;
  const char* n;
  BuiltinFunction handler = nullptr;
  int count;
  Function_GetInfo(id, &n, &handler, &count);
  return handler;
}

RValue WorldFixture::Call(const char* name, CInstance* self, std::vector<double> numbers, const char* text) {
  BuiltinFunction handler = Builtin(name);
  std::vector<RValue> args(numbers.size() + (text ? 1 : 0));
  size_t k = 0;
  if (text) RValue_SetString(&args[k++], text);
  for (double d : numbers) RValue_SetReal(&args[k++], d);
  RValue result;
  // A built-in that writes no result therefore returns 0.
  RValue_SetReal(&result, 0.0);
  handler(&result, self, self, int(args.size()), args.data());
  // The arguments are released here, but the result is handed over, so a caller that gets a string
  // or array must free it.
  for (RValue& a : args) RValue_Free(&a);
  return result;
}
