// The resource registrar, the two asset lookups, and the object, script,
// time-line and sound rows.
#include "world/resource_builtins.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "audio/audio_main.h"
#include "audio/audio_sound.h"
#include "base/console.h"
#include "graphics/font_builtins.h"
#include "vm/constants.h"
#include "vm/error.h"
#include "vm/object_base.h"
#include "vm/rvalue.h"
#include "vm/scripts.h"
#include "world/builtin_args.h"
#include "world/event.h"
#include "world/object.h"
#include "world/object_lists.h"
#include "world/resource_builtins_internal.h"
#include "world/timeline.h"

// Implements the built-in functions that game code calls to look up assets and to query or change
// objects, scripts, time lines and sounds. The handlers read their arguments by position, work on
// the resource tables and write any answer into `result`; rows that only change something leave
// `result` as the caller set it. They are local to this source, so the outside reaches them
// through the names given to `Function_Add`, and `InitResourceFunctions` registers all the groups
// in one call. Legacy sounds and function objects are reached through the function pointers in
// `g_ResourceServices`, whose entries may be null and are tested before use.
ResourceServices g_ResourceServices;

// Formats into a fixed buffer, so a message longer than 1023 characters is cut there and still
// ends in a terminator. The finished text is passed on through "%s", which keeps a percent sign
// inside it from being read as a second format.
void Resource_ErrorLine(const char* format, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  g_OutputConsole->Output("%s", text);
}

namespace {

int32_t intArg(int argc, RValue* args, int n) { return WorldArg_Int(argc, args, n); }

// ---- Asset lookup ----

// asset_get_index: the asset tables in the constants' lookup order, then
// the newest constant of that name (its value copied whatever its kind).
RESOURCE_BUILTIN(F_AssetGetIndex) {
  (void)self, (void)other;
  Constant_Find(WorldArg_Text(argc, args, 0), result);
}

// asset_get_type: kinds are searched in their own order and constants are
// not searched, so "c_red" is -1 here though asset_get_index finds it.
RESOURCE_BUILTIN(F_AssetGetType) {
  (void)self, (void)other;
  // `finder` is a position in `g_ConstantAssetFinders`, while `type` is the number handed back to
  // the game; the two numberings are separate and must not be swapped.
  struct Kind {
    int finder;
    int type;
  };
  // The order settles a name used by two kinds: the first row that finds it wins, so a name shared
  // by an object and a room gives 0, not 3. Both sound tables answer 2, so the game cannot tell
  // them apart by this number.
  static const Kind kOrder[] = {
      {CONSTANT_ASSET_OBJECT, 0}, {CONSTANT_ASSET_SPRITE, 1},     {CONSTANT_ASSET_LEGACY_SOUND, 2},
      {CONSTANT_ASSET_SOUND, 2},  {CONSTANT_ASSET_BACKGROUND, 4}, {CONSTANT_ASSET_PATH, 5},
      {CONSTANT_ASSET_FONT, 7},   {CONSTANT_ASSET_TIMELINE, 8},   {CONSTANT_ASSET_SCRIPT, 6},
      {CONSTANT_ASSET_ROOM, 3},   {CONSTANT_ASSET_SHADER, 10},
  };
  const char* name = WorldArg_Text(argc, args, 0);
  // Set before the search so that a name no finder knows leaves -1 as the answer.
  RValue_SetReal(result, -1);
  for (const Kind& k : kOrder) {
    auto* find = g_ConstantAssetFinders[k.finder];
    // A kind without an installed finder is skipped. Index 0 is a real asset, hence the test for
    // zero or more.
    if (find != nullptr && find(name) >= 0) {
      RValue_SetReal(result, k.type);
      return;
    }
  }
}

// ---- Objects ----

CObject* objectArg(int argc, RValue* args) { return ObjectIndex_Find(intArg(argc, args, 0)); }

RESOURCE_BUILTIN(F_ObjectAdd) {
  (void)self, (void)other, (void)argc, (void)args;
  RValue_SetReal(result, Object_Add());
}

RESOURCE_BUILTIN(F_ObjectDelete) {
  (void)self, (void)other;
  const int32_t index = intArg(argc, args, 0);
  // The test comes first so that a bad index is reported and `Object_Delete` is not reached; in
  // that case this row writes no result, while a deletion gives 1.
  if (!Object_Exists(index)) {
    Error_Report("Trying to delete non-existing object.", false);
    return;
  }
  Object_Delete(index);
  RValue_SetReal(result, 1);
}

RESOURCE_BUILTIN(F_ObjectExists) {
  (void)self, (void)other;
  RValue_SetReal(result, Object_Exists(intArg(argc, args, 0)) ? 1 : 0);
}

RESOURCE_BUILTIN(F_ObjectGetName) {
  (void)self, (void)other;
  RValue_SetString(result, Object_GetName(intArg(argc, args, 0)));
}

// One body serves several integer fields: the member pointer is a template argument, chosen where
// the row is registered. A missing object gives -1, which a parentless object also gives for its
// parent, so -1 alone does not prove that the object is missing.
template <int32_t CObject::*Field>
RESOURCE_BUILTIN(F_ObjectGetField) {
  (void)self, (void)other;
  CObject* o = objectArg(argc, args);
  RValue_SetReal(result, o != nullptr ? o->*Field : -1);
}

// The counterpart of the field getter. The number is stored as given, and nothing else is updated,
// so a field whose change needs checks or further work wants a handler of its own, as the parent
// has.
template <int32_t CObject::*Field>
RESOURCE_BUILTIN(F_ObjectSetField) {
  (void)self, (void)other, (void)result;
  if (CObject* o = objectArg(argc, args)) o->*Field = intArg(argc, args, 1);
}

// A missing object reads as 0, the same as an object with the flag off.
template <int32_t Flag>
RESOURCE_BUILTIN(F_ObjectGetFlag) {
  (void)self, (void)other;
  CObject* o = objectArg(argc, args);
  RValue_SetReal(result, o != nullptr && (o->m_flags & Flag) != 0 ? 1 : 0);
}

// Changes just the bits of `Flag` and keeps the rest of `m_flags`, which holds the other object
// switches too.
template <int32_t Flag>
RESOURCE_BUILTIN(F_ObjectSetFlag) {
  (void)self, (void)other, (void)result;
  CObject* o = objectArg(argc, args);
  if (o == nullptr) return;
  if (WorldArg_Bool(argc, args, 1)) {
    o->m_flags |= Flag;
  } else {
    o->m_flags &= ~Flag;
  }
}

RESOURCE_BUILTIN(F_ObjectGetPhysics) {
  (void)self, (void)other;
  CObject* o = objectArg(argc, args);
  RValue_SetReal(result, o != nullptr && o->m_usesPhysics != 0 ? 1 : 0);
}

// The ancestor is compared with each parent index before that parent is
// looked up, so a parentless object has -1 as an ancestor (kept: games may
// test for "no parent" this way).
RESOURCE_BUILTIN(F_ObjectIsAncestor) {
  (void)self, (void)other;
  const CObject* o = objectArg(argc, args);
  const int32_t ancestor = intArg(argc, args, 1);
  RValue_SetReal(result, 0);
  // The step limit ends the walk even if the parent links form a loop. Each pass compares one
  // parent, so with a count of 3 there are up to 4 passes, enough for a chain through three
  // objects. The object itself is not compared, so it is not its own ancestor unless the links
  // lead back to it.
  for (int32_t steps = Object_Count() + 1; o != nullptr && steps > 0; --steps) {
    if (o->m_parent == ancestor) {
      RValue_SetReal(result, 1);
      return;
    }
    o = ObjectIndex_Find(o->m_parent);
  }
}

RESOURCE_BUILTIN(F_ObjectSetParent) {
  (void)self, (void)other, (void)result;
  const int32_t index = intArg(argc, args, 0);
  const int32_t parent = intArg(argc, args, 1);
  // Naming the object as its own parent, or naming a child that does not exist, is ignored without
  // a report; a missing parent is reported further down.
  if (index == parent || ObjectIndex_Find(index) == nullptr) return;
  // Any negative number means "no parent" and is stored as -1, so passing -4 has the same effect
  // as passing -1. This must come before the lookup, which would otherwise report a missing
  // parent.
  if (parent < 0) {
    Object_SetParent(index, -1);
    return;
  }
  const CObject* p = ObjectIndex_Find(parent);
  if (p == nullptr) {
    Error_Report("Setting a non-existing parent.", false);
    return;
  }
  // If the new parent already descends from this object, the link would close a loop. For example,
  // when object 5 has parent 3, making 5 the parent of 3 is refused, because the chain would run
  // 3, 5, 3 without end.
  if (p->IsDescendantOf(index)) {
    Error_Report("Creating a cycle in the parent relation.", false);
    return;
  }
  Object_SetParent(index, parent);
}

// The event's clear step changes nothing, so the event keeps its code and
// only the per-event lists are rebuilt (kept: games calling it see their
// events still run).
RESOURCE_BUILTIN(F_ObjectEventClear) {
  (void)self, (void)other, (void)result;
  const CObject* o = objectArg(argc, args);
  if (o == nullptr) return;
  CEvent* event = o->GetEvent(intArg(argc, args, 1), intArg(argc, args, 2));
  // An event without code leaves here, before the lists are rebuilt.
  if (event == nullptr || event->m_code == nullptr) return;
  event->Clear();
  ObjectLists_Build();
}

RESOURCE_BUILTIN(F_ObjectEventAdd) {
  (void)self, (void)other, (void)result, (void)argc, (void)args;
  Resource_ErrorLine("object_event_add :: deprecated function\n");
}

// ---- Scripts ----

RESOURCE_BUILTIN(F_ScriptExists) {
  (void)self, (void)other;
  RValue_SetReal(result, Script_Exists(intArg(argc, args, 0)) ? 1 : 0);
}

RESOURCE_BUILTIN(F_ScriptGetName) {
  (void)self, (void)other;
  RValue_SetString(result, Script_GetName(intArg(argc, args, 0)));
}

RESOURCE_BUILTIN(F_ScriptGetText) {
  (void)self, (void)other;
  const CScript* script = Script_Get(intArg(argc, args, 0));
  // A missing script and a script without text both end up as an empty string, so the game needs
  // `script_exists` to tell them apart.
  const char* text = script != nullptr ? script->GetText() : nullptr;
  RValue_SetString(result, text != nullptr ? text : "");
}

constexpr int kScriptExecuteArgs = 16;  // the index and at most 15 arguments

// script_execute(script or function, arguments...): the row handler. Calls
// compiled as script_execute go through the interpreter's own path.
RESOURCE_BUILTIN(F_ScriptExecute) {
  // The row is registered with -1 instead of a fixed argument count, so the handler makes sure
  // there is a first argument before it reads `args[0]`.
  if (argc < 1) {
    Error_Report("Trying to execute non-existing script.", false);
    return;
  }
  // Counts the arguments after the index, limited to the size of `block`. With `argc` 1 it is 0;
  // with `argc` 20 it is 16 - 1 = 15, and the last four arguments are dropped.
  const int32_t taken = (argc < kScriptExecuteArgs ? argc : kScriptExecuteArgs) - 1;
  // Function objects are tried first. This path gets the whole argument list, `argc - 1` long, so
  // the limit of 15 does not apply to it. When the service returns false, the value is treated as
  // a script index below.
  if (g_ScriptObjectMode && g_ResourceServices.callFunctionObject != nullptr &&
      g_ResourceServices.callFunctionObject(self, result, &args[0], argc - 1, args + 1)) {
    return;
  }
  const int32_t index = Arg_GetInt32(args, 0);
  if (!Script_Exists(index)) {
    Error_Report("Trying to execute non-existing script.", false);
    return;
  }
  RValue block[kScriptExecuteArgs - 1];
  // All 15 slots are cleared although only `taken` of them are filled, so the script's argument
  // block holds no leftover stack bytes.
  std::memset(static_cast<void*>(block), 0, sizeof block);
  for (int i = 0; i < taken; ++i) RValue_Copy(&block[i], &args[i + 1]);
  RValue value;
  std::memset(static_cast<void*>(&value), 0, sizeof value);
  // Script_Run sets the argument count for the call, restores it and
  // releases the copies.
  if (!Script_Run(index, self, other, taken, &value, block)) {
    const RefString* last = g_ErrorState.lastError;
    Error_Report(last != nullptr && last->m_text != nullptr ? last->m_text : "", false);
  }
  // The old content of `result` is released before it is overwritten. The bytes of `value` are
  // then moved rather than copied with `RValue_Copy`, so `result` takes over whatever they refer
  // to and `value` must not be freed as well.
  RValue_Free(result);
  std::memcpy(static_cast<void*>(result), &value, sizeof value);
}

// ---- Time lines ----

CTimeLine* timeLineArg(int argc, RValue* args) { return TimeLine_Get(intArg(argc, args, 0)); }

RESOURCE_BUILTIN(F_TimeLineAdd) {
  (void)self, (void)other, (void)argc, (void)args;
  RValue_SetReal(result, TimeLine_Add());
}

RESOURCE_BUILTIN(F_TimeLineDelete) {
  (void)self, (void)other;
  const int32_t index = intArg(argc, args, 0);
  if (!TimeLine_Exists(index)) {
    Error_Report("Trying to delete non-existing timeline.", false);
    return;
  }
  TimeLine_Delete(index);
  RValue_SetReal(result, 1);
}

RESOURCE_BUILTIN(F_TimeLineExists) {
  (void)self, (void)other;
  RValue_SetReal(result, TimeLine_Exists(intArg(argc, args, 0)) ? 1 : 0);
}

RESOURCE_BUILTIN(F_TimeLineGetName) {
  (void)self, (void)other;
  RValue_SetString(result, TimeLine_GetName(intArg(argc, args, 0)));
}

RESOURCE_BUILTIN(F_TimeLineClear) {
  (void)self, (void)other, (void)result;
  if (CTimeLine* t = timeLineArg(argc, args)) t->Clear();
}

RESOURCE_BUILTIN(F_TimeLineSize) {
  (void)self, (void)other;
  const CTimeLine* t = timeLineArg(argc, args);
  // An existing time line without moments gives 0, a missing one -1.
  RValue_SetReal(result, t != nullptr ? t->GetMomentCount() : -1);
}

RESOURCE_BUILTIN(F_TimeLineMaxMoment) {
  (void)self, (void)other;
  const CTimeLine* t = timeLineArg(argc, args);
  if (t == nullptr) {
    RValue_SetReal(result, -1);
    return;
  }
  const int32_t count = t->GetMomentCount();
  // Reads the last entry, at index 2 for three moments, which is the largest time as long as the
  // moments are kept in time order. An empty time line gives 0, the same answer as one whose last
  // moment is at time 0.
  RValue_SetReal(result, count > 0 ? t->GetMomentTime(count - 1) : 0);
}

RESOURCE_BUILTIN(F_TimeLineMomentAddScript) {
  (void)self, (void)other, (void)result;
  CTimeLine* t = timeLineArg(argc, args);
  if (t == nullptr) return;
  const int32_t time = intArg(argc, args, 1);
  const int32_t script = intArg(argc, args, 2);
  // A negative answer means no moment exists at that time. Looking first keeps one moment per
  // time: a second call for the same time goes to the existing moment instead of adding another.
  if (t->FindMoment(time) < 0) {
    t->AddMomentScript(time, script);
  } else {
    t->SetMomentScript(time, script);
  }
}

RESOURCE_BUILTIN(F_TimeLineMomentClear) {
  (void)self, (void)other, (void)result;
  if (CTimeLine* t = timeLineArg(argc, args)) t->ClearMoment(intArg(argc, args, 1));
}

RESOURCE_BUILTIN(F_TimeLineMomentAdd) {
  (void)self, (void)other, (void)result, (void)argc, (void)args;
  Resource_ErrorLine("timeline_moment_add :: deprecated function\n");
}

// ---- Sounds ----
// With the audio system on, the legacy table's editing rows do nothing; the
// kind and preload getters read the legacy table in both modes.

bool audioOn() { return Audio_IsNewSystem() != 0; }

RESOURCE_BUILTIN(F_SoundExists) {
  (void)self, (void)other;
  const int32_t sound = intArg(argc, args, 0);
  const ResourceServices& s = g_ResourceServices;
  // The audio mode picks one table and the other is not consulted. In legacy mode a missing
  // `soundExists` service makes the sound count as non-existing.
  const bool exists = audioOn() ? Audio_Exists(sound) : s.soundExists != nullptr && s.soundExists(sound);
  RValue_SetReal(result, exists ? 1 : 0);
}

RESOURCE_BUILTIN(F_SoundGetName) {
  (void)self, (void)other;
  const int32_t sound = intArg(argc, args, 0);
  const ResourceServices& s = g_ResourceServices;
  const char* name = audioOn() ? Audio_GetName(sound) : s.soundGetName != nullptr ? s.soundGetName(sound) : nullptr;
  RValue_SetString(result, name != nullptr ? name : "<undefined>");
}

// True only when the legacy service is installed and knows the sound. The callers start `kind` and
// `preload` at defaults and use them only after a true answer.
bool legacySound(int argc, RValue* args, int32_t* kind, bool* preload) {
  return g_ResourceServices.soundGet != nullptr && g_ResourceServices.soundGet(intArg(argc, args, 0), kind, preload);
}

RESOURCE_BUILTIN(F_SoundGetKind) {
  (void)self, (void)other;
  int32_t kind = 0;
  bool preload = false;
  RValue_SetReal(result, legacySound(argc, args, &kind, &preload) ? kind : -1);
}

RESOURCE_BUILTIN(F_SoundGetPreload) {
  (void)self, (void)other;
  int32_t kind = 0;
  bool preload = false;
  // Gives 0 both for a sound without preload and for an unknown sound, unlike the kind getter,
  // which marks an unknown sound with -1.
  RValue_SetReal(result, legacySound(argc, args, &kind, &preload) && preload ? 1 : 0);
}

RESOURCE_BUILTIN(F_SoundAdd) {
  (void)self, (void)other;
  // Leaves before `result` is written, so with the audio system on the game sees whatever value
  // the caller had placed there, not -1.
  if (audioOn()) return;
  const ResourceServices& s = g_ResourceServices;
  const int32_t index = s.soundAdd != nullptr ? s.soundAdd(WorldArg_Text(argc, args, 0), intArg(argc, args, 1),
                                                           WorldArg_Bool(argc, args, 2))
                                              : -1;
  RValue_SetReal(result, index);
}

RESOURCE_BUILTIN(F_SoundReplace) {
  (void)self, (void)other;
  if (audioOn()) return;
  const ResourceServices& s = g_ResourceServices;
  const int32_t sound = intArg(argc, args, 0);
  // An unknown sound is passed over quietly here, whereas `sound_delete` reports it.
  if (s.soundExists == nullptr || !s.soundExists(sound) || s.soundReplace == nullptr) return;
  const bool ok =
      s.soundReplace(sound, WorldArg_Text(argc, args, 1), intArg(argc, args, 2), WorldArg_Bool(argc, args, 3));
  RValue_SetReal(result, ok ? 1 : 0);
}

RESOURCE_BUILTIN(F_SoundDelete) {
  (void)self, (void)other;
  if (audioOn()) return;
  const ResourceServices& s = g_ResourceServices;
  const int32_t sound = intArg(argc, args, 0);
  if (s.soundExists == nullptr || !s.soundExists(sound)) {
    Error_Report("Trying to delete non-existing sound.", false);
    return;
  }
  RValue_SetReal(result, s.soundDelete != nullptr && s.soundDelete(sound) ? 1 : 0);
}

// One body for both directions, chosen at compile time: `sound_restore` loads the sample and
// `sound_discard` releases it.
template <bool Restore>
RESOURCE_BUILTIN(F_SoundSample) {
  (void)self, (void)other, (void)result;
  if (audioOn()) return;
  const ResourceServices& s = g_ResourceServices;
  const int32_t sound = intArg(argc, args, 0);
  if (s.soundExists == nullptr || !s.soundExists(sound)) return;
  auto* step = Restore ? s.soundLoadSample : s.soundReleaseSample;
  if (step != nullptr) step(sound);
}

}  // namespace

// The last argument of each row is its argument count. `audio_delete` shares the handler of
// `sound_delete`, so it too returns at once while the audio system is on.
void Resource_RegisterSoundRows() {
  Function_Add("sound_name", F_SoundGetName, 1);
  Function_Add("sound_get_name", F_SoundGetName, 1);
  Function_Add("sound_exists", F_SoundExists, 1);
  Function_Add("sound_get_kind", F_SoundGetKind, 1);
  Function_Add("sound_get_preload", F_SoundGetPreload, 1);
  Function_Add("sound_discard", F_SoundSample<false>, 1);
  Function_Add("sound_restore", F_SoundSample<true>, 1);
  Function_Add("sound_add", F_SoundAdd, 3);
  Function_Add("sound_replace", F_SoundReplace, 4);
  Function_Add("sound_delete", F_SoundDelete, 1);
  Function_Add("audio_delete", F_SoundDelete, 1);
}

void Resource_RegisterScriptRows() {
  Function_Add("script_name", F_ScriptGetName, 1);
  Function_Add("script_get_name", F_ScriptGetName, 1);
  Function_Add("script_exists", F_ScriptExists, 1);
  Function_Add("script_get_text", F_ScriptGetText, 1);
  Function_Add("script_execute", F_ScriptExecute, -1);
}

void Resource_RegisterTimeLineRows() {
  Function_Add("timeline_name", F_TimeLineGetName, 1);
  Function_Add("timeline_get_name", F_TimeLineGetName, 1);
  Function_Add("timeline_exists", F_TimeLineExists, 1);
  Function_Add("timeline_add", F_TimeLineAdd, 0);
  Function_Add("timeline_delete", F_TimeLineDelete, 1);
  Function_Add("timeline_moment_clear", F_TimeLineMomentClear, 2);
  Function_Add("timeline_clear", F_TimeLineClear, 1);
  Function_Add("timeline_moment_add", F_TimeLineMomentAdd, 3);
  Function_Add("timeline_moment_add_script", F_TimeLineMomentAddScript, 3);
  Function_Add("timeline_size", F_TimeLineSize, 1);
  Function_Add("timeline_max_moment", F_TimeLineMaxMoment, 1);
}

// With the layer format on, the two object depth rows are not registered here. The parent has a
// checked setter of its own instead of the plain field template, which would let a game create a
// loop of parents.
void Resource_RegisterObjectRows(bool layerFormat) {
  Function_Add("object_name", F_ObjectGetName, 1);
  Function_Add("object_get_name", F_ObjectGetName, 1);
  Function_Add("object_exists", F_ObjectExists, 1);
  Function_Add("object_get_sprite", F_ObjectGetField<&CObject::m_spriteIndex>, 1);
  Function_Add("object_get_solid", F_ObjectGetFlag<OBJECT_SOLID>, 1);
  Function_Add("object_get_visible", F_ObjectGetFlag<OBJECT_VISIBLE>, 1);
  if (!layerFormat) {
    Function_Add("object_get_depth", F_ObjectGetField<&CObject::m_depth>, 1);
    Function_Add("object_set_depth", F_ObjectSetField<&CObject::m_depth>, 2);
  }
  Function_Add("object_get_persistent", F_ObjectGetFlag<OBJECT_PERSISTENT>, 1);
  Function_Add("object_get_mask", F_ObjectGetField<&CObject::m_maskIndex>, 1);
  Function_Add("object_get_parent", F_ObjectGetField<&CObject::m_parent>, 1);
  Function_Add("object_get_physics", F_ObjectGetPhysics, 1);
  Function_Add("object_is_ancestor", F_ObjectIsAncestor, 2);
  Function_Add("object_set_sprite", F_ObjectSetField<&CObject::m_spriteIndex>, 2);
  Function_Add("object_set_solid", F_ObjectSetFlag<OBJECT_SOLID>, 2);
  Function_Add("object_set_visible", F_ObjectSetFlag<OBJECT_VISIBLE>, 2);
  Function_Add("object_set_persistent", F_ObjectSetFlag<OBJECT_PERSISTENT>, 2);
  Function_Add("object_set_mask", F_ObjectSetField<&CObject::m_maskIndex>, 2);
  Function_Add("object_set_parent", F_ObjectSetParent, 2);
  Function_Add("object_set_collisions", F_ObjectSetFlag<OBJECT_COLLISIONS_ON>, 2);
  Function_Add("object_add", F_ObjectAdd, 0);
  Function_Add("object_delete", F_ObjectDelete, 1);
  Function_Add("object_event_clear", F_ObjectEventClear, 3);
  Function_Add("object_event_add", F_ObjectEventAdd, 4);
}

void Resource_RegisterLookupRows() {
  Function_Add("asset_get_index", F_AssetGetIndex, 1);
  Function_Add("asset_get_type", F_AssetGetType, 1);
}

// `dataFormat` matters only to the sprite and background rows, and `layerFormat` to the sprite,
// object and room rows; the other groups are registered the same way whatever the game's format.
void InitResourceFunctions(int dataFormat, bool layerFormat) {
  Resource_RegisterSpriteRows(dataFormat, layerFormat);
  Resource_RegisterBackgroundRows(dataFormat);
  Resource_RegisterSoundRows();
  Font_RegisterBuiltins();
  Resource_RegisterScriptRows();
  Resource_RegisterPathRows();
  Resource_RegisterTimeLineRows();
  Resource_RegisterObjectRows(layerFormat);
  Resource_RegisterRoomRows(layerFormat);
  Resource_RegisterLookupRows();
}
