// The text built-ins. Every draw_text* handler first turns argument 2 (any
// kind of value) into a text of its own, then reads the other arguments; the
// measuring handlers take a string argument and measure a copy of it.
#include "graphics/text_builtins.h"

#include <cstdint>

#include "base/mem_alloc.h"
#include "graphics/graphics_builtins.h"
#include "graphics/text.h"
#include "vm/arg_readers.h"
#include "vm/rvalue.h"
#include "vm/value_new_text.h"

namespace {

// Connects the script's text calls and the engine's direct text calls to the GR_Text layer.
// Handlers get a text they own, either argument 2 turned into text by ArgText or a TextCopy of a
// string argument, pass it on with the numbers and free it on return. The Graphics_ functions do
// the same for C++ callers. Forms that lack a separation or wrap width pass -1 for it.
// Text_RegisterBuiltins walks one table to give the handlers their script names, and the text
// layer keeps the font and alignment that the setters change.
#define TEXT_HANDLER(name) \
  void name([[maybe_unused]] RValue* result, [[maybe_unused]] CInstance* self, [[maybe_unused]] CInstance* other, \
            [[maybe_unused]] int argc, [[maybe_unused]] RValue* args)

// The capacity handed to the conversion for the buffer it makes.
constexpr uint32_t kTextStartCapacity = 1024;

void setReal(RValue* result, double value) {
  // Whatever the slot held is released before it is overwritten with the number.
  RValue_Release(result);
  RValue_SetReal(result, value);
}

// Short readers that keep the long calls below legible: a float, an int, and a colour as the
// unsigned bits of an int.
float F(const RValue* args, int i) { return Arg_GetFloat(args, i); }
int I(const RValue* args, int i) { return Arg_GetInt32(args, i); }
uint32_t C(const RValue* args, int i) { return uint32_t(Arg_GetInt32(args, i)); }

// The text of argument 2, owned for the handler's call.
class ArgText {
 public:
  // The conversion hands its buffer back through the pointer's address. The argument value itself
  // is left to the caller, so numbers and strings alike end as a text this object must free.
  explicit ArgText(const RValue* args) { Value_ToNewText(&args[2], kTextStartCapacity, &m_text); }
  ~ArgText() { MemFree(m_text); }
  // Copying is forbidden because two objects would free the same buffer.
  ArgText(const ArgText&) = delete;
  ArgText& operator=(const ArgText&) = delete;
  const char* get() const { return m_text; }

 private:
  char* m_text = nullptr;
};

// A copy of a borrowed text, freed with the object.
class TextCopy {
 public:
  // The string given in is only borrowed; with a copy, the text layer works on memory that stays
  // valid until this object goes.
  explicit TextCopy(const char* text) : m_text(String_Duplicate(text)) {}
  ~TextCopy() { MemFree(m_text); }
  TextCopy(const TextCopy&) = delete;
  TextCopy& operator=(const TextCopy&) = delete;
  const char* get() const { return m_text; }

 private:
  char* m_text;
};

TEXT_HANDLER(F_DrawSetFont) { GR_Text_SetFont(I(args, 0)); }
TEXT_HANDLER(F_DrawSetHAlign) { GR_Text_SetHAlign(I(args, 0)); }
TEXT_HANDLER(F_DrawSetVAlign) { GR_Text_SetVAlign(I(args, 0)); }

TEXT_HANDLER(F_StringWidth) {
  TextCopy text(Arg_GetString(args, 0));
  // The -1 values mean no separation and no wrapping, so only line breaks in the text itself split
  // it.
  setReal(result, GR_Text_Width(text.get(), -1, -1));
}
TEXT_HANDLER(F_StringHeight) {
  TextCopy text(Arg_GetString(args, 0));
  setReal(result, GR_Text_Height(text.get(), -1, -1));
}
TEXT_HANDLER(F_StringWidthExt) {
  TextCopy text(Arg_GetString(args, 0));
  // The separation is passed on for the sake of the signature, but GR_Text_Width does not use it;
  // only the wrap width changes the answer.
  setReal(result, GR_Text_Width(text.get(), I(args, 1), I(args, 2)));
}
TEXT_HANDLER(F_StringHeightExt) {
  TextCopy text(Arg_GetString(args, 0));
  // Here the separation counts: three lines in a font 20 high with separation 15 give 20 + 15 x 2
  // = 50.
  setReal(result, GR_Text_Height(text.get(), I(args, 1), I(args, 2)));
}

TEXT_HANDLER(F_DrawText) {
  // A statement of its own, so the conversion is finished before the numbers are read; inside the
  // call below, C++ leaves the order of the readers open. The same holds for the other draw
  // handlers.
  ArgText text(args);
  GR_Text_Draw(F(args, 0), F(args, 1), text.get(), -1, -1);
}
TEXT_HANDLER(F_DrawTextExt) {
  ArgText text(args);
  // The Ext forms put separation and wrap width at 3 and 4, right after the text, which moves the
  // arguments that follow up by two.
  GR_Text_Draw(F(args, 0), F(args, 1), text.get(), I(args, 3), I(args, 4));
}
TEXT_HANDLER(F_DrawTextColour) {
  ArgText text(args);
  // Four corner colours, then the alpha. These forms take colour and alpha from the script and not
  // from the drawing state.
  GR_Text_DrawColour(F(args, 0), F(args, 1), text.get(), -1, -1, C(args, 3), C(args, 4), C(args, 5), C(args, 6),
                     F(args, 7));
}
TEXT_HANDLER(F_DrawTextExtColour) {
  ArgText text(args);
  GR_Text_DrawColour(F(args, 0), F(args, 1), text.get(), I(args, 3), I(args, 4), C(args, 5), C(args, 6), C(args, 7),
                     C(args, 8), F(args, 9));
}
TEXT_HANDLER(F_DrawTextTransformed) {
  ArgText text(args);
  GR_Text_DrawTransformed(F(args, 0), F(args, 1), text.get(), -1, -1, F(args, 3), F(args, 4), F(args, 5));
}
TEXT_HANDLER(F_DrawTextExtTransformed) {
  ArgText text(args);
  GR_Text_DrawTransformed(F(args, 0), F(args, 1), text.get(), I(args, 3), I(args, 4), F(args, 5), F(args, 6),
                          F(args, 7));
}
TEXT_HANDLER(F_DrawTextTransformedColour) {
  ArgText text(args);
  // Arguments 3 to 5 are the two scales and the angle in degrees, ahead of the colours.
  GR_Text_DrawTransformedColour(F(args, 0), F(args, 1), text.get(), -1, -1, F(args, 3), F(args, 4), F(args, 5),
                                C(args, 6), C(args, 7), C(args, 8), C(args, 9), F(args, 10));
}
TEXT_HANDLER(F_DrawTextExtTransformedColour) {
  ArgText text(args);
  GR_Text_DrawTransformedColour(F(args, 0), F(args, 1), text.get(), I(args, 3), I(args, 4), F(args, 5), F(args, 6),
                                F(args, 7), C(args, 8), C(args, 9), C(args, 10), C(args, 11), F(args, 12));
}

// One script name with its handler. The argument count must be one more than the highest index the
// handler reads, as nothing in the handlers checks it.
struct TextRow {
  const char* name;
  BuiltinFunction handler;
  int argCount;
};

// Both spellings, colour and color, share a handler, so a change to one count has to be made in
// both rows. The longest form reads up to index 12 and therefore has 13.
const TextRow kTextRows[] = {
    {"draw_set_font", F_DrawSetFont, 1},
    {"draw_set_halign", F_DrawSetHAlign, 1},
    {"draw_set_valign", F_DrawSetVAlign, 1},
    {"string_width", F_StringWidth, 1},
    {"string_height", F_StringHeight, 1},
    {"string_width_ext", F_StringWidthExt, 3},
    {"string_height_ext", F_StringHeightExt, 3},
    {"draw_text", F_DrawText, 3},
    {"draw_text_ext", F_DrawTextExt, 5},
    {"draw_text_colour", F_DrawTextColour, 8},
    {"draw_text_color", F_DrawTextColour, 8},
    {"draw_text_ext_colour", F_DrawTextExtColour, 10},
    {"draw_text_ext_color", F_DrawTextExtColour, 10},
    {"draw_text_transformed", F_DrawTextTransformed, 6},
    {"draw_text_ext_transformed", F_DrawTextExtTransformed, 8},
    {"draw_text_transformed_colour", F_DrawTextTransformedColour, 11},
    {"draw_text_transformed_color", F_DrawTextTransformedColour, 11},
    {"draw_text_ext_transformed_colour", F_DrawTextExtTransformedColour, 13},
    {"draw_text_ext_transformed_color", F_DrawTextExtTransformedColour, 13},
};

}  // namespace

void Text_RegisterBuiltins() {
  for (const TextRow& row : kTextRows) Graphics_SetBuiltin(row.name, row.handler, row.argCount);
}

void Graphics_DrawText(float x, float y, const char* text) {
  TextCopy copy(text);
  GR_Text_Draw(x, y, copy.get(), -1, -1);
}

void Graphics_DrawTextColour(float x, float y, const char* text, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                             float alpha) {
  // Forwards the text as it is; the Ext form makes the copy, so the text is duplicated once and
  // not twice.
  Graphics_DrawTextExtColour(x, y, text, -1, -1, c1, c2, c3, c4, alpha);
}

void Graphics_DrawTextExtColour(float x, float y, const char* text, int separation, int wrapWidth, uint32_t c1,
                                uint32_t c2, uint32_t c3, uint32_t c4, float alpha) {
  TextCopy copy(text);
  GR_Text_DrawColour(x, y, copy.get(), separation, wrapWidth, c1, c2, c3, c4, alpha);
}

void Graphics_DrawTextTransformed(float x, float y, const char* text, float xscale, float yscale, float angleDeg) {
  TextCopy copy(text);
  GR_Text_DrawTransformed(x, y, copy.get(), -1, -1, xscale, yscale, angleDeg);
}

void Graphics_DrawTextTransformedColour(float x, float y, const char* text, float xscale, float yscale,
                                        float angleDeg, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                                        float alpha) {
  Graphics_DrawTextExtTransformedColour(x, y, text, -1, -1, xscale, yscale, angleDeg, c1, c2, c3, c4, alpha);
}

void Graphics_DrawTextExtTransformedColour(float x, float y, const char* text, int separation, int wrapWidth,
                                           float xscale, float yscale, float angleDeg, uint32_t c1, uint32_t c2,
                                           uint32_t c3, uint32_t c4, float alpha) {
  // Lives until the end of the function, which covers the whole draw call.
  TextCopy copy(text);
  GR_Text_DrawTransformedColour(x, y, copy.get(), separation, wrapWidth, xscale, yscale, angleDeg, c1, c2, c3, c4,
                                alpha);
}

void Graphics_SetFont(int font) { GR_Text_SetFont(font); }
void Graphics_SetHAlign(int align) { GR_Text_SetHAlign(align); }
void Graphics_SetVAlign(int align) { GR_Text_SetVAlign(align); }
