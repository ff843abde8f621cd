// Game code on real instances: a game built by gamepack from source text is
// read the way the runner reads it (code table and variable names first,
// then the code, the functions and the objects), the interpreter's real
// handlers, the instance variable rows, the world interface and the
// miscellaneous family are installed, and instances are made from C++
// (rooms that would make them are not part of these tests).
#pragma once
#include <string>

#include "world_fixture.h"

struct RValue;

class GameCodeFixture : public WorldFixture {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Builds and reads the game; fails the test when a reader refuses it.
  void LoadGame(const std::string& source, int bytecodeVersion = 16);
  // Runs code entry `index` (in source order) with self and other.
  void RunCode(int index, CInstance* self, CInstance* other = nullptr);
  // The number in a value, or NaN when it holds none.
  static double Number(const RValue& v);
  // A built-in variable of an instance read through its row.
  double Builtin(CInstance* instance, const char* name, int arrayIndex = INT32_MIN);

 private:
  void* m_savedHandlers = nullptr;
  void* m_savedFast = nullptr;
};
