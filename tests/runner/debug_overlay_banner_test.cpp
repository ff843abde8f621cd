// Following the overlay's tap sequences: progress, tolerance, reset on a
// wrong tap, completion.
#include "runner/debug_overlay_banner.h"

#include <gtest/gtest.h>

namespace {

TEST(DebugOverlayTaps, SequencesCompleteOnlyInOrderAndWithinTolerance) {
  struct Case {
    const char* name;
    const TapStep* steps;
    int n;
    int offset;     // added to every cell (within the tolerance of 1 or not)
    int wrongAt;    // index of a tap sent to the far corner first, -1 none
    bool complete;  // the last tap completes the sequence
  } const cases[] = {
      {"banner exactly", kBannerTaps, 7, 0, -1, true},
      {"banner one cell off", kBannerTaps, 7, 1, -1, true},
      {"banner two cells off", kBannerTaps, 7, 2, -1, false},
      {"banner with a wrong tap", kBannerTaps, 7, 0, 3, false},
      {"menu exactly", kMenuTaps, 8, 0, -1, true},
      {"menu with a wrong first tap", kMenuTaps, 8, 0, 0, true},
      {"menu with a wrong tap late", kMenuTaps, 8, 0, 6, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int progress = 0;
    bool done = false;
    for (int i = 0; i < c.n; ++i) {
      if (i == c.wrongAt) {
        const TapStep& s = c.steps[i];
        EXPECT_FALSE(DebugOverlay_FollowTap(c.steps, c.n, &progress, s.x < 5 ? 9 : 0, s.y < 5 ? 9 : 0));
        EXPECT_EQ(progress, 0) << "a wrong tap resets the progress";
      }
      const int x = c.steps[i].x + (c.steps[i].x < 5 ? c.offset : -c.offset);
      const int y = c.steps[i].y + (c.steps[i].y < 5 ? c.offset : -c.offset);
      done = DebugOverlay_FollowTap(c.steps, c.n, &progress, x, y);
      if (i + 1 < c.n) EXPECT_FALSE(done) << "tap " << i;
    }
    EXPECT_EQ(done, c.complete);
    if (c.complete) EXPECT_EQ(progress, 0) << "completion resets the progress";
  }
}

}  // namespace
