// The start-up splash (skipped with -headless by its caller).
#pragma once

// Shows the runner's own picture when `ownImage`, else the game folder's
// splash.png when there is one; nothing without a device or a picture.
void ShowSplash(bool ownImage);
// Frees the runner's own picture, kept between passes once made; graphics
// shutdown calls it before the textures go.
void Splash_Free();
