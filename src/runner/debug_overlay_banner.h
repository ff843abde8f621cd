// The overlay's banner (the runner's version and the game's name, a CLOSE
// button, a menu switching the frames-per-second line and the audio view)
// and the hidden tap sequences that show it. Main thread only.
#pragma once
#include <cstdint>

// One step of a tap sequence: a cell of the 10 x 10 grid over the
// application surface and how many cells off a tap may land in either
// direction.
struct TapStep {
  int x, y, tolerance;
};
// The fixed sequences: 7 taps show the banner, then 8 taps open its menu.
extern const TapStep kBannerTaps[7];
extern const TapStep kMenuTaps[8];

// Follows a tap at grid cell (x, y) through `steps` (count `n`): a tap
// within tolerance of step *progress advances it, any other tap resets it to
// 0. True (progress reset) when the sequence is complete.
bool DebugOverlay_FollowTap(const TapStep* steps, int n, int* progress, int x, int y);

// Step 4 of the overlay's end of frame: a release of device 0's left button
// this frame acts on the banner, its menu or the sequence in progress.
void DebugOverlay_HandleTaps();
// Draws the banner (flag 1) and its menu (flag 8) between Begin and End.
void DebugOverlay_DrawBanner();
