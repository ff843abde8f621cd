// The text drawing state, the default font and the line splitter.
#include <cstring>
#include <memory>
#include <string>

#include "base/embedded_images.h"
#include "base/file_system.h"
#include "graphics/font.h"
#include "graphics/font_table.h"
#include "graphics/graphics_start_hooks.h"
#include "graphics/primitives.h"
#include "graphics/text.h"
#include "graphics/texture_page.h"
#include "vm/utf8_text.h"

namespace {

int s_font = -1;
int s_halign = 0;
int s_valign = 0;
std::unique_ptr<CFontBV> s_defaultFont;
int s_debugTexture = -1;  // the debug image's texture, held by the default font
CFontBV* s_fontInUse = nullptr;

int shiftOf(uint16_t code) { return s_fontInUse != nullptr ? s_fontInUse->GlyphShift(code) : 0; }

// The lines up to each carriage return or line feed; CR LF and LF CR are one break.
void splitAtBreaks(TextLineList* list, int n) {
  uint16_t* buf = list->buffer.data();
  int start = 0;
  while (start < n) {
    int end = start;
    while (end < n && buf[end] != 10 && buf[end] != 13) ++end;
    list->lines.push_back(buf + start);
    if (end >= n) break;
    const uint16_t c = buf[end];
    buf[end] = 0;
    if (end + 1 < n && ((c == 13 && buf[end + 1] == 10) || (c == 10 && buf[end + 1] == 13))) buf[++end] = 0;
    start = end + 1;
  }
}

// Lines of at most `wrap` pixels broken at spaces and line feeds. Leading
// spaces stay in a line but are not measured; carriage returns are ordinary
// characters here. Kept on purpose: when not even the first character of a
// line fits, that line and the rest of the text give no lines at all.
void splitWrapped(TextLineList* list, int n, int wrap) {
  uint16_t* buf = list->buffer.data();
  int start = 0;
  while (start < n) {
    int at = start;
    while (at < n && buf[at] == ' ') ++at;
    int sum = 0;
    while (at < n && buf[at] != 10) {
      sum += shiftOf(buf[at]);
      if (sum >= wrap) {
        if (sum == wrap) ++at;  // an exact fit keeps the character
        break;
      }
      ++at;
    }
    int end;
    if (at < n && buf[at] == 10) {
      end = at;
    } else if (at == start) {
      return;
    } else if (at < n && buf[at] != ' ') {
      int space = at - 1;
      while (space >= start && buf[space] != ' ') --space;
      if (space >= start) {
        at = space;
      } else {
        // One word longer than the width stays whole.
        while (at < n && buf[at] != ' ' && buf[at] != 10) ++at;
      }
      end = at;
    } else {
      end = at;
    }
    if (at < n && buf[at] != 10) {
      while (end > start && buf[end - 1] == ' ') --end;
    }
    buf[end] = 0;
    if (end > start) list->lines.push_back(buf + start);
    start = at + 1;
  }
}

}  // namespace

int UTF16_Length(const uint16_t* text) {
  if (text == nullptr) return 0;
  int n = 0;
  while (text[n] != 0) ++n;
  return n;
}

void GR_Text_SetFont(int font) {
  if (Font_Exists(font)) {
    s_font = font;
    return;
  }
  s_font = -1;
  GR_Text_DefaultFont();
}

void GR_Text_SetHAlign(int align) { s_halign = align >= 0 && align <= 2 ? align : 0; }
void GR_Text_SetVAlign(int align) { s_valign = align >= 0 && align <= 2 ? align : 0; }
int GR_Text_GetFont() { return s_font; }
int GR_Text_GetHAlign() { return s_halign; }
int GR_Text_GetVAlign() { return s_valign; }

void GR_Text_ResetState() {
  s_font = -1;
  s_halign = 0;
  s_valign = 0;
  GR_ResetDrawColour();
}

void GR_Text_Reset() {
  if (s_fontInUse == s_defaultFont.get()) s_fontInUse = nullptr;
  s_defaultFont.reset();
  if (s_debugTexture >= 0) GR_Texture_Free(s_debugTexture);
  s_debugTexture = -1;
  GR_Text_ResetState();
}

void GR_Text_DefaultFont() {
  if (s_defaultFont) return;
  s_defaultFont = std::make_unique<CFontBV>();
  if (g_GraphicsHooks.layerFormat) {
    s_defaultFont->InitBuiltin();
    return;
  }
  uint32_t size = 0;
  const uint8_t* image = EmbeddedImages_Get(kEmbeddedDebugFont, &size);
  s_debugTexture = image != nullptr ? GR_Texture_CreateFromBlock(image, size) : -1;
  s_defaultFont->InitDebug(s_debugTexture);
}

CFontBV* GR_Text_CurrentFont() {
  CFontBV* font = Font_Exists(s_font) ? Font_Data(s_font) : nullptr;
  if (font == nullptr) {
    // Kept on purpose: a font deleted after draw_set_font falls back without an error.
    GR_Text_DefaultFont();
    font = s_defaultFont.get();
  }
  s_fontInUse = font;
  return font;
}

void GR_Text_SplitLines(const char* text, int wrapWidth, TextLineList* list) {
  list->lines.clear();
  list->buffer.clear();
  if (text == nullptr) return;
  std::string copy(text);
  const int n = ConvertHashNewlines(copy.data());
  if (n <= 0) return;
  list->buffer.resize(size_t(n) + 1);
  const char* cursor = copy.c_str();
  for (int i = 0; i < n; ++i) list->buffer[size_t(i)] = UTF8_Decode(&cursor);
  list->buffer[size_t(n)] = 0;
  if (wrapWidth < 0) {
    splitAtBreaks(list, n);
  } else {
    splitWrapped(list, n, wrapWidth);
  }
}

int GR_Text_Width(const char* text, int ignored, int wrapWidth) {
  (void)ignored;
  CFontBV* font = GR_Text_CurrentFont();
  TextLineList list;
  GR_Text_SplitLines(text, wrapWidth, &list);
  int widest = 0;
  for (const uint16_t* line : list.lines) {
    const int w = font->TextWidth(line);
    if (w > widest) widest = w;
  }
  return widest;
}

int GR_Text_Height(const char* text, int separation, int wrapWidth) {
  CFontBV* font = GR_Text_CurrentFont();
  TextLineList list;
  GR_Text_SplitLines(text, wrapWidth, &list);
  if (list.Count() == 0) return 0;
  const int height = font->GetHeight(nullptr);
  if (separation < 0) separation = height;
  return height + separation * (list.Count() - 1);
}
