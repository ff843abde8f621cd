// Handlers read their arguments in order with the typed readers; reports are
// not fatal and the game goes on.
#include "graphics/font_builtins.h"

#include "graphics/font.h"
#include "graphics/font_table.h"
#include "graphics/sprite.h"
#include "vm/arg_readers.h"
#include "vm/error.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"

namespace {

// Both switches live for the whole run and are changed only by the two setter handlers and
// Font_ResetSwitches, which repeats these starting values; keep the two places in step.
bool s_addAntialias = true;
int32_t s_dynamicTextureSize = 1024;

// Every handler built with this macro has the same signature, which is what lets them all go
// through Function_Add. The bodies rely on the parameter names result, argc and args.
#define FONT_HANDLER(name) void name(RValue* result, CInstance*, CInstance*, int argc, RValue* args)

// The release comes first so that a value already held by result is let go before the number
// overwrites it. That also makes it fine to call twice, as the handlers do that preset 0 and then
// store the real outcome.
void setReal(RValue* result, double value) {
  RValue_Release(result);
  RValue_SetReal(result, value);
}

FONT_HANDLER(F_FontExists) {
  (void)argc;
  setReal(result, Font_Exists(Arg_GetInt32(args, 0)) ? 1 : 0);
}

FONT_HANDLER(F_FontGetName) {
  (void)argc;
  // This is the table's name for the slot, such as "__newfont3"; a missing font gives
  // "<undefined>".
  RValue_SetString(result, Font_GetName(Arg_GetInt32(args, 0)));
}

FONT_HANDLER(F_FontGetFontName) {
  (void)argc;
  // Unlike F_FontGetName this reads the name kept in the font itself, and a missing font gives an
  // empty string.
  const CFontBV* f = Font_Data(Arg_GetInt32(args, 0));
  RValue_SetString(result, f != nullptr ? f->GetName() : "");
}

// The size, style and range queries: `none` for a missing font.
template <int (*Read)(const CFontBV&), int None>
FONT_HANDLER(F_FontQuery) {
  (void)argc;
  // Read and None are template arguments, so each query registered below becomes its own function
  // with the handler signature. Size, bold and italic use 0 for a missing font, first and last use
  // -1.
  const CFontBV* f = Font_Data(Arg_GetInt32(args, 0));
  setReal(result, f != nullptr ? Read(*f) : None);
}
// Free functions, because the template parameter takes a plain function pointer and not a member
// function.
int fontSize(const CFontBV& f) { return f.GetSize(); }
int fontBold(const CFontBV& f) { return f.GetBold() ? 1 : 0; }
int fontItalic(const CFontBV& f) { return f.GetItalic() ? 1 : 0; }
int fontFirst(const CFontBV& f) { return f.GetFirst(); }
int fontLast(const CFontBV& f) { return f.GetLast(); }

FONT_HANDLER(F_FontAddEnableAA) {
  (void)argc;
  s_addAntialias = Arg_GetBool(args, 0);
  setReal(result, 0);
}

FONT_HANDLER(F_FontAddGetEnableAA) {
  (void)argc;
  (void)args;
  setReal(result, s_addAntialias ? 1 : 0);
}

FONT_HANDLER(F_FontAdd) {
  (void)argc;
  const char* file = Arg_GetString(args, 0);
  const int size = Arg_GetInt32(args, 1);
  const bool bold = Arg_GetBool(args, 2);
  const bool italic = Arg_GetBool(args, 3);
  const int first = Arg_GetInt32(args, 4);
  const int last = Arg_GetInt32(args, 5);
  // Font_Add appends a slot even when the file cannot be opened, so the result is still an index,
  // of a font without glyphs.
  setReal(result, Font_Add(file, size, bold, italic, first, last));
}

// font_add_sprite (first character) and font_add_sprite_ext (character text).
template <bool Ext>
FONT_HANDLER(F_FontAddSprite) {
  (void)argc;
  const int sprite = Arg_GetInt32(args, 0);
  // Argument 1 is text in one form and a number in the other. The variable that does not apply
  // gets a placeholder, which the choice of call below never passes on.
  const char* characters = Ext ? Arg_GetString(args, 1) : nullptr;
  const int first = Ext ? 0 : Arg_GetInt32(args, 1);
  const int proportional = Arg_GetBool(args, 2) ? 1 : 0;
  const int separation = Arg_GetInt32(args, 3);
  // Checked before anything is added, so a missing sprite takes up no font slot.
  if (!Sprite_Exists(sprite)) {
    Error_Report("Trying to create font from non-existing sprite.", false);
    setReal(result, -1);
    return;
  }
  setReal(result, Ext ? Font_AddSpriteExt(sprite, characters, proportional, separation)
                      : Font_AddSprite(sprite, first, proportional, separation));
}

template <bool Ext>
FONT_HANDLER(F_FontReplaceSprite) {
  (void)argc;
  const int font = Arg_GetInt32(args, 0);
  const int sprite = Arg_GetInt32(args, 1);
  // The arguments are those of F_FontAddSprite moved up by one, since the font index comes first.
  const char* characters = Ext ? Arg_GetString(args, 2) : nullptr;
  const int first = Ext ? 0 : Arg_GetInt32(args, 2);
  const int proportional = Arg_GetBool(args, 3) ? 1 : 0;
  const int separation = Arg_GetInt32(args, 4);
  // Preset to 0, so the early return below needs no result of its own.
  setReal(result, 0);
  if (!Font_Exists(font)) Error_Report("Trying to replace non-existing font.", false);
  if (!Sprite_Exists(sprite)) {
    Error_Report("Trying to replace font from non-existing sprite.", false);
    return;
  }
  const bool ok = Ext ? Font_ReplaceSpriteExt(font, sprite, characters, proportional, separation)
                      : Font_ReplaceSprite(font, sprite, first, proportional, separation);
  setReal(result, ok ? 1 : 0);
}

FONT_HANDLER(F_FontDelete) {
  (void)argc;
  const int font = Arg_GetInt32(args, 0);
  setReal(result, 0);
  if (!Font_Exists(font)) {
    Error_Report("Trying to delete non-existing font.", false);
    return;
  }
  setReal(result, Font_Delete(font) ? 1 : 0);
}

FONT_HANDLER(F_FontSetDynamicTextureSize) {
  (void)argc;
  // Stored unchecked; InitFreeType turns a negative size into 0, which makes a font without a
  // texture.
  s_dynamicTextureSize = Arg_GetInt32(args, 0);
  setReal(result, 0);
}

FONT_HANDLER(F_FontGetDynamicTextureSize) {
  (void)argc;
  (void)args;
  setReal(result, s_dynamicTextureSize);
}

}  // namespace

// The two getters have the signatures of the addAntialias and dynamicTextureSize entries in
// FontHooks.
bool Font_AddAntialiasEnabled() { return s_addAntialias; }
int32_t Font_DynamicTextureSize() { return s_dynamicTextureSize; }
void Font_ResetSwitches() {
  s_addAntialias = true;
  s_dynamicTextureSize = 1024;
}

void Font_RegisterBuiltins() {
  // The handlers do not look at argc, so the count given here must equal the number of arguments
  // each one reads, for example 6 for font_add, which reads 0 to 5.
  Function_Add("font_name", F_FontGetName, 1);
  Function_Add("font_get_name", F_FontGetName, 1);
  Function_Add("font_exists", F_FontExists, 1);
  Function_Add("font_get_fontname", F_FontGetFontName, 1);
  Function_Add("font_get_size", F_FontQuery<fontSize, 0>, 1);
  Function_Add("font_get_bold", F_FontQuery<fontBold, 0>, 1);
  Function_Add("font_get_italic", F_FontQuery<fontItalic, 0>, 1);
  Function_Add("font_get_first", F_FontQuery<fontFirst, -1>, 1);
  Function_Add("font_get_last", F_FontQuery<fontLast, -1>, 1);
  Function_Add("font_add_enable_aa", F_FontAddEnableAA, 1);
  Function_Add("font_add_get_enable_aa", F_FontAddGetEnableAA, 0);
  Function_Add("font_add", F_FontAdd, 6);
  Function_Add("font_add_sprite", F_FontAddSprite<false>, 4);
  Function_Add("font_add_sprite_ext", F_FontAddSprite<true>, 4);
  Function_Add("font_replace_sprite", F_FontReplaceSprite<false>, 5);
  Function_Add("font_replace_sprite_ext", F_FontReplaceSprite<true>, 5);
  Function_Add("font_delete", F_FontDelete, 1);
  Function_Add("font_set_dynamic_texture_size", F_FontSetDynamicTextureSize, 1);
  Function_Add("font_get_dynamic_texture_size", F_FontGetDynamicTextureSize, 0);
}
