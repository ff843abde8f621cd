// Glyph coverage of the debug overlay font for character codes 32..126:
// 13 rows of 8 hexadecimal coverage levels (0 empty .. f full) per glyph.
#pragma once

extern const char* const kDebugFontRows[95][13];
