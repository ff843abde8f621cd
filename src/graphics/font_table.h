// The font table: the game data's fonts (FONT chunk) first, then fonts added
// at run time, by font id. Slots are never reused: adds always append, and a
// deleted font leaves its slot empty. Run-time fonts are named "__newfont%d".
#pragma once
#include <cstddef>
#include <cstdint>

class CFontBV;
struct FontDataView;

// Opens FreeType (a failure is only logged) and empties the table.
void Font_Init();
// Replaces the table by the FONT chunk at `chunkOffset` (the payload's
// offset in `data`) of `length` bytes; false, with a console line naming
// FONT, the font and what is wrong, when a record does not read.
bool Font_Load(const FontDataView& data, size_t chunkOffset, uint32_t length);
void Font_InitTextures();
// Releases every font's texture, then Font_Init.
void Font_Quit();

int Font_Add(const char* file, int size, bool bold, bool italic, int first, int last);
// Frame i of the sprite stands for entry first + i of the FONT chunk's
// character table (the code first + i past its 256 entries or without one).
int Font_AddSprite(int sprite, int first, int proportional, int separation);
int Font_AddSpriteExt(int sprite, const char* characters, int proportional, int separation);
bool Font_Replace(int index, const char* file, int size, bool bold, bool italic, int first, int last);
bool Font_ReplaceSprite(int index, int sprite, int first, int proportional, int separation);
bool Font_ReplaceSpriteExt(int index, int sprite, const char* characters, int proportional, int separation);
bool Font_Delete(int index);
bool Font_Exists(int index);
CFontBV* Font_Data(int index);
int Font_Find(const char* name);
const char* Font_GetName(int index);
int Font_Count();
