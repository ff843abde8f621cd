// Hardware mappings: mapping strings of the game controller mapping format
// ("identifier,name,key:value,..."), parsed into a list, newest first, that
// gives generic joysticks the standard pad layout. Mappings come from the
// runner's own text, "gamecontrollerdb.txt", SDL_GAMECONTROLLERCONFIG and game
// code; nothing removes them (the list lives to the end of the process).
// Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr int kGamepadMappingEntryCount = 21;
// This platform's code in the "platform" key: only mappings naming it match.
constexpr int kGamepadPlatformLinux = 6;

enum GamepadMappingKind : int8_t { MAPPING_NONE = 0, MAPPING_AXIS = 1, MAPPING_BUTTON = 2, MAPPING_HAT = 3 };

struct GamepadMappingEntry {
  int8_t kind = MAPPING_NONE;
  int32_t index = -1;    // raw axis, button or hat index; -1 when none
  int32_t hatMask = -1;  // 1 up, 2 right, 4 down, 8 left; -1 when none
};

struct GamepadMapping {
  GamepadMapping* next = nullptr;  // the mapping added before this one
  std::string identifier;          // 32 hexadecimal digits for joysticks
  std::string name;
  int platform = -1;  // -1 no platform key; 0 Windows, 1 Mac OS X, 6 Linux
  GamepadMappingEntry entries[kGamepadMappingEntryCount];
};

// The key table in entry order: 0..15 and 20 are buttons, 16..19 axes.
extern const char* const kGamepadMappingKeys[kGamepadMappingEntryCount];

// Parses one mapping string and puts the mapping at the head of the list;
// null (and nothing added) when the text lacks a first and a second comma.
// The caller logs that failure.
GamepadMapping* Gamepad_AddMapping(const char* text);
// Each line of `length` bytes of text (lines cut at CR and LF, "#" lines
// skipped); a line without two commas is logged. Returns the count added.
int Gamepad_ParseMappings(const char* text, size_t length);
// The file from the save area, else the game folder; 0 when neither has it.
int Gamepad_LoadMappingFile(const char* name);
// The newest Linux mapping whose identifier is the 32 lower-case digits of
// the 16 bytes of `guid` in memory order (compared case-insensitively).
const GamepadMapping* Gamepad_FindMapping(const uint8_t guid[16]);
const GamepadMapping* Gamepad_MappingList();
// One line per mapping, newest first; the empty text without mappings.
std::string Gamepad_ListMappings();
// A generic joystick's readings through `m`: the 17 standard buttons (a, b, x,
// y, shoulders, triggers, guide, start, sticks, pad, back) and every raw
// button no entry used as a button; the 4 stick axes and every raw axis no
// entry used as an axis. `hats` are direction masks (1 up, 2 right, 4 down,
// 8 left). An entry naming an input the device lacks reads 0.
void DInput_ApplyMapping(const GamepadMapping& m, const std::vector<float>& rawButtons,
                         const std::vector<float>& rawAxes, const std::vector<int>& hats,
                         std::vector<float>* buttons, std::vector<float>* axes);
// Without a mapping: the raw buttons, then four per hat (up, right, down,
// left), and the raw axes.
void DInput_RawLayout(const std::vector<float>& rawButtons, const std::vector<float>& rawAxes,
                      const std::vector<int>& hats, std::vector<float>* buttons, std::vector<float>* axes);
// The runner's own mapping text (a comment line and Windows mappings).
extern const char kGamepadOwnMappings[];
