/*
 * Keeps the table of named constants: an append-only list of name and value pairs, filled from a
 * built-in list and by callers, and searched by name. Entries sit in two parallel arrays that grow
 * together, and the additions here all go through Code_Constant_Add. Names are not checked for
 * duplicates on the way in; the searches run from the newest entry back, so a later addition hides
 * an earlier one of the same name. Constant_Find asks the installed asset finders before it looks
 * at the table, while Constant_FindNoCase reads the table alone. Constant_Clear gives back the
 * entries and leaves an empty table that can be filled again. There is no locking around this
 * shared state.
 */
#include "vm/constants.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "base/mem_alloc.h"
#include "base/message_box.h"
#include "vm/rvalue.h"

// Slots for name lookups owned by other code, all null at start. Constant_Find calls them in slot
// order and takes the first result of 0 or more, so the slot number decides which finder wins when
// two know the same name. A finder must return a negative number for a name it does not know.
// Constant_Clear leaves these slots as they are.
int (*g_ConstantAssetFinders[CONSTANT_ASSET_KINDS])(const char* name) = {};

namespace {

// Says under which Constant_InitBuiltins flags a row is registered: kLayerFormat needs layerFormat
// true, kOldFormat needs it false, and kNoSteam needs steam false. kAlways matches none of the
// tests there and so passes. A new group needs its own test in that function, or its rows will be
// registered under all flags.
enum RowGroup { kAlways, kLayerFormat, kOldFormat, kNoSteam };

// One built-in constant. Rows hold plain numbers only; a constant of another kind has to be added
// at run time through Code_Constant_Add.
struct BuiltinRow {
  // The exact, case-sensitive spelling Constant_Find matches. It points at a literal, and the
  // table stores a duplicate, so Constant_Clear does not free this one.
  const char* name;
  // Several names may share a value, as vk_enter and vk_return do with 13, because lookups go from
  // name to value and not back. Colours keep red in the lowest byte and blue in the highest of
  // three: c_red is 255 and c_blue is 255 * 65536 = 16711680. So c_orange, 4235519, is 64 * 65536
  // + 160 * 256 + 255, which is red 255, green 160, blue 64.
  double value;
  // Tested by Constant_InitBuiltins alone; it is not stored in the table, so a registered constant
  // no longer tells which group it came from.
  RowGroup group;
};

// In registration order; pi is the single-precision pi widened to double, and
// the audio_* rows are there twice on purpose.
const BuiltinRow kBuiltinRows[] = {
    {"self", -1, kAlways},
    {"other", -2, kAlways},
    {"all", -3, kAlways},
    {"noone", -4, kAlways},
    {"global", -5, kAlways},
    {"local", -7, kAlways},
    {"true", 1, kAlways},
    {"false", 0, kAlways},
    {"pi", 3.1415927410125732, kAlways},
    {"pr_pointlist", 1, kAlways},
    {"pr_linelist", 2, kAlways},
    {"pr_linestrip", 3, kAlways},
    {"pr_trianglelist", 4, kAlways},
    {"pr_trianglestrip", 5, kAlways},
    {"pr_trianglefan", 6, kAlways},
    {"c_aqua", 16776960, kAlways},
    {"c_black", 0, kAlways},
    {"c_blue", 16711680, kAlways},
    {"c_dkgray", 4210752, kAlways},
    {"c_fuchsia", 16711935, kAlways},
    {"c_gray", 8421504, kAlways},
    {"c_green", 32768, kAlways},
    {"c_lime", 65280, kAlways},
    {"c_ltgray", 12632256, kAlways},
    {"c_maroon", 128, kAlways},
    {"c_navy", 8388608, kAlways},
    {"c_olive", 32896, kAlways},
    {"c_purple", 8388736, kAlways},
    {"c_red", 255, kAlways},
    {"c_silver", 12632256, kAlways},
    {"c_teal", 8421376, kAlways},
    {"c_white", 16777215, kAlways},
    {"c_yellow", 65535, kAlways},
    {"c_orange", 4235519, kAlways},
    {"bm_normal", 0, kAlways},
    {"bm_add", 1, kAlways},
    {"bm_max", 2, kAlways},
    {"bm_subtract", 3, kAlways},
    {"bm_zero", 1, kAlways},
    {"bm_one", 2, kAlways},
    {"bm_src_color", 3, kAlways},
    {"bm_src_colour", 3, kAlways},
    {"bm_inv_src_color", 4, kAlways},
    {"bm_inv_src_colour", 4, kAlways},
    {"bm_src_alpha", 5, kAlways},
    {"bm_inv_src_alpha", 6, kAlways},
    {"bm_dest_alpha", 7, kAlways},
    {"bm_inv_dest_alpha", 8, kAlways},
    {"bm_dest_color", 9, kAlways},
    {"bm_dest_colour", 9, kAlways},
    {"bm_inv_dest_colour", 10, kAlways},
    {"bm_src_alpha_sat", 11, kAlways},
    {"tf_point", 0, kLayerFormat},
    {"tf_linear", 1, kLayerFormat},
    {"tf_anisotropic", 2, kLayerFormat},
    {"mip_off", 0, kLayerFormat},
    {"mip_on", 1, kLayerFormat},
    {"mip_markedonly", 2, kLayerFormat},
    {"audio_falloff_none", 0, kAlways},
    {"audio_falloff_inverse_distance", 1, kAlways},
    {"audio_falloff_inverse_distance_clamped", 2, kAlways},
    {"audio_falloff_linear_distance", 3, kAlways},
    {"audio_falloff_linear_distance_clamped", 4, kAlways},
    {"audio_falloff_exponent_distance", 5, kAlways},
    {"audio_falloff_exponent_distance_clamped", 6, kAlways},
    {"audio_old_system", 0, kAlways},
    {"audio_new_system", 1, kAlways},
    {"audio_mono", 0, kAlways},
    {"audio_stereo", 1, kAlways},
    {"audio_3d", 2, kAlways},
    {"fa_left", 0, kAlways},
    {"fa_center", 1, kAlways},
    {"fa_right", 2, kAlways},
    {"fa_top", 0, kAlways},
    {"fa_middle", 1, kAlways},
    {"fa_bottom", 2, kAlways},
    {"mb_any", -1, kAlways},
    {"mb_none", 0, kAlways},
    {"mb_left", 1, kAlways},
    {"mb_right", 2, kAlways},
    {"mb_middle", 3, kAlways},
    {"vk_nokey", 0, kAlways},
    {"vk_anykey", 1, kAlways},
    {"vk_enter", 13, kAlways},
    {"vk_return", 13, kAlways},
    {"vk_shift", 16, kAlways},
    {"vk_control", 17, kAlways},
    {"vk_alt", 18, kAlways},
    {"vk_escape", 27, kAlways},
    {"vk_space", 32, kAlways},
    {"vk_backspace", 8, kAlways},
    {"vk_tab", 9, kAlways},
    {"vk_pause", 19, kAlways},
    {"vk_printscreen", 44, kAlways},
    {"vk_left", 37, kAlways},
    {"vk_right", 39, kAlways},
    {"vk_up", 38, kAlways},
    {"vk_down", 40, kAlways},
    {"vk_home", 36, kAlways},
    {"vk_end", 35, kAlways},
    {"vk_delete", 46, kAlways},
    {"vk_insert", 45, kAlways},
    {"vk_pageup", 33, kAlways},
    {"vk_pagedown", 34, kAlways},
    {"vk_f1", 112, kAlways},
    {"vk_f2", 113, kAlways},
    {"vk_f3", 114, kAlways},
    {"vk_f4", 115, kAlways},
    {"vk_f5", 116, kAlways},
    {"vk_f6", 117, kAlways},
    {"vk_f7", 118, kAlways},
    {"vk_f8", 119, kAlways},
    {"vk_f9", 120, kAlways},
    {"vk_f10", 121, kAlways},
    {"vk_f11", 122, kAlways},
    {"vk_f12", 123, kAlways},
    {"vk_numpad0", 96, kAlways},
    {"vk_numpad1", 97, kAlways},
    {"vk_numpad2", 98, kAlways},
    {"vk_numpad3", 99, kAlways},
    {"vk_numpad4", 100, kAlways},
    {"vk_numpad5", 101, kAlways},
    {"vk_numpad6", 102, kAlways},
    {"vk_numpad7", 103, kAlways},
    {"vk_numpad8", 104, kAlways},
    {"vk_numpad9", 105, kAlways},
    {"vk_divide", 111, kAlways},
    {"vk_multiply", 106, kAlways},
    {"vk_subtract", 109, kAlways},
    {"vk_add", 107, kAlways},
    {"vk_decimal", 110, kAlways},
    {"vk_lshift", 160, kAlways},
    {"vk_lcontrol", 162, kAlways},
    {"vk_lalt", 164, kAlways},
    {"vk_rshift", 161, kAlways},
    {"vk_rcontrol", 163, kAlways},
    {"vk_ralt", 165, kAlways},
    {"gp_face1", 32769, kAlways},
    {"gp_face2", 32770, kAlways},
    {"gp_face3", 32771, kAlways},
    {"gp_face4", 32772, kAlways},
    {"gp_shoulderl", 32773, kAlways},
    {"gp_shoulderr", 32774, kAlways},
    {"gp_shoulderlb", 32775, kAlways},
    {"gp_shoulderrb", 32776, kAlways},
    {"gp_select", 32777, kAlways},
    {"gp_start", 32778, kAlways},
    {"gp_stickl", 32779, kAlways},
    {"gp_stickr", 32780, kAlways},
    {"gp_padu", 32781, kAlways},
    {"gp_padd", 32782, kAlways},
    {"gp_padl", 32783, kAlways},
    {"gp_padr", 32784, kAlways},
    {"gp_axislh", 32785, kAlways},
    {"gp_axislv", 32786, kAlways},
    {"gp_axisrh", 32787, kAlways},
    {"gp_axisrv", 32788, kAlways},
    {"ev_create", 0, kAlways},
    {"ev_destroy", 1, kAlways},
    {"ev_clean_up", 12, kAlways},
    {"ev_step", 3, kAlways},
    {"ev_alarm", 2, kAlways},
    {"ev_keyboard", 5, kAlways},
    {"ev_mouse", 6, kAlways},
    {"ev_collision", 4, kAlways},
    {"ev_other", 7, kAlways},
    {"ev_draw", 8, kAlways},
    {"ev_keypress", 9, kAlways},
    {"ev_keyrelease", 10, kAlways},
    {"ev_trigger", 11, kAlways},
    {"ev_cleanup", 12, kLayerFormat},
    {"ev_gesture", 13, kLayerFormat},
    {"ev_pre_create", 14, kLayerFormat},
    {"ev_left_button", 0, kAlways},
    {"ev_right_button", 1, kAlways},
    {"ev_middle_button", 2, kAlways},
    {"ev_no_button", 3, kAlways},
    {"ev_left_press", 4, kAlways},
    {"ev_right_press", 5, kAlways},
    {"ev_middle_press", 6, kAlways},
    {"ev_left_release", 7, kAlways},
    {"ev_right_release", 8, kAlways},
    {"ev_middle_release", 9, kAlways},
    {"ev_mouse_enter", 10, kAlways},
    {"ev_mouse_leave", 11, kAlways},
    {"ev_global_press", 12, kAlways},
    {"ev_global_release", 13, kAlways},
    {"ev_joystick1_left", 16, kAlways},
    {"ev_joystick1_right", 17, kAlways},
    {"ev_joystick1_up", 18, kAlways},
    {"ev_joystick1_down", 19, kAlways},
    {"ev_joystick1_button1", 21, kAlways},
    {"ev_joystick1_button2", 22, kAlways},
    {"ev_joystick1_button3", 23, kAlways},
    {"ev_joystick1_button4", 24, kAlways},
    {"ev_joystick1_button5", 25, kAlways},
    {"ev_joystick1_button6", 26, kAlways},
    {"ev_joystick1_button7", 27, kAlways},
    {"ev_joystick1_button8", 28, kAlways},
    {"ev_joystick2_left", 31, kAlways},
    {"ev_joystick2_right", 32, kAlways},
    {"ev_joystick2_up", 33, kAlways},
    {"ev_joystick2_down", 34, kAlways},
    {"ev_joystick2_button1", 36, kAlways},
    {"ev_joystick2_button2", 37, kAlways},
    {"ev_joystick2_button3", 38, kAlways},
    {"ev_joystick2_button4", 39, kAlways},
    {"ev_joystick2_button5", 40, kAlways},
    {"ev_joystick2_button6", 41, kAlways},
    {"ev_joystick2_button7", 42, kAlways},
    {"ev_joystick2_button8", 43, kAlways},
    {"ev_global_left_button", 50, kAlways},
    {"ev_global_right_button", 51, kAlways},
    {"ev_global_middle_button", 52, kAlways},
    {"ev_global_left_press", 53, kAlways},
    {"ev_global_right_press", 54, kAlways},
    {"ev_global_middle_press", 55, kAlways},
    {"ev_global_left_release", 56, kAlways},
    {"ev_global_right_release", 57, kAlways},
    {"ev_global_middle_release", 58, kAlways},
    {"ev_mouse_wheel_up", 60, kAlways},
    {"ev_mouse_wheel_down", 61, kAlways},
    {"ev_outside", 0, kAlways},
    {"ev_boundary", 1, kAlways},
    {"ev_game_start", 2, kAlways},
    {"ev_game_end", 3, kAlways},
    {"ev_room_start", 4, kAlways},
    {"ev_room_end", 5, kAlways},
    {"ev_no_more_lives", 6, kAlways},
    {"ev_animation_end", 7, kAlways},
    {"ev_end_of_path", 8, kAlways},
    {"ev_no_more_health", 9, kAlways},
    {"ev_user0", 10, kAlways},
    {"ev_user1", 11, kAlways},
    {"ev_user2", 12, kAlways},
    {"ev_user3", 13, kAlways},
    {"ev_user4", 14, kAlways},
    {"ev_user5", 15, kAlways},
    {"ev_user6", 16, kAlways},
    {"ev_user7", 17, kAlways},
    {"ev_user8", 18, kAlways},
    {"ev_user9", 19, kAlways},
    {"ev_user10", 20, kAlways},
    {"ev_user11", 21, kAlways},
    {"ev_user12", 22, kAlways},
    {"ev_user13", 23, kAlways},
    {"ev_user14", 24, kAlways},
    {"ev_user15", 25, kAlways},
    {"ev_close_button", 30, kAlways},
    {"ev_step_normal", 0, kAlways},
    {"ev_step_begin", 1, kAlways},
    {"ev_step_end", 2, kAlways},
    {"ev_gesture_tap", 0, kLayerFormat},
    {"ev_gesture_double_tap", 1, kLayerFormat},
    {"ev_gesture_drag_start", 2, kLayerFormat},
    {"ev_gesture_dragging", 3, kLayerFormat},
    {"ev_gesture_drag_end", 4, kLayerFormat},
    {"ev_gesture_flick", 5, kLayerFormat},
    {"ev_gesture_pinch_start", 6, kLayerFormat},
    {"ev_gesture_pinch_in", 7, kLayerFormat},
    {"ev_gesture_pinch_out", 8, kLayerFormat},
    {"ev_gesture_pinch_end", 9, kLayerFormat},
    {"ev_gesture_rotate_start", 10, kLayerFormat},
    {"ev_gesture_rotating", 11, kLayerFormat},
    {"ev_gesture_rotate_end", 12, kLayerFormat},
    {"ev_global_gesture_tap", 64, kLayerFormat},
    {"ev_global_gesture_double_tap", 65, kLayerFormat},
    {"ev_global_gesture_drag_start", 66, kLayerFormat},
    {"ev_global_gesture_dragging", 67, kLayerFormat},
    {"ev_global_gesture_drag_end", 68, kLayerFormat},
    {"ev_global_gesture_flick", 69, kLayerFormat},
    {"ev_global_gesture_pinch_start", 70, kLayerFormat},
    {"ev_global_gesture_pinch_in", 71, kLayerFormat},
    {"ev_global_gesture_pinch_out", 72, kLayerFormat},
    {"ev_global_gesture_pinch_end", 73, kLayerFormat},
    {"ev_global_gesture_rotate_start", 74, kLayerFormat},
    {"ev_global_gesture_rotating", 75, kLayerFormat},
    {"ev_global_gesture_rotate_end", 76, kLayerFormat},
    {"ev_async", 62, kAlways},
    {"ev_dialog", 63, kAlways},
    {"ev_gui", 64, kAlways},
    {"ev_iap", 66, kAlways},
    {"ev_cloud", 67, kAlways},
    {"ev_networking", 68, kAlways},
    {"ev_steam", 69, kAlways},
    {"ev_social", 70, kAlways},
    {"ev_push_notification", 71, kAlways},
    {"ev_save_load", 72, kAlways},
    {"ev_audio_recording", 73, kAlways},
    {"ev_audio_playback", 74, kAlways},
    {"ev_system_event", 75, kAlways},
    {"ty_real", 0, kAlways},
    {"ty_string", 1, kAlways},
    {"dll_cdecl", 0, kNoSteam},
    {"dll_stdcall", 1, kNoSteam},
    {"fa_readonly", 1, kAlways},
    {"fa_hidden", 2, kAlways},
    {"fa_sysfile", 4, kAlways},
    {"fa_volumeid", 8, kAlways},
    {"fa_directory", 16, kAlways},
    {"fa_archive", 32, kAlways},
    {"cr_default", 0, kAlways},
    {"cr_none", -1, kAlways},
    {"cr_arrow", -2, kAlways},
    {"cr_cross", -3, kAlways},
    {"cr_beam", -4, kAlways},
    {"cr_size_nesw", -6, kAlways},
    {"cr_size_ns", -7, kAlways},
    {"cr_size_nwse", -8, kAlways},
    {"cr_size_we", -9, kAlways},
    {"cr_uparrow", -10, kAlways},
    {"cr_hourglass", -11, kAlways},
    {"cr_drag", -12, kAlways},
    {"cr_nodrop", -13, kAlways},
    {"cr_hsplit", -14, kAlways},
    {"cr_vsplit", -15, kAlways},
    {"cr_multidrag", -16, kAlways},
    {"cr_sqlwait", -17, kAlways},
    {"cr_no", -18, kAlways},
    {"cr_appstart", -19, kAlways},
    {"cr_help", -20, kAlways},
    {"cr_handpoint", -21, kAlways},
    {"cr_size_all", -22, kAlways},
    {"pt_shape_pixel", 0, kAlways},
    {"pt_shape_disk", 1, kAlways},
    {"pt_shape_square", 2, kAlways},
    {"pt_shape_line", 3, kAlways},
    {"pt_shape_star", 4, kAlways},
    {"pt_shape_circle", 5, kAlways},
    {"pt_shape_ring", 6, kAlways},
    {"pt_shape_sphere", 7, kAlways},
    {"pt_shape_flare", 8, kAlways},
    {"pt_shape_spark", 9, kAlways},
    {"pt_shape_explosion", 10, kAlways},
    {"pt_shape_cloud", 11, kAlways},
    {"pt_shape_smoke", 12, kAlways},
    {"pt_shape_snow", 13, kAlways},
    {"ps_distr_linear", 0, kAlways},
    {"ps_distr_gaussian", 1, kAlways},
    {"ps_distr_invgaussian", 2, kAlways},
    {"ps_shape_rectangle", 0, kAlways},
    {"ps_shape_ellipse", 1, kAlways},
    {"ps_shape_diamond", 2, kAlways},
    {"ps_shape_line", 3, kAlways},
    {"ps_force_constant", 0, kAlways},
    {"ps_force_linear", 1, kAlways},
    {"ps_force_quadratic", 2, kAlways},
    {"ps_deflect_vertical", 0, kAlways},
    {"ps_deflect_horizontal", 1, kAlways},
    {"ps_change_all", 0, kAlways},
    {"ps_change_shape", 1, kAlways},
    {"ps_change_motion", 2, kAlways},
    {"ef_explosion", 0, kAlways},
    {"ef_ring", 1, kAlways},
    {"ef_ellipse", 2, kAlways},
    {"ef_firework", 3, kAlways},
    {"ef_smoke", 4, kAlways},
    {"ef_smokeup", 5, kAlways},
    {"ef_star", 6, kAlways},
    {"ef_spark", 7, kAlways},
    {"ef_flare", 8, kAlways},
    {"ef_cloud", 9, kAlways},
    {"ef_rain", 10, kAlways},
    {"ef_snow", 11, kAlways},
    {"display_landscape", 0, kAlways},
    {"display_portrait", 1, kAlways},
    {"display_landscape_flipped", 2, kAlways},
    {"display_portrait_flipped", 3, kAlways},
    {"os_unknown", -1, kAlways},
    {"os_win32", 0, kAlways},
    {"os_windows", 0, kAlways},
    {"os_macosx", 1, kAlways},
    {"os_psp", 2, kOldFormat},
    {"os_ios", 3, kAlways},
    {"os_android", 4, kAlways},
    {"os_symbian", 5, kAlways},
    {"os_linux", 6, kAlways},
    {"os_winphone", 7, kAlways},
    {"os_tizen", 8, kAlways},
    {"os_win8native", 9, kAlways},
    {"os_wiiu", 10, kAlways},
    {"os_3ds", 11, kAlways},
    {"os_psvita", 12, kAlways},
    {"os_bb10", 13, kAlways},
    {"os_ps4", 14, kAlways},
    {"os_xboxone", 15, kAlways},
    {"os_ps3", 16, kAlways},
    {"os_xbox360", 17, kAlways},
    {"os_uwp", 18, kAlways},
    {"os_tvos", 20, kAlways},
    {"phy_joint_anchor_1_x", 0, kAlways},
    {"phy_joint_anchor_1_y", 1, kAlways},
    {"phy_joint_anchor_2_x", 2, kAlways},
    {"phy_joint_anchor_2_y", 3, kAlways},
    {"phy_joint_reaction_force_x", 4, kAlways},
    {"phy_joint_reaction_force_y", 5, kAlways},
    {"phy_joint_reaction_torque", 6, kAlways},
    {"phy_joint_angle", 8, kAlways},
    {"phy_joint_motor_speed", 7, kAlways},
    {"phy_joint_motor_torque", 9, kAlways},
    {"phy_joint_max_motor_torque", 10, kAlways},
    {"phy_joint_translation", 11, kAlways},
    {"phy_joint_speed", 12, kAlways},
    {"phy_joint_motor_force", 13, kAlways},
    {"phy_joint_max_motor_force", 14, kAlways},
    {"phy_joint_length_1", 15, kAlways},
    {"phy_joint_length_2", 16, kAlways},
    {"phy_joint_damping_ratio", 17, kAlways},
    {"phy_joint_frequency", 18, kAlways},
    {"phy_debug_render_shapes", 1, kAlways},
    {"phy_debug_render_joints", 2, kAlways},
    {"phy_debug_render_coms", 4, kAlways},
    {"phy_debug_render_aabb", 8, kAlways},
    {"phy_debug_render_obb", 16, kAlways},
    {"phy_debug_render_core_shapes", 32, kAlways},
    {"phy_debug_render_collision_pairs", 64, kAlways},
    {"audio_falloff_none", 0, kAlways},
    {"audio_falloff_inverse_distance", 1, kAlways},
    {"audio_falloff_inverse_distance_clamped", 2, kAlways},
    {"audio_falloff_linear_distance", 3, kAlways},
    {"audio_falloff_linear_distance_clamped", 4, kAlways},
    {"audio_falloff_exponent_distance", 5, kAlways},
    {"audio_falloff_exponent_distance_clamped", 6, kAlways},
    {"audio_old_system", 0, kAlways},
    {"audio_new_system", 1, kAlways},
    {"audio_mono", 0, kAlways},
    {"audio_stereo", 1, kAlways},
    {"audio_3d", 2, kAlways},
    {"matrix_view", 0, kAlways},
    {"matrix_projection", 1, kAlways},
    {"matrix_world", 2, kAlways},
    {"ov_friends", 0, kAlways},
    {"ov_community", 1, kAlways},
    {"ov_players", 2, kAlways},
    {"ov_settings", 3, kAlways},
    {"ov_gamegroup", 4, kAlways},
    {"ov_achievements", 5, kAlways},
    {"lb_sort_none", 0, kAlways},
    {"lb_sort_ascending", 1, kAlways},
    {"lb_sort_descending", 2, kAlways},
    {"lb_disp_none", 0, kAlways},
    {"lb_disp_numeric", 1, kAlways},
    {"lb_disp_time_sec", 2, kAlways},
    {"lb_disp_time_ms", 3, kAlways},
    {"ugc_result_success", 1, kAlways},
    {"ugc_filetype_community", 0, kAlways},
    {"ugc_filetype_microtrans", 1, kAlways},
    {"ugc_visibility_public", 0, kAlways},
    {"ugc_visibility_friends_only", 1, kAlways},
    {"ugc_visibility_private", 2, kAlways},
    {"ugc_query_RankedByVote", 0, kAlways},
    {"ugc_query_RankedByPublicationDate", 1, kAlways},
    {"ugc_query_AcceptedForGameRankedByAcceptanceDate", 2, kAlways},
    {"ugc_query_RankedByTrend", 3, kAlways},
    {"ugc_query_FavoritedByFriendsRankedByPublicationDate", 4, kAlways},
    {"ugc_query_CreatedByFriendsRankedByPublicationDate", 5, kAlways},
    {"ugc_query_RankedByNumTimesReported", 6, kAlways},
    {"ugc_query_CreatedByFollowedUsersRankedByPublicationDate", 7, kAlways},
    {"ugc_query_NotYetRated", 8, kAlways},
    {"ugc_query_RankedByTotalVotesAsc", 9, kAlways},
    {"ugc_query_RankedByVotesUp", 10, kAlways},
    {"ugc_query_RankedByTextSearch", 11, kAlways},
    {"ugc_sortorder_CreationOrderDesc", 0, kAlways},
    {"ugc_sortorder_CreationOrderAsc", 1, kAlways},
    {"ugc_sortorder_TitleAsc", 2, kAlways},
    {"ugc_sortorder_LastUpdatedDesc", 3, kAlways},
    {"ugc_sortorder_SubscriptionDateDesc", 4, kAlways},
    {"ugc_sortorder_VoteScoreDesc", 5, kAlways},
    {"ugc_sortorder_ForModeration", 6, kAlways},
    {"ugc_list_Published", 0, kAlways},
    {"ugc_list_VotedOn", 1, kAlways},
    {"ugc_list_VotedUp", 2, kAlways},
    {"ugc_list_VotedDown", 3, kAlways},
    {"ugc_list_WillVoteLater", 4, kAlways},
    {"ugc_list_Favorited", 5, kAlways},
    {"ugc_list_Subscribed", 6, kAlways},
    {"ugc_list_UsedOrPlayed", 7, kAlways},
    {"ugc_list_Followed", 8, kAlways},
    {"ugc_match_Items", 0, kAlways},
    {"ugc_match_Items_Mtx", 1, kAlways},
    {"ugc_match_Items_ReadyToUse", 2, kAlways},
    {"ugc_match_Collections", 3, kAlways},
    {"ugc_match_Artwork", 4, kAlways},
    {"ugc_match_Videos", 5, kAlways},
    {"ugc_match_Screenshots", 6, kAlways},
    {"ugc_match_AllGuides", 7, kAlways},
    {"ugc_match_WebGuides", 8, kAlways},
    {"ugc_match_IntegratedGuides", 9, kAlways},
    {"ugc_match_UsableInGame", 10, kAlways},
    {"ugc_match_ControllerBindings", 11, kAlways},
    {"timezone_local", 0, kAlways},
    {"timezone_utc", 1, kAlways},
    {"buffer_fixed", 0, kAlways},
    {"buffer_grow", 1, kAlways},
    {"buffer_wrap", 2, kAlways},
    {"buffer_fast", 3, kAlways},
    {"buffer_vbuffer", 4, kAlways},
    {"buffer_network", 5, kAlways},
    {"buffer_u8", 1, kAlways},
    {"buffer_s8", 2, kAlways},
    {"buffer_u16", 3, kAlways},
    {"buffer_s16", 4, kAlways},
    {"buffer_u32", 5, kAlways},
    {"buffer_s32", 6, kAlways},
    {"buffer_f16", 7, kAlways},
    {"buffer_f32", 8, kAlways},
    {"buffer_f64", 9, kAlways},
    {"buffer_bool", 10, kAlways},
    {"buffer_string", 11, kAlways},
    {"buffer_u64", 12, kAlways},
    {"buffer_text", 13, kAlways},
    {"buffer_seek_start", 0, kAlways},
    {"buffer_seek_relative", 1, kAlways},
    {"buffer_seek_end", 2, kAlways},
};

// Entry i is s_names[i] together with s_values[i], and the two arrays must stay the same length
// and order. Each string is a separate allocation owned by the table and freed in Constant_Clear,
// so growing this array moves the pointers but not the strings.
char** s_names = nullptr;
// Values are stored inline, so growth can move them. A pointer to an element handed out by
// Constant_FindNoCase or Constant_At must not be kept across a later addition or Constant_Clear.
RValue* s_values = nullptr;
// Number of filled entries; slots from here up to s_capacity hold nothing to read or release.
int s_count = 0;
// Slots allocated in both arrays, with s_count never above it. It is 0 exactly when no arrays have
// been allocated since start or since the last Constant_Clear, and that makes the next addition
// allocate.
int s_capacity = 0;

// Compares against plain ASCII ranges instead of calling isalpha, so the answer does not depend on
// the locale, and bytes outside ASCII are refused whether char is signed or not.
bool isIdentStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
// Digits are allowed here but not as a first character, so "x2" passes Code_Constant_Prepare and
// "2x" does not.
bool isIdentChar(char c) { return isIdentStart(c) || (c >= '0' && c <= '9'); }

}  // namespace

// Appends the rows that fit the two flags, in table order, without clearing first, so a second
// call adds them all again. Call it before adding constants that should override a built-in,
// because the newest entry wins: a "pi" added afterwards hides the row's value, while one added
// before would be hidden by it.
void Constant_InitBuiltins(bool layerFormat, bool steam) {
  for (const BuiltinRow& row : kBuiltinRows) {
    // The layer-format rows and the old-format rows exclude each other: with layerFormat true
    // tf_point is registered and os_psp is left out, with false it is the other way round.
    if (row.group == kLayerFormat && !layerFormat) continue;
    if (row.group == kOldFormat && layerFormat) continue;
    // Leaves out dll_cdecl and dll_stdcall when steam is true; looking them up then fails like any
    // unknown name, unless a caller or an asset finder supplies them.
    if (row.group == kNoSteam && steam) continue;
    Constant_AddReal(row.name, row.value);
  }
}

// Appends one entry, taking a duplicate of the name and an RValue_Copy of the value. `value` must
// not point into the table itself, for instance a result of Constant_FindNoCase, because the
// growth step may move the array before the value is read. An existing entry with the same name is
// kept and merely hidden, and it still counts in Constant_Count.
void Code_Constant_Add(const char* name, const RValue* value) {
  // Full, which includes the empty table where both numbers are 0. Growth must come before the
  // writes below, since slot s_count does not exist until then.
  if (s_count == s_capacity) {
    // Doubling keeps reallocations rare: the capacity goes 0, 64, 128, 256, so the 65th entry
    // triggers the second growth. The new capacity is set first because both reallocations below
    // compute their size from it.
    s_capacity = s_capacity ? s_capacity * 2 : 64;
    // The first growth passes a null pointer here and for s_values, so QB_REALLOC has to accept
    // null as a request for a new block. The byte size goes through uint32_t and must stay below 4
    // GiB.
    s_names = static_cast<char**>(QB_REALLOC(s_names, static_cast<uint32_t>(sizeof(char*) * s_capacity)));
    // The existing values move as raw bytes, with no RValue_Copy or RValue_Release per element.
    // That holds only as long as an RValue has no pointer into itself.
    s_values = static_cast<RValue*>(QB_REALLOC(s_values, static_cast<uint32_t>(sizeof(RValue) * s_capacity)));
  }
  // A null name is stored as an empty string, so s_names[i] can go straight to strcmp and
  // strcasecmp in the searches, which do not accept null.
  s_names[s_count] = String_Duplicate(name ? name : "");
  RValue_Copy(&s_values[s_count], value);
  // Counted only after both halves are written, so the entry becomes visible to the searches
  // complete.
  ++s_count;
}

// Shortcut for numeric constants: wraps the number in a temporary RValue and hands it to
// Code_Constant_Add, so the same rules on growth and duplicate names apply.
void Constant_AddReal(const char* name, double value) {
  RValue v;
  RValue_SetReal(&v, value);
  Code_Constant_Add(name, &v);
}

// Resolves a name to a value, asset finders first and then the table, with case significant. An
// asset therefore hides a constant of the same name, built-in or not. `value` must be a valid
// pointer, as it is written on every path, even for a null name.
bool Constant_Find(const char* name, RValue* value) {
  // On failure the caller is left with -1 and a false result. Test the result and not the number,
  // since real constants such as `self`, `os_unknown` and `mb_any` are -1 too.
  RValue_SetReal(value, -1.0);
  if (!name) return false;
  for (auto* finder : g_ConstantAssetFinders) {
    // Slots that nobody has filled are skipped, so a lookup works with some or none of the finders
    // installed.
    if (!finder) continue;
    int index = finder(name);
    // 0 is a valid asset index, so only negative results count as not found. With finders
    // returning -1, 0 and 7 in that order, the answer is 0 and the third is not asked.
    if (index >= 0) {
      RValue_SetReal(value, index);
      return true;
    }
  }
  // Runs from the newest entry down so that an override wins. If "speed" sits at entry 10 with 0
  // and again at entry 25 with 4, the search meets entry 25 first and yields 4. A miss costs a
  // comparison with every entry.
  for (int i = s_count - 1; i >= 0; --i) {
    if (std::strcmp(s_names[i], name) == 0) {
      RValue_Copy(value, &s_values[i]);
      return true;
    }
  }
  return false;
}

// Searches the table from the newest entry back, ignoring case and not asking the asset finders.
// Case is ignored for precedence as well: with "Foo" added before "foo", a search for "Foo"
// returns the value of "foo". The result points into s_values, so use it before the next addition
// or Constant_Clear; null means not found or a null name.
const RValue* Constant_FindNoCase(const char* name) {
  if (!name) return nullptr;
  for (int i = s_count - 1; i >= 0; --i) {
    if (strcasecmp(s_names[i], name) == 0) return &s_values[i];
  }
  return nullptr;
}

// Checks each name and registers it with the value 0, so that it resolves before its real value is
// known. Work stops at the first bad name with a message and false, and the names before it stay
// registered. A count of 0 or less registers nothing and returns true.
bool Code_Constant_Prepare(const char* const* names, int count) {
  for (int i = 0; i < count; ++i) {
    // A null entry is treated as an empty name, which then fails the check below instead of
    // reaching strlen.
    const char* begin = names[i] ? names[i] : "";
    const char* end = begin + std::strlen(begin);
    while (begin < end && static_cast<unsigned char>(*begin) <= 32) ++begin;
    while (end > begin && static_cast<unsigned char>(end[-1]) <= 32) --end;
    // After trimming, a name of blanks only has begin equal to end and is refused here. For "
    // speed2 " the range left is the six characters of "speed2", and its first letter passes.
    bool valid = begin < end && isIdentStart(*begin);
    // `valid` is part of the loop condition, so the scan stops at the first bad character and a
    // later good one cannot turn the result true again. A blank inside the name, as in "max
    // speed", is refused because trimming only touches the ends.
    for (const char* p = begin; valid && p < end; ++p) valid = isIdentChar(*p);
    if (!valid) {
      char message[1024];
      // Shows the name as it was passed in, blanks included, and snprintf cuts the text to fit the
      // buffer, so a very long name cannot overrun it.
      std::snprintf(message, sizeof message, "Constant name %s  is not valid.", names[i] ? names[i] : "");
      ShowFatalMessage(message);
      return false;
    }
    char* trimmed = static_cast<char*>(QB_ALLOC(static_cast<uint32_t>(end - begin + 1)));
    std::memcpy(trimmed, begin, static_cast<size_t>(end - begin));
    // Adds a placeholder. A later Code_Constant_Add with the same name appends a second entry,
    // which the backward searches reach first; a name that gets no such addition keeps reading as
    // 0. A name equal to a built-in hides that built-in from here on.
    Constant_AddReal(trimmed, 0.0);
    // The table keeps its own duplicate of the name, so the trimmed buffer is needed only for the
    // call above.
    MemFree(trimmed);
  }
  return true;
}

// Frees the strings and releases the values first, because the arrays that lead to them go next.
// Pointers obtained earlier from Constant_FindNoCase or Constant_At are dead afterwards. Built-ins
// go too, so they need a new Constant_InitBuiltins call.
void Constant_Clear() {
  for (int i = 0; i < s_count; ++i) {
    MemFree(s_names[i]);
    RValue_Release(&s_values[i]);
  }
  MemFree(s_names);
  MemFree(s_values);
  s_names = nullptr;
  s_values = nullptr;
  // Count and capacity must drop to 0 together with the null pointers: a leftover capacity would
  // make the next Code_Constant_Add skip the allocation and write through null.
  s_count = 0;
  s_capacity = 0;
}

// Counts hidden duplicates and the placeholders of Code_Constant_Prepare too, so it can exceed the
// number of distinct names. It is the upper bound for walking the table with Constant_At.
int Constant_Count() { return s_count; }

// Reads entry i in the order of addition, oldest first, which is the reverse of the search order;
// a walk that wants the effective value of a repeated name must let the later entry win. Both
// output pointers are written, so neither may be null.
void Constant_At(int i, const char** name, const RValue** value) {
  // An index below 0 or at s_count and beyond gives null for both outputs. On an empty table that
  // covers every index, so the null arrays are not touched.
  const bool inside = i >= 0 && i < s_count;
  *name = inside ? s_names[i] : nullptr;
  *value = inside ? &s_values[i] : nullptr;
}
