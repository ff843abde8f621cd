// A layer-format game for the layer tests: the flag set, the console captured.
#pragma once
#include <gtest/gtest.h>

#include "../support/capture_console.h"
#include "world/world_state.h"

class LayerFormatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = g_OutputConsole;
    g_OutputConsole = &console_;
    g_WorldSettings.layerFormat = true;
  }
  void TearDown() override {
    g_WorldSettings.layerFormat = false;
    g_OutputConsole = saved_;
  }
  CaptureConsole console_;
  tagIConsole* saved_ = nullptr;
};
