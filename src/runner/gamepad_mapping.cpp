/*
 * Reads controller mapping lines of the form "identifier,name,key:value,..." into a linked list
 * and uses them to arrange a joystick's raw readings in a standard order. Text from the built-in
 * table or a file is split into lines, each line becomes one list node, and its fields fill
 * entries that name a raw button, axis or hat direction. New nodes go to the front, so a search by
 * GUID finds the latest source first. A device with a match has its readings arranged through
 * DInput_ApplyMapping, while DInput_RawLayout keeps the raw order and turns hats into buttons.
 */
#include "runner/gamepad_mapping.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/console.h"
#include "base/file_sandbox.h"
#include "base/mem_alloc.h"

// The position of a key is its entry number in a mapping, and kStandardButtons and kStandardAxes
// refer to entries by that number: "leftx" is 16 and "back" is 20. Reordering the names means
// changing both tables. The listing also writes its fields in this order.
const char* const kGamepadMappingKeys[kGamepadMappingEntryCount] = {
    "a",    "b",    "x",      "y",     "leftshoulder", "rightshoulder", "lefttrigger",
    "righttrigger", "guide", "start", "leftstick",    "rightstick",    "dpup",
    "dpdown", "dpleft", "dpright", "leftx", "lefty", "rightx", "righty", "back"};

namespace {

// As nodes are not freed, a pointer handed out by a search stays valid while more mappings are
// added.
GamepadMapping* s_mappings = nullptr;  // newest first; never freed

// A decimal number at `text` as strtol reads it, held to the 32-bit range;
// 0 when there are no digits.
int32_t decimal(const char* text) {
  // Where long has 64 bits, a plain cast would wrap: "5000000000" is held to 2147483647 instead.
  // Reading stops at the first character that is not a digit, which is how "0.4" yields the hat
  // number 0.
  const long v = std::strtol(text, nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return int32_t(v);
}

// An unknown platform name gets the same code as Windows and is listed as such.
// Gamepad_FindMapping accepts the Linux code alone, so the other mappings are kept just for
// listing.
int platformCode(const char* value) {
  if (strcasecmp(value, "mac os x") == 0) return 1;
  if (strcasecmp(value, "linux") == 0) return kGamepadPlatformLinux;
  return 0;  // "windows" and anything else
}

// "b12" becomes button 12 and "a3" axis 3, both with a hat mask of -1 because they have none.
// "h0.8" becomes hat 0 with mask 8. A letter with no number after it gives index 0. The entry is
// overwritten, so when a key occurs twice in a line the later value wins.
void parseValue(GamepadMappingEntry* entry, const char* value) {
  const char kind = value[0];
  if (kind == 'a' || kind == 'b') {
    entry->kind = kind == 'a' ? MAPPING_AXIS : MAPPING_BUTTON;
    entry->index = decimal(value + 1);
    entry->hatMask = -1;
  } else if (kind == 'h') {
    // "h0.4": the hat number from the second character on, the mask from
    // the fourth on, at fixed positions as stored mappings expect. A value
    // shorter than four characters reads its missing parts as 0 rather than
    // past its end.
    const size_t length = std::strlen(value);
    entry->kind = MAPPING_HAT;
    entry->index = decimal(value + 1);
    // The mask is taken from a fixed place, so the hat number has to be a single digit.
    entry->hatMask = length >= 4 ? decimal(value + 3) : 0;
  } else {
    // A value starting with anything else, such as "+a2", is logged and leaves the entry as it
    // was; the rest of the line is still read.
    g_OutputConsole->Output("Unable to parse gamepad mapping value - %s\n", value);
  }
}

// The fields after the name: "key:value" pairs; the first field without a
// colon ends them (so a trailing comma ends them quietly).
void parseFields(GamepadMapping* m, char* fields) {
  // Cuts the text in place by writing terminators over the separators, so it needs a writable
  // buffer that belongs to the caller.
  char* field = fields;
  while (field != nullptr) {
    char* comma = std::strchr(field, ',');
    // The comma is cut before the colon is looked for; otherwise a field without a colon would
    // find the one in the next field.
    if (comma != nullptr) *comma = '\0';
    char* colon = std::strchr(field, ':');
    // The fields after this one are not read, but those already stored stay in the mapping.
    if (colon == nullptr) return;
    *colon = '\0';
    const char* key = field;
    const char* value = colon + 1;
    // The platform is tested before the key table because it belongs to the whole mapping and is
    // not an entry. It may stand anywhere among the fields.
    if (strcasecmp(key, "platform") == 0) {
      m->platform = platformCode(value);
    } else if (value[0] != '\0') {
      // An empty value such as "a:" never gets here, so its entry is left alone. A key missing
      // from the table is passed over without a message.
      for (int i = 0; i < kGamepadMappingEntryCount; ++i) {
        if (strcasecmp(key, kGamepadMappingKeys[i]) == 0) {
          parseValue(&m->entries[i], value);
          break;
        }
      }
    }
    // The comma character is gone by now, but the pointer still marks its place, so the next field
    // starts one past it. Without a comma this was the last field.
    field = comma != nullptr ? comma + 1 : nullptr;
  }
}

// Writes a field in the form parseValue reads, for instance "a:b0," or "dpup:h0.1,". An entry of
// another kind adds nothing, so keys without a value are left out of the listing.
void appendEntry(std::string* out, const char* key, const GamepadMappingEntry& e) {
  // The longest case fits: "rightshoulder" with 13 characters, ":h", two numbers of up to 11
  // characters, a dot and a comma make 39 and the terminator.
  char text[64];
  if (e.kind == MAPPING_AXIS || e.kind == MAPPING_BUTTON) {
    std::snprintf(text, sizeof text, "%s:%c%d,", key, e.kind == MAPPING_AXIS ? 'a' : 'b', e.index);
  } else if (e.kind == MAPPING_HAT) {
    std::snprintf(text, sizeof text, "%s:h%d.%d,", key, e.index, e.hatMask);
  } else {
    return;
  }
  *out += text;
}

}  // namespace

// Takes one mapping line and returns its node, or null when the text is null or has fewer than two
// commas. The text is copied first, because parsing writes into it. "id,Pad,a:b0," has its commas
// at 2 and 6, which gives the identifier "id", the name "Pad" and fields starting at 7.
GamepadMapping* Gamepad_AddMapping(const char* text) {
  if (text == nullptr) return nullptr;
  std::string copy(text);
  const size_t first = copy.find(',');
  if (first == std::string::npos) return nullptr;
  const size_t second = copy.find(',', first + 1);
  if (second == std::string::npos) return nullptr;
  // Allocated after the checks, so a refused line leaves neither a node nor a change to the list.
  auto* m = new GamepadMapping;
  m->identifier = copy.substr(0, first);
  m->name = copy.substr(first + 1, second - first - 1);
  m->next = s_mappings;
  // The node joins the list before its fields are read, so a bad value in the line does not remove
  // the mapping; it just lacks that entry. An older mapping with the same identifier stays in the
  // list behind this one.
  s_mappings = m;
  // With nothing after the second comma this points at the string's terminator, and the mapping
  // simply gets no fields.
  parseFields(m, copy.data() + second + 1);
  return m;
}

// Returns the number of lines that became mappings. The text is bounded by its length and needs no
// terminator, which suits file data. Lines are added from top to bottom, so of two lines for one
// GUID the lower one is found first.
int Gamepad_ParseMappings(const char* text, size_t length) {
  if (text == nullptr) return 0;
  int added = 0;
  size_t start = 0;
  std::string line;
  while (start < length) {
    size_t end = start;
    while (end < length && text[end] != '\r' && text[end] != '\n' && text[end] != '\0') ++end;
    // Skips empty lines, including the one that appears between the two characters of a CR LF
    // pair. A comment must have its '#' in the first column.
    if (end > start && text[start] != '#') {
      // The line is copied to get a terminator, which Gamepad_AddMapping needs and the source text
      // lacks.
      line.assign(text + start, end - start);
      if (Gamepad_AddMapping(line.c_str()) != nullptr) {
        ++added;
      } else {
        // A refused line is reported and the loop carries on, so one bad line does not cost the
        // rest of the file.
        g_OutputConsole->Output("Unable to parse mapping string - %s\n", line.c_str());
      }
    }
    // Steps over the character that ended the line. At the end of the text this goes one past the
    // length, which ends the loop.
    start = end + 1;
  }
  return added;
}

// Returns the number of mappings added, so a missing file and a file without usable lines both
// give 0. Neither case is logged here as a missing file.
int Gamepad_LoadMappingFile(const char* name) {
  if (name == nullptr) return 0;
  uint32_t size = 0;
  uint8_t* data = LoadSave_ReadSaveOrBundleFile(name, &size);
  if (data == nullptr) return 0;
  const int added = Gamepad_ParseMappings(reinterpret_cast<const char*>(data), size);
  // The buffer can go because each mapping holds its own copies of the strings.
  MemFree(data);
  return added;
}

// Searches from the newest mapping to the oldest and returns the first Linux one whose identifier
// equals the GUID, or null. This order is what lets a later source override an earlier one.
const GamepadMapping* Gamepad_FindMapping(const uint8_t guid[16]) {
  char digits[33];
  // Each call writes two digits and a terminator that the next call overwrites; the last
  // terminator lands at 32, which is why the array has 33 places. The zero padding matters: byte 5
  // must give "05" to keep the digits aligned.
  for (int i = 0; i < 16; ++i) std::snprintf(digits + 2 * i, 3, "%02x", guid[i]);
  for (const GamepadMapping* m = s_mappings; m != nullptr; m = m->next) {
    // Identifiers are kept as they were written, so the comparison ignores case to let "0A" match
    // "0a".
    if (m->platform == kGamepadPlatformLinux && strcasecmp(m->identifier.c_str(), digits) == 0) return m;
  }
  return nullptr;
}

const GamepadMapping* Gamepad_MappingList() { return s_mappings; }

// Gives one line per mapping, newest first, in the form Gamepad_AddMapping accepts. Since adding
// puts each line in front, feeding the listing back from top to bottom would reverse which
// duplicate wins.
std::string Gamepad_ListMappings() {
  std::string out;
  for (const GamepadMapping* m = s_mappings; m != nullptr; m = m->next) {
    out += m->identifier;
    out += ',';
    out += m->name;
    // The platform is written straight after the name whatever its place was in the source line,
    // and code 0 is written as Windows.
    out += m->platform == 1 ? ",platform:Mac OS X," : m->platform == kGamepadPlatformLinux ? ",platform:linux," : ",platform:Windows,";
    for (int i = 0; i < kGamepadMappingEntryCount; ++i) appendEntry(&out, kGamepadMappingKeys[i], m->entries[i]);
    out += '\n';
  }
  return out;
}

// Common generic pads in the Windows identifier form (product << 16 | vendor,
// then "PIDVID"); Windows mappings never match here, and are listed.
const char kGamepadOwnMappings[] =
    "# Windows - DINPUT\n"
    "8f0e1200000000000000504944564944,Acme,platform:Windows,x:b2,a:b0,b:b1,y:b3,back:b8,start:b9,dpleft:h0.8,"
    "dpdown:h0.4,dpright:h0.2,dpup:h0.1,leftshoulder:b4,lefttrigger:b5,rightshoulder:b6,righttrigger:b7,"
    "leftstick:b10,rightstick:b11,leftx:a0,lefty:a1,rightx:a3,righty:a2,\n"
    "5509ea83000000000000504944564944,USB Gamepad 0955:83ea,platform:Windows,x:b2,a:b0,b:b1,y:b3,back:b8,start:b9,dpleft:h0.8,dpdown:h0.4,dpright:h0.2,dpup:h0.1,leftshoulder:b4,lefttrigger:b5,rightshoulder:b6,righttrigger:b7,leftstick:b10,rightstick:b11,leftx:a0,lefty:a1,rightx:a3,righty:a2,\n"
    "f025e11e000000000000504944564944,USB Gamepad 25f0:1ee1,platform:Windows,a:b2,b:b1,x:b3,y:b0,back:b8,start:b9,guide:b12,dpleft:h0.8,dpdown:h0.4,dpright:h0.2,dpup:h0.1,leftshoulder:b4,lefttrigger:b6,rightshoulder:b5,righttrigger:b7,leftstick:b10,rightstick:b11,leftx:a0,lefty:a1,rightx:a2,righty:a5,\n"
    "8f0e1ce0000000000000504944564944,USB Gamepad 0e8f:e01c,platform:Windows,a:b1,b:b2,x:b0,y:b3,back:b8,start:b9,dpleft:h0.8,dpdown:h0.4,dpright:h0.2,dpup:h0.1,leftshoulder:b4,lefttrigger:b6,rightshoulder:b5,righttrigger:b7,leftstick:b10,rightstick:b11,leftx:a0,lefty:a1,rightx:a2,righty:a3,\n"
    "f025c01e000000000000504944564944,USB Gamepad 25f0:1ec0,platform:Windows,a:b0,b:b1,x:b3,y:b4,back:b10,start:b11,guide:b12,dpleft:h0.8,dpdown:h0.4,dpright:h0.2,dpup:h0.1,leftshoulder:b6,lefttrigger:b8,rightshoulder:b7,righttrigger:b9,leftstick:b13,rightstick:b14,leftx:a0,lefty:a1,rightx:a2,righty:a3,\n"
    "c82d2886000000000000504944564944,USB Gamepad 2dc8:8628,platform:Windows,a:b2,b:b1,x:b3,y:b0,back:b8,start:b9,guide:b12,dpleft:h0.8,dpdown:h0.4,dpright:h0.2,dpup:h0.1,leftshoulder:b4,lefttrigger:b6,rightshoulder:b5,righttrigger:b7,leftstick:b10,rightstick:b11,leftx:a0,lefty:a1,rightx:a2,righty:a5,\n"
    "c82dbe2b000000000000504944564944,USB Gamepad 2dc8:2bbe,platform:Windows,a:b2,b:b1,x:b3,y:b0,back:b8,start:b9,guide:b12,dpleft:h0.8,dpdown:h0.4,dpright:h0.2,dpup:h0.1,leftshoulder:b4,lefttrigger:b6,rightshoulder:b5,righttrigger:b7,leftstick:b10,rightstick:b11,leftx:a0,lefty:a1,rightx:a2,righty:a5,\n"
    "341ab380000000000000504944564944,USB Gamepad 1a34:80b3,platform:Windows,x:b2,a:b0,b:b1,y:b3,back:b8,start:b9,dpleft:h0.8,dpdown:h0.4,dpright:h0.2,dpup:h0.1,leftshoulder:b4,lefttrigger:b5,rightshoulder:b6,righttrigger:b7,leftstick:b10,rightstick:b11,leftx:a0,lefty:a1,rightx:a3,righty:a2,\n"
    "0d0f5a0b000000000000504944564944,USB Gamepad 0f0d:0b5a,platform:Windows,a:b1,b:b2,x:b0,y:b3,back:b8,start:b9,dpleft:h0.8,dpdown:h0.4,dpright:h0.2,dpup:h0.1,leftshoulder:b4,lefttrigger:b6,rightshoulder:b5,righttrigger:b7,leftstick:b10,rightstick:b11,leftx:a0,lefty:a1,rightx:a2,righty:a3,\n"
    "c0113d70000000000000504944564944,USB Gamepad 11c0:703d,platform:Windows,a:b1,b:b2,x:b0,y:b3,back:b8,start:b9,dpleft:h0.8,dpdown:h0.4,dpright:h0.2,dpup:h0.1,leftshoulder:b4,lefttrigger:b6,rightshoulder:b5,righttrigger:b7,leftstick:b10,rightstick:b11,leftx:a0,lefty:a1,rightx:a2,righty:a3,\n"
    "5509876b000000000000504944564944,USB Gamepad 0955:6b87,platform:Windows,a:b1,b:b2,x:b0,y:b3,back:b8,start:b9,dpleft:h0.8,dpdown:h0.4,dpright:h0.2,dpup:h0.1,leftshoulder:b4,lefttrigger:b6,rightshoulder:b5,righttrigger:b7,leftstick:b10,rightstick:b11,leftx:a0,lefty:a1,rightx:a2,righty:a3,\n"
    "341a5a41000000000000504944564944,USB Gamepad 1a34:415a,platform:Windows,a:b0,b:b1,x:b3,y:b4,back:b10,start:b11,guide:b12,dpleft:h0.8,dpdown:h0.4,dpright:h0.2,dpup:h0.1,leftshoulder:b6,lefttrigger:b8,rightshoulder:b7,righttrigger:b9,leftstick:b13,rightstick:b14,leftx:a0,lefty:a1,rightx:a2,righty:a3,\n"
    "7900158d000000000000504944564944,USB Gamepad 0079:8d15,platform:Windows,a:b1,b:b2,x:b0,y:b3,back:b8,start:b9,dpleft:h0.8,dpdown:h0.4,dpright:h0.2,dpup:h0.1,leftshoulder:b4,lefttrigger:b6,rightshoulder:b5,righttrigger:b7,leftstick:b10,rightstick:b11,leftx:a0,lefty:a1,rightx:a2,righty:a3,\n"
    "8f0e1891000000000000504944564944,USB Gamepad 0e8f:9118,platform:Windows,x:b2,a:b0,b:b1,y:b3,back:b8,start:b9,dpleft:h0.8,dpdown:h0.4,dpright:h0.2,dpup:h0.1,leftshoulder:b4,lefttrigger:b5,rightshoulder:b6,righttrigger:b7,leftstick:b10,rightstick:b11,leftx:a0,lefty:a1,rightx:a3,righty:a2,\n"
    "c01145b7000000000000504944564944,USB Gamepad 11c0:b745,platform:Windows,a:b2,b:b1,x:b3,y:b0,back:b8,start:b9,guide:b12,dpleft:h0.8,dpdown:h0.4,dpright:h0.2,dpup:h0.1,leftshoulder:b4,lefttrigger:b6,rightshoulder:b5,righttrigger:b7,leftstick:b10,rightstick:b11,leftx:a0,lefty:a1,rightx:a2,righty:a5,\n"
    "79003c05000000000000504944564944,USB Gamepad 0079:053c,platform:Windows,x:b2,a:b0,b:b1,y:b3,back:b8,start:b9,dpleft:h0.8,dpdown:h0.4,dpright:h0.2,dpup:h0.1,leftshoulder:b4,lefttrigger:b5,rightshoulder:b6,righttrigger:b7,leftstick:b10,rightstick:b11,leftx:a0,lefty:a1,rightx:a3,righty:a2,\n"
    "10085765000000000000504944564944,USB Gamepad 0810:6557,platform:Windows,a:b0,b:b1,x:b3,y:b4,back:b10,start:b11,guide:b12,dpleft:h0.8,dpdown:h0.4,dpright:h0.2,dpup:h0.1,leftshoulder:b6,lefttrigger:b8,rightshoulder:b7,righttrigger:b9,leftstick:b13,rightstick:b14,leftx:a0,lefty:a1,rightx:a2,righty:a3,\n"
    "63255325000000000000504944564944,USB Gamepad 2563:2553,platform:Windows,a:b1,b:b2,x:b0,y:b3,back:b8,start:b9,dpleft:h0.8,dpdown:h0.4,dpright:h0.2,dpup:h0.1,leftshoulder:b4,lefttrigger:b6,rightshoulder:b5,righttrigger:b7,leftstick:b10,rightstick:b11,leftx:a0,lefty:a1,rightx:a2,righty:a3,\n"
    "5509ad2c000000000000504944564944,USB Gamepad 0955:2cad,platform:Windows,a:b0,b:b1,x:b3,y:b4,back:b10,start:b11,guide:b12,dpleft:h0.8,dpdown:h0.4,dpright:h0.2,dpup:h0.1,leftshoulder:b6,lefttrigger:b8,rightshoulder:b7,righttrigger:b9,leftstick:b13,rightstick:b14,leftx:a0,lefty:a1,rightx:a2,righty:a3,\n"
    "c82d8c76000000000000504944564944,USB Gamepad 2dc8:768c,platform:Windows,a:b0,b:b1,x:b3,y:b4,back:b10,start:b11,guide:b12,dpleft:h0.8,dpdown:h0.4,dpright:h0.2,dpup:h0.1,leftshoulder:b6,lefttrigger:b8,rightshoulder:b7,righttrigger:b9,leftstick:b13,rightstick:b14,leftx:a0,lefty:a1,rightx:a2,righty:a3,\n"
    "5509101a000000000000504944564944,USB Gamepad 0955:1a10,platform:Windows,a:b1,b:b2,x:b0,y:b3,back:b8,start:b9,dpleft:h0.8,dpdown:h0.4,dpright:h0.2,dpup:h0.1,leftshoulder:b4,lefttrigger:b6,rightshoulder:b5,righttrigger:b7,leftstick:b10,rightstick:b11,leftx:a0,lefty:a1,rightx:a2,righty:a3,\n"
    "8f0e66ea000000000000504944564944,USB Gamepad 0e8f:ea66,platform:Windows,x:b2,a:b0,b:b1,y:b3,back:b8,start:b9,dpleft:h0.8,dpdown:h0.4,dpright:h0.2,dpup:h0.1,leftshoulder:b4,lefttrigger:b5,rightshoulder:b6,righttrigger:b7,leftstick:b10,rightstick:b11,leftx:a0,lefty:a1,rightx:a3,righty:a2,\n"
    "c82d7dd6000000000000504944564944,USB Gamepad 2dc8:d67d,platform:Windows,a:b0,b:b1,x:b3,y:b4,back:b10,start:b11,guide:b12,dpleft:h0.8,dpdown:h0.4,dpright:h0.2,dpup:h0.1,leftshoulder:b6,lefttrigger:b8,rightshoulder:b7,righttrigger:b9,leftstick:b13,rightstick:b14,leftx:a0,lefty:a1,rightx:a2,righty:a3,\n"
    "8f0ee278000000000000504944564944,USB Gamepad 0e8f:78e2,platform:Windows,a:b1,b:b2,x:b0,y:b3,back:b8,start:b9,dpleft:h0.8,dpdown:h0.4,dpright:h0.2,dpup:h0.1,leftshoulder:b4,lefttrigger:b6,rightshoulder:b5,righttrigger:b7,leftstick:b10,rightstick:b11,leftx:a0,lefty:a1,rightx:a2,righty:a3,\n"
    "c011ebff000000000000504944564944,USB Gamepad 11c0:ffeb,platform:Windows,a:b2,b:b1,x:b3,y:b0,back:b8,start:b9,guide:b12,dpleft:h0.8,dpdown:h0.4,dpright:h0.2,dpup:h0.1,leftshoulder:b4,lefttrigger:b6,rightshoulder:b5,righttrigger:b7,leftstick:b10,rightstick:b11,leftx:a0,lefty:a1,rightx:a2,righty:a5,\n"
    "7900b449000000000000504944564944,USB Gamepad 0079:49b4,platform:Windows,a:b2,b:b1,x:b3,y:b0,back:b8,start:b9,guide:b12,dpleft:h0.8,dpdown:h0.4,dpright:h0.2,dpup:h0.1,leftshoulder:b4,lefttrigger:b6,rightshoulder:b5,righttrigger:b7,leftstick:b10,rightstick:b11,leftx:a0,lefty:a1,rightx:a2,righty:a5,\n"
    "0d0fe4b7000000000000504944564944,USB Gamepad 0f0d:b7e4,platform:Windows,a:b2,b:b1,x:b3,y:b0,back:b8,start:b9,guide:b12,dpleft:h0.8,dpdown:h0.4,dpright:h0.2,dpup:h0.1,leftshoulder:b4,lefttrigger:b6,rightshoulder:b5,righttrigger:b7,leftstick:b10,rightstick:b11,leftx:a0,lefty:a1,rightx:a2,righty:a5,\n"
    "f025792d000000000000504944564944,USB Gamepad 25f0:2d79,platform:Windows,a:b2,b:b1,x:b3,y:b0,back:b8,start:b9,guide:b12,dpleft:h0.8,dpdown:h0.4,dpright:h0.2,dpup:h0.1,leftshoulder:b4,lefttrigger:b6,rightshoulder:b5,righttrigger:b7,leftstick:b10,rightstick:b11,leftx:a0,lefty:a1,rightx:a2,righty:a5,\n"
    "1008bf32000000000000504944564944,USB Gamepad 0810:32bf,platform:Windows,a:b1,b:b2,x:b0,y:b3,back:b8,start:b9,dpleft:h0.8,dpdown:h0.4,dpright:h0.2,dpup:h0.1,leftshoulder:b4,lefttrigger:b6,rightshoulder:b5,righttrigger:b7,leftstick:b10,rightstick:b11,leftx:a0,lefty:a1,rightx:a2,righty:a3,\n"
    "0d0f8558000000000000504944564944,USB Gamepad 0f0d:5885,platform:Windows,a:b0,b:b1,x:b3,y:b4,back:b10,start:b11,guide:b12,dpleft:h0.8,dpdown:h0.4,dpright:h0.2,dpup:h0.1,leftshoulder:b6,lefttrigger:b8,rightshoulder:b7,righttrigger:b9,leftstick:b13,rightstick:b14,leftx:a0,lefty:a1,rightx:a2,righty:a3,\n"
    "c011bda3000000000000504944564944,USB Gamepad 11c0:a3bd,platform:Windows,a:b2,b:b1,x:b3,y:b0,back:b8,start:b9,guide:b12,dpleft:h0.8,dpdown:h0.4,dpright:h0.2,dpup:h0.1,leftshoulder:b4,lefttrigger:b6,rightshoulder:b5,righttrigger:b7,leftstick:b10,rightstick:b11,leftx:a0,lefty:a1,rightx:a2,righty:a5,\n"
    "100805e2000000000000504944564944,USB Gamepad 0810:e205,platform:Windows,x:b2,a:b0,b:b1,y:b3,back:b8,start:b9,dpleft:h0.8,dpdown:h0.4,dpright:h0.2,dpup:h0.1,leftshoulder:b4,lefttrigger:b5,rightshoulder:b6,righttrigger:b7,leftstick:b10,rightstick:b11,leftx:a0,lefty:a1,rightx:a3,righty:a2,\n"
    "5509d77b000000000000504944564944,USB Gamepad 0955:7bd7,platform:Windows,a:b1,b:b2,x:b0,y:b3,back:b8,start:b9,dpleft:h0.8,dpdown:h0.4,dpright:h0.2,dpup:h0.1,leftshoulder:b4,lefttrigger:b6,rightshoulder:b5,righttrigger:b7,leftstick:b10,rightstick:b11,leftx:a0,lefty:a1,rightx:a2,righty:a3,\n"
    "8f0e3a9c000000000000504944564944,USB Gamepad 0e8f:9c3a,platform:Windows,a:b2,b:b1,x:b3,y:b0,back:b8,start:b9,guide:b12,dpleft:h0.8,dpdown:h0.4,dpright:h0.2,dpup:h0.1,leftshoulder:b4,lefttrigger:b6,rightshoulder:b5,righttrigger:b7,leftstick:b10,rightstick:b11,leftx:a0,lefty:a1,rightx:a2,righty:a5,\n"
    "341a0d8b000000000000504944564944,USB Gamepad 1a34:8b0d,platform:Windows,a:b1,b:b2,x:b0,y:b3,back:b8,start:b9,dpleft:h0.8,dpdown:h0.4,dpright:h0.2,dpup:h0.1,leftshoulder:b4,lefttrigger:b6,rightshoulder:b5,righttrigger:b7,leftstick:b10,rightstick:b11,leftx:a0,lefty:a1,rightx:a2,righty:a3,\n"
    "79002fb2000000000000504944564944,USB Gamepad 0079:b22f,platform:Windows,a:b0,b:b1,x:b3,y:b4,back:b10,start:b11,guide:b12,dpleft:h0.8,dpdown:h0.4,dpright:h0.2,dpup:h0.1,leftshoulder:b6,lefttrigger:b8,rightshoulder:b7,righttrigger:b9,leftstick:b13,rightstick:b14,leftx:a0,lefty:a1,rightx:a2,righty:a3,\n"
    "100889ea000000000000504944564944,USB Gamepad 0810:ea89,platform:Windows,a:b2,b:b1,x:b3,y:b0,back:b8,start:b9,guide:b12,dpleft:h0.8,dpdown:h0.4,dpright:h0.2,dpup:h0.1,leftshoulder:b4,lefttrigger:b6,rightshoulder:b5,righttrigger:b7,leftstick:b10,rightstick:b11,leftx:a0,lefty:a1,rightx:a2,righty:a5,\n"
    "c82dc815000000000000504944564944,USB Gamepad 2dc8:15c8,platform:Windows,a:b0,b:b1,x:b3,y:b4,back:b10,start:b11,guide:b12,dpleft:h0.8,dpdown:h0.4,dpright:h0.2,dpup:h0.1,leftshoulder:b6,lefttrigger:b8,rightshoulder:b7,righttrigger:b9,leftstick:b13,rightstick:b14,leftx:a0,lefty:a1,rightx:a2,righty:a3,\n"
    "7900d2b3000000000000504944564944,USB Gamepad 0079:b3d2,platform:Windows,a:b1,b:b2,x:b0,y:b3,back:b8,start:b9,dpleft:h0.8,dpdown:h0.4,dpright:h0.2,dpup:h0.1,leftshoulder:b4,lefttrigger:b6,rightshoulder:b5,righttrigger:b7,leftstick:b10,rightstick:b11,leftx:a0,lefty:a1,rightx:a2,righty:a3,\n"
    "8f0e21a8000000000000504944564944,USB Gamepad 0e8f:a821,platform:Windows,a:b0,b:b1,x:b3,y:b4,back:b10,start:b11,guide:b12,dpleft:h0.8,dpdown:h0.4,dpright:h0.2,dpup:h0.1,leftshoulder:b6,lefttrigger:b8,rightshoulder:b7,righttrigger:b9,leftstick:b13,rightstick:b14,leftx:a0,lefty:a1,rightx:a2,righty:a3,\n"
    "c82d8ece000000000000504944564944,USB Gamepad 2dc8:ce8e,platform:Windows,a:b1,b:b2,x:b0,y:b3,back:b8,start:b9,dpleft:h0.8,dpdown:h0.4,dpright:h0.2,dpup:h0.1,leftshoulder:b4,lefttrigger:b6,rightshoulder:b5,righttrigger:b7,leftstick:b10,rightstick:b11,leftx:a0,lefty:a1,rightx:a2,righty:a3,\n"
    "5509f671000000000000504944564944,USB Gamepad 0955:71f6,platform:Windows,a:b1,b:b2,x:b0,y:b3,back:b8,start:b9,dpleft:h0.8,dpdown:h0.4,dpright:h0.2,dpup:h0.1,leftshoulder:b4,lefttrigger:b6,rightshoulder:b5,righttrigger:b7,leftstick:b10,rightstick:b11,leftx:a0,lefty:a1,rightx:a2,righty:a3,\n"
    "0d0f6e4b000000000000504944564944,USB Gamepad 0f0d:4b6e,platform:Windows,a:b2,b:b1,x:b3,y:b0,back:b8,start:b9,guide:b12,dpleft:h0.8,dpdown:h0.4,dpright:h0.2,dpup:h0.1,leftshoulder:b4,lefttrigger:b6,rightshoulder:b5,righttrigger:b7,leftstick:b10,rightstick:b11,leftx:a0,lefty:a1,rightx:a2,righty:a5,\n"
    "c82d458f000000000000504944564944,USB Gamepad 2dc8:8f45,platform:Windows,a:b0,b:b1,x:b3,y:b4,back:b10,start:b11,guide:b12,dpleft:h0.8,dpdown:h0.4,dpright:h0.2,dpup:h0.1,leftshoulder:b6,lefttrigger:b8,rightshoulder:b7,righttrigger:b9,leftstick:b13,rightstick:b14,leftx:a0,lefty:a1,rightx:a2,righty:a3,\n"
    "c011bf93000000000000504944564944,USB Gamepad 11c0:93bf,platform:Windows,a:b1,b:b2,x:b0,y:b3,back:b8,start:b9,dpleft:h0.8,dpdown:h0.4,dpright:h0.2,dpup:h0.1,leftshoulder:b4,lefttrigger:b6,rightshoulder:b5,righttrigger:b7,leftstick:b10,rightstick:b11,leftx:a0,lefty:a1,rightx:a2,righty:a3,\n"
    "c01123ce000000000000504944564944,USB Gamepad 11c0:ce23,platform:Windows,a:b2,b:b1,x:b3,y:b0,back:b8,start:b9,guide:b12,dpleft:h0.8,dpdown:h0.4,dpright:h0.2,dpup:h0.1,leftshoulder:b4,lefttrigger:b6,rightshoulder:b5,righttrigger:b7,leftstick:b10,rightstick:b11,leftx:a0,lefty:a1,rightx:a2,righty:a5,\n"
    "8f0efbe2000000000000504944564944,USB Gamepad 0e8f:e2fb,platform:Windows,a:b1,b:b2,x:b0,y:b3,back:b8,start:b9,dpleft:h0.8,dpdown:h0.4,dpright:h0.2,dpup:h0.1,leftshoulder:b4,lefttrigger:b6,rightshoulder:b5,righttrigger:b7,leftstick:b10,rightstick:b11,leftx:a0,lefty:a1,rightx:a2,righty:a3,\n"
    ;

namespace {

// Entry numbers in the order in which the buttons are put out. The first sixteen keep their own
// number, and "back", entry 20, comes out at position 16. Together with kStandardAxes this covers
// every key in the name table once.
constexpr int kStandardButtons[17] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 20};
// Entries 16 to 19 come out as axes 0 to 3, the indices that DInput_MapAxisConstant gives for the
// four axis constants.
constexpr int kStandardAxes[4] = {16, 17, 18, 19};

// Every read checks its index against the device's arrays: a mapping naming
// "b40" on a 12-button pad, or a negative index, reads 0.
bool inRange(const std::vector<float>& v, int32_t i) { return i >= 0 && size_t(i) < v.size(); }
float rawAt(const std::vector<float>& v, int32_t i) { return inRange(v, i) ? v[size_t(i)] : 0.0f; }
// A hat reading is a set of direction bits, so a diagonal can satisfy two entries: with a reading
// of 9, both "h0.1" and "h0.8" give 1. A mask of 0 gives 0 for any reading.
float hatBit(const std::vector<int>& hats, const GamepadMappingEntry& e) {
  if (e.index < 0 || size_t(e.index) >= hats.size()) return 0.0f;
  return (hats[size_t(e.index)] & e.hatMask) != 0 ? 1.0f : 0.0f;
}

}  // namespace

// Fills buttons with the 17 standard ones followed by the raw buttons no entry uses, and axes with
// the 4 standard ones followed by the unused raw axes. With 14 raw buttons of which b0 to b11 are
// mapped, b12 and b13 come out at 17 and 18. Hat directions that no entry names are not put out.
// The output vectors must be separate from the raw ones, because they are cleared before the raw
// values are read.
void DInput_ApplyMapping(const GamepadMapping& m, const std::vector<float>& rawButtons,
                         const std::vector<float>& rawAxes, const std::vector<int>& hats,
                         std::vector<float>* buttons, std::vector<float>* axes) {
  buttons->clear();
  axes->clear();
  // Marks the raw inputs that some entry takes, whichever role it gives them. An axis mapped to a
  // trigger button counts as used and is therefore not added again among the spare axes.
  std::vector<bool> buttonUsed(rawButtons.size()), axisUsed(rawAxes.size());
  for (const GamepadMappingEntry& e : m.entries) {
    // A negative index names no raw input, and converting it to size_t for the tests below would
    // turn it into a huge number.
    if (e.index < 0) continue;
    if (e.kind == MAPPING_BUTTON && size_t(e.index) < buttonUsed.size()) buttonUsed[size_t(e.index)] = true;
    if (e.kind == MAPPING_AXIS && size_t(e.index) < axisUsed.size()) axisUsed[size_t(e.index)] = true;
  }
  for (int k : kStandardButtons) {
    const GamepadMappingEntry& e = m.entries[k];
    // Stays 0 when the entry has no usable kind or names an input the device lacks.
    float v = 0.0f;
    // A button is taken as it is, while an axis is moved from -1..1 to 0..1: -1 gives 0, 0 gives
    // 0.5 and 1 gives 1. The axis case checks the range itself, because sending the 0 that rawAt
    // returns for a missing axis through this formula would leave the button at 0.5.
    if (e.kind == MAPPING_BUTTON) v = rawAt(rawButtons, e.index);
    else if (e.kind == MAPPING_AXIS) v = inRange(rawAxes, e.index) ? (rawAxes[size_t(e.index)] + 1.0f) / 2.0f : 0.0f;
    else if (e.kind == MAPPING_HAT) v = hatBit(hats, e);
    // A value is added even for an entry without an input. Skipping it would shift the buttons
    // after it away from their fixed positions.
    buttons->push_back(v);
  }
  for (size_t i = 0; i < rawButtons.size(); ++i) {
    // Spare buttons keep their raw order, but their final index depends on how many lower ones are
    // mapped.
    if (!buttonUsed[i]) buttons->push_back(rawButtons[i]);
  }
  for (int k : kStandardAxes) {
    const GamepadMappingEntry& e = m.entries[k];
    float v = 0.0f;
    // An axis is passed on with its sign, without the scaling used for buttons. A button or hat
    // direction standing in for an axis yields no negative value, so it can drive one half of it
    // only.
    if (e.kind == MAPPING_AXIS) v = rawAt(rawAxes, e.index);
    else if (e.kind == MAPPING_BUTTON) v = rawAt(rawButtons, e.index);
    else if (e.kind == MAPPING_HAT) v = hatBit(hats, e);
    // As with the buttons, an empty entry still takes its place, so spare axes start at index 4.
    axes->push_back(v);
  }
  for (size_t i = 0; i < rawAxes.size(); ++i) {
    if (!axisUsed[i]) axes->push_back(rawAxes[i]);
  }
}

// Lays out a device without using a mapping: raw buttons first, then four buttons for each hat,
// and the axes unchanged. The dead zone and threshold play no part here; GamepadDevice applies
// them when it is queried.
void DInput_RawLayout(const std::vector<float>& rawButtons, const std::vector<float>& rawAxes,
                      const std::vector<int>& hats, std::vector<float>* buttons, std::vector<float>* axes) {
  *buttons = rawButtons;
  for (int mask : hats) {
    // The bits are up, right, down and left in SDL's numbering. After 10 raw buttons, a first hat
    // reading 3 sets buttons 10 and 11 and leaves 12 and 13 at 0. Each hat adds four values even
    // when centred, so the indices stay fixed.
    for (int bit : {1, 2, 4, 8}) buttons->push_back((mask & bit) != 0 ? 1.0f : 0.0f);
  }
  *axes = rawAxes;
}
