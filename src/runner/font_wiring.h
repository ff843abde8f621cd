// The runner's side of fonts: the FONT chunk reader, the font textures of
// graphics start-up, the font rows of the resource built-ins with their two
// switches, and the frame counter the glyph cache stamps its cells with.
#pragma once

// Called from Runner_InstallServices.
void Font_InstallRunnerWiring();
