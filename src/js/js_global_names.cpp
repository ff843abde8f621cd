// The built-in variables reached through the global scope rather than
// through each instance: instances get accessors for every other built-in
// variable.
#include <cstring>

#include "js/js_runtime.h"

namespace {

// Searched in this order, byte for byte.
const char* const kGlobalBuiltinNames[] = {
    "application_surface", "argument", "argument0", "argument1", "argument10", "argument11", "argument12",
    "argument13", "argument14", "argument15", "argument2", "argument3", "argument4", "argument5", "argument6",
    "argument7", "argument8", "argument9", "argument_count", "argument_relative", "async_load",
    "background_alpha", "background_blend", "background_color", "background_colour", "background_foreground",
    "background_height", "background_hspeed", "background_htiled", "background_index", "background_showcolor",
    "background_showcolour", "background_visible", "background_vspeed", "background_vtiled",
    "background_width", "background_x", "background_xscale", "background_y", "background_yscale",
    "browser_height", "browser_width", "caption_health", "caption_lives", "caption_score", "current_day",
    "current_hour", "current_minute", "current_month", "current_second", "current_time", "current_weekday",
    "current_year", "cursor_sprite", "debug_mode", "delta_time", "display_aa", "error_last", "error_occurred",
    "event_action", "event_number", "event_object", "event_type", "fps", "fps_real", "game_display_name",
    "game_id", "game_project_name", "game_save_id", "brenvik_version", "health", "iap_data", "instance_count",
    "instance_id", "keyboard_key", "keyboard_lastchar", "keyboard_lastkey", "keyboard_string", "lives",
    "mouse_button", "mouse_lastbutton", "mouse_x", "mouse_y", "os_browser", "os_device", "os_type",
    "os_version", "pointer_invalid", "pointer_null", "program_directory", "room", "room_caption",
    "room_first", "room_height", "room_last", "room_persistent", "room_speed", "room_width", "score",
    "secure_mode", "show_health", "show_lives", "show_score", "temp_directory", "transition_color",
    "transition_kind", "transition_steps", "undefined", "view_angle", "view_current", "view_enabled",
    "view_hborder", "view_hport", "view_hspeed", "view_hview", "view_object", "view_surface_id",
    "view_camera", "view_vborder", "view_visible", "view_vspeed", "view_wport", "view_wview", "view_xport",
    "view_xview", "view_yport", "view_yview",
};

}  // namespace

// Splits the built-in variables between two owners: makeBuiltinsObject puts a row on "bv" when
// this returns true, and build() in the instance accessors takes the row when it returns false.
// Both also require a name and a getter, so a usable row lands in exactly one place. Adding a name
// to the table therefore removes that property from instances: "room" is found on "bv", while "x",
// which is not listed, becomes an accessor on each instance.
bool JS_IsGlobalBuiltinName(const char* name) {
  // strcmp must not be given null. Both callers skip rows without a name before asking, so false
  // here does not turn a nameless row into an instance variable.
  if (name == nullptr) return false;
  // A linear scan, since the table is not fully sorted ("view_camera" follows "view_surface_id")
  // and a binary search could miss entries. The callers ask while building their objects, not on
  // each variable access.
  for (const char* entry : kGlobalBuiltinNames) {
    // The whole name must match, case included: "argument1" does not match the entry "argument10",
    // nor "Room" the entry "room".
    if (std::strcmp(entry, name) == 0) return true;
  }
  return false;
}
