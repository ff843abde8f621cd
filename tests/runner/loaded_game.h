// A fixture for tests that load a gamepack game through the start-up's two
// passes with the runner's real services installed, and free it after.
#pragma once
#include <gtest/gtest.h>

#include <cstring>

#include "base/mem_alloc.h"
#include "gamepack/game_builder.h"
#include "runner/game_file.h"
#include "runner/game_header.h"
#include "runner/game_options.h"
#include "runner/runner_services.h"
#include "test_console.h"
#include "vm/constants.h"
#include "vm/function_table.h"

class LoadedGameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_RunnerServices = RunnerServices{};
    Runner_InstallServices();
  }
  void TearDown() override {
    if (g_RunnerServices.graphicsFreeAll != nullptr) g_RunnerServices.graphicsFreeAll();
    GameData_Free();
    GameHeader_Free();
    GameOptions_Free();
    Function_Clear();
    Constant_Clear();
    GameData_ClearChunkReaders();
    g_RunnerServices = RunnerServices{};
  }
  // Both passes over a copy of the file, as start-up runs them; before
  // that, what shutdown frees of a previous game (the graphics first, then
  // the image their pages lie in) when `shutdownFirst` is on.
  bool Load(const gamepack::Bytes& file, bool shutdownFirst = false) {
    if (shutdownFirst) g_RunnerServices.graphicsFreeAll();
    GameData_Free();
    auto* copy = static_cast<uint8_t*>(MemAlloc(uint32_t(file.size()), __FILE__, __LINE__, false));
    std::memcpy(copy, file.data(), file.size());
    g_GameData.image = copy;
    g_GameData.imageSize = uint32_t(file.size());
    return PrescanGameData(copy, uint32_t(file.size())) && LoadGameData();
  }
  ConsoleCapture console;
};
