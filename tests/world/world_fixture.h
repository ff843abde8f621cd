// The game world's test fixture: consoles captured, the error report's
// services recorded instead of ending the process, and games built with
// gamepack loaded through the real OBJT reader over the real code table.
// Event code is replaced by a native recorder so that dispatch is visible
// without the interpreter's calls.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/capture_console.h"
#include "gamepack/bytes.h"
#include "gamepack/game_builder.h"
#include "vm/error.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"

struct CInstance;
struct RValue;
namespace gamepack {
struct ObjectAsset;
}

// An object asset with a name and, optionally, a parent by name.
gamepack::ObjectAsset NamedObject(const std::string& name, const char* parent = nullptr);

// One event run seen by the recorder: the current event while it ran.
struct EventRun {
  int object, type, number;
  int selfId;
  bool operator==(const EventRun&) const = default;
};
std::ostream& operator<<(std::ostream& os, const EventRun& r);

class WorldFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Builds the game, sets the code table and reads OBJT. False when the
  // reader refuses it.
  bool Load(gamepack::GameBuilder& game);
  // Reads the same file again into a fresh object table.
  bool Reload();
  // Reads OBJT from hand-made bytes: a FORM with the given OBJT payload
  // placed at file offset 16 (so payload offsets are known in advance).
  bool LoadRawObjects(const gamepack::Bytes& payload, int bytecodeVersion);
  // Gives every loaded event the recorder (or the given native code).
  void RecordEvents(void (*handler)(CInstance*, CInstance*) = nullptr);
  // An instance of the object, in the id hash and the fake room's active list.
  CInstance* Spawn(int objectIndex, float x = 0, float y = 0);
  // Calls a built-in by name, as the interpreter does, with numbers (after
  // one text when given) and self as self and other; returns its result.
  RValue Call(const char* name, CInstance* self, std::vector<double> numbers, const char* text = nullptr);
  // The handler registered under name (null, and a test failure, when none).
  static BuiltinFunction Builtin(const char* name);
  // Adds a code entry named name that does nothing.
  static void AddNopCode(gamepack::GameBuilder& game, const std::string& name);
  // What the physics module's install gives instances (the fixture keeps
  // the hooks null): a body made again on an object change, freed with them.
  static void InstallBodyHooks();

  CaptureConsole output, startup;
  gamepack::Bytes file;
  std::vector<int> roomRequests;

 public:
  static std::vector<EventRun> s_runs;

 private:
  tagIConsole* m_savedOutput = nullptr;
  tagIConsole* m_savedStartup = nullptr;
  ErrorServices m_savedServices{};
  ErrorSettings m_savedSettings{};
  int m_nextId = 100001;
  int m_version = 0;
};
