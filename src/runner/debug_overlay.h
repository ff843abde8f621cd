// Drawing over the finished frame in window pixels, for the diagnostic views
// (the virtual keys today): between DebugOverlay_Begin and DebugOverlay_End
// vertices are given in window coordinates, top-left origin, with culling,
// the depth test, lighting and fog off and blending on. End puts back every
// state and matrix that Begin changed, the world matrix included. Main thread only; the pair must not
// nest.
#pragma once

void DebugOverlay_Begin();
void DebugOverlay_End();
