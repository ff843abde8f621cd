// Named constants for run-time name lookups (asset_get_index, key names of
// options.ini): the built-in rows, the platform rows and the game's own.
// Later rows hide earlier ones with the same name.
#pragma once

struct RValue;

enum ConstantAssetKind {
  CONSTANT_ASSET_SPRITE,
  CONSTANT_ASSET_LEGACY_SOUND,
  CONSTANT_ASSET_OBJECT,
  CONSTANT_ASSET_SOUND,
  CONSTANT_ASSET_BACKGROUND,
  CONSTANT_ASSET_PATH,
  CONSTANT_ASSET_FONT,
  CONSTANT_ASSET_TIMELINE,
  CONSTANT_ASSET_SCRIPT,
  CONSTANT_ASSET_ROOM,
  CONSTANT_ASSET_SHADER,
  CONSTANT_ASSET_KINDS
};
// Name lookups of the asset tables, in the order Constant_Find asks them;
// each owner installs its own (-1 when the name is not one of its assets).
extern int (*g_ConstantAssetFinders[CONSTANT_ASSET_KINDS])(const char* name);

// Adds the built-in rows. layerFormat comes from the header of the game being
// started; steam is the -steam switch.
void Constant_InitBuiltins(bool layerFormat, bool steam);
void Code_Constant_Add(const char* name, const RValue* value);
void Constant_AddReal(const char* name, double value);
// An asset index, else the newest constant of exactly that name; value is
// the number -1 when nothing matches.
bool Constant_Find(const char* name, RValue* value);
const RValue* Constant_FindNoCase(const char* name);
// Defines the game's declared constants (value texts are not read) as the
// number 0; a name that is no identifier (after trimming) stops start-up.
bool Code_Constant_Prepare(const char* const* names, int count);
void Constant_Clear();
int Constant_Count();
// Row i in table order (name and value stay owned by the table).
void Constant_At(int i, const char** name, const RValue** value);
