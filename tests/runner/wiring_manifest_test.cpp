// The wiring manifest: the real start-up path (Runner_Main, headless, on a
// gamepack game) runs until the game's first step, and then every entry of
// every service and hook table must be installed or listed, with the issue
// that will install it (or why nothing will), in pending_wiring.txt.
//
// The tables are found in the headers under src/: every struct holding
// function pointers, every global function pointer and every installer that
// takes a routine, a table or an interface. One the manifest below does not
// read fails, so a new table is added here and a new entry needs no edit of
// this file at all: the struct's member list is read from its header.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "audio/audio_debug_view.h"
#include "audio/audio_main.h"
#include "audio/sync_group.h"
#include "audio/device/al_device.h"
#include "base/console.h"
#include "base/csv_load.h"
#include "base/embedded_images.h"
#include "base/file_reader.h"
#include "base/http_start.h"
#include "base/message_box.h"
#include "base/thread.h"
#include "base/timing.h"
#include "data/buffer_services.h"
#include "data/buffer_table.h"
#include "data/ds_ids.h"
#include "data/ds_json.h"
#include "filefn/file_functions.h"
#include "gamepack/source.h"
#include "graphics/camera.h"
#include "graphics/camera_builtins.h"
#include "graphics/draw_builtins.h"
#include "graphics/skeleton_sprite.h"
#include "graphics/skeleton_builtins.h"
#include "graphics/background.h"
#include "graphics/sprite_runtime.h"
#include "graphics/font.h"
#include "graphics/graphics_builtins.h"
#include "graphics/graphics_start_hooks.h"
#include "graphics/image_write.h"
#include "graphics/particle_effects.h"
#include "graphics/particle_layers.h"
#include "graphics/path_draw_hooks.h"
#include "graphics/primitives.h"
#include "graphics/sprite_services.h"
#include "graphics/sprite_world_hooks.h"
#include "graphics/surface.h"
#include "graphics/texture_builtins.h"
#include "graphics/window_mapping.h"
#include "render/render_hooks.h"
#include "runner/debug_overlay.h"
#include "runner/timing_bars.h"
#include "runner/frame_loop_hooks.h"
#include "runner/global_variables.h"
#include "runner/gesture.h"
#include "runner/input_events.h"
#include "runner/input_state.h"
#include "runner/main_window.h"
#include "runner/runner_services.h"
#include "services/platform/platform_builtins.h"
#include "runner/runner_state.h"
#include "runner/sdl_key_table.h"
#include "runner/virtual_keys.h"
#include "vm/builtin_variables.h"
#include "vm/code.h"
#include "vm/code_execute.h"
#include "vm/compare_values.h"
#include "vm/constants.h"
#include "vm/dll_calls.h"
#include "vm/error.h"
#include "vm/function_table.h"
#include "vm/interpreter.h"
#include "vm/object_base.h"
#include "vm/gc.h"
#include "vm/object_hooks.h"
#include "vm/rvalue.h"
#include "vm/scripts.h"
#include "vm/variable_binding.h"
#include "vm/variables.h"
#include "vm/vm_calls.h"
#include "vm/vm_ops.h"
#include "vm/world_interface.h"
#include "services/debug/debugger.h"
#include "services/debug/profiler.h"
#include "services/platform_ops.h"
#include "services/steam/steam_loader.h"
#include "world/action_services.h"
#include "world/collision.h"
#include "world/date_builtins.h"
#include "world/instance.h"
#include "world/instance_variables.h"
#include "world/path.h"
#include "world/physics_world.h"
#include "world/room.h"
#include "world/resource_builtins.h"
#include "world/room_draw.h"
#include "world/tilemap.h"
#include "world/views.h"
#include "world/world_phases.h"
#include "world/world_state.h"

namespace {

namespace fs = std::filesystem;

// ---- What the headers declare ----

struct Member {
  std::string name;
  // A value of -1 stands for a size that is not a plain number, which addStruct reports as a
  // layout error.
  int slots = 1;          // array members hold several
  bool routine = false;   // a function pointer (directly or through an alias)
  bool pointer = false;   // any pointer
  std::string typeName;   // the last word of the type, for nested tables
};

struct StructDecl {
  // The path is kept relative to the source folder and serves only the failure messages.
  std::string header;
  std::vector<Member> members;
};

struct Declarations {
  std::set<std::string> routineAliases;          // using X = ... (*) ...
  std::map<std::string, StructDecl> structs;     // every struct and class
  std::map<std::string, std::string> globals;    // g_x -> what it holds ("routine", "interface", a struct)
  std::map<std::string, std::string> installers; // void Name(...) -> its parameter list
  std::map<std::string, std::string> installerHeaders;
  std::set<std::string> interfaces;              // classes with virtual members
};

// Copies the text without comments and preprocessor lines, so the later searches for braces and
// semicolons do not trip over them. String literals are copied whole, which keeps a "//" inside
// one from being taken for a comment.
std::string stripComments(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "//") == 0) {
      while (i < text.size() && text[i] != '\n') ++i;
    } else if (text.compare(i, 2, "/*") == 0) {
      size_t end = text.find("*/", i + 2);
      // This leaves i on the closing slash and the loop's own step moves past it. A comment that
      // is never closed ends the scan.
      i = end == std::string::npos ? text.size() : end + 1;
      continue;
    } else if (text[i] == '#' && (i == 0 || text[i - 1] == '\n')) {
      while (i < text.size() && text[i] != '\n') ++i;  // preprocessor lines
    } else if (text[i] == '"') {
      out += text[i++];
      while (i < text.size() && text[i] != '"') {
        // A backslash and the character after it are copied as a pair, so an escaped quote does
        // not end the literal.
        if (text[i] == '\\') out += text[i++];
        out += text[i++];
      }
    }
    // Copies whatever the branches above stopped on: the newline after a line comment or a
    // preprocessor line, the closing quote of a literal, or an ordinary character. Keeping the
    // newline matters, because parseFileScope works by lines.
    if (i < text.size()) out += text[i];
  }
  return out;
}

// The cast is needed because isalnum is undefined for negative values, which a plain char can
// hold.
bool isWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\n\r");
  size_t b = s.find_last_not_of(" \t\n\r");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// Searching backwards from position 0 can match only at the start, so the rest of the string is
// not scanned.
bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The identifier that ends at or before `end`, skipping spaces.
std::string wordBefore(const std::string& s, size_t end) {
  while (end > 0 && !isWordChar(s[end - 1])) --end;
  // With "int count[4]" and end at the bracket, this gives "count". When no word stands before
  // end, both bounds reach 0 and the result is empty.
  size_t start = end;
  while (start > 0 && isWordChar(s[start - 1])) --start;
  return s.substr(start, end - start);
}

// Skips to the first word at or after start: from position 6 of "using Fn = ..." it gives "Fn".
// The result is empty when no word is left.
std::string wordAfter(const std::string& s, size_t start) {
  while (start < s.size() && !isWordChar(s[start])) ++start;
  size_t end = start;
  while (end < s.size() && isWordChar(s[end])) ++end;
  return s.substr(start, end - start);
}

// "[N]" right after `pos` (spaces allowed): N, or 1 when there is none, or
// -1 when the size is not a number.
int arrayCount(const std::string& s, size_t pos) {
  while (pos < s.size() && s[pos] == ' ') ++pos;
  if (pos >= s.size() || s[pos] != '[') return 1;
  size_t close = s.find(']', pos);
  std::string n = trim(s.substr(pos + 1, close - pos - 1));
  // "[16]" gives 16, while a named constant or empty brackets give -1, since the scan does not
  // evaluate expressions.
  return !n.empty() && std::all_of(n.begin(), n.end(), ::isdigit) ? std::stoi(n) : -1;
}

// One member declaration of a struct body; false for what is not a data
// member (functions, nested types, aliases, statics).
bool parseMember(std::string decl, const std::set<std::string>& aliases, Member* out, bool* isVirtual) {
  // An access label has no semicolon, so it arrives joined to the declaration after it: "public:
  // int x" has to become "int x".
  for (const char* label : {"public:", "private:", "protected:"}) {
    for (size_t at; (at = decl.find(label)) != std::string::npos;) decl.erase(at, std::strlen(label));
  }
  decl = trim(decl);
  if (decl.empty()) return false;
  // This has to be noted before the function is rejected below, because a virtual function is no
  // data member but still makes its class an interface. The flag is only ever set here; the caller
  // clears it once per struct.
  if (startsWith(decl, "virtual ") || decl.find(" override") != std::string::npos) *isVirtual = true;
  for (const char* skip : {"static ", "using ", "friend ", "typedef ", "enum ", "template", "virtual ", "struct ",
                           "class ", "constexpr ", "explicit ", "~"}) {
    if (startsWith(decl, skip)) return false;
  }
  // A function pointer is recognised before the test for a parenthesis, which would drop it as a
  // member function. For "void (*draw[2])(int)" the name is draw and the slot count 2.
  size_t fp = decl.find("(*");
  if (fp != std::string::npos) {
    out->name = wordAfter(decl, fp + 2);
    size_t nameEnd = decl.find(out->name, fp) + out->name.size();
    out->slots = arrayCount(decl, nameEnd);
    out->routine = out->pointer = true;
    return true;
  }
  if (decl.find('(') != std::string::npos) return false;  // a member function
  // The default value is cut off first, so that "int slots = 1" yields the name slots and not 1.
  size_t cut = decl.find_first_of("={");
  if (cut != std::string::npos) decl = trim(decl.substr(0, cut));
  size_t bracket = decl.find('[');
  size_t nameEnd = bracket == std::string::npos ? decl.size() : bracket;
  out->name = wordBefore(decl, nameEnd);
  out->slots = arrayCount(decl, nameEnd);
  // What stands before the name is the type. For "const char* name" that is "const char*", which
  // makes the member a pointer with char as its type word.
  std::string type = trim(decl.substr(0, decl.rfind(out->name, nameEnd)));
  out->pointer = type.find('*') != std::string::npos;
  out->typeName = wordBefore(type, type.size());
  // A pointer to an alias points at a routine held elsewhere, so it counts as a plain pointer and
  // not as a routine.
  out->routine = !out->pointer && aliases.count(out->typeName) != 0;
  out->pointer = out->pointer || out->routine;
  return !out->name.empty();
}

// Finds each struct or class body and splits it at the semicolons outside nested brackets, giving
// each piece to parseMember. The search resumes just after the keyword, inside the body, so a
// nested struct also gets an entry of its own. Entries are keyed by bare name, and a later body of
// the same name replaces an earlier one.
void parseStructs(const std::string& text, const std::string& header, Declarations* d) {
  for (const char* keyword : {"struct ", "class "}) {
    for (size_t at = 0; (at = text.find(keyword, at)) != std::string::npos; ++at) {
      // The keyword must start a word, or the tail of a longer identifier would match.
      if (at > 0 && isWordChar(text[at - 1])) continue;
      size_t semi = text.find(';', at);
      size_t open = text.find('{', at);
      // A semicolon before the first brace means a forward declaration or a mere use of the type,
      // which has no body to read.
      if (open == std::string::npos || (semi != std::string::npos && semi < open)) continue;
      std::string head = text.substr(at, open - at);
      // A parenthesis or an equals sign before the brace means the brace opens a function or an
      // initialiser, not a struct body.
      if (head.find('(') != std::string::npos || head.find('=') != std::string::npos) continue;
      std::string name = wordAfter(text, at + std::strlen(keyword));
      StructDecl decl;
      decl.header = header;
      bool isVirtual = false;
      int depth = 0;
      std::string current;
      size_t i = open + 1;
      for (; i < text.size(); ++i) {
        char c = text[i];
        if (c == '{' || c == '(' || c == '[') ++depth;
        if (c == '}' || c == ')' || c == ']') {
          // A closing bracket at depth 0 can only be the end of the struct itself.
          if (depth == 0) break;
          --depth;
          if (c == '}' && depth == 0) {  // an inline body ends a member function
            current.clear();
            continue;
          }
        }
        if (c == ';' && depth == 0) {
          Member m;
          if (parseMember(current, d->routineAliases, &m, &isVirtual)) decl.members.push_back(m);
          current.clear();
        } else {
          current += c;
        }
      }
      d->structs[name] = decl;
      // Interfaces are named I<Name>; other classes with virtual members are objects.
      if (isVirtual && name.size() > 1 && name[0] == 'I' && std::isupper(static_cast<unsigned char>(name[1]))) {
        d->interfaces.insert(name);
      }
    }
  }
}

// The last parameter type word of a one-parameter or two-parameter installer.
void parseFileScope(const std::string& text, const std::string& header, Declarations* d) {
  // Reads global variables and installers line by line, so a declaration has to stand on one line
  // that begins with extern or void and ends with a semicolon.
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    line = trim(line);
    // The prefix test comes first and also keeps back() from being called on an empty line.
    if (startsWith(line, "extern ") && line.back() == ';' && line.find("\"C\"") == std::string::npos) {
      size_t fp = line.find("(*");
      if (fp != std::string::npos) {
        d->globals[wordAfter(line, fp + 2)] = "routine";
        continue;
      }
      std::string name = wordBefore(line, line.find_first_of("[;"));
      // 7 is the length of "extern ". For "extern RunHooks g_RunHooks;" the name is g_RunHooks and
      // the type RunHooks.
      std::string type = trim(line.substr(7, line.rfind(name) - 7));
      std::string typeWord = wordBefore(type, type.size());
      // "const Handler name": a routine fixed at build time, which nothing installs.
      if (d->routineAliases.count(typeWord) && startsWith(type, "const ")) continue;
      // The order decides the kind: a routine alias first, then a pointer to a known interface,
      // and for the rest the type word itself, which the test later looks up among the structs.
      if (d->routineAliases.count(typeWord)) d->globals[name] = "routine";
      else if (type.find('*') != std::string::npos && d->interfaces.count(typeWord)) d->globals[name] = "interface";
      else d->globals[name] = typeWord;  // kept when it names a table struct
      continue;
    }
    if (!startsWith(line, "void ") || line.back() != ';') continue;
    size_t open = line.find('(');
    if (open == std::string::npos) continue;
    std::string name = wordBefore(line, open);
    // Only names containing Set or Install are taken as installers; other void functions may take
    // callbacks without installing them.
    if (name.find("Set") == std::string::npos && name.find("Install") == std::string::npos) continue;
    std::string params = line.substr(open + 1, line.rfind(')') - open - 1);
    d->installers[name] = params;
    d->installerHeaders[name] = header;
  }
}

// Reads all headers first and then makes three passes over the texts. The directory order is
// unspecified, and a struct may use an alias from a header read later, so every alias is gathered
// before any struct. File scope comes last because it needs both the aliases and the interfaces.
Declarations scanHeaders() {
  Declarations d;
  std::vector<std::pair<std::string, std::string>> texts;
  for (const auto& entry : fs::recursive_directory_iterator(fs::path(QB_SOURCE_DIR) / "src")) {
    if (entry.path().extension() != ".h") continue;
    std::ifstream in(entry.path());
    std::stringstream all;
    all << in.rdbuf();
    texts.emplace_back(fs::relative(entry.path(), QB_SOURCE_DIR).string(), stripComments(all.str()));
  }
  for (const auto& [header, text] : texts) {
    for (size_t at = 0; (at = text.find("using ", at)) != std::string::npos; ++at) {
      size_t semi = text.find(';', at);
      std::string decl = text.substr(at, semi - at);
      // "(*)" with no name inside marks an alias for a function pointer, as in "using Fn = void
      // (*)(int)". 6 is the length of "using ".
      if (decl.find("(*)") != std::string::npos) d.routineAliases.insert(wordAfter(decl, 6));
    }
  }
  for (const auto& [header, text] : texts) parseStructs(text, header, &d);
  for (const auto& [header, text] : texts) parseFileScope(text, header, &d);
  return d;
}

// True when the struct holds a routine itself or through a struct stored by value. A struct behind
// a pointer is separate storage and does not count. An unknown name gives false, and the depth
// limit ends the recursion however the names refer to one another.
bool holdsRoutines(const Declarations& d, const std::string& name, int depth = 0) {
  auto it = d.structs.find(name);
  if (it == d.structs.end() || depth > 4) return false;
  for (const Member& m : it->second.members) {
    if (m.routine || (!m.pointer && holdsRoutines(d, m.typeName, depth + 1))) return true;
  }
  return false;
}

// An installer takes a routine, an interface or a table of routines.
bool takesRoutines(const Declarations& d, const std::string& params) {
  if (params.find("(*") != std::string::npos) return true;
  std::string word;
  // The added space ends the last word, so it is tested like the others. For "const FileReader*
  // reader" the words const, FileReader and reader are looked up in turn. A struct behind a
  // pointer counts here, since installers commonly take their table that way.
  for (char c : params + " ") {
    if (isWordChar(c)) {
      word += c;
      continue;
    }
    if (d.routineAliases.count(word) || d.interfaces.count(word) || holdsRoutines(d, word)) return true;
    word.clear();
  }
  return false;
}

// Structs that carry routines but are records handed around at run time,
// not tables the start-up fills.
const std::map<std::string, const char*> kRecords = {
    {"HTTP_REQ_CONTEXT", "one request's completion routines, set by whoever starts it"},
    {"BuiltinVariableEntry", "a row of the built-in variable table, checked by its own tests"},
    {"BuiltinVariableFloatField", "a built-in row's float field, described with the row by its registrar"},
    {"BuiltinFunctionEntry", "a row of the built-in function table, filled by the registrars"},
    {"CCode", "one code entry with its compiled form"},
    {"CScriptRef", "a script function value"},
    {"Thread", "a thread object and its routine"},
    {"GCWorker", "the collector's worker thread and the release routine it runs"},
    {"VMInstr", "one prepared instruction and its handler"},
    {"CPath", "a path asset; it draws through g_PathPrimitives"},
    {"CProfiler", "the profiler object; its clock routine is replaced only by tests"},
    {"CurlApi", "libcurl's entry points, bound with dlsym when the first request is made"},
    {"SteamApiEntryPoints", "the Steam client library's entry points, bound with dlsym when Steam starts"},
    {"JoystickBuiltin", "a row of the joystick built-in table, registered with the other built-ins"},
    {"ActionRow", "a row of the action built-in table, registered by the action registrar"},
    {"AtlasCallbacks", "the page callbacks of one skeleton atlas read, handed over with the text"},
    {"Atlas", "a skeleton atlas keeps the callbacks it was read with"},
    {"AnimationState", "a skeleton's animation state; its owner sets its listener"},
    {"CSkeletonSprite", "one sprite's skeleton data"},
    {"CSkeletonInstance", "one instance's skeleton state"},
};

// ---- The tables the manifest reads ----

// An entry counts as installed when it differs from the table's default:
// null for a global table, the "nothing there" routines an installer puts
// back when handed null.
struct Table {
  const char* name;      // in pending_wiring.txt
  const char* type;      // the struct in the headers
  // A function and not a stored address, so the table is looked up when the snapshot is taken. It
  // may return null, which takeSnapshot reads as nothing installed.
  const void* (*address)();
  // The compiler's own size, against which the layout worked out from the header text is checked.
  size_t size;
  std::vector<uint8_t> (*defaults)();
};

// Copies the raw bytes, so tables of different types can be compared by one routine.
template <typename T>
std::vector<uint8_t> bytesOf(const T& value) {
  const auto* p = reinterpret_cast<const uint8_t*>(&value);
  return std::vector<uint8_t>(p, p + sizeof(T));
}

// The default is a value-initialised object, so a member with a default initialiser counts as
// installed only once it differs from that initial value. The lambdas capture nothing, which lets
// them convert to the plain function pointers in Table.
#define GLOBAL_TABLE(Type, var)                                                              \
  {#var, #Type, [] { return static_cast<const void*>(&var); }, sizeof(Type), [] {             \
     static const Type none{};                                                                \
     return bytesOf(none);                                                                    \
   }}
// The defaults are read by installing null and then the saved table again.
#define GETTER_TABLE(installer, Type, getter)                                                \
  {#installer, #Type, [] { return static_cast<const void*>(&getter); }, sizeof(Type), [] {    \
     const Type saved = getter;                                                               \
     installer(nullptr);                                                                      \
     std::vector<uint8_t> none = bytesOf(getter);                                             \
     installer(&saved);                                                                       \
     return none;                                                                             \
   }}

// The macros turn the type and variable names into strings. The type string finds the struct in
// the scanned headers and the variable string begins each entry name in pending_wiring.txt, so
// both must be spelled as they are declared.
const Table kTables[] = {
    GLOBAL_TABLE(RunnerServices, g_RunnerServices),
    GLOBAL_TABLE(RunHooks, g_RunHooks),
    GLOBAL_TABLE(SdlInputHooks, g_SdlInputHooks),
    GLOBAL_TABLE(MainWindowHooks, g_MainWindowHooks),
    GLOBAL_TABLE(InputPlatform, g_InputPlatform),
    GLOBAL_TABLE(InputEventServices, g_InputEventServices),
    GLOBAL_TABLE(GestureServices, g_GestureServices),
    GLOBAL_TABLE(VirtualKeyDrawHooks, g_VirtualKeyDrawHooks),
    GLOBAL_TABLE(GlobalVariableHooks, g_GlobalVariableHooks),
    GLOBAL_TABLE(WorldServices, g_WorldServices),
    GLOBAL_TABLE(InstanceVariableHooks, g_InstanceVariableHooks),
    GLOBAL_TABLE(RoomDrawServices, g_RoomDrawServices),
    GLOBAL_TABLE(WorldPhaseHooks, g_WorldPhaseHooks),
    GLOBAL_TABLE(RoomInstanceHooks, g_RoomInstanceHooks),
    GLOBAL_TABLE(ResourceServices, g_ResourceServices),
    GLOBAL_TABLE(SkeletonCollisionHooks, g_SkeletonCollisionHooks),
    GLOBAL_TABLE(SkeletonWorldHooks, g_SkeletonWorldHooks),
    GLOBAL_TABLE(SkeletonBuiltinHooks, g_SkeletonBuiltinHooks),
    GLOBAL_TABLE(AudioServices, g_AudioServices),
    GLOBAL_TABLE(AudioOggHooks, g_AudioOggHooks),
    GLOBAL_TABLE(AudioHooks, g_AudioHooks),
    GLOBAL_TABLE(AudioDebugDrawing, g_AudioDebugDrawing),
    GLOBAL_TABLE(RenderHooks, g_RenderHooks),
    GLOBAL_TABLE(BufferAsyncBuiltins, g_BufferAsyncBuiltins),
    GLOBAL_TABLE(ObjectValueHooks, g_ObjectValueHooks),
    GLOBAL_TABLE(ObjectRuntimeHooks, g_ObjectRuntime),
    GLOBAL_TABLE(GCRootServices, g_GCRootServices),
    GLOBAL_TABLE(DllCallbackHooks, g_DllCallbackHooks),
    GLOBAL_TABLE(VariableBinding, g_VariableBinding),
    GLOBAL_TABLE(CodeProfilerHooks, g_CodeProfiler),
    GLOBAL_TABLE(BuiltinVariableRegistrars, g_BuiltinVariableRegistrars),
    GLOBAL_TABLE(ErrorServices, g_ErrorServices),
    GLOBAL_TABLE(ScriptVariableAccess, g_ScriptVariableAccess),
    GLOBAL_TABLE(ScriptOperatorServices, g_ScriptOperatorServices),
    GLOBAL_TABLE(GameWorldServices, g_GameWorld),
    GLOBAL_TABLE(VMDebuggerHooks, g_VMDebugger),
    GLOBAL_TABLE(SurfaceHooks, g_SurfaceHooks),
    GLOBAL_TABLE(WindowMappingHooks, g_WindowMappingHooks),
    GLOBAL_TABLE(ViewAccessors, g_ViewAccessors),
    GLOBAL_TABLE(DrawBuiltinHooks, g_DrawBuiltinHooks),
    GLOBAL_TABLE(GraphicsHooks, g_GraphicsHooks),
    GLOBAL_TABLE(GraphicsBuiltinHooks, g_GraphicsBuiltinHooks),
    GLOBAL_TABLE(TextureAssetHooks, g_TextureAssetHooks),
    GLOBAL_TABLE(VMFastHandlerTable, VM_FastHandlers),
    GLOBAL_TABLE(FontHooks, g_FontHooks),
    GLOBAL_TABLE(GraphicsPathHooks, g_GraphicsPathHooks),
    GLOBAL_TABLE(ParticleLayerOps, g_ParticleLayerOps),
    GLOBAL_TABLE(ParticleEffectHooks, g_ParticleEffectHooks),
    GLOBAL_TABLE(PathPrimitiveServices, g_PathPrimitives),
    GLOBAL_TABLE(ActionServices, g_ActionServices),
    GLOBAL_TABLE(PhysicsDrawServices, g_PhysicsDraw),
    GLOBAL_TABLE(ProfilerServices, g_ProfilerServices),
    GLOBAL_TABLE(DebuggerServices, g_DebuggerServices),
    GLOBAL_TABLE(PlatformOps, g_PlatformOps),
    GLOBAL_TABLE(PlatformRunnerHooks, g_PlatformRunnerHooks),
    GLOBAL_TABLE(TilemapServices, g_TilemapServices),
    GLOBAL_TABLE(DebugOverlayHooks, g_DebugOverlayHooks),
    GLOBAL_TABLE(SteamHostHooks, g_SteamHost),
    GLOBAL_TABLE(HttpStartServices, g_HttpStart),
    GLOBAL_TABLE(BackgroundUrlHooks, g_BackgroundUrlHooks),
    GLOBAL_TABLE(SpriteUrlHooks, g_SpriteUrlHooks),
    GETTER_TABLE(Buffer_InstallSurfaceServices, BufferSurfaceServices, Buffer_SurfaceServices()),
    GETTER_TABLE(Buffer_InstallVertexServices, BufferVertexServices, Buffer_VertexServices()),
    GETTER_TABLE(FileReader_Install, FileReader, FileReader_Get()),
    GETTER_TABLE(CSV_SetGridSink, CsvGridSink, CSV_GetGridSink()),
    GETTER_TABLE(FileFunctions_SetCommandLine, CommandLineTokens, FileFunctions_CommandLine()),
    // The capture back end is kept by pointer: none installed reads as null routines.
    {"ALc_SetCaptureBackend", "ALCcaptureBackend", [] { return static_cast<const void*>(ALc_GetCaptureBackend()); },
     sizeof(ALCcaptureBackend), [] { return std::vector<uint8_t>(sizeof(ALCcaptureBackend), 0); }},
};

// Single routines and interfaces: a global is installed when set; what an
// installer keeps is installed when it differs from what installing null
// puts there (its default routine or "nothing there" object).
struct Hook {
  const char* name;
  bool (*installed)();
};

// The variable's name is also its entry name, so renaming the variable means renaming its line in
// pending_wiring.txt.
#define GLOBAL_HOOK(var) {#var, [] { return var != nullptr; }}
// The current value is read before null is installed and put back before the comparison returns.
// This runs in the middle of a live game, so leaving out the second install would take the real
// routine away from the rest of the run.
#define GETTER_HOOK(installer, getter) \
  {#installer, [] {                     \
     auto now = getter;                 \
     installer(nullptr);                \
     auto none = getter;                \
     installer(now);                    \
     return now != none;                \
   }}
// Works like GETTER_HOOK for getters that return a reference: the addresses of the objects are
// compared, and the default object itself is handed back when that was the one in place.
#define INTERFACE_HOOK(installer, getter) \
  {#installer, [] {                        \
     auto* now = &getter;                  \
     installer(nullptr);                   \
     auto* none = &getter;                 \
     installer(now);                       \
     return now != none;                   \
   }}

const Hook kHooks[] = {
    GLOBAL_HOOK(g_VirtualKeyWindowToGui),
    GLOBAL_HOOK(g_DateClockSeconds),
    GLOBAL_HOOK(g_TimingBarClock),
    GLOBAL_HOOK(g_RTreeMarkDirty),
    GLOBAL_HOOK(g_DsFreeAllHook),
    GLOBAL_HOOK(g_JsonFromObject),
    GLOBAL_HOOK(g_ObjectCopyBarrier),
    GLOBAL_HOOK(g_ArrayCopyBarrier),
    GLOBAL_HOOK(g_VMExecuteCode),
    GLOBAL_HOOK(g_CompareValues),
    GLOBAL_HOOK(g_VMCheckPreparedInstr),
    GLOBAL_HOOK(g_ScriptDebuggerWaiting),
    GLOBAL_HOOK(g_SyncGroupBlockObserver),
    GLOBAL_HOOK(g_ExtensionCallFunction),
    GLOBAL_HOOK(g_VMCallFunctionObject),
    GLOBAL_HOOK(g_VMFunctionObjectCallee),
    GLOBAL_HOOK(g_VMPumpMessages),
    GLOBAL_HOOK(g_VMPushVariable),
    GLOBAL_HOOK(g_VMFreeTryRecord),
    GLOBAL_HOOK(g_InstanceScriptAccessors),
    GLOBAL_HOOK(g_FunctionScriptFind),
    GLOBAL_HOOK(g_FunctionExtensionFind),
    GLOBAL_HOOK(g_SpriteInvalidateInstanceBounds),
    GLOBAL_HOOK(g_ErrorDialog),
    GLOBAL_HOOK(g_ErrorDialogFallback),
    GLOBAL_HOOK(g_PrimitiveAllocVerts),
    GETTER_HOOK(Timing_SetMessagePump, Timing_GetMessagePump()),
    GETTER_HOOK(Thread_SetCreateFunction, Thread_GetCreateFunction()),
    GETTER_HOOK(Console_SetCaptureHook, Console_GetCaptureHook()),
    GETTER_HOOK(MessageBox_SetBackend, MessageBox_GetBackend()),
    GETTER_HOOK(MessageBox_SetDefaultBackend, MessageBox_GetDefaultBackend()),
    GETTER_HOOK(MessageBox_SetBeforeDialogHook, MessageBox_GetBeforeDialogHook()),
    GETTER_HOOK(EmbeddedImages_SetTextureMaker, EmbeddedImages_GetTextureMaker()),
    GETTER_HOOK(GR_SetSavePathResolver, GR_GetSavePathResolver()),
    INTERFACE_HOOK(Views_SetRoom, Views_Room()),
    INTERFACE_HOOK(Views_SetDisplay, Views_Display()),
    INTERFACE_HOOK(Camera_SetWorld, Camera_World()),
    INTERFACE_HOOK(Sprite_SetGraphics, Sprite_Graphics()),
    INTERFACE_HOOK(Sprite_SetKinds, Sprite_Kinds()),
    GETTER_HOOK(GR_D3D_SetGPUStateBlock, GR_D3D_GetGPUStateBlock()),
};

// Routine arrays indexed by a number: each slot is an entry "name[i]".
struct HookArray {
  const char* name;
  void* const* (*slots)();
  size_t count;
};

// The count comes from the array's declared size, so a slot added to the array is checked without
// an edit here. This needs a real array with a known bound; a pointer would give a wrong count.
#define HOOK_ARRAY(var) \
  {#var, [] { return reinterpret_cast<void* const*>(&var[0]); }, sizeof(var) / sizeof(var[0])}

const HookArray kHookArrays[] = {
    HOOK_ARRAY(g_ConstantAssetFinders),
    HOOK_ARRAY(VM_Handlers),
};

// The chunks the loader hands to an installed reader (the others it reads
// itself or skips).
const char* const kChunkReaderTags[] = {"EXTN", "SOND", "AGRP", "AUDO", "SPRT", "BGND", "TPAG", "TXTR", "FONT",
                                        "EMBI", "PATH", "SCPT", "SHDR", "TMLN", "OBJT", "ROOM", "CODE", "FUNC"};

// Installers that are not install points of the start-up: keyed tables read
// by key below, and test seams whose null selects the real routine.
const std::map<std::string, const char*> kNotInstallPoints = {
    {"GameData_SetChunkReader", "read by tag below"},
    {"ALc_SetOutputDeviceFactory", "a test seam: none selects the SDL output device"},
    {"ALu_SetClock", "a test seam: none selects the real clock"},
    {"Graphics_SetBuiltin", "a built-in row's handler, as Function_Add and Function_ReplaceHandler set it"},
    {"BuiltinVariable_SetFloatField", "describes a built-in variable row, as BuiltinVariable_Add adds it"},
};

// ---- The snapshot taken on the game's first step ----

std::map<std::string, bool> s_installed;  // entry -> installed
// Layout problems are gathered here because the snapshot runs inside the game's own output call;
// the test reports them after the run.
std::vector<std::string> s_layoutErrors;
// Keeps the first snapshot: a second marker line from the game changes nothing.
bool s_snapshotTaken;

// Size (and alignment) of the settings a table may carry beside its routines.
size_t settingSize(const std::string& type) {
  static const std::map<std::string, size_t> sizes = {
      {"bool", 1},     {"uint8_t", 1},  {"int8_t", 1},   {"int16_t", 2}, {"uint16_t", 2}, {"int", 4},
      {"int32_t", 4},  {"uint32_t", 4}, {"float", 4},    {"double", 8},  {"int64_t", 8},  {"uint64_t", 8}};
  auto it = sizes.find(type);
  // 0 means an unknown type, which makes addStruct report the member instead of guessing its size.
  return it == sizes.end() ? 0 : it->second;
}

// Walks the members in declared order and works out each offset as the compiler would, by rounding
// up to the member's alignment and then adding its size. offset is shared with the nested calls,
// so a nested table continues where its parent stopped. Each pointer slot is compared with the
// default bytes at the same offset.
void addStruct(const Declarations& d, const std::string& table, const std::string& type, const uint8_t* bytes,
               const uint8_t* none, size_t size, size_t* offset) {
  // at() throws for an unknown type, so callers check that the struct is known before they come
  // here.
  const StructDecl& decl = d.structs.at(type);
  for (const Member& m : decl.members) {
    if (!m.pointer && d.structs.count(m.typeName) && holdsRoutines(d, m.typeName)) {
      *offset = (*offset + alignof(void*) - 1) / alignof(void*) * alignof(void*);
      // The member's name joins the path, giving entries such as "table.inner.routine".
      addStruct(d, table + "." + m.name, m.typeName, bytes, none, size, offset);
      continue;
    }
    if (!m.pointer) {  // a setting beside the routines: skipped over
      // The size serves as the alignment too. After a bool at offset 8 the offset is 9; an int
      // then rounds up to 12 and leaves it at 16.
      size_t n = settingSize(m.typeName);
      if (n == 0 || m.slots < 1) {
        // Without this size the later offsets in the struct would be guesses, so the walk of it
        // stops.
        s_layoutErrors.push_back(table + "." + m.name + " (" + decl.header + ") has a type the manifest cannot lay out");
        return;
      }
      *offset = (*offset + n - 1) / n * n + n * size_t(m.slots);
      continue;
    }
    *offset = (*offset + alignof(void*) - 1) / alignof(void*) * alignof(void*);
    if (m.slots < 1) {
      s_layoutErrors.push_back(table + "." + m.name + " (" + decl.header + ") has an array size the manifest cannot read");
      return;
    }
    for (int i = 0; i < m.slots; ++i) {
      // Checked before the comparison, so a misread header ends in a message and not in a read
      // past the table's bytes.
      if (*offset + sizeof(void*) > size) {
        s_layoutErrors.push_back(table + ": the members read from " + decl.header + " overrun the struct");
        return;
      }
      // Plain data pointers are compared as well as routines, so they too must be installed or
      // listed.
      const bool installed = std::memcmp(bytes + *offset, none + *offset, sizeof(void*)) != 0;
      *offset += sizeof(void*);
      std::string name = table + "." + m.name;
      // Only real arrays get an index: a two-slot member gives name[0] and name[1], a single one
      // just its name.
      if (m.slots > 1) name += "[" + std::to_string(i) + "]";
      s_installed[name] = installed;
    }
  }
}

// Records for each entry whether it is installed at this moment. It reads the struct tables first,
// then the single hooks, the routine arrays and last the chunk readers, all into s_installed under
// the names that pending_wiring.txt uses.
void takeSnapshot() {
  static const Declarations d = scanHeaders();
  for (const Table& t : kTables) {
    if (!d.structs.count(t.type)) {
      s_layoutErrors.push_back(std::string(t.type) + " is not declared in any header under src/");
      continue;
    }
    const void* address = t.address();
    const std::vector<uint8_t> none = t.defaults();
    // Starting from the default bytes makes a null address read as a table with nothing installed.
    std::vector<uint8_t> bytes = none;
    if (address != nullptr) std::memcpy(bytes.data(), address, t.size);
    size_t offset = 0;
    addStruct(d, t.name, t.type, bytes.data(), none.data(), t.size, &offset);
    offset = (offset + alignof(void*) - 1) / alignof(void*) * alignof(void*);  // the struct's tail padding
    // The offset must end exactly at the compiled size, or the header was not read as the compiler
    // reads it. One pointer and one bool cover 9 bytes, which the rounding above brings to 16.
    if (offset != t.size) {
      s_layoutErrors.push_back(std::string(t.name) + ": the members read from " + d.structs.at(t.type).header +
                               " cover " + std::to_string(offset) + " of " + std::to_string(t.size) + " bytes");
    }
  }
  for (const Hook& h : kHooks) s_installed[h.name] = h.installed();
  for (const HookArray& a : kHookArrays) {
    void* const* slots = a.slots();
    for (size_t i = 0; i < a.count; ++i) {
      s_installed[std::string(a.name) + "[" + std::to_string(i) + "]"] = slots[i] != nullptr;
    }
  }
  for (const char* tag : kChunkReaderTags) {
    // The tag is packed with its first letter in the lowest byte, so "EXTN" becomes 0x4E545845.
    // The casts through uint8_t stop a negative char from filling the upper bits.
    uint32_t t = uint32_t(uint8_t(tag[0])) | uint32_t(uint8_t(tag[1])) << 8 | uint32_t(uint8_t(tag[2])) << 16 |
                 uint32_t(uint8_t(tag[3])) << 24;
    s_installed[std::string("GameData_SetChunkReader.") + tag] = GameData_GetChunkReader(t) != nullptr;
  }
  s_snapshotTaken = true;
}

// The output console during the run: the game's marker line takes the snapshot.
class SnapshotConsole final : public tagIConsole {
 public:
  // The object itself is argument 1 of a member function, so the format string is 2 and its values
  // start at 3.
  void Output(const char* format, ...) override __attribute__((format(printf, 2, 3))) {
    // Longer output is cut to fit by vsnprintf, which still ends the text with a zero.
    char text[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    lines += text;
    // The snapshot is taken inside the game's own output call, while the game is running. Waiting
    // for Runner_Main to return would read the tables after shutdown had a chance to clear them.
    if (std::strstr(text, "wiring snapshot") != nullptr && !s_snapshotTaken) takeSnapshot();
  }
  // All output is kept, so a failed run can show what the runner said.
  std::string lines;
};

struct PendingLine {
  std::string reason;
  int line;
};

// Reads lines made of an entry name, two spaces and a reason, skipping blank lines and those
// starting with #. Problems go into errors and reading continues, so one run reports them all.
std::map<std::string, PendingLine> readPending(std::vector<std::string>* errors) {
  std::map<std::string, PendingLine> pending;
  std::ifstream in(fs::path(QB_SOURCE_DIR) / "tests/runner/pending_wiring.txt");
  if (!in) errors->push_back("tests/runner/pending_wiring.txt cannot be read");
  std::string line;
  // The number advances for skipped lines too, so it matches the line an editor shows.
  for (int number = 1; std::getline(in, line); ++number) {
    if (trim(line).empty() || line[0] == '#') continue;
    // The first pair of spaces ends the entry; single spaces may appear in the reason. Without
    // such a pair the whole line is the entry and the reason is empty, which is reported.
    size_t gap = line.find("  ");
    std::string entry = trim(line.substr(0, gap));
    std::string reason = gap == std::string::npos ? "" : trim(line.substr(gap));
    std::string where = "pending_wiring.txt:" + std::to_string(number) + ": ";
    if (reason.empty()) errors->push_back(where + entry + " names no issue title or reason after two spaces");
    // emplace keeps the first line of a repeated entry, and the error names the second.
    if (!pending.emplace(entry, PendingLine{reason, number}).second) errors->push_back(where + entry + " is listed twice");
  }
  return pending;
}

std::string writeGame(const std::string& folder) {
  std::ifstream in(fs::path(QB_SOURCE_DIR) / "tests/games/wiring_manifest.gsrc");
  std::stringstream source;
  source << in.rdbuf();
  gamepack::BuildResult built = gamepack::BuildFromSource(source.str(), "wiring_manifest.gsrc");
  std::string path = folder + "/wiring.win";
  // Binary mode keeps the bytes as built. The stream closes when the function returns, so the file
  // is complete before the runner opens it.
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(built.data.data()), std::streamsize(built.data.size()));
  return path;
}

// Works in three stages. The headers are compared with the lists above, so no table goes unread;
// the runner then plays the small game, whose marker line takes the snapshot; finally the snapshot
// and pending_wiring.txt are compared in both directions.
TEST(WiringManifestTest, EveryTableEntryIsInstalledByTheStartUpOrPending) {
  // Everything the headers declare that carries routines must be read here.
  const Declarations d = scanHeaders();
  std::set<std::string> read;
  // Both names go in, because the struct check below asks by type while the checks of globals and
  // installers ask by variable or installer name.
  for (const Table& t : kTables) read.insert(t.type), read.insert(t.name);
  for (const Hook& h : kHooks) read.insert(h.name);
  for (const HookArray& a : kHookArrays) read.insert(a.name);
  for (const auto& [name, decl] : d.structs) {
    if (!holdsRoutines(d, name) || read.count(name) || kRecords.count(name)) continue;
    // A table nested in one that is read is read with it.
    bool nested = false;
    for (const auto& [outer, od] : d.structs) {
      // Only a direct member of a struct that is read counts.
      for (const Member& m : od.members) nested = nested || (m.typeName == name && read.count(outer));
    }
    if (!nested) ADD_FAILURE() << "struct " << name << " (" << decl.header
                               << ") holds routines: read it in kTables or name it in kRecords";
  }
  for (const auto& [name, kind] : d.globals) {
    // A global of a record type (kRecords) is an object, not a table.
    bool table = d.structs.count(kind) && holdsRoutines(d, kind) && !kRecords.count(kind);
    // A global whose type word is neither a routine, an interface nor a struct holding routines is
    // ordinary data and passes.
    if ((kind == "routine" || kind == "interface" || table) && !read.count(name)) {
      ADD_FAILURE() << "global " << name << " holds routines: read it in kTables, kHooks or kHookArrays";
    }
  }
  for (const auto& [name, params] : d.installers) {
    if (takesRoutines(d, params) && !read.count(name) && !kNotInstallPoints.count(name)) {
      ADD_FAILURE() << "installer " << name << " (" << d.installerHeaders.at(name)
                    << ") takes a routine or an interface: read what it installs in kTables or kHooks";
    }
  }

  // The real start-up on a game that runs one step.
  char folder[] = "/tmp/wiring_manifest_XXXXXX";
  // mkdtemp writes the final name over the X characters, so folder must be a writable array and
  // not a literal.
  ASSERT_NE(mkdtemp(folder), nullptr);
  std::string game = writeGame(folder);
  for (const char* sub : {"data", "config"}) fs::create_directories(std::string(folder) + "/" + sub);
  // The environment is set before Runner_Main because SDL reads the driver names when it starts.
  // The offscreen and dummy drivers let the run go without a display or a sound device.
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  // Sends data and settings stored under the XDG folders into the temporary folder, away from the
  // user's own files.
  setenv("XDG_DATA_HOME", (std::string(folder) + "/data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (std::string(folder) + "/config").c_str(), 1);
  SnapshotConsole console;
  // console lives on this function's stack, so the old pointer must be back before the function
  // ends.
  tagIConsole* saved = g_OutputConsole;
  g_OutputConsole = &console;
  std::string gameArg = game;
  char* argv[] = {const_cast<char*>("runner"), const_cast<char*>("-game"), gameArg.data(),
                  const_cast<char*>("-headless"), nullptr};
  // The count is 4 and leaves out the closing null, as for a normal main.
  int code = Runner_Main(4, argv);
  g_OutputConsole = saved;
  // The folder is removed before the assertions, because a failed ASSERT leaves the function at
  // once.
  fs::remove_all(folder);
  // A run that failed or never reached the step leaves no usable snapshot, so these two checks
  // stop the test before the comparison.
  ASSERT_EQ(code, 0) << console.lines;
  ASSERT_TRUE(s_snapshotTaken) << "the game never reached its step:\n" << console.lines;
  for (const std::string& e : s_layoutErrors) ADD_FAILURE() << e;

  std::vector<std::string> errors;
  std::map<std::string, PendingLine> pending = readPending(&errors);
  for (const std::string& e : errors) ADD_FAILURE() << e;
  // An entry must be either installed or listed, never both and never neither, so the list shrinks
  // as routines are wired up.
  for (const auto& [entry, installed] : s_installed) {
    auto it = pending.find(entry);
    if (!installed && it == pending.end()) {
      ADD_FAILURE() << entry << " is neither installed by the start-up nor listed in pending_wiring.txt";
    } else if (installed && it != pending.end()) {
      ADD_FAILURE() << entry << " is installed now: delete line " << it->second.line << " of pending_wiring.txt";
    }
  }
  for (const auto& [entry, line] : pending) {
    // Catches lines whose table or member has been renamed or removed, which the loop above cannot
    // see because it visits only existing entries.
    if (!s_installed.count(entry)) {
      ADD_FAILURE() << "pending_wiring.txt:" << line.line << ": " << entry << " is no table entry";
    }
  }
}

}  // namespace
