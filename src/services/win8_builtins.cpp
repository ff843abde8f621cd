/*
 * Points a whole family of win8_ names at one shared handler. Win8_RegisterBuiltins walks a table
 * of names and argument counts and hands each row to Function_Add with the same function, so
 * calling one of them ends in a console line and the number 0.
 */
#include "services/win8_builtins.h"

#include "base/console.h"
#include "vm/function_table.h"
#include "vm/rvalue.h"

namespace {

// Neither the arguments nor their count are looked at, which lets one body serve rows of 0 to 8
// arguments. The result is emptied and then set to 0, so an expression using the return value
// still gets a number.
void F_Win8NotSupported(RValue* result, CInstance*, CInstance*, int, RValue*) {
  g_OutputConsole->Output("Windows8 functionality not supported\n");
  RValue_Free(result);
  RValue_SetReal(result, 0.0);
}

}  // namespace

void Win8_RegisterBuiltins() {
  static const struct {
    const char* name;
    int argCount;
  } kRows[] = {
      {"win8_livetile_tile_notification", 4},
      {"win8_livetile_tile_clear", 0},
      {"win8_livetile_badge_notification", 1},
      {"win8_livetile_badge_clear", 0},
      {"win8_livetile_queue_enable", 1},
      {"win8_appbar_enable", 1},
      {"win8_appbar_add_element", 6},
      {"win8_appbar_remove_element", 1},
      {"win8_share_image", 3},
      {"win8_share_screenshot", 2},
      {"win8_share_file", 3},
      {"win8_share_url", 3},
      {"win8_share_text", 3},
      {"win8_settingscharm_add_entry", 2},
      {"win8_settingscharm_add_html_entry", 3},
      {"win8_settingscharm_add_xaml_entry", 4},
      {"win8_settingscharm_set_xaml_property", 4},
      {"win8_settingscharm_get_xaml_property", 3},
      {"win8_settingscharm_remove_entry", 1},
      {"win8_search_enable", 1},
      {"win8_search_disable", 0},
      {"win8_search_add_suggestions", 1},
      {"win8_device_touchscreen_available", 0},
      {"win8_secondarytile_pin", 8},
      {"win8_secondarytile_delete", 1},
      {"win8_secondarytile_badge_notification", 2},
      {"win8_livetile_notification_begin", 1},
      {"win8_livetile_notification_secondary_begin", 2},
      {"win8_livetile_notification_expiry", 1},
      {"win8_livetile_notification_tag", 1},
      {"win8_livetile_notification_text_add", 1},
      {"win8_livetile_notification_image_add", 1},
      {"win8_livetile_notification_end", 0},
  };
  for (const auto& row : kRows) Function_Add(row.name, F_Win8NotSupported, row.argCount);
}
