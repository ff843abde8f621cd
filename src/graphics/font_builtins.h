// The font rows of the resource built-ins (font_exists ... font_get_dynamic_texture_size)
// and the two switches they keep for fonts added afterwards.
#pragma once
#include <cstdint>

void Font_RegisterBuiltins();
// The switches: anti-aliasing of added fonts (on) and the dynamic font
// texture size (1024) at game start; Font_ResetSwitches restores both.
bool Font_AddAntialiasEnabled();
int32_t Font_DynamicTextureSize();
void Font_ResetSwitches();
