// Checks that gamepack refuses a section of source with a message naming
// what is wrong.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "gamepack/source.h"

namespace gamepack {

// Builds `sections` after a minimal header and expects an Error whose text
// holds `message`.
inline void ExpectRefused(const char* sections, const char* message) {
  SCOPED_TRACE(sections);
  try {
    BuildFromSource(std::string("[header]\nbytecode 16\nrooms 0\n") + sections);
    ADD_FAILURE() << "built";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
  }
}

}  // namespace gamepack
