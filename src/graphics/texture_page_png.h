// Installs libpng as the renderer's decoder of PNG texture pages (size at
// load, pixels when the GPU copy is first made).
#pragma once

void GR_TexturePage_InstallPNGHooks();
