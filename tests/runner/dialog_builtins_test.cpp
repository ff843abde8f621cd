// The interaction family's rows, their order and argument counts, in both
// game formats; the file dialog's filter and the result texts cut to fit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/mem_alloc.h"
#include "platform/dialog_process.h"
#include "runner/dialog_builtins.h"
#include "runner/dialog_queue.h"
#include "runner/game_header.h"
#include "runner/runner_text.h"
#include "vm/function_table.h"

namespace {

// One function table entry as the tests compare it. The handler is left out and checked separately
// while the table is read.
struct Row {
  std::string name;
  int argCount;
  bool operator==(const Row& o) const { return name == o.name && argCount == o.argCount; }
};

// Lets gtest print a mismatch as name and count, such as show_text/4, instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Row& r) { return out << r.name << "/" << r.argCount; }

// Builds the expected table in registration order: the common rows, the joysticks for old-format
// games, the tail, then the gestures for layer-format games. Vectors compare position by position,
// so a row that has moved fails just like one that is missing.
std::vector<Row> expectedRows(bool layerFormat) {
  std::vector<Row> rows = {
      {"splash_set_caption", 1}, {"splash_set_fullscreen", 1}, {"splash_set_border", 1},
      {"splash_set_adapt", 1}, {"splash_set_top", 1}, {"splash_set_main", 1}, {"splash_set_cursor", 1},
      {"splash_set_interrupt", 1}, {"splash_set_stop_key", 1}, {"splash_set_stop_mouse", 1},
      {"splash_set_size", 2}, {"splash_set_color", 1}, {"splash_set_scale", 1}, {"splash_show_video", 2},
      {"splash_show_image", 2}, {"splash_show_text", 2}, {"show_image", 3}, {"show_video", 3}, {"show_text", 4},
      {"show_message", 1}, {"show_question", 1}, {"show_message_async", 1}, {"show_question_async", 1},
      {"show_error", 2}, {"show_info", 0}, {"load_info", 1},
      {"highscore_show", 1}, {"highscore_set_background", 1}, {"highscore_set_border", 1},
      {"highscore_set_font", 3}, {"highscore_set_strings", 3}, {"highscore_set_colors", 3},
      {"highscore_show_ext", 7}, {"highscore_clear", 0}, {"highscore_add", 2}, {"highscore_add_current", 0},
      {"highscore_value", 1}, {"highscore_name", 1}, {"draw_highscore", 4},
      {"show_message_ext", 4}, {"message_background", 1}, {"message_button", 1}, {"message_alpha", 1},
      {"message_text_font", 4}, {"message_button_font", 4}, {"message_input_font", 4},
      {"message_mouse_color", 1}, {"message_input_color", 1}, {"message_position", 2}, {"message_size", 2},
      {"message_caption", 2}, {"show_menu", 2}, {"show_menu_pos", 4}, {"get_integer", 2},
      {"get_integer_async", 2}, {"get_string", 2}, {"get_string_async", 2}, {"get_login_async", 2},
      {"get_color", 1}, {"get_open_filename", 2}, {"get_save_filename", 2}, {"get_open_filename_ext", 4},
      {"get_save_filename_ext", 4}, {"get_directory", 1}, {"get_directory_alt", 2},
      {"keyboard_get_numlock", 0}, {"keyboard_set_numlock", 1}, {"keyboard_key_press", 1},
      {"keyboard_key_release", 1}, {"keyboard_set_map", 2}, {"keyboard_get_map", 1}, {"keyboard_unset_map", 0},
      {"keyboard_check", 1}, {"keyboard_check_pressed", 1}, {"keyboard_check_released", 1},
      {"keyboard_check_direct", 1}, {"mouse_check_button", 1}, {"mouse_check_button_pressed", 1},
      {"mouse_check_button_released", 1}, {"mouse_wheel_up", 0}, {"mouse_wheel_down", 0},
  };
  // These 14 rows sit between mouse_wheel_down and keyboard_clear, which is why the tail is a
  // separate list and not part of the first one.
  if (!layerFormat) {
    const std::vector<Row> joysticks = {
        {"joystick_exists", 1}, {"joystick_direction", 1}, {"joystick_name", 1}, {"joystick_axes", 1},
        {"joystick_buttons", 1}, {"joystick_has_pov", 1}, {"joystick_check_button", 2}, {"joystick_xpos", 1},
        {"joystick_ypos", 1}, {"joystick_zpos", 1}, {"joystick_rpos", 1}, {"joystick_upos", 1},
        {"joystick_vpos", 1}, {"joystick_pov", 1},
    };
    rows.insert(rows.end(), joysticks.begin(), joysticks.end());
  }
  const std::vector<Row> tail = {
      {"keyboard_clear", 1}, {"mouse_clear", 1}, {"io_clear", 0}, {"io_handle", 0},
      {"device_mouse_dbclick_enable", 0}, {"keyboard_wait", 0}, {"mouse_wait", 0},
      {"browser_input_capture", 1}, {"gpio_set", 2}, {"gpio_clear", 1}, {"gpio_get", 1},
      {"gpio_set_mode", 2}, {"F_GPIO_Set_Function", 2},
  };
  rows.insert(rows.end(), tail.begin(), tail.end());
  // Layer-format games end the family with the gesture setters and getters.
  if (layerFormat) {
    for (const char* g : {"drag_time", "drag_distance", "flick_speed", "double_tap_time", "double_tap_distance",
                          "pinch_distance", "pinch_angle_towards", "pinch_angle_away", "rotate_time",
                          "rotate_angle", "tap_count"}) {
      // Setter and getter alternate, so drag_time gives gesture_drag_time/1 and then
      // gesture_get_drag_time/0. The 11 names make 22 rows.
      rows.push_back({std::string("gesture_") + g, 1});
      rows.push_back({std::string("gesture_get_") + g, 0});
    }
  }
  return rows;
}

TEST(InteractionRows, NamesCountsAndOrderPerFormat) {
  // The header is a global that other tests read too, so it is put back at the end.
  const GameHeader saved = g_GameHeader;
  for (bool layerFormat : {false, true}) {
    SCOPED_TRACE(layerFormat ? "layer format" : "old format");
    g_GameHeader.layerFormat = layerFormat;
    // The format has to be set before registering, as it decides which rows are added. Without the
    // clear, the second pass would still hold the rows of the first.
    Function_Clear();
    Function_Interaction_Register();
    std::vector<Row> got;
    for (int i = 0; i < Function_Count(); ++i) {
      const char* name = nullptr;
      BuiltinFunction handler = nullptr;
      int argc = 0;
      Function_GetInfo(i, &name, &handler, &argc);
      got.push_back({name, argc});
      // Every row has its handler, the joystick rows the legacy joysticks'.
      EXPECT_NE(handler, Function_NotAvailable) << name;
    }
    EXPECT_EQ(got, expectedRows(layerFormat));
  }
  Function_Clear();
  g_GameHeader = saved;
}

// The filter text is a list of description|pattern pairs. A description left without a pattern
// yields no filter: "A|*.a|B" keeps A and drops B, and a lone description gives nothing.
TEST(FileDialogFilter, EachPairIsOneFilterWithSemicolonsAsBlanks) {
  struct Case {
    const char* filter;
    std::vector<std::string> filters;
  };
  const Case cases[] = {
      {"Images|*.png;*.jpg|All|*", {"--file-filter=Images | *.png *.jpg", "--file-filter=All | *"}},
      {"Text|*.txt", {"--file-filter=Text | *.txt"}},
      {"", {}},
      {"Lonely description", {}},
      {"A|*.a|B", {"--file-filter=A | *.a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    std::vector<std::string> got;
    // The call returns the dialog's whole argument list. Only the filter arguments are picked out,
    // so the others can change without failing this test.
    for (const std::string& a : DialogArgs_File(false, "", c.filter, "")) {
      if (a.rfind("--file-filter=", 0) == 0) got.push_back(a);
    }
    EXPECT_EQ(got, c.filters);
  }
}

TEST(DialogTexts, MarkupAndEscapesStayLiteral) {
  // The input has a literal backslash followed by n, not a line break, so the backslash is
  // doubled. The ampersand must be replaced before the angle brackets or in the same pass, or &lt;
  // would turn into &amp;lt;.
  EXPECT_EQ(DialogBackend_EscapeMarkup("<b>&x\\n'\""), "&lt;b&gt;&amp;x\\\\n&apos;&quot;");
  // The entry's prompt is a mnemonic label: underscores doubled, no markup.
  const std::vector<std::string> entry = DialogArgs_Entry("T", "a_b <c> \\t", "d_e");
  // Checked by position, so the order of the arguments counts as well. The prompt has its
  // underscore and backslash doubled, while the underscore in the entry's initial text stays
  // single.
  EXPECT_EQ(entry[2], "--text=a__b <c> \\\\t");
  EXPECT_EQ(entry[3], "--entry-text=d_e");
}

// Two limits apply, 4096 UTF-16 units and 8193 bytes, and the one reached first decides the cut. A
// character is kept whole or dropped.
TEST(DialogTexts, LongTextsAreCutOnACharacterBoundary) {
  std::string twoByte;
  for (int i = 0; i < 5000; ++i) twoByte += "\xc3\xa9";
  // 4096 units of a two-byte character fit 8193 bytes: the edit's limit holds.
  EXPECT_EQ(Dialog_FitBuffer(twoByte).size(), 8192u);
  std::string threeByte;
  for (int i = 0; i < 3000; ++i) threeByte += "\xe2\x82\xac";
  // 3000 characters are only 3000 units but 9000 bytes, so the byte limit decides. 8193 divides by
  // 3 exactly, so 2731 characters fill it to the last byte.
  EXPECT_EQ(Dialog_FitBuffer(threeByte).size(), 8193u - 8193u % 3);
  std::string fourByte;
  for (int i = 0; i < 3000; ++i) fourByte += "\xf0\x9f\x98\x80";
  // Each is two UTF-16 units: 2048 of them fill the edit.
  EXPECT_EQ(Dialog_FitBuffer(fourByte).size(), 2048u * 4);
  // The text is 4 bytes long. A plain cut at 3 would leave the first byte of the last character on
  // its own, so that character goes entirely.
  EXPECT_EQ(Dialog_FitBuffer("ab\xc3\xa9", 3), "ab");
}

TEST(DialogRequests, AResultForAnUnknownIdIsFreed) {
  // Texts past the pools' sizes, so the tracked totals see them.
  const std::string text(1000, 'x');
  // Taken before either text is copied. Finishing a request hands over ownership of its text, and
  // the test frees nothing itself, so the totals match again only if both calls release what they
  // were given.
  const MemTotals before = MemGetTotals();
  DialogRequest_Finish(123456, 1, Runner_CopyText(text.c_str()));
  DialogRequest_FinishLogin(123457, 2, Runner_CopyText(("ab#" + text).c_str()));
  const MemTotals after = MemGetTotals();
  EXPECT_EQ(after.bytes, before.bytes);
  EXPECT_EQ(after.blocks, before.blocks);
}

}  // namespace
